// The backup, restore and repair commands, with their dialogs faked.
#include "support/foldersnapshot.h"
#include "app/help.h"
#include "app/maintenance.h"
#include "app/toolkitfiledialogs.h"
#include "sample.h"
#include "records/contactlist.h"
#include "store/archive/archivelist.h"
#include "store/archive/backupfile.h"
#include "store/engine.h"
#include "store/restore.h"
#include "store/schema.h"
#include "support/fakeclock.h"
#include "support/fakefiledialogs.h"
#include "support/recordingmessages.h"
#include "util/messages.h"
#include "support/storetesting.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <sqlite3.h>

namespace {

// Flattens every record of the dataset into one string per row, with cells joined by '|', so
// comparing two results catches a change in any column or in row order. Row order is the dataset's
// own order, which init sets to LastName descending.
QStringList rowsOf(store::QueryDataset &q)
{
    QStringList rows;
    for (int r = 0; r < q.recordCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < q.columnCount(); ++c)
            cells.append(q.text(r, c));
        rows.append(cells.join(u'|'));
    }
    return rows;
}

// Opens the file directly through SQLite, bypassing the store engine, runs the SQL and closes it.
// sqlite3_open creates the file if it is absent, which the orphan-journal case relies on to make
// extra.dat.
void sqlOn(const QString &file, const char *sql)
{
    sqlite3 *h = nullptr;
    QCOMPARE(sqlite3_open(QFile::encodeName(file).constData(), &h), SQLITE_OK);
    QCOMPARE(sqlite3_exec(h, sql, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(h);
}

// An archive of the table files of dir, written by the archive component.
void makeArchive(const QString &dir, const QString &path, qint64 maxSize = 0,
                 archive::TCompressionLevel level = archive::clFastest)
{
    // The "*.dat" pattern in dir selects only table files. The tests pass a maxSize of 20000 when
    // they need the archive split into several volumes, as the truncated-volume case does.
    archive::TBackupFile b;
    b.MaxSize = maxSize;
    b.CompressionLevel = level;
    QVERIFY(b.Backup({QDir(dir).filePath(QStringLiteral("*.dat"))}, path));
}

// Leaves file as a crash in the middle of a commit does: uncommitted pages
// written into it, and its hot journal beside it.
void crashInCommit(const QString &file, const QString &table, const QString &key)
{
    // The copy is taken while the transaction is still open, because the ROLLBACK below would put
    // the original pages back. Swapping the copy in afterwards leaves the file holding the
    // uncommitted pages, with the journal that can undo them beside it.
    const QString copy = file + QStringLiteral(".crashed");
    sqlite3 *h = nullptr;
    QCOMPARE(sqlite3_open(QFile::encodeName(file).constData(), &h), SQLITE_OK);
    // A cache of 2 pages is too small for 2000 inserted rows, so SQLite spills dirty pages into
    // the database file before any commit. The rows are keyed from Z0000001 to Z0002000.
    const QByteArray sql = QStringLiteral(
                               "PRAGMA cache_size = 2; BEGIN; "
                               "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
                               "INSERT INTO %1 (%2) SELECT printf('Z%07d', i) FROM n;")
                               .arg(table, key)
                               .toUtf8();
    QCOMPARE(sqlite3_exec(h, sql.constData(), nullptr, nullptr, nullptr), SQLITE_OK);
    // This checks that the transaction really wrote and that a rollback journal exists to copy.
    QVERIFY(QFileInfo::exists(file + QStringLiteral("-journal")));
    QVERIFY(QFile::copy(file, copy));
    QVERIFY(QFile::copy(file + QStringLiteral("-journal"), copy + QStringLiteral("-journal")));
    sqlite3_exec(h, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(h);
    QVERIFY(QFile::remove(file));
    QVERIFY(QFile::rename(copy, file));
    QVERIFY(QFile::rename(copy + QStringLiteral("-journal"), file + QStringLiteral("-journal")));
}

// Logs "shown" when built and "destroyed" when freed, with each position as a number and each
// status text in between. The tests compare this whole log, so the order of calls into the display
// matters. The log is a reference to a list owned by the test, so it outlives the display.
struct FakeProgress : app::ProgressDisplay {
    explicit FakeProgress(QStringList &log) : log(log) { log.append(QStringLiteral("shown")); }
    ~FakeProgress() override { log.append(QStringLiteral("destroyed")); }
    void setPosition(int p) override { log.append(QString::number(p)); }
    void setStatus(const QString &t) override { log.append(t); }
    QStringList &log;
};

} // namespace

// Qt Test runs initTestCase once and wraps every other slot in init and cleanup. Each test
// therefore starts from a fresh copy of the sample tables and fresh recorders.
class TestMaintenance : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void dialogsAndAnswers();
    void backupFolderMustExist();
    void backupThenRestoreGivesSameRows();
    void backupAndRestoreUnderAnyFolderName();
    void backupOverDisksWithADiskChange();
    void cancelledDiskPromptNamesTheIncompleteVolumes();
    void failedRestoreChangesNothing_data();
    void failedRestoreChangesNothing();
    void restoreSettlesHotJournal();
    void backupSettlesHotJournal();
    void repairSteps_data();
    void repairSteps();
    void repairFailureCleansUp();
    void repairCompactsEveryTable();
    void oneCommandAtATime();

private:
    QTemporaryDir tmp_;
    QString sampleDir_; // a filled database, copied for each test
    // This test's own copy of the sample tables, in a folder named by a counter.
    QString data_;
    std::unique_ptr<QWidget> window_;
    std::unique_ptr<store::Database> db_;
    std::unique_ptr<store::QueryDataset> qry_;
    std::unique_ptr<archive::TBackupFile> bf_;
    std::unique_ptr<app::DatabaseMaintenance> m_;
    RecordingMessages msgs_;
    FakeFileDialogs files_; // what the file dialogs were asked
    FakeClock clock_;       // 2026-03-04 05:06:07
    QString answer_;        // what the file dialog returns
    QStringList progress_;  // what the progress display saw
    // The free space reported for any path. DatabaseMaintenance takes it as the backup's MaxSize,
    // so a small value makes the backup span volumes.
    qint64 free_ = 0;
    QStringList tables_; // when set, the tables repair gets
    // Runs inside showProgress, after the display is created and while the command is still under
    // way. Tests use it to look at state mid-command.
    std::function<void()> duringProgress;
    // The system as the tests set it up: the free space, the progress
    // display and the tables above.
    struct System : app::MaintenanceSystem {
        TestMaintenance &t;
        explicit System(TestMaintenance &t) : t(t) {}
        // The path is ignored, so every drive reports the same free_.
        qint64 freeSpace(const QString &) override { return t.free_; }
        std::unique_ptr<app::ProgressDisplay> showProgress(QWidget *) override
        {
            // The display is created before the hook runs, so "shown" is logged before anything
            // the hook triggers.
            auto p = std::make_unique<FakeProgress>(t.progress_);
            if (t.duringProgress)
                t.duringProgress();
            return p;
        }
        QStringList tableNames(store::Database &db) override
        {
            // An empty tables_ means repair works on the database's own list of tables.
            return t.tables_.isEmpty() ? db.tableNames() : t.tables_;
        }
    } system_{*this};
    // Must run after window_, db_, qry_ and bf_ exist, because DatabaseMaintenance is handed
    // references to them.
    void makeMaintenance();
    QString archivePath(const QString &name) const { return tmp_.filePath(name); }
};

// Builds the filled sample database once for the whole run; init copies its .dat files for each
// test.
void TestMaintenance::initTestCase()
{
    QVERIFY(tmp_.isValid());
    sampleDir_ = tmp_.filePath(QStringLiteral("sample"));
    store::createDatabase(sampleDir_);
    store::Database db;
    db.setDirectory(sampleDir_);
    db.connect();
    sample::fill(db, 25);
}

void TestMaintenance::init()
{
    // The static counter gives each test its own folder (data1, data2, ...), so files left behind
    // by one test never reach the next. All of them sit under tmp_, which QTemporaryDir removes
    // when it is destroyed.
    static int n = 0;
    data_ = tmp_.filePath(QStringLiteral("data%1").arg(++n));
    QDir().mkpath(data_);
    for (const QString &f : QDir(sampleDir_).entryList({QStringLiteral("*.dat")}, QDir::Files))
        QVERIFY(QFile::copy(QDir(sampleDir_).filePath(f), QDir(data_).filePath(f)));
    // The recorders are global hooks. They are reset here because earlier tests change their
    // replies and swap in other recorders.
    setMessages(&msgs_);
    msgs_.entries.clear();
    // Every confirmation is answered Yes unless a test says otherwise.
    msgs_.reply = true;
    files_ = FakeFileDialogs();
    // Every file dialog returns answer_. Left empty, it acts as a cancelled dialog, which
    // dialogsAndAnswers relies on.
    files_.answer = [this](const FakeFileDialogs::Asked &, QString *) { return answer_; };
    setFileDialogs(&files_);
    setLocalClock(&clock_);
    progress_.clear();
    answer_.clear();
    // 1 << 40 is 1099511627776 bytes reported free.
    free_ = qint64(1) << 40;
    tables_.clear();
    duringProgress = nullptr;
    window_ = std::make_unique<QWidget>();
    db_ = std::make_unique<store::Database>();
    db_->setDirectory(data_);
    db_->connect();
    qry_ = std::make_unique<store::QueryDataset>(*db_);
    // The descending order lets the tests check that commands reset or keep the current record in
    // a known order.
    qry_->setSql(contacts::contactListSql());
    qry_->setLastLine(QStringLiteral("ORDER BY Contact.LastName DESC"));
    qry_->open();
    bf_ = std::make_unique<archive::TBackupFile>();
    makeMaintenance();
}

void TestMaintenance::makeMaintenance()
{
    m_ = std::make_unique<app::DatabaseMaintenance>(window_.get(), *db_, *qry_, *bf_, &system_);
}

// Teardown runs in reverse order of creation: the maintenance object goes first, since it refers
// to the others, and the query goes before the database it reads. The global hooks are cleared so
// nothing later calls into this object's members.
void TestMaintenance::cleanup()
{
    m_.reset();
    bf_.reset();
    qry_.reset();
    db_.reset();
    window_.reset();
    setMessages(nullptr);
    setFileDialogs(nullptr);
    setLocalClock(nullptr);
}

void TestMaintenance::dialogsAndAnswers()
{
    // Record 3 is set before the commands so the end can show that cancelled commands leave the
    // position alone.
    qry_->moveTo(3);
    // Cancelled backup: the save dialog with the clock's name, nothing else.
    m_->backup();
    // Restore answered No: not even the dialog.
    msgs_.reply = false;
    // Answering No stops the restore before its dialog, so only two dialogs are recorded for the
    // three commands.
    m_->restore();
    // Answered Yes, dialog cancelled.
    msgs_.reply = true;
    m_->restore();
    QCOMPARE(files_.asked.size(), 2);
    QVERIFY(files_.asked[0].save);
    QCOMPARE(files_.asked[0].parent, window_.get());
    const FileDialogRequest &save = files_.asked[0].request;
    QCOMPARE(save.title, QStringLiteral("Backup Pellamy Data To File"));
    // The name comes from the clock's 2026-03-04 05:06:07, laid out as year, month, day, hour,
    // minute and second: 20260304050607.
    QCOMPARE(save.fileName, QStringLiteral("20260304050607.bak"));
    QCOMPARE(save.defaultSuffix, QStringLiteral("bak"));
    QCOMPARE(save.filter, QStringLiteral("Backup files (*.bak)"));
    QVERIFY(save.confirmOverwrite && !save.fileMustExist && save.folderMustExist);
    QCOMPARE(save.helpContext, int(app::kHelpMaintenance));
    QVERIFY(!files_.asked[1].save);
    const FileDialogRequest &open = files_.asked[1].request;
    QCOMPARE(open.title, QStringLiteral("Restore Database From File"));
    QCOMPARE(open.fileName, QStringLiteral("*.bak"));
    QCOMPARE(open.defaultSuffix, QStringLiteral("bak"));
    QCOMPARE(open.filter, QStringLiteral("Backup files (*.bak)"));
    QVERIFY(!open.confirmOverwrite && open.fileMustExist);
    QCOMPARE(open.helpContext, int(app::kHelpMaintenance));
    // Both entries are restore questions: one was answered No and one Yes. The backup asked
    // nothing.
    QCOMPARE(msgs_.entries.size(), 2);
    QCOMPARE(msgs_.entries[0].kind, QStringLiteral("confirm"));
    QCOMPARE(msgs_.entries[0].text,
             QStringLiteral("Restoring will overwrite your entire database with your backup Database.  Continue?"));
    // No command got far enough to show a progress display.
    QVERIFY(progress_.isEmpty());
    QVERIFY(qry_->isOpen());
    QCOMPARE(qry_->recNo(), 3);
}

// The backup's save dialog takes no name in a folder that does not exist:
// it says so and stays open.
void TestMaintenance::backupFolderMustExist()
{
    // fileDialogRefusal returns the reason a name is refused, with the folder in native
    // separators, or an empty string when the name is accepted.
    const FileDialogRequest save = app::DatabaseMaintenance::backupDialog(QDateTime::currentDateTime());
    const QString missing = tmp_.filePath(QStringLiteral("no such folder/deeper/a.bak"));
    const QString refusal = app::fileDialogRefusal(save, missing);
    QVERIFY2(refusal.contains(QDir::toNativeSeparators(tmp_.filePath(QStringLiteral("no such folder/deeper")))) &&
                 refusal.contains(QLatin1String("does not exist")),
             qPrintable(refusal));
    QCOMPARE(app::fileDialogRefusal(save, tmp_.filePath(QStringLiteral("a.bak"))), QString());
    // The restore dialog's request raises no refusal even for this missing path; the
    // existing-folder rule belongs to the save request.
    QCOMPARE(app::fileDialogRefusal(app::DatabaseMaintenance::restoreDialog(), missing), QString());

    app::ToolkitFileDialog dialog(window_.get(), save, app::ToolkitFileDialog::Save);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Backup Pellamy Data To File"));
    dialog.show();
    // Typed into the name box, relative to the folder shown.
    dialog.setDirectory(tmp_.path());
    // A relative name is resolved against the folder the dialog shows, giving the same missing
    // path as above.
    dialog.selectFile(QStringLiteral("no such folder/deeper/a.bak"));
    QCOMPARE(QFileInfo(dialog.selectedFiles().value(0)).absoluteFilePath(), QFileInfo(missing).absoluteFilePath());
    dialog.accept();
    // A refused accept leaves the dialog open with a Rejected result and exactly one warning
    // naming the last missing folder.
    QVERIFY(dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QCOMPARE(msgs_.entries.size(), 1);
    QCOMPARE(msgs_.entries[0].kind, QStringLiteral("warning"));
    QVERIFY2(msgs_.entries[0].text.contains(QLatin1String("deeper does not exist")), qPrintable(msgs_.entries[0].text));

    dialog.selectFile(QStringLiteral("fine.bak"));
    dialog.accept();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(QFileInfo(dialog.selectedFiles().value(0)).absoluteFilePath(),
             QFileInfo(tmp_.filePath(QStringLiteral("fine.bak"))).absoluteFilePath());
    // The accepted name adds no message.
    QCOMPARE(msgs_.entries.size(), 1);
}

void TestMaintenance::backupThenRestoreGivesSameRows()
{
    // Files that are no table files stay out of the archive.
    QFile::copy(QDir(data_).filePath(QStringLiteral("city.dat")), QDir(data_).filePath(QStringLiteral("city.dbk")));
    // pellamy.db exists in the folder, yet the expected archive list below holds only the six .dat
    // files.
    QVERIFY(QFileInfo::exists(QDir(data_).filePath(QStringLiteral("pellamy.db"))));
    const QStringList before = rowsOf(*qry_);
    const QStringList sql = qry_->sql();
    qry_->moveTo(5);

    // The real progress window this time.
    struct RealProgress : app::MaintenanceSystem {
        qint64 freeSpace(const QString &) override { return 123456789; }
    } system;
    app::DatabaseMaintenance plain(window_.get(), *db_, *qry_, *bf_, &system);
    bool windowShown = false;
    // The archive calls ProcessEvents while it works, so the hook sees whether the progress window
    // is up at that moment.
    bf_->ProcessEvents = [&] {
        for (QWidget *w : QApplication::topLevelWidgets())
            windowShown = windowShown || (w->objectName() == QLatin1String("frmProgress") && w->isVisible());
    };
    answer_ = archivePath(QStringLiteral("round.bak"));
    plain.backup();
    QVERIFY(windowShown);
    // Once backup returns, the progress window is gone.
    for (QWidget *w : QApplication::topLevelWidgets())
        QVERIFY(w->objectName() != QLatin1String("frmProgress"));
    QCOMPARE(bf_->MaxSize, qint64(123456789));
    QCOMPARE(qry_->recNo(), 5);
    QStringList expected;
    for (const QString &f : QDir(data_).entryList({QStringLiteral("*.dat")}, QDir::Files, QDir::Name))
        expected.append(QDir(data_).filePath(f).toLower());
    QCOMPARE(expected.size(), 6);
    QCOMPARE(archive::ListArchiveNames(answer_), expected);

    db_->execute(QStringLiteral("DELETE FROM Contact WHERE LastName < 'M'"));
    db_->execute(QStringLiteral("DELETE FROM City"));
    qry_->close();
    qry_->open();
    QVERIFY(rowsOf(*qry_) != before);

    plain.restore();
    QVERIFY(msgs_.entries.size() == 1 && msgs_.entries[0].kind == QLatin1String("confirm"));
    QVERIFY(qry_->isOpen());
    QCOMPARE(qry_->sql(), sql);
    // The restore reopens the query with the same SQL, positioned on the first record rather than
    // record 5.
    QCOMPARE(qry_->recNo(), 0);
    QCOMPARE(rowsOf(*qry_), before);
    // No temporary restore files or old copies are left in the data folder.
    const QStringList left = QDir(data_).entryList(
        {QStringLiteral(".pellamy-restore*"), QStringLiteral("*.old-restore")}, QDir::AllEntries | QDir::Hidden);
    QVERIFY2(left.isEmpty(), qPrintable(left.join(u' ')));
}

// A database under a folder whose name Latin-1 cannot hold backs up and
// restores like any other.
void TestMaintenance::backupAndRestoreUnderAnyFolderName()
{
    // Cyrillic and Japanese characters put the folder outside Latin-1.
    const QString home = tmp_.filePath(QStringLiteral("Пользователь/Документы 東京"));
    const QString data = home + QStringLiteral("/data");
    QDir().mkpath(data);
    for (const QString &f : QDir(sampleDir_).entryList({QStringLiteral("*.dat")}, QDir::Files))
        QVERIFY(QFile::copy(QDir(sampleDir_).filePath(f), QDir(data).filePath(f)));
    store::Database db;
    db.setDirectory(data);
    db.connect();
    store::QueryDataset qry(db);
    qry.setSql(contacts::contactListSql());
    qry.open();
    const QStringList before = rowsOf(qry);
    QVERIFY(!before.isEmpty());
    archive::TBackupFile bf;
    // Only showProgress is overridden; free space comes from the base class.
    struct System : app::MaintenanceSystem {
        QStringList &progress;
        explicit System(QStringList &progress) : progress(progress) {}
        std::unique_ptr<app::ProgressDisplay> showProgress(QWidget *) override
        {
            return std::make_unique<FakeProgress>(progress);
        }
    } system(progress_);
    app::DatabaseMaintenance m(window_.get(), db, qry, bf, &system);

    answer_ = home + QStringLiteral("/Копия.bak");
    m.backup();
    QVERIFY2(msgs_.entries.isEmpty(), qPrintable(msgs_.entries.value(0).text));
    QStringList expected; // the full paths, their letters A-Z lowered
    for (const QString &f : QDir(data).entryList({QStringLiteral("*.dat")}, QDir::Files, QDir::Name)) {
        QString name = QDir(data).filePath(f);
        // Only ASCII capitals are lowered, so the Cyrillic and Japanese letters in the expected
        // paths stay as they are.
        for (QChar &c : name)
            if (c >= u'A' && c <= u'Z')
                c = QChar(c.unicode() + 32);
        expected.append(name);
    }
    QCOMPARE(archive::ListArchiveNames(answer_), expected);

    db.execute(QStringLiteral("DELETE FROM Contact"));
    qry.close();
    qry.open();
    QCOMPARE(qry.recordCount(), 0);
    m.restore();
    QCOMPARE(rowsOf(qry), before);
    // The only message is the restore question, so neither command reported an error.
    QCOMPARE(msgs_.entries.size(), 1); // the question only
}

namespace {
// Answers the disk prompt after running a step, as a user who changes the disk.
struct DiskChanger : RecordingMessages {
    // Runs before the reply is recorded and returned, so a test can change the drive while the
    // prompt is up.
    std::function<void()> atPrompt;
    bool okCancel(const QString &text) override
    {
        if (atPrompt)
            atPrompt();
        // The base class records the prompt and gives back its preset reply.
        return RecordingMessages::okCancel(text);
    }
};
} // namespace

// A drive reported small spreads the backup over disks. At each prompt the
// full volume is already in place under its name, with nothing left in a
// temporary file, and the disk is changed (its files taken away); the backup
// finishes, and the volumes, brought together, restore the database.
void TestMaintenance::backupOverDisksWithADiskChange()
{
    const QString drive = tmp_.filePath(QStringLiteral("drive"));
    QDir().mkpath(drive);
    DiskChanger prompts;
    // The local recorder replaces msgs_ until the end of the test.
    setMessages(&prompts);
    QStringList onDisk; // what the drive held at each prompt
    int disks = 0;
    // At each prompt, the drive's listing is logged and every file on it is moved to its own diskN
    // folder, as if the disk were taken out.
    prompts.atPrompt = [&] {
        const QStringList held = QDir(drive).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                                       QDir::NoDotAndDotDot);
        onDisk << held.join(u' ');
        const QString removed = tmp_.filePath(QStringLiteral("disk%1").arg(++disks));
        QDir().mkpath(removed);
        for (const QString &f : held)
            QVERIFY(QFile::rename(QDir(drive).filePath(f), QDir(removed).filePath(f)));
    };
    // With 20000 bytes reported free, MaxSize becomes 20000 and the sample cannot fit in one
    // volume.
    free_ = 20000;
    const QStringList before = rowsOf(*qry_);
    answer_ = drive + QStringLiteral("/disks.bak");
    m_->backup();
    QCOMPARE(bf_->MaxSize, qint64(20000));
    QVERIFY2(disks >= 1, "the backup did not ask for a second disk");
    // Volume k after the first is named disks.NNN with k padded to three digits. For example, with
    // disks = 2 the prompts must have seen disks.bak and then disks.002, one file each time and
    // nothing temporary.
    QStringList expected{QStringLiteral("disks.bak")};
    for (int k = 2; k <= disks; ++k)
        expected << QStringLiteral("disks.%1").arg(k, 3, 10, QLatin1Char('0'));
    QCOMPARE(onDisk, expected);
    // The last volume is never followed by a prompt, so it stays on the drive. With disks = 2 that
    // is disks.003.
    QCOMPARE(QDir(drive).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("disks.%1").arg(disks + 1, 3, 10, QLatin1Char('0'))});
    for (const auto &e : prompts.entries)
        QCOMPARE(e.kind, QStringLiteral("okCancel"));

    // Every disk's volume in one folder again; the restore asks for each.
    for (int k = 1; k <= disks; ++k) {
        const QString removed = tmp_.filePath(QStringLiteral("disk%1").arg(k));
        for (const QString &f : QDir(removed).entryList(QDir::Files))
            QVERIFY(QFile::rename(QDir(removed).filePath(f), QDir(drive).filePath(f)));
    }
    prompts.atPrompt = nullptr;
    prompts.entries.clear();
    db_->execute(QStringLiteral("DELETE FROM Contact"));
    m_->restore();
    QCOMPARE(rowsOf(*qry_), before);
    // The restore asks its question once, then prompts for volumes 2 through disks + 1, which is
    // disks prompts; disks + 1 entries in all.
    QCOMPARE(prompts.entries.size(), disks + 1); // the question, then each further disk
    // msgs_ is restored before prompts goes out of scope, so the global hook never points at a
    // dead object.
    setMessages(&msgs_);
}

