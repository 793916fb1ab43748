#include "util/instancelock.h"

#include "util/systemerror.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace instancelock {

namespace {

const QString kBaseName = QStringLiteral("pellamy");
// What a lock file holds is one line of process id and one of a folder.
constexpr qsizetype kMaxRecord = 64 * 1024;

#ifdef Q_OS_UNIX

using util::systemError;

// A folder only this user may change: owned by them, no write permission
// for the group or others.
bool isPrivateFolder(const QString &dir)
{
    struct stat st = {};
    return !dir.isEmpty() && ::stat(QFile::encodeName(dir).constData(), &st) == 0 && S_ISDIR(st.st_mode) &&
           st.st_uid == ::geteuid() && !(st.st_mode & (S_IWGRP | S_IWOTH));
}

// The whole file, as one record lock; the lock belongs to the open file
// description, so it also excludes a second lock taken in the same process.
struct flock wholeFile(short type)
{
    struct flock fl = {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 0;
    return fl;
}

// Opens the lock file without following a link and without waiting on a
// pipe; only a regular file will do, and unless `anyOwner`, only one of
// this user.
int openLockFile(const QString &fileName, int flags, QString *error, bool anyOwner = false)
{
    const QByteArray path = QFile::encodeName(fileName);
    const int fd = ::open(path.constData(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (error)
            *error = systemError(errno);
        return -1;
    }
    struct stat st = {};
    QString problem;
    if (::fstat(fd, &st) != 0)
        problem = systemError(errno);
    else if (!S_ISREG(st.st_mode))
        problem = QStringLiteral("not a regular file");
    else if (!anyOwner && st.st_uid != ::geteuid())
        problem = QStringLiteral("the file belongs to another user");
    if (problem.isEmpty())
        return fd;
    ::close(fd);
    if (error)
        *error = problem;
    return -1;
}

// A folder that others may write to must keep them from removing this
// user's file (the sticky bit), or the lock could be taken away.
QString folderProblem(const QString &fileName)
{
    const QString dir = QFileInfo(fileName).absolutePath();
    struct stat st = {};
    if (::stat(QFile::encodeName(dir).constData(), &st) != 0)
        return systemError(errno);
    if (!S_ISDIR(st.st_mode))
        return QStringLiteral("not a folder: %1").arg(dir);
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) && !(st.st_mode & S_ISVTX))
        return QStringLiteral("others may remove files from %1").arg(dir);
    return {};
}

// The record a holder keeps in its lock file: its process id and data folder.
struct Record {
    qint64 pid = 0;  // 0 when none was recorded
    QString dataDir; // empty when none was recorded
};

// Writes the record of this process into a held lock file. The new text
// first and the length after; a reader takes only complete lines, so what
// an earlier holder left behind never mixes in.
bool writeRecord(int fd, const QString &dataDir)
{
    const QByteArray record = QByteArray::number(qint64(::getpid())) + '\n' + dataDir.toUtf8() + '\n';
    if (record.size() > kMaxRecord || dataDir.contains(QLatin1Char('\n')))
        return false;
    qsizetype done = 0;
    while (done < record.size()) {
        const ssize_t n = ::pwrite(fd, record.constData() + done, size_t(record.size() - done), off_t(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return ::ftruncate(fd, off_t(record.size())) == 0;
}

// The record of the lock file while a live process holds its lock; nothing
// when nobody does (or the file is missing or no lock file).
std::optional<Record> heldRecord(const QString &lockFile, bool anyOwner)
{
    const int fd = openLockFile(lockFile, O_RDONLY, nullptr, anyOwner);
    if (fd < 0)
        return std::nullopt;
    // Who holds the lock, without taking it.
    struct flock fl = wholeFile(F_WRLCK);
    const bool held = ::fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
    QByteArray bytes;
    if (held) {
        bytes.resize(kMaxRecord);
        qsizetype got = 0;
        while (got < bytes.size()) {
            const ssize_t n = ::pread(fd, bytes.data() + got, size_t(bytes.size() - got), off_t(got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += n;
        }
        bytes.truncate(got);
    }
    ::close(fd);
    if (!held)
        return std::nullopt;
    // Process id, then the folder; each line complete.
    Record record;
    const qsizetype first = bytes.indexOf('\n');
    const qsizetype second = first < 0 ? -1 : bytes.indexOf('\n', first + 1);
    if (second >= 0) {
        bool ok = false;
        const qint64 pid = bytes.left(first).toLongLong(&ok);
        record.pid = ok && pid > 0 ? pid : 0;
        record.dataDir = QString::fromUtf8(bytes.mid(first + 1, second - first - 1));
    }
    return record;
}

#endif

} // namespace

QString lockFileFor(const QString &runtimeDir, const QString &tempDir)
{
#ifdef Q_OS_UNIX
    if (isPrivateFolder(runtimeDir))
        return QDir(runtimeDir).filePath(kBaseName + QStringLiteral(".lock"));
    return QDir(tempDir).filePath(kBaseName + QStringLiteral("-%1.lock").arg(::geteuid()));
#else
    Q_UNUSED(runtimeDir);
    return QDir(tempDir).filePath(kBaseName + QStringLiteral(".lock"));
#endif
}

QString defaultLockFile()
{
    return lockFileFor(qEnvironmentVariable("XDG_RUNTIME_DIR"), QDir::tempPath());
}

InstanceLock::InstanceLock(const QString &fileName) : fileName_(fileName) {}

InstanceLock::~InstanceLock()
{
#ifdef Q_OS_UNIX
    if (fd_ >= 0)
        ::close(fd_); // closing drops the lock
#endif
}

InstanceLock::State InstanceLock::acquire()
{
    error_.clear();
#ifdef Q_OS_UNIX
    if (fd_ >= 0)
        return State::Held;
    QString problem = folderProblem(fileName_);
    const int fd = problem.isEmpty() ? openLockFile(fileName_, O_RDWR | O_CREAT, &problem) : -1;
    if (fd < 0) {
        error_ = QStringLiteral("%1: %2").arg(fileName_, problem);
        return State::Failed;
    }
    struct flock fl = wholeFile(F_WRLCK);
    if (::fcntl(fd, F_OFD_SETLK, &fl) == 0) {
        // What an earlier holder recorded is no longer true.
        if (::ftruncate(fd, 0) != 0) {
            error_ = QStringLiteral("%1: %2").arg(fileName_, systemError(errno));
            ::close(fd);
            return State::Failed;
        }
        fd_ = fd;
        return State::Held;
    }
    const int err = errno;
    ::close(fd);
    if (err == EAGAIN || err == EACCES)
        return State::HeldByOther;
    error_ = QStringLiteral("%1: %2").arg(fileName_, systemError(err));
    return State::Failed;
#else
    error_ = QStringLiteral("%1: no lock on this system").arg(fileName_);
    return State::Failed;
#endif
}

bool InstanceLock::recordDataDir(const QString &dataDir)
{
#ifdef Q_OS_UNIX
    return fd_ >= 0 && writeRecord(fd_, dataDir);
#else
    Q_UNUSED(dataDir);
    return false;
#endif
}

QString runningDataDir(const QString &lockFile)
{
#ifdef Q_OS_UNIX
    const std::optional<Record> record = heldRecord(lockFile, false);
    return record ? record->dataDir : QString();
#else
    Q_UNUSED(lockFile);
    return {};
#endif
}

QString dataFolderLockFile(const QString &dataDir)
{
    return QDir(dataDir).filePath(kBaseName + QStringLiteral(".lock"));
}

DataFolderLock::~DataFolderLock()
{
#ifdef Q_OS_UNIX
    if (fd_ >= 0)
        ::close(fd_);
#endif
}

DataFolderLock::State DataFolderLock::acquire(const QString &dataDir)
{
    error_.clear();
#ifdef Q_OS_UNIX
    if (fd_ >= 0)
        return State::Held;
    const QString fileName = dataFolderLockFile(dataDir);
    // Whoever may write into the folder may change the data itself: the
    // file may be another user's, as long as this one may lock it.
    QString problem;
    const int fd = openLockFile(fileName, O_RDWR | O_CREAT, &problem, true);
    if (fd < 0) {
        error_ = QStringLiteral("%1: %2").arg(fileName, problem);
        return State::Failed;
    }
    struct flock fl = wholeFile(F_WRLCK);
    if (::fcntl(fd, F_OFD_SETLK, &fl) != 0) {
        const int err = errno;
        ::close(fd);
        if (err == EAGAIN || err == EACCES)
            return State::HeldByOther;
        error_ = QStringLiteral("%1: %2").arg(fileName, systemError(err));
        return State::Failed;
    }
    fd_ = fd;
    // Held from here on, even when the record cannot be written: a tool
    // then still sees the lock, only not who holds it.
    writeRecord(fd_, QDir(dataDir).absolutePath());
    return State::Held;
#else
    error_ = QStringLiteral("%1: no lock on this system").arg(dataFolderLockFile(dataDir));
    return State::Failed;
#endif
}

std::optional<qint64> dataFolderHolder(const QString &dataDir)
{
#ifdef Q_OS_UNIX
    const std::optional<Record> record = heldRecord(dataFolderLockFile(dataDir), true);
    if (!record)
        return std::nullopt;
    return record->pid;
#else
    Q_UNUSED(dataDir);
    return std::nullopt;
#endif
}

QString runningOnDataFolder(const QString &dataDir)
{
    const std::optional<qint64> pid = dataFolderHolder(dataDir);
    if (!pid)
        return {};
    const QString folder = QDir::toNativeSeparators(QDir(dataDir).absolutePath());
    return *pid > 0 ? QStringLiteral("Pellamy (process %1) is running on %2").arg(*pid).arg(folder)
                    : QStringLiteral("Pellamy is running on %1").arg(folder);
}

} // namespace instancelock
