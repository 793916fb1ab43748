#include "util/instancelock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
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

QString systemError(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// A folder only this user may change: owned by them, no write permission
// for the group or others.
bool isPrivateFolder(const QString &dir)
{
    struct stat st = {};
    return !dir.isEmpty() && ::stat(QFile::encodeName(dir).constData(), &st) == 0 && S_ISDIR(st.st_mode)
           && st.st_uid == ::geteuid() && !(st.st_mode & (S_IWGRP | S_IWOTH));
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
// pipe; only a regular file of this user will do.
int openLockFile(const QString &fileName, int flags, QString *error)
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
    else if (st.st_uid != ::geteuid())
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
    if (fd_ < 0)
        return false;
    // The new text first and the length after; a reader takes only
    // complete lines, so what an earlier holder left behind never mixes in.
    const QByteArray record = QByteArray::number(qint64(::getpid())) + '\n' + dataDir.toUtf8() + '\n';
    if (record.size() > kMaxRecord || dataDir.contains(QLatin1Char('\n')))
        return false;
    qsizetype done = 0;
    while (done < record.size()) {
        const ssize_t n = ::pwrite(fd_, record.constData() + done, size_t(record.size() - done), off_t(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return ::ftruncate(fd_, off_t(record.size())) == 0;
#else
    Q_UNUSED(dataDir);
    return false;
#endif
}

QString runningDataDir(const QString &lockFile)
{
#ifdef Q_OS_UNIX
    const int fd = openLockFile(lockFile, O_RDONLY, nullptr);
    if (fd < 0)
        return {};
    // Who holds the lock, without taking it.
    struct flock fl = wholeFile(F_WRLCK);
    const bool held = ::fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
    QByteArray record;
    if (held) {
        record.resize(kMaxRecord);
        qsizetype got = 0;
        while (got < record.size()) {
            const ssize_t n = ::pread(fd, record.data() + got, size_t(record.size() - got), off_t(got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += n;
        }
        record.truncate(got);
    }
    ::close(fd);
    // Process id, then the folder; each line complete.
    const qsizetype first = record.indexOf('\n');
    const qsizetype second = first < 0 ? -1 : record.indexOf('\n', first + 1);
    if (second < 0)
        return {};
    return QString::fromUtf8(record.mid(first + 1, second - first - 1));
#else
    Q_UNUSED(lockFile);
    return {};
#endif
}

} // namespace instancelock