// A backup cancelled at the disk prompt says which volumes it left, since
// they hold only part of the backup.
void TestMaintenance::cancelledDiskPromptNamesTheIncompleteVolumes()
{
    free_ = 20000;
    // A No at the first disk prompt cancels the backup after its first volume.
    msgs_.reply = false;
    answer_ = archivePath(QStringLiteral("cancelled.bak"));
    m_->backup();
    QCOMPARE(msgs_.entries.size(), 2);
    QCOMPARE(msgs_.entries[0].kind, QStringLiteral("okCancel"));
    QCOMPARE(msgs_.entries[1].kind, QStringLiteral("warning"));
    // Only answer_ is listed, because cancelling at the first prompt leaves just one volume.
    QCOMPARE(msgs_.entries[1].text, QStringLiteral("The backup did not finish. These volumes hold only its first "
                                                   "part and cannot be restored:\n%1")
                                        .arg(QDir::toNativeSeparators(answer_)));
    // The display was shown and destroyed with no positions or status in between.
    QCOMPARE(progress_, (QStringList{QStringLiteral("shown"), QStringLiteral("destroyed")}));
    QVERIFY(QFileInfo::exists(answer_));
    // No hidden temporary file from the cancelled volume is left beside it.
    const QStringList left = QDir(tmp_.path()).entryList({QStringLiteral(".cancelled*")}, QDir::Files | QDir::Hidden);
    QVERIFY2(left.isEmpty(), qPrintable(left.join(u' ')));

    // A failure that ends the backup by an exception on the second volume
    // names them with its message.
    msgs_.reply = true;
    msgs_.entries.clear();
    // The exception is thrown from the progress callback once the second volume is being written.
    // backup lets it escape with the list of volumes appended to its message.
    bf_->OnProgress = [](archive::TBackupFile &self, const QString &, int, bool &) {
        if (self.VolumeNumber() == 2)
            throw archive::ArchiveError(QStringLiteral("Cannot write to archive"));
    };
    answer_ = archivePath(QStringLiteral("failed.bak"));
    QString thrown;
    try {
        m_->backup();
    } catch (const archive::ArchiveError &e) {
        thrown = e.message();
    }
    QCOMPARE(thrown, QStringLiteral("Cannot write to archive\n\nThe backup did not finish. These volumes hold only "
                                    "its first part and cannot be restored:\n%1")
                         .arg(QDir::toNativeSeparators(answer_)));
    QVERIFY(!QFileInfo::exists(archivePath(QStringLiteral("failed.002"))));
    // The busy flag is cleared even though backup ended by an exception.
    QVERIFY(!m_->busy());
}

