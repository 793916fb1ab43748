// A transaction over several table files under kill -9: a helper process
// commits contacts with their notes, one contact and its notes per
// transaction, and is killed at random moments; every reopening must find
// whole transactions only and sound table files. The same when something
// that is no database stands where the connection keeps its main file; and
// where that cannot be cleared, the helper's transactions are refused.
#include "store/engine.h"
#include "store/schema.h"
#include "support/storetesting.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

using storetesting::rawQuery;

class TestStoreCrash : public QObject {
    Q_OBJECT
private slots:
    void killedDuringCommitsKeepsWholeTransactions_data();
    void killedDuringCommitsKeepsWholeTransactions();
    void transactionsRefusedWithoutMainFile();
};

namespace {

// The first column of every row of a query through the adapter.
QStringList queryColumn(store::Database &db, const QStringList &sql)
{
    store::QueryDataset q(db);
    q.setSql(sql);
    q.open();
    QStringList out;
    for (int r = 0; r < q.recordCount(); ++r)
        out.append(q.text(r, 0));
    return out;
}

// Puts `what` where the connection keeps its main file: "garbage" (bytes
// that are no database), "folder" (an empty folder) or "" (leaves it).
bool putInPlaceOfMainFile(const QString &dir, const QString &what)
{
    const QString path = dir + QStringLiteral("/pellamy.db");
    if (what == QLatin1String("folder")) {
        QFile::remove(path);
        return QDir().mkdir(path);
    }
    if (what == QLatin1String("garbage")) {
        QFile out(path);
        return out.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
               out.write(QByteArray("\x13\x37 not a database ").repeated(300)) > 0;
    }
    return true;
}

} // namespace

void TestStoreCrash::killedDuringCommitsKeepsWholeTransactions_data()
{
    QTest::addColumn<QString>("mainFile"); // put in place of pellamy.db before each round
    QTest::addColumn<int>("rounds");
    QTest::newRow("main file as made") << QString() << 60;
    QTest::newRow("garbage in place of the main file") << QStringLiteral("garbage") << 40;
    QTest::newRow("a folder in place of the main file") << QStringLiteral("folder") << 40;
}

void TestStoreCrash::killedDuringCommitsKeepsWholeTransactions()
{
    QFETCH(QString, mainFile);
    QFETCH(int, rounds);
    QTemporaryDir tmp;
    const QString dir = tmp.path() + QStringLiteral("/data");
    store::createDatabase(dir);
    QRandomGenerator random(20240611);
    int lastCount = 0;
    int killedMidTransaction = 0; // rounds that left a journal behind
    for (int round = 0; round < rounds; ++round) {
        QVERIFY(putInPlaceOfMainFile(dir, mainFile));
        QProcess helper;
        helper.start(QStringLiteral(STORE_CRASH_HELPER), {dir, QString::number(round * 100000)});
        QVERIFY2(helper.waitForStarted(), qPrintable(helper.errorString()));
        QVERIFY2(helper.waitForReadyRead(30000), qPrintable(QString::fromUtf8(helper.readAllStandardError())));
        QCOMPARE(helper.readLine().trimmed(), QByteArray("ready"));
        QThread::usleep(random.bounded(2000, 60000));
        helper.kill(); // SIGKILL
        QVERIFY(helper.waitForFinished(10000));
        QVERIFY2(helper.exitStatus() == QProcess::CrashExit,
                 qPrintable(QString::fromUtf8(helper.readAllStandardError())));
        if (QFileInfo::exists(dir + QStringLiteral("/contact.dat-journal")) ||
            QFileInfo::exists(dir + QStringLiteral("/note.dat-journal")))
            ++killedMidTransaction;

        // Reopening settles what the kill left; then every contact has both
        // of its notes and every note its contact.
        store::Database db;
        db.setDirectory(dir);
        db.connect();
        const QStringList counts =
            queryColumn(db, {"SELECT (SELECT count(*) FROM Contact) || '/' || (SELECT count(*) FROM Note)"});
        const QStringList halves =
            queryColumn(db, {"SELECT Contact.ContactID FROM Contact", "WHERE (SELECT count(*) FROM Note",
                             "WHERE Note.ContactID = Contact.ContactID) <> 2", "UNION ALL SELECT Note.NoteID FROM Note",
                             "WHERE NOT EXISTS (SELECT 1 FROM Contact WHERE Contact.ContactID = Note.ContactID)"});
        QVERIFY2(halves.isEmpty(), qPrintable(QStringLiteral("round %1, %2 contacts/notes, incomplete: %3")
                                                  .arg(round)
                                                  .arg(counts.value(0), halves.mid(0, 5).join(u' '))));
        const int contacts = counts.value(0).section(u'/', 0, 0).toInt();
        QVERIFY2(contacts >= lastCount, "committed contacts were lost");
        lastCount = contacts;
        db.disconnect();
        for (const QString &table : db.tableNames())
            QCOMPARE(rawQuery(dir + u'/' + table + QStringLiteral(".dat"), "PRAGMA integrity_check"),
                     QStringList{"ok"});
    }
    qInfo("%d rounds, %d contacts committed, %d kills left a transaction to settle", rounds, lastCount,
          killedMidTransaction);
    QVERIFY(lastCount > 0);
    QVERIFY2(killedMidTransaction > 0, "no kill landed inside a transaction");
}

void TestStoreCrash::transactionsRefusedWithoutMainFile()
{
    // A database of something else in place of the main file holds data and
    // stays; the helper's first transaction over two tables is refused and
    // leaves nothing behind.
    QTemporaryDir tmp;
    const QString dir = tmp.path() + QStringLiteral("/data");
    store::createDatabase(dir);
    const QString main = dir + QStringLiteral("/pellamy.db");
    QFile::remove(main);
    QFile::copy(dir + QStringLiteral("/city.dat"), main);
    const QByteArray before = [&] {
        QFile f(main);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    QVERIFY(!before.isEmpty());

    QProcess helper;
    helper.start(QStringLiteral(STORE_CRASH_HELPER), {dir, QStringLiteral("1")});
    QVERIFY(helper.waitForFinished(20000));
    QCOMPARE(helper.exitStatus(), QProcess::NormalExit);
    QCOMPARE(helper.exitCode(), 1);
    const QString error = QString::fromUtf8(helper.readAllStandardError());
    QVERIFY2(error.contains(QLatin1String("pellamy.db")) && error.contains(QLatin1String("several tables")),
             qPrintable(error));
    QCOMPARE(rawQuery(dir + QStringLiteral("/contact.dat"), "SELECT count(*) FROM Contact"), QStringList{"0"});
    QCOMPARE(rawQuery(dir + QStringLiteral("/note.dat"), "SELECT count(*) FROM Note"), QStringList{"0"});
    QFile f(main);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), before);
}

QTEST_GUILESS_MAIN(TestStoreCrash)
#include "test_store_crash.moc"
