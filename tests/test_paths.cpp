#include "app/paths.h"

#include <QtTest>

class TestPaths : public QObject {
    Q_OBJECT
private slots:
    void fromExecutable_data()
    {
        QTest::addColumn<QString>("exe");
        QTest::addColumn<QString>("appDir");
        QTest::newRow("plain") << "/opt/apps/pellamy" << "/opt/apps/";
        QTest::newRow("root") << "/pellamy" << "/";
    }
    void fromExecutable()
    {
        QFETCH(QString, exe);
        QFETCH(QString, appDir);
        const app::Paths p = app::pathsForExecutable(exe);
        QCOMPARE(p.AppDir, appDir);
        QCOMPARE(p.DataDir, appDir + "data/");
        QCOMPARE(p.IniFileName, appDir + "pellamy.ini");
    }
    void executableFoundWhateverTheCurrentDirectory()
    {
        const QString before = QDir::currentPath();
        QDir::setCurrent(QDir::tempPath());
        const QString found = app::executableFile("test_paths");
        QDir::setCurrent(before);
        QCOMPARE(found, QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath());
        QCOMPARE(app::pathsForExecutable(found).AppDir,
                 QFileInfo(found).absolutePath() + QLatin1Char('/'));
    }
};

QTEST_GUILESS_MAIN(TestPaths)
#include "test_paths.moc"