void TestMaintenance::failedRestoreChangesNothing_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("shown"); // part of the error, thrown or shown by the archive component
    // shown is a fragment, so one check covers both an exception's text and an error message.
    QTest::newRow("not an archive") << "garbage"
                                    << "Cannot read archive";
    QTest::newRow("cut short") << "truncated"
                               << "Cannot read";
    QTest::newRow("damaged table file inside") << "corrupt"
                                               << "contact.dat is damaged";
    QTest::newRow("table file of another table") << "wrong table"
                                                 << "does not hold the table city";
    QTest::newRow("second volume cut short") << "truncated volume"
                                             << "Cannot read file";
    QTest::newRow("journal of a file another program writes") << "writer"
                                                              << "has a journal beside it";
    QTest::newRow("journal of a missing file") << "orphan journal"
                                               << "has a journal beside it";
    QTest::newRow("table file in use") << "in use"
                                       << "in use: city";
}

void TestMaintenance::failedRestoreChangesNothing()
{
    QFETCH(QString, fault);
    QFETCH(QString, shown);
    // Each fault gets its own source folder, with spaces in its name turned into hyphens.
    const QString src = tmp_.filePath(QStringLiteral("src-") + QString(fault).replace(u' ', u'-'));
    QDir().mkpath(src);
    for (const QString &f : QDir(sampleDir_).entryList({QStringLiteral("*.dat")}, QDir::Files))
        QVERIFY(QFile::copy(QDir(sampleDir_).filePath(f), QDir(src).filePath(f)));
    // A different database in the archive, so any change would show.
    sqlOn(QDir(src).filePath(QStringLiteral("contact.dat")), "DELETE FROM Contact WHERE rowid % 2 = 0");
    const QString bak = src + QStringLiteral(".bak");
    std::unique_ptr<store::TableDataset> holder;
    sqlite3 *writer = nullptr;
    // The guard closes the writer connection on every way out of the test, including a failed
    // check. sqlite3_close_v2 on a null handle does nothing.
    const auto closeWriter = qScopeGuard([&] { sqlite3_close_v2(writer); });

    if (fault == QLatin1String("corrupt")) {
        QFile f(QDir(src).filePath(QStringLiteral("contact.dat")));
        // The file must be longer than 3 × 4096 bytes so the write at offset 4196 stays inside it.
        // The write covers offsets 4196 through 6195.
        QVERIFY(f.open(QIODevice::ReadWrite) && f.size() > 3 * 4096);
        f.seek(4096 + 100);
        f.write(QByteArray(2000, '\x5a'));
        f.close();
    } else if (fault == QLatin1String("wrong table")) {
        // city.dat in the archive then holds the state table's contents under the city name.
        QFile::remove(QDir(src).filePath(QStringLiteral("city.dat")));
        QFile::copy(QDir(src).filePath(QStringLiteral("state.dat")), QDir(src).filePath(QStringLiteral("city.dat")));
    } else if (fault == QLatin1String("orphan journal")) {
        // extra.dat exists only in the archive. Its journal is placed in data_, where no such file
        // exists.
        sqlOn(QDir(src).filePath(QStringLiteral("extra.dat")), "CREATE TABLE Extra (ID VARCHAR(8) PRIMARY KEY)");
        QFile j(QDir(data_).filePath(QStringLiteral("extra.dat-journal")));
        QVERIFY(j.open(QIODevice::WriteOnly));
        j.write(QByteArray(4096, '\x01'));
    } else if (fault == QLatin1String("writer")) {
        // Another connection in the middle of a transaction: its journal is live.
        QCOMPARE(sqlite3_open(QFile::encodeName(QDir(data_).filePath(QStringLiteral("city.dat"))).constData(), &writer),
                 SQLITE_OK);
        // BEGIN IMMEDIATE takes the write lock, and the DELETE gives the connection a live journal
        // beside data_'s city.dat for the whole restore.
        QCOMPARE(sqlite3_exec(writer, "BEGIN IMMEDIATE; DELETE FROM City;", nullptr, nullptr, nullptr), SQLITE_OK);
    } else if (fault == QLatin1String("in use")) {
        // Something opened a table while the archive was read.
        bf_->ProcessEvents = [&] {
            if (!holder) {
                holder = std::make_unique<store::TableDataset>(*db_);
                holder->setTableName(QStringLiteral("city"));
                holder->open();
            }
        };
    }
    if (fault == QLatin1String("truncated volume")) {
        // With no compression and a 20000-byte limit, the archive spans volumes, and the second,
        // .002, is then cut to half its length.
        makeArchive(src, bak, 20000, archive::clNone);
        const QString second = src + QStringLiteral(".002");
        QFile v(second);
        QVERIFY(v.open(QIODevice::ReadWrite));
        QVERIFY(v.resize(v.size() / 2));
    } else {
        makeArchive(src, bak);
    }
    if (fault == QLatin1String("garbage")) {
        QFile f(bak);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The archive is replaced by three bytes that are not an archive.
        f.write("\x02\x00\x00");
    } else if (fault == QLatin1String("truncated")) {
        QFile f(bak);
        QVERIFY(f.open(QIODevice::ReadWrite));
        QVERIFY(f.resize(f.size() / 2));
    }

    // The byte snapshot of every file in data_ is taken before restoring, so the check afterwards
    // proves that no file changed.
    const Files before = snapshot(data_);
    const QStringList rows = rowsOf(*qry_);
    msgs_.entries.clear();
    answer_ = bak;
    QString thrown;
    try {
        // Some faults end the restore with an exception and others with an error message; both are
        // gathered into said.
        m_->restore();
    } catch (const std::exception &e) {
        thrown = QString::fromUtf8(e.what());
    }
    QStringList errors;
    for (const auto &e : msgs_.entries)
        if (e.kind == QLatin1String("error"))
            errors.append(e.text);
    const QString said = thrown + errors.join(u'\n');
    QVERIFY2(said.contains(shown), qPrintable(said));
    // The city table held open by the in-use case is released before the folder is compared.
    holder.reset();
    QCOMPARE(snapshot(data_), before);
    // The writer's deletion is rolled back and the query reopened, so the rows are read from the
    // committed state.
    if (writer) {
        sqlite3_exec(writer, "ROLLBACK", nullptr, nullptr, nullptr);
        qry_->close();
        qry_->open();
    }
    QVERIFY(qry_->isOpen());
    // Even a failed restore leaves the query open on its first record, with the same rows.
    QCOMPARE(qry_->recNo(), 0);
    QCOMPARE(rowsOf(*qry_), rows);
}

