#include "store/restore.h"

#include "store/engine.h"
#include "store/enginesupport.h"
#include "util/fileswap.h"
#include "util/systemerror.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>
#include <QSet>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace store {

namespace internal {
void (*restoreStepHook)(int step) = nullptr;
} // namespace internal

using namespace internal;
using util::systemError;

RestoreError::RestoreError(const QString &message) : std::runtime_error(message.toStdString()) {}

namespace {

const QString kStagingPrefix = QStringLiteral(".pellamy-restore-");
const QString kMarkerName = QStringLiteral(".pellamy-restore-swap");
const QString kOldSuffix = QStringLiteral(".old-restore");
const QString kUnchanged = QStringLiteral("The database was not changed.");

void finishInterrupted(const QString &dir, const QString &heldStaging);

QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

// Flushes a file or folder to disk. Folders on some file systems refuse; that
// is not an error.
bool syncPath(const QString &path, bool folder)
{
    const int fd = ::open(native(path).constData(), O_RDONLY | O_CLOEXEC | (folder ? O_DIRECTORY : 0));
    if (fd < 0)
        return folder;
    const bool ok = ::fsync(fd) == 0 || (folder && (errno == EINVAL || errno == ENOTSUP));
    ::close(fd);
    return ok;
}

bool exists(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

void step(int n)
{
    if (restoreStepHook)
        restoreStepHook(n);
}

// Opens path with SQLite (URI parameters after the mode) and runs sql to its end.
QString runOn(const QString &path, const char *mode, int flags, const QString &sql, QStringList *rows = nullptr)
{
    sqlite3 *h = nullptr;
    const QByteArray uri = fileUri(path, mode);
    if (sqlite3_open_v2(uri.constData(), &h, flags | SQLITE_OPEN_URI, nullptr) != SQLITE_OK) {
        const QString why = h ? engineMessage(h) : QStringLiteral("out of memory");
        sqlite3_close(h);
        return why;
    }
    sqlite3_db_config(h, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_busy_timeout(h, 3000);
    QString why;
    try {
        Statement st(h, sql);
        while (st.step()) {
            if (rows)
                rows->append(st.text(0));
        }
    } catch (const EngineError &e) {
        why = e.message();
    }
    sqlite3_close(h);
    return why;
}

void requireDetached(Database &db)
{
    const QStringList attached = db.attachedTables();
    if (!attached.isEmpty())
        throw RestoreError(QStringLiteral("Cannot restore the database while these tables are in use: %1. %2")
                               .arg(attached.join(QStringLiteral(", ")), kUnchanged));
    if (db.inTransaction())
        throw RestoreError(QStringLiteral("Cannot restore the database inside a transaction. %1").arg(kUnchanged));
}

using SwapItem = util::FileSwap::Item;

QString oldName(const QString &target)
{
    return target + kOldSuffix;
}

// The marker names the staging folder, then one file name a line.
// Empty when written, else why not.
QString writeMarker(const QString &dir, const QString &stagingName, const std::vector<SwapItem> &items)
{
    QSaveFile file(QDir(dir).filePath(kMarkerName));
    QByteArray text = stagingName.toUtf8() + '\n';
    for (const SwapItem &item : items)
        text += QFileInfo(item.target).fileName().toUtf8() + '\n';
    // QSaveFile flushes the file to disk before it renames it into place.
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit())
        return file.errorString();
    syncPath(dir, true);
    return QString();
}

void removeMarker(const QString &dir)
{
    ::unlink(native(QDir(dir).filePath(kMarkerName)).constData());
    syncPath(dir, true);
}

// Puts the staged files (each item's source) in place; see the header for
// the steps.
void swapIn(const QString &dir, const QString &stagingName, std::vector<SwapItem> items)
{
    int n = 0;
    const auto nextStep = [&n] { step(n++); };
    util::FileSwap swap(std::move(items));
    // 1. Second names for the current files. Where the file system has no
    // hard links, the file is renamed in step 3.
    swap.linkPrevious(nextStep);
    // 2. The staged files on disk, then the marker.
    for (const SwapItem &item : swap.items()) {
        if (item.existed)
            QFile::setPermissions(item.source, QFileInfo(item.target).permissions());
        if (!syncPath(item.source, false)) {
            const int error = errno;
            swap.removePrevious();
            throw RestoreError(
                QStringLiteral("Cannot write %1 to disk: %2. %3").arg(item.source, systemError(error), kUnchanged));
        }
    }
    const QString stagingFolder = QFileInfo(swap.items().front().source).absolutePath();
    syncPath(stagingFolder, true);
    step(n++);
    if (const QString why = writeMarker(dir, stagingName, swap.items()); !why.isEmpty()) {
        swap.removePrevious();
        throw RestoreError(
            QStringLiteral("Cannot write %1: %2. %3").arg(QDir(dir).filePath(kMarkerName), why, kUnchanged));
    }
    // 3. The staged files onto their targets. A failed rename moves the files
    // already moved back to the staging folder and the current ones to their
    // names; the marker stays until all is back, so a crash meanwhile still
    // finishes the restore.
    QString failed, why;
    switch (swap.replace(true, nextStep, failed, why)) {
    case util::FileSwap::Result::Replaced:
        break;
    case util::FileSwap::Result::PutBack:
        removeMarker(dir);
        swap.removePrevious();
        throw RestoreError(
            QStringLiteral("Cannot put the restored file %1 in place: %2. %3").arg(failed, why, kUnchanged));
    case util::FileSwap::Result::Stuck:
        // Going back failed too: go forward instead, as a new start would.
        try {
            finishInterrupted(dir, stagingFolder);
        } catch (const EngineError &e) {
            throw RestoreError(QStringLiteral("Cannot put the restored file %1 in place (%2), and the files already "
                                              "replaced cannot be put back: %3. Close Pellamy: it finishes the "
                                              "restore when it starts again.")
                                   .arg(failed, why, e.message()));
        }
        return;
    }
    syncPath(dir, true);
    // 4. Done: the marker, then the previous files.
    step(n++);
    removeMarker(dir);
    swap.removePrevious(nextStep);
}

// A running restore holds a lock on its staging folder (a lock the system
// drops when the process ends, however it ends), so that what a killed
// restore left can be told from what a running one, in this process or
// another, is still using.
class FolderLock {
public:
    FolderLock() = default;
    FolderLock(const FolderLock &) = delete;
    FolderLock &operator=(const FolderLock &) = delete;
    ~FolderLock() { release(); }

    enum Result { Locked, InUse, Failed };
    // Opens the folder itself (not a link to one) and takes the lock without waiting.
    Result tryLock(const QString &path)
    {
        release();
        fd_ = ::open(native(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd_ < 0)
            return Failed;
        if (::flock(fd_, LOCK_EX | LOCK_NB) == 0)
            return Locked;
        const int error = errno;
        release();
        return error == EWOULDBLOCK ? InUse : Failed;
    }
    // Whether the locked folder is still the one at path (not removed meanwhile).
    bool isAt(const QString &path) const
    {
        struct stat held {
        }, there{};
        return fd_ >= 0 && ::fstat(fd_, &held) == 0 && ::lstat(native(path).constData(), &there) == 0 &&
               held.st_dev == there.st_dev && held.st_ino == there.st_ino;
    }
    void release()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// The staging folders in dir, but heldStaging (the caller's own).
QStringList stagingFolders(const QString &dir, const QString &heldStaging)
{
    QStringList paths;
    for (const QString &f :
         QDir(dir).entryList({kStagingPrefix + QLatin1Char('*')}, QDir::Dirs | QDir::Hidden | QDir::NoSymLinks)) {
        const QString path = QDir(dir).filePath(f);
        if (f != kMarkerName && path != heldStaging)
            paths.append(path);
    }
    return paths;
}

// Whether another restore, in this process or another, is running in dir.
bool anotherRestoreRuns(const QString &dir, const QString &heldStaging)
{
    for (const QString &path : stagingFolders(dir, heldStaging)) {
        FolderLock probe;
        if (probe.tryLock(path) == FolderLock::InUse)
            return true;
    }
    return false;
}

// Staging folders that a killed restore left: every one that no running
// restore holds, but heldStaging.
void removeStaleStaging(const QString &dir, const QString &heldStaging)
{
    for (const QString &path : stagingFolders(dir, heldStaging)) {
        FolderLock lock;
        if (lock.tryLock(path) == FolderLock::Locked)
            QDir(path).removeRecursively();
    }
}

} // namespace

bool isTableFileName(const QString &fileName)
{
    if (fileName.size() <= 4 || fileName.contains(QLatin1Char('/')))
        return false;
    const QString ext = fileName.right(4).toLower();
    return ext == QLatin1String(".dat") || ext == QLatin1String(".idx") || ext == QLatin1String(".blb");
}

QString checkTableFile(const QString &path, const QString &table)
{
    // immutable: nothing beside the file (a journal) is read or written.
    const int flags = SQLITE_OPEN_READONLY;
    QStringList problems;
    QString why = runOn(path, "ro&immutable=1", flags, QStringLiteral("PRAGMA integrity_check(20)"), &problems);
    if (!why.isEmpty())
        return why;
    problems.removeAll(QStringLiteral("ok"));
    if (!problems.isEmpty())
        return problems.join(u'\n');
    QStringList names;
    why = runOn(path, "ro&immutable=1", flags,
                QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND name = '%1' COLLATE NOCASE")
                    .arg(QString(table).replace(QLatin1Char('\''), QStringLiteral("''"))),
                &names);
    if (!why.isEmpty())
        return why;
    if (names.isEmpty())
        return QStringLiteral("it does not hold the table %1").arg(table);
    return QString();
}

void resolveJournals(const QString &dir, const QStringList &fileNames)
{
    for (const QString &name : fileNames) {
        const QString path = QDir(dir).filePath(name);
        const QString journal = path + QStringLiteral("-journal");
        const QString wal = path + QStringLiteral("-wal");
        if (!exists(journal) && !exists(wal))
            continue;
        QString why;
        if (QFileInfo(path).isFile() && name.endsWith(QLatin1String(".dat"), Qt::CaseInsensitive))
            why = runOn(path, "rw", SQLITE_OPEN_READWRITE, QStringLiteral("SELECT count(*) FROM sqlite_master"));
        if (exists(journal) || exists(wal))
            throw RestoreError(QStringLiteral("%1 has a journal beside it that cannot be settled%2; another program "
                                              "may be using it.")
                                   .arg(path, why.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(why)));
    }
}

void finishInterruptedRestore(const QString &dir)
{
    finishInterrupted(dir, QString());
}

namespace {

// finishInterruptedRestore(), for a caller that holds the staging folder
// heldStaging itself (empty: none).
void finishInterrupted(const QString &dir, const QString &heldStaging)
{
    if (dir.isEmpty())
        return;
    // While another restore runs here, the marker, the second names and the
    // staging folders may be its own: it finishes itself, and what is stale
    // goes at a later start.
    if (anotherRestoreRuns(dir, heldStaging))
        return;
    const QDir folder(dir);
    const QString markerPath = folder.filePath(kMarkerName);
    if (exists(markerPath)) {
        QFile marker(markerPath);
        if (!marker.open(QIODevice::ReadOnly) || marker.size() > 64 * 1024)
            throw EngineError(
                QStringLiteral("Cannot finish the restore that was interrupted: cannot read %1").arg(markerPath));
        const QStringList lines = QString::fromUtf8(marker.readAll()).split(u'\n', Qt::SkipEmptyParts);
        marker.close();
        const auto damaged = [&] {
            return EngineError(QStringLiteral("Cannot finish the restore that was interrupted: %1 is damaged. "
                                              "Remove it to use the table files as they are.")
                                   .arg(markerPath));
        };
        if (lines.isEmpty() || !lines.front().startsWith(kStagingPrefix) || lines.front().contains(u'/'))
            throw damaged();
        for (qsizetype i = 1; i < lines.size(); ++i) {
            if (!isTableFileName(lines[i]))
                throw damaged();
        }
        const QString staging = folder.filePath(lines.front());
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QString staged = QDir(staging).filePath(lines[i]);
            if (!exists(staged))
                continue; // already in place
            if (::rename(native(staged).constData(), native(folder.filePath(lines[i])).constData()) != 0)
                throw EngineError(QStringLiteral("Cannot finish the restore that was interrupted: cannot move %1 "
                                                 "into place: %2")
                                      .arg(staged, systemError(errno)));
        }
        syncPath(dir, true);
        removeMarker(dir);
        QDir(staging).removeRecursively();
    }
    // Second names of current files: extra, unless the file is missing.
    const QStringList olds = folder.entryList({QLatin1Char('*') + kOldSuffix},
                                              QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &old : olds) {
        const QString name = old.chopped(kOldSuffix.size());
        if (!isTableFileName(name))
            continue;
        const QByteArray oldPath = native(folder.filePath(old));
        if (exists(folder.filePath(name)))
            ::unlink(oldPath.constData());
        else
            ::rename(oldPath.constData(), native(folder.filePath(name)).constData());
    }
    // What killed restores left before they put anything in place.
    removeStaleStaging(dir, heldStaging);
}

} // namespace

bool restoreTables(Database &db, const std::function<bool(const QString &stagingFolder)> &unpack)
{
    const QString dir = db.directory();
    if (dir.isEmpty())
        throw RestoreError(QStringLiteral("The database has no folder to restore into"));
    requireDetached(db);
    try {
        finishInterruptedRestore(dir);
    } catch (const EngineError &e) {
        throw RestoreError(e.message());
    }

    // A fresh staging folder, locked for as long as this restore runs. A
    // start that cleans up between its creation and the lock may remove it:
    // then another is made.
    std::unique_ptr<QTemporaryDir> staging;
    FolderLock stagingLock;
    for (int attempt = 0; attempt < 5 && !staging; ++attempt) {
        staging = std::make_unique<QTemporaryDir>(QDir(dir).filePath(kStagingPrefix + QStringLiteral("XXXXXX")));
        if (!staging->isValid())
            throw RestoreError(QStringLiteral("Cannot create a folder for the restore in %1: %2. %3")
                                   .arg(dir, staging->errorString(), kUnchanged));
        // Where the file system has no such locks the folder goes unlocked
        // (and a start leaves every staging folder there alone).
        const FolderLock::Result locked = stagingLock.tryLock(staging->path());
        if (locked == FolderLock::InUse || (locked == FolderLock::Locked && !stagingLock.isAt(staging->path()))) {
            stagingLock.release();
            staging.reset();
        }
    }
    if (!staging)
        throw RestoreError(QStringLiteral("Cannot create a folder for the restore in %1. %2").arg(dir, kUnchanged));
    const QString stagingName = QFileInfo(staging->path()).fileName();

    if (!unpack(staging->path()))
        return false;

    // The table files unpacked, each going where the data folder has a file
    // of that name in any case, else under its own name.
    QHash<QString, QString> current;
    const QStringList present = QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QString &f : present)
        current.insert(f.toLower(), f);
    std::vector<SwapItem> items;
    QSet<QString> targets;
    const QStringList unpacked =
        QDir(staging->path()).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks, QDir::Name);
    for (const QString &f : unpacked) {
        if (!isTableFileName(f) || f.startsWith(QLatin1Char('.')))
            continue;
        const QString name = current.value(f.toLower(), f);
        if (targets.contains(name.toLower()))
            throw RestoreError(QStringLiteral("The backup holds %1 twice. %2").arg(name, kUnchanged));
        targets.insert(name.toLower());
        SwapItem item;
        item.source = QDir(staging->path()).filePath(f);
        item.target = QDir(dir).filePath(name);
        item.previous = oldName(item.target);
        if (exists(item.target) && !QFileInfo(item.target).isFile())
            throw RestoreError(QStringLiteral("Cannot restore %1: it is not a file. %2").arg(item.target, kUnchanged));
        items.push_back(item);
    }
    if (items.empty())
        return true;

    for (const SwapItem &item : items) {
        if (!item.target.endsWith(QLatin1String(".dat"), Qt::CaseInsensitive))
            continue;
        const QString name = QFileInfo(item.target).fileName();
        const QString why = checkTableFile(item.source, name.chopped(4));
        if (!why.isEmpty())
            throw RestoreError(QStringLiteral("The backup cannot be restored: its table file %1 is damaged: %2. %3")
                                   .arg(name, why, kUnchanged));
    }

    // Events ran while the archive was read: nothing may have attached a
    // table file since, and no journal of a current file may be left to be
    // played back into a restored one.
    requireDetached(db);
    QStringList names;
    for (const SwapItem &item : items)
        names.append(QFileInfo(item.target).fileName());
    try {
        resolveJournals(dir, names);
    } catch (const RestoreError &e) {
        throw RestoreError(QStringLiteral("Cannot restore the database: %1 %2").arg(e.message(), kUnchanged));
    }

    swapIn(dir, stagingName, std::move(items));
    return true;
}

} // namespace store
