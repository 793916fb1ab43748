// Putting restored table files in place: all or nothing, also when the
// process is killed at any step.
#include "support/foldersnapshot.h"
#include "sample.h"
#include "store/engine.h"
#include "store/restore.h"
#include "store/schema.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Keeps only the entries of a folder snapshot whose names end in ".dat", the table files, so
// comparisons leave out the database's other files and whatever a restore leaves beside them.
Files tableFiles(const QString &dir)
{
    Files all = snapshot(dir), tables;
    for (auto it = all.cbegin(); it != all.cend(); ++it)
        if (it.key().endsWith(QLatin1String(".dat")))
            tables.insert(it.key(), it.value());
    return tables;
}

// Creates a fresh database in dir, connects to it and fills it with the given number of sample
// contacts, so two folders made with different counts hold different table contents.
void makeSample(const QString &dir, int contacts)
{
    store::createDatabase(dir);
    store::Database db;
    db.setDirectory(dir);
    db.connect();
    sample::fill(db, contacts);
}

// Copies the plain files of one folder, hidden ones included, into another and creates the target
// if needed; subfolders are not copied.
void copyFolder(const QString &from, const QString &to)
{
    QDir().mkpath(to);
    for (const QString &f : QDir(from).entryList(QDir::Files | QDir::Hidden))
        QVERIFY(QFile::copy(QDir(from).filePath(f), QDir(to).filePath(f)));
}

} // namespace

// Each test works on its own copy of the old folder, so the two reference folders made once in
// initTestCase are the same for every test and row.
class TestRestore : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void killedAtAnyStepLeavesOneWholeSet_data();
    void killedAtAnyStepLeavesOneWholeSet();
    void onlyTableFilesArePutInPlace();
    void failedRenamePutsEverythingBack();
    void damagedMarkerIsReported();
    void runningRestoreKeepsItsStagingFolder();

private:
    QTemporaryDir tmp_;
    // Reference sets: old_ holds 12 sample contacts and new_ holds 30; tests copy or read them and
    // never write to them.
    QString old_, new_;
};

void TestRestore::initTestCase()
{
    QVERIFY(tmp_.isValid());
    old_ = tmp_.filePath(QStringLiteral("old"));
    new_ = tmp_.filePath(QStringLiteral("new"));
    makeSample(old_, 12);
    makeSample(new_, 30);
    // The two sets must differ, or a restore that did nothing would pass; six table files match
    // the six steps of each phase counted in the data rows.
    QVERIFY(tableFiles(old_) != tableFiles(new_));
    QCOMPARE(tableFiles(new_).size(), 6);
}

void TestRestore::killedAtAnyStepLeavesOneWholeSet_data()
{
    QTest::addColumn<int>("step");
    // True for steps 7 to 20, after the marker step; a kill at step 6 or before must leave the old
    // set in place.
    QTest::addColumn<bool>("newSet");
    // Killed once unpacked (-1); six files: six second names (0-5), the
    // marker (6), six renames (7-12), the marker removed (13), six second
    // names removed (14-19), no kill (20).
    for (int step = -1; step <= 20; ++step)
        QTest::addRow("step %d", step) << step << (step > 6);
}

void TestRestore::killedAtAnyStepLeavesOneWholeSet()
{
    QFETCH(int, step);
    QFETCH(bool, newSet);
    // Each row gets its own folder named after its step, such as data7, so rows leave no traces
    // for one another.
    const QString data = tmp_.filePath(QStringLiteral("data%1").arg(step));
    copyFolder(old_, data);
    QProcess helper;
    // The helper restores new_ into data and dies at the given step; step 20 lets it run to its
    // end, which is why only that row expects a normal exit.
    helper.start(QStringLiteral(RESTORE_CRASH_HELPER), {data, new_, QString::number(step)});
    QVERIFY(helper.waitForFinished(60000));
    QCOMPARE(helper.exitStatus(), step <= 19 ? QProcess::CrashExit : QProcess::NormalExit);

    // The next start finishes or forgets the restore.
    store::Database db;
    db.setDirectory(data);
    // This connect is the start that must either complete the interrupted restore or drop it.
    db.connect();
    QCOMPARE(tableFiles(data), tableFiles(newSet ? new_ : old_));
    // Nothing of the restore is left: no second name, no marker, no staging
    // folder (a full copy of the tables).
    const QStringList left = QDir(data).entryList(
        {QStringLiteral("*.old-restore"), QStringLiteral(".pellamy-restore-*")}, QDir::AllEntries | QDir::Hidden);
    // The failure message lists whatever is left, both second names and files or folders with the
    // restore prefix.
    QVERIFY2(left.isEmpty(), qPrintable(left.join(u' ')));
    // Each table file must also pass the store's own check, with its name less ".dat" as the table
    // name, and the check must report nothing.
    for (const QString &f : QDir(data).entryList({QStringLiteral("*.dat")}, QDir::Files))
        QCOMPARE(store::checkTableFile(QDir(data).filePath(f), f.chopped(4)), QString());
}