void TestMaintenance::restoreSettlesHotJournal()
{
    const QString contact = QDir(data_).filePath(QStringLiteral("contact.dat"));
    // The archive holds other contents than the file the crash leaves, so a
    // journal of the old file played into the new one would show.
    const QString src = tmp_.filePath(QStringLiteral("src-hot"));
    QDir().mkpath(src);
    for (const QString &f : QDir(data_).entryList({QStringLiteral("*.dat")}, QDir::Files))
        QVERIFY(QFile::copy(QDir(data_).filePath(f), QDir(src).filePath(f)));
    // Deleting every third contact and vacuuming gives the archived contact.dat different bytes
    // from the crashed file.
    sqlOn(QDir(src).filePath(QStringLiteral("contact.dat")), "DELETE FROM Contact WHERE rowid % 3 = 0; VACUUM;");
    answer_ = archivePath(QStringLiteral("hot.bak"));
    makeArchive(src, answer_);
    const QByteArray archived = snapshot(src).value(QStringLiteral("contact.dat"));
    // The query is closed before the crash is staged on contact.dat.
    qry_->close();

    crashInCommit(contact, QStringLiteral("Contact"), QStringLiteral("ContactID"));
    // After the staged crash, the file on disk differs from the archived one.
    QVERIFY(QFile(contact).size() > 0 && snapshot(data_).value(QStringLiteral("contact.dat")) != archived);

    m_->restore();
    // The restore leaves no journal beside the restored file, and the file matches the archive
    // byte for byte, so the old journal was not played into the new file.
    QVERIFY(!QFileInfo::exists(contact + QStringLiteral("-journal")));
    QCOMPARE(snapshot(data_).value(QStringLiteral("contact.dat")), archived);
    QCOMPARE(store::checkTableFile(contact, QStringLiteral("contact")), QString());
    // The reopened query counts as many contacts as the archived file holds.
    QCOMPARE(QString::number(qry_->recordCount()),
             storetesting::rawQuery(QDir(src).filePath(QStringLiteral("contact.dat")),
                                    QStringLiteral("SELECT count(*) FROM Contact"))
                 .value(0));
}

