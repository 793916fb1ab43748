/*
 * Carries out the File menu's backup, restore and repair commands on the database and the contact
 * query. Each command returns at once when busy_ is set or the busy-elsewhere callback gives a
 * reason, and otherwise holds a BusyScope, so busyChanged brackets the whole run. Clean-up steps
 * that must run whatever the work did, such as reopening the contact query, re-enabling controls
 * or dropping the progress window, go through Failure, which keeps the first exception and
 * rethrows it after all of them. Free space, the progress window and the table list come through
 * MaintenanceSystem, so tests can replace them.
 */
#include "app/maintenance.h"

#include "app/frmprogress.h"
#include "app/help.h"
#include "store/archive/backupfile.h"
#include "store/engine.h"
#include "store/restore.h"
#include "util/clock.h"
#include "util/messages.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStorageInfo>

#include <cmath>
#include <exception>

namespace app {

namespace {

const QString kBackupFilter = QStringLiteral("Backup files (*.bak)");

// Adapts the progress window to ProgressDisplay; every call checks scope_.window() and does
// nothing when the scope yields no window.
class ProgressWindow : public ProgressDisplay {
public:
    explicit ProgressWindow(QWidget *parent) : scope_(parent)
    {
        if (TfrmProgress *w = scope_.window())
            w->show();
    }
    void setPosition(int position) override
    {
        if (TfrmProgress *w = scope_.window())
            w->ProgressBar->setValue(position);
    }
    void setStatus(const QString &text) override
    {
        if (TfrmProgress *w = scope_.window())
            w->lblStatus->setText(text);
    }

private:
    ProgressWindowScope scope_;
};

// Runs the clean-up steps in order, each even when one before it failed; the
// first failure (of the work, else of the clean-up) is thrown at the end.
class Failure {
public:
    // Exceptions of any type are caught; only the first one is kept, so a later clean-up failure
    // never hides the work's own error.
    template <class F> void run(F &&f)
    {
        try {
            f();
        } catch (...) {
            if (!first_)
                first_ = std::current_exception();
        }
    }
    void rethrow()
    {
        if (first_)
            std::rethrow_exception(first_);
    }

private:
    std::exception_ptr first_;
};

// The indexes a repair optimizes a table by: its named indexes, or, for a
// table that has none, the index of its key, so that every table is
// rewritten and compacted. (Every table's first column is its key, declared
// PRIMARY KEY; SQLite names the index it keeps for it after the table.)
QStringList optimizeIndexes(store::Database &db, const QString &table)
{
    QStringList indexes = db.indexNames(table);
    // Example: a table "names" with no named index is optimized by "sqlite_autoindex_names_1".
    if (indexes.isEmpty())
        indexes.append(QStringLiteral("sqlite_autoindex_%1_1").arg(table));
    return indexes;
}

// Volumes that a backup put in place before it stopped (each before its
// disk could be changed) hold only part of it; empty when there are none.
QString incompleteVolumesText(const archive::TBackupFile &backupFile)
{
    const QStringList incomplete = backupFile.IncompleteVolumes();
    if (incomplete.isEmpty())
        return QString();
    QStringList shown;
    for (const QString &v : incomplete)
        shown.append(QDir::toNativeSeparators(v));
    return QStringLiteral("The backup did not finish. These volumes hold only its first part and cannot be "
                          "restored:\n%1")
        .arg(shown.join(u'\n'));
}

} // namespace

// Climbs from the file's folder to the nearest existing one, stopping at the root or when cdUp
// fails. An invalid storage gives 0, and a negative bytesAvailable is clamped to 0, so callers
// only see 0 or more.
qint64 volumeFreeSpace(const QString &path)
{
    // The file need not exist yet: the nearest existing folder above it.
    QFileInfo info(path);
    QDir dir = info.absoluteDir();
    while (!dir.exists() && !dir.isRoot()) {
        if (!dir.cdUp())
            break;
    }
    const QStorageInfo storage(dir.absolutePath());
    if (!storage.isValid())
        return 0;
    return std::max<qint64>(storage.bytesAvailable(), 0);
}

QString defaultBackupName(const QDateTime &now)
{
    return now.toString(QStringLiteral("yyyyMMddHHmmss")) + QStringLiteral(".bak");
}

// Each position adds the step to the previous rounded position, so the rounding carries forward,
// and min keeps it at 100 or below. Example: 4 tables give 25, 50, 75, 100; 8 tables give 12 first
// (12.5 rounds to the even 12), then 24 (24.5 rounds to 24). Zero or a negative count gives an
// empty list.
QList<int> repairPositions(int tables)
{
    QList<int> positions;
    if (tables <= 0)
        return positions;
    const double step = 100.0 / tables;
    int position = 0;
    for (int i = 0; i < tables; ++i) {
        // Nearest integer, an exact half to the even one.
        const double v = position + step;
        const double low = std::floor(v);
        const double frac = v - low;
        double rounded = low;
        if (frac > 0.5 || (frac == 0.5 && std::fmod(low, 2.0) != 0.0))
            rounded = low + 1;
        position = std::min(100, int(rounded));
        positions.append(position);
    }
    return positions;
}

// Also runs when the command leaves by an exception, so busy_ is cleared and busyChanged(false) is
// sent however the command ends.
class DatabaseMaintenance::BusyScope {
public:
    explicit BusyScope(DatabaseMaintenance &m) : m_(m)
    {
        m_.busy_ = true;
        emit m_.busyChanged(true);
    }
    ~BusyScope()
    {
        m_.busy_ = false;
        emit m_.busyChanged(false);
    }

private:
    DatabaseMaintenance &m_;
};

qint64 MaintenanceSystem::freeSpace(const QString &path)
{
    return volumeFreeSpace(path);
}

std::unique_ptr<ProgressDisplay> MaintenanceSystem::showProgress(QWidget *parent)
{
    return std::make_unique<ProgressWindow>(parent);
}

QStringList MaintenanceSystem::tableNames(store::Database &db)
{
    return db.tableNames();
}

// With no system given, system_ refers to ownSystem_, the default implementation; ownSystem_ is
// declared first, so it is built before it is used.
DatabaseMaintenance::DatabaseMaintenance(QWidget *window, store::Database &db, store::QueryDataset &qryContact,
                                         archive::TBackupFile &backupFile, MaintenanceSystem *system)
    : QObject(window), window_(window), db_(db), qryContact_(qryContact), backupFile_(backupFile),
      system_(system ? *system : ownSystem_)
{
}

DatabaseMaintenance::~DatabaseMaintenance() = default;

FileDialogRequest DatabaseMaintenance::backupDialog(const QDateTime &now)
{
    FileDialogRequest r;
    r.title = QStringLiteral("Backup Pellamy Data To File");
    r.defaultSuffix = QStringLiteral("bak");
    r.filter = kBackupFilter;
    r.fileName = defaultBackupName(now);
    r.confirmOverwrite = true;
    r.helpContext = kHelpMaintenance;
    r.folderMustExist = true;
    return r;
}

FileDialogRequest DatabaseMaintenance::restoreDialog()
{
    FileDialogRequest r;
    r.title = QStringLiteral("Restore Database From File");
    r.defaultSuffix = QStringLiteral("bak");
    r.filter = kBackupFilter;
    r.fileName = QStringLiteral("*.bak");
    r.helpContext = kHelpMaintenance;
    r.fileMustExist = true;
    return r;
}

// No callback, or an empty reason, lets the command start; a non-empty reason is shown as
// information and refuses it.
bool DatabaseMaintenance::refusedElsewhere() const
{
    const QString why = busyElsewhere_ ? busyElsewhere_() : QString();
    if (why.isEmpty())
        return false;
    messages().information(why);
    return true;
}

void DatabaseMaintenance::reopenContacts()
{
    qryContact_.open();
    qryContact_.first();
}

void DatabaseMaintenance::backup()
{
    // A command started while another runs returns silently; only the callback's refusal shows a
    // message.
    if (busy_ || refusedElsewhere())
        return;
    // Held from here on, so the other commands stay refused while the save dialog is open too.
    BusyScope busy(*this);
    const QString dir = db_.directory();
    // The three kinds of table file; not the main file pellamy.db, its
    // journals or the copies that repair leaves.
    const QStringList patterns = {QDir(dir).filePath(QStringLiteral("*.dat")),
                                  QDir(dir).filePath(QStringLiteral("*.idx")),
                                  QDir(dir).filePath(QStringLiteral("*.blb"))};
    // An empty path means the dialog was cancelled; nothing has been touched yet.
    const QString path = fileDialogs().save(window_, backupDialog(localClock().now()));
    if (path.isEmpty())
        return;
    std::unique_ptr<ProgressDisplay> progress = system_.showProgress(window_);
    // A table file a crash left with a hot journal is settled first, so the
    // archive holds its committed state (attached files the engine settled).
    QStringList unattached;
    const QStringList attached = db_.attachedTables();
    for (const QString &table : db_.tableNames()) {
        if (!attached.contains(table))
            unattached.append(QFileInfo(db_.filePath(table)).fileName());
    }
    store::resolveJournals(dir, unattached);
    // The archive's MaxSize is set to the free space on the target's volume, which is 0 when it
    // cannot be found.
    backupFile_.MaxSize = system_.freeSpace(path);
    bool finished = false;
    // An ArchiveError that left incomplete volumes behind is rethrown with their list added after
    // a blank line; without any, the original is rethrown unchanged.
    try {
        finished = backupFile_.Backup(patterns, path);
    } catch (const archive::ArchiveError &e) {
        const QString incomplete = incompleteVolumesText(backupFile_);
        if (incomplete.isEmpty())
            throw;
        throw archive::ArchiveError(e.message() + QStringLiteral("\n\n") + incomplete);
    }
    // A backup that returned false without throwing warns only when it left incomplete volumes;
    // otherwise the command ends quietly.
    const QString incomplete = finished ? QString() : incompleteVolumesText(backupFile_);
    if (incomplete.isEmpty())
        return;
    progress.reset();
    messages().warning(incomplete);
}

void DatabaseMaintenance::restore()
{
    if (busy_ || refusedElsewhere())
        return;
    BusyScope busy(*this);
    // Confirmation comes before the file dialog; declining or cancelling returns with the contact
    // query still open.
    if (!messages().confirm(kRestoreQuestion))
        return;
    const QString path = fileDialogs().open(window_, restoreDialog());
    if (path.isEmpty())
        return;
    // The contact query is closed before the tables are replaced and reopened whether the restore
    // succeeded or threw; the restore's exception takes precedence over a reopen failure.
    Failure failure;
    qryContact_.close();
    failure.run(
        [&] { store::restoreTables(db_, [&](const QString &staging) { return backupFile_.Restore(path, staging); }); });
    failure.run([&] { reopenContacts(); });
    failure.rethrow();
}

void DatabaseMaintenance::repair()
{
    if (busy_ || refusedElsewhere())
        return;
    BusyScope busy(*this);
    // The cursor is restored after every clean-up step and before the first failure is rethrown,
    // so an exception does not leave the wait cursor set.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    Failure failure;
    std::unique_ptr<ProgressDisplay> progress;
    // Set only once disableControls has run, so enableControls undoes exactly that.
    bool disabled = false;
    failure.run([&] {
        qryContact_.close();
        qryContact_.disableControls();
        disabled = true;
        const QStringList tables = system_.tableNames(db_);
        const QList<int> positions = repairPositions(int(tables.size()));
        progress = system_.showProgress(window_);
        for (qsizetype i = 0; i < tables.size(); ++i) {
            const QString &table = tables[i];
            // Each table is locked exclusively, repaired and optimized, then released even when
            // the repair or an optimize throws; the inner rethrow then ends the loop and passes
            // the error to the outer Failure.
            db_.acquireExclusive(table);
            {
                Failure release;
                release.run([&] {
                    db_.repairTable(table);
                    for (const QString &index : optimizeIndexes(db_, table))
                        db_.optimizeTable(table, index);
                });
                db_.releaseExclusive(table);
                release.rethrow();
            }
            // positions[i] is the bar's value after table i; processEvents lets the window repaint
            // between tables.
            progress->setPosition(positions[i]);
            progress->setStatus(QStringLiteral("Repairing %1%").arg(positions[i]));
            QCoreApplication::processEvents();
        }
    });
    // Each clean-up step runs even if the work or an earlier step failed.
    failure.run([&] { progress.reset(); });
    failure.run([&] {
        if (disabled)
            qryContact_.enableControls();
    });
    failure.run([&] { reopenContacts(); });
    QApplication::restoreOverrideCursor();
    failure.rethrow();
}

} // namespace app