void TestRestore::onlyTableFilesArePutInPlace()
{
    const QString data = tmp_.filePath(QStringLiteral("others"));
    copyFolder(old_, data);
    store::Database db;
    db.setDirectory(data);
    db.connect();
    const Files before = snapshot(data);
    // The callback fills the staging folder with the new table files and four files that are not
    // table files, one named like a journal and one like a .dat variant, then returns true; only
    // the six .dat files may reach data.
    QVERIFY(store::restoreTables(db, [&](const QString &staging) {
        const QDir s(staging);
        for (const QString &f : QDir(new_).entryList({QStringLiteral("*.dat")}, QDir::Files))
            QFile::copy(QDir(new_).filePath(f), s.filePath(f));
        for (const char *name : {"pellamy.db", "readme.txt", "contact.dat-journal", "contact.dbk"}) {
            QFile f(s.filePath(QLatin1String(name)));
            f.open(QIODevice::WriteOnly);
            f.write("not a table file");
        }
        return true;
    }));
    Files after = snapshot(data);
    QCOMPARE(tableFiles(data), tableFiles(new_));
    // Everything else as it was, and nothing added.
    Files expected = before;
    const Files restored = tableFiles(new_);
    // Expected contents: the snapshot taken before, with each table file replaced by its new
    // version.
    for (auto it = restored.cbegin(); it != restored.cend(); ++it)
        expected[it.key()] = it.value();
    // Keys are compared first, so a file that was added or lost shows up as a name rather than
    // inside a long comparison of contents.
    QCOMPARE(after.keys(), expected.keys());
    QCOMPARE(after, expected);
}

namespace {
// The hook receives only a step number, so it finds the data folder through this variable.
QString hookData;
void loseStagedContact(int step)
{
    // Step 9 renames the third file, contact.dat: its staged file is gone.
    if (step != 9)
        return;
    const QStringList staging = QDir(hookData).entryList({QStringLiteral(".pellamy-restore-*")},
                                                         QDir::Dirs | QDir::Hidden);
    QCOMPARE(staging.size(), 1);
    // Removing the staged copy makes the third rename fail after the first two table files were
    // already swapped, so undoing earlier renames is exercised.
    QVERIFY(QFile::remove(QDir(hookData).filePath(staging[0] + QStringLiteral("/contact.dat"))));
}
} // namespace

void TestRestore::failedRenamePutsEverythingBack()
{
    hookData = tmp_.filePath(QStringLiteral("undo"));
    copyFolder(old_, hookData);
    const Files before = snapshot(hookData);
    store::Database db;
    db.setDirectory(hookData);
    db.connect();
    store::internal::restoreStepHook = loseStagedContact;
    QString thrown;
    try {
        // restoreTables is expected to throw RestoreError here; thrown stays empty if it does not,
        // and the check below then fails.
        store::restoreTables(db, [&](const QString &staging) {
            for (const QString &f : QDir(new_).entryList({QStringLiteral("*.dat")}, QDir::Files))
                QFile::copy(QDir(new_).filePath(f), QDir(staging).filePath(f));
            return true;
        });
    } catch (const store::RestoreError &e) {
        thrown = e.message();
    }
    // Cleared before the checks below, because a failing check returns from the test and would
    // otherwise leave the hook set for later tests.
    store::internal::restoreStepHook = nullptr;
    QVERIFY2(thrown.contains(QLatin1String("contact.dat")) && thrown.contains(QLatin1String("not changed")),
             qPrintable(thrown));
    // The whole folder, not only its table files, must equal its earlier state, with no staging
    // folder, marker or second name left over.
    QCOMPARE(snapshot(hookData), before);
}