void TestMaintenance::backupSettlesHotJournal()
{
    // The notes are not open: nothing has settled their journal yet.
    const QString note = QDir(data_).filePath(QStringLiteral("note.dat"));
    QVERIFY(!db_->attachedTables().contains(QStringLiteral("note")));
    // These are the committed bytes, before the crash adds uncommitted pages.
    const QByteArray committed = snapshot(data_).value(QStringLiteral("note.dat"));
    crashInCommit(note, QStringLiteral("Note"), QStringLiteral("NoteID"));
    QVERIFY(snapshot(data_).value(QStringLiteral("note.dat")) != committed);
    answer_ = archivePath(QStringLiteral("settled.bak"));
    m_->backup();
    const QString out = tmp_.filePath(QStringLiteral("settled"));
    archive::TBackupFile reader;
    QVERIFY(reader.Restore(answer_, out));
    // The archive holds the committed contents, so the backup undid the uncommitted pages from the
    // journal before archiving.
    QCOMPARE(snapshot(out).value(QStringLiteral("note.dat")), committed);
}

void TestMaintenance::repairSteps_data()
{
    QTest::addColumn<int>("extraTables");
    QTest::addColumn<QStringList>("only");
    QTest::addColumn<QList<int>>("positions");
    // Positions grow by one fixed step per table: 17 for six tables, with the sixth reported as
    // 100 rather than 102; 12 for eight tables, ending at 96; 33 for three, ending at 99.
    QTest::newRow("six tables") << 0 << QStringList() << QList<int>{17, 34, 51, 68, 85, 100};
    QTest::newRow("eight tables") << 2 << QStringList() << QList<int>{12, 24, 36, 48, 60, 72, 84, 96};
    QTest::newRow("three tables") << 0
                                  << QStringList{QStringLiteral("state"), QStringLiteral("city"),
                                                 QStringLiteral("note")}
                                  << QList<int>{33, 66, 99};
}

