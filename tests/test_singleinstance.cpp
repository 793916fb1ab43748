#include "app/singleinstance.h"
#include "util/messages.h"

#include <QLockFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

class TestSingleInstance : public QObject {
    Q_OBJECT
private slots:
    void secondHolderIsRefused()
    {
        QTemporaryDir dir;
        app::SingleInstance first(dir.path());
        QVERIFY(first.acquire());
        app::SingleInstance second(dir.path());
        QVERIFY(!second.acquire());
        QCOMPARE(QFileInfo(first.lockFileName()).fileName(), QStringLiteral("pellamy.lock"));
    }

    void lockOfAnEndedProcessDoesNotBlock()
    {
        QTemporaryDir dir;
        // A process that has ended leaves its lock file behind.
        QProcess child;
        child.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("exit 0")});
        QVERIFY(child.waitForFinished());
        const qint64 deadPid = child.processId() ? child.processId() : 999999;
        const QString lockName = dir.filePath(QStringLiteral("pellamy.lock"));
        {
            QFile f(lockName);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QByteArray::number(deadPid) + "\n" + QCoreApplication::applicationName().toUtf8() + "\n" +
                    QSysInfo::machineHostName().toUtf8() + "\n");
        }
        app::SingleInstance next(dir.path());
        QVERIFY(next.acquire());
    }

    void releasedWhenTheHolderEnds()
    {
        QTemporaryDir dir;
        {
            app::SingleInstance first(dir.path());
            QVERIFY(first.acquire());
        }
        app::SingleInstance again(dir.path());
        QVERIFY(again.acquire());
    }

    void secondStartOnlyShowsTheMessage()
    {
        QTemporaryDir dir;
        app::SingleInstance first(dir.path());
        QVERIFY(app::checkSingleInstance(first));
        RecordingMessages recorded;
        setMessages(&recorded);
        app::SingleInstance second(dir.path());
        const bool goOn = app::checkSingleInstance(second);
        setMessages(nullptr);
        QVERIFY(!goOn);
        QCOMPARE(recorded.entries.size(), 1);
        QCOMPARE(recorded.entries[0].kind, QStringLiteral("information"));
        QCOMPARE(recorded.entries[0].text, app::kAlreadyRunningMessage);
        // The first instance still holds its lock.
        app::SingleInstance third(dir.path());
        QVERIFY(!third.acquire());
    }

    void messageText()
    {
        QCOMPARE(app::kAlreadyRunningMessage,
                 QStringLiteral("Pellamy is already running.\rDouble-click the Pellamy system tray icon."));
    }
};

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "test_singleinstance.moc"