void TestRestore::damagedMarkerIsReported()
{
    const QString data = tmp_.filePath(QStringLiteral("marker"));
    copyFolder(old_, data);
    // Writes a marker by hand whose lines name a staging folder that does not exist and a path
    // that leads out of the data folder through "..".
    QFile marker(QDir(data).filePath(QStringLiteral(".pellamy-restore-swap")));
    QVERIFY(marker.open(QIODevice::WriteOnly));
    marker.write(".pellamy-restore-x\n../outside.dat\n");
    marker.close();
    const Files before = tableFiles(data);
    store::Database db;
    db.setDirectory(data);
    try {
        // connect must refuse the marker with an error instead of acting on it; QFAIL catches the
        // case where it returns normally.
        db.connect();
        QFAIL("connect took a damaged marker");
    } catch (const store::EngineError &e) {
        QVERIFY2(e.message().contains(QLatin1String("is damaged")), qPrintable(e.message()));
    }
    QCOMPARE(tableFiles(data), before);
}

// A start while a restore runs in another process leaves everything of
// restores alone (that restore's staging folder, and what it may still
// use), and the restore then finishes; at a start with no restore running,
// a folder a killed restore left goes.
void TestRestore::runningRestoreKeepsItsStagingFolder()
{
    const QString data = tmp_.filePath(QStringLiteral("running"));
    copyFolder(old_, data);
    // A folder with the restore prefix, as a killed restore would leave it, holding a copy of one
    // table file.
    const QString stale = QDir(data).filePath(QStringLiteral(".pellamy-restore-AbC123"));
    QDir().mkpath(stale);
    QVERIFY(QFile::copy(QDir(old_).filePath(QStringLiteral("contact.dat")), stale + QStringLiteral("/contact.dat")));

    QProcess helper;
    // With "hold" the helper stages the new tables, prints "held" and waits for "go" on its input
    // before it puts them in place.
    helper.start(QStringLiteral(RESTORE_CRASH_HELPER), {data, new_, QStringLiteral("hold")});
    QVERIFY(helper.waitForStarted());
    // Waits until the helper has written a whole line; on a timeout the failure shows what the
    // helper wrote to its error output.
    while (!helper.canReadLine())
        QVERIFY2(helper.waitForReadyRead(60000), qPrintable(QString::fromLocal8Bit(helper.readAllStandardError())));
    QCOMPARE(helper.readLine().trimmed(), QByteArray("held"));
    // The helper cleaned up the killed restore's folder before it made its own.
    const QStringList running = QDir(data).entryList({QStringLiteral(".pellamy-restore-*")}, QDir::Dirs | QDir::Hidden);
    QCOMPARE(running.size(), 1);
    const Files staged = snapshot(QDir(data).filePath(running[0]));
    // The helper's staging folder holds all six new table files; this snapshot later shows that
    // another start left it alone.
    QCOMPARE(staged.size(), 6);

    // Another start meanwhile, with a stale folder again.
    QDir().mkpath(stale);
    const auto connectOnce = [&] {
        store::Database db;
        db.setDirectory(data);
        db.connect();
    };
    connectOnce();
    // A start during a running restore keeps both the stale folder and the running restore's
    // staging folder unchanged.
    QVERIFY(QFileInfo::exists(stale));
    QCOMPARE(snapshot(QDir(data).filePath(running[0])), staged);

    helper.write("go\n");
    // Closing the write channel after "go" lets the helper see the end of its input.
    helper.closeWriteChannel();
    QVERIFY(helper.waitForFinished(60000));
    QCOMPARE(helper.exitStatus(), QProcess::NormalExit);
    QCOMPARE(helper.exitCode(), 0);
    QCOMPARE(tableFiles(data), tableFiles(new_));
    // After the held restore ends, its own staging folder is gone, and only the stale folder made
    // during it remains.
    QCOMPARE(QDir(data).entryList({QStringLiteral(".pellamy-restore-*")}, QDir::AllEntries | QDir::Hidden),
             QStringList{QFileInfo(stale).fileName()});
    // No restore is running now, so this start removes the stale folder.
    connectOnce();
    QVERIFY(QDir(data).entryList({QStringLiteral(".pellamy-restore-*")}, QDir::AllEntries | QDir::Hidden).isEmpty());
}

// Runs without a GUI application object; these tests only use files and processes.
QTEST_GUILESS_MAIN(TestRestore)
#include "test_restore.moc"