void TestMaintenance::repairSteps()
{
    QFETCH(int, extraTables);
    QFETCH(QStringList, only);
    QFETCH(QList<int>, positions);
    for (int i = 0; i < extraTables; ++i) {
        // Each extra table lives in its own extraN.dat with its own NameIdx index, so the index
        // name can repeat across files.
        const QByteArray sql = QStringLiteral("CREATE TABLE Extra%1 (ID VARCHAR(8) PRIMARY KEY, Name VARCHAR(20));"
                                              "CREATE INDEX NameIdx ON Extra%1 (Name);"
                                              "INSERT INTO Extra%1 VALUES ('a', 'z'), ('b', 'y');")
                                   .arg(i)
                                   .toUtf8();
        sqlOn(QDir(data_).filePath(QStringLiteral("extra%1.dat").arg(i)), sql.constData());
    }
    tables_ = only;
    qry_->moveTo(4);
    const QStringList rows = rowsOf(*qry_);
    // The expected log is "shown", then each table's position followed by "Repairing p%", then
    // "destroyed".
    QStringList expected{QStringLiteral("shown")};
    for (int p : positions)
        expected << QString::number(p) << QStringLiteral("Repairing %1%").arg(p);
    expected << QStringLiteral("destroyed");

    bool hourglass = false;
    // The cursor is read while the display is up; it must be the wait cursor then and be gone once
    // repair returns.
    duringProgress = [&] {
        hourglass = QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::WaitCursor;
    };
    m_->repair();
    QCOMPARE(progress_, expected);
    QVERIFY(hourglass);
    QVERIFY(!QApplication::overrideCursor());
    QVERIFY(qry_->isOpen() && !qry_->controlsDisabled());
    QCOMPARE(qry_->recNo(), 0);
    QCOMPARE(rowsOf(*qry_), rows);
    // Every repaired table was optimized and keeps its previous file as .dbk,
    // with or without an index of its own.
    const QStringList repaired = only.isEmpty() ? db_->tableNames() : only;
    QCOMPARE(repaired.size(), positions.size());
    QStringList dbk = QDir(data_).entryList({QStringLiteral("*.dbk")}, QDir::Files, QDir::Name);
    QStringList all;
    for (const QString &t : repaired)
        all.append(t + QStringLiteral(".dbk"));
    all.sort();
    QCOMPARE(dbk, all);
    for (const QString &t : repaired)
        QCOMPARE(store::checkTableFile(db_->filePath(t), t), QString());
}

void TestMaintenance::repairFailureCleansUp()
{
    // "note" is fourth in the engine's order; a dataset holds it open.
    store::TableDataset note(*db_);
    note.setTableName(QStringLiteral("note"));
    note.open();
    QString thrown;
    try {
        m_->repair();
    } catch (const store::EngineError &e) {
        thrown = e.message();
    }
    QVERIFY2(thrown.contains(QLatin1String("note")), qPrintable(thrown));
    QCOMPARE(progress_,
             (QStringList{"shown", "17", "Repairing 17%", "34", "Repairing 34%", "51", "Repairing 51%", "destroyed"}));
    QVERIFY(!QApplication::overrideCursor());
    QVERIFY(qry_->isOpen() && !qry_->controlsDisabled());
    QVERIFY(!m_->busy());
    // No table stays in exclusive use.
    note.close();
    for (const QString &t : db_->tableNames()) {
        store::TableDataset ds(*db_);
        ds.setTableName(t);
        ds.open();
    }
}

// Repair compacts every table, also those without an index of their own
// (contact, category): the free pages that deleted rows left are gone, and
// the rows stay.
void TestMaintenance::repairCompactsEveryTable()
{
    qry_->close();
    const auto fileOf = [this](const char *table) { return QDir(data_).filePath(QLatin1String(table) + ".dat"); };
    // Inserting 3000 wide rows and deleting them again leaves free pages in contact.dat and
    // category.dat, tables with no index of their own.
    sqlOn(fileOf("contact"), "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
                             "INSERT INTO Contact (ContactID, BusinessName) SELECT printf('Z%07d', i), "
                             "printf('%070d', i) FROM n; DELETE FROM Contact WHERE ContactID LIKE 'Z%';");
    sqlOn(fileOf("category"), "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
                              "INSERT INTO Category (CategoryID, Category) SELECT printf('Z%07d', i), "
                              "printf('%030d', i) FROM n; DELETE FROM Category WHERE CategoryID LIKE 'Z%';");
    // Row counts are read straight from each file, outside the store engine, for comparison after
    // the repair.
    const QStringList tables = db_->tableNames();
    QMap<QString, QString> rows;
    for (const QString &t : tables)
        rows[t] = storetesting::rawQuery(fileOf(t.toLatin1().constData()),
                                         QStringLiteral("SELECT count(*) FROM %1").arg(t))
                      .join(u',');
    for (const char *t : {"contact", "category"})
        QVERIFY(storetesting::rawQuery(fileOf(t), QStringLiteral("PRAGMA freelist_count")).value(0).toInt() > 10);
    qry_->open();

    m_->repair();
    for (const QString &t : tables) {
        const QString file = fileOf(t.toLatin1().constData());
        // Every table ends with no free pages and the same row count.
        QCOMPARE(storetesting::rawQuery(file, QStringLiteral("PRAGMA freelist_count")).value(0), QStringLiteral("0"));
        QCOMPARE(storetesting::rawQuery(file, QStringLiteral("SELECT count(*) FROM %1").arg(t)).join(u','), rows[t]);
    }
}

void TestMaintenance::oneCommandAtATime()
{
    QList<bool> changes;
    // busyChanged is recorded for every command, so each must emit true and then false exactly
    // once.
    connect(m_.get(), &app::DatabaseMaintenance::busyChanged, this, [&](bool b) { changes.append(b); });
    answer_ = archivePath(QStringLiteral("busy.bak"));
    int tries = 0;
    // The tries counter makes the check run only on the first call during each command, and keeps
    // it from running again if the nested calls reach the same hook. The nested commands must show
    // no dialog and add no message while the command is busy.
    auto tryOthers = [&] {
        if (tries++)
            return;
        QVERIFY(m_->busy());
        const int asked = int(files_.asked.size()), said = int(msgs_.entries.size());
        m_->backup();
        m_->restore();
        m_->repair();
        QCOMPARE(int(files_.asked.size()), asked);
        QCOMPARE(int(msgs_.entries.size()), said);
    };
    duringProgress = tryOthers;
    // The nested calls run while backup's progress display is up.
    m_->backup(); // while its progress window shows
    tries = 0;
    m_->repair();
    tries = 0;
    duringProgress = nullptr;
    // For restore, the nested calls run from the archive's ProcessEvents while it reads busy.bak,
    // the archive the backup above wrote.
    bf_->ProcessEvents = tryOthers; // while the archive is read
    m_->restore();
    // Two progress displays were shown over the three commands.
    QCOMPARE(progress_.count(QStringLiteral("shown")), 2);
    // Three true/false pairs, one for each command, and none from the nested calls.
    QCOMPARE(changes, (QList<bool>{true, false, true, false, true, false}));
    QVERIFY(!m_->busy());
}

QTEST_MAIN(TestMaintenance)
#include "test_maintenance.moc"
