#pragma once
// One Pellamy per user: a lock file held with a kernel record lock for as
// long as the process runs. The kernel drops the lock when the process ends
// in any way (kill -9 too), so a lock file left behind - whatever it holds -
// never blocks the next start. While it holds the lock the program keeps its
// data folder in the file, so that tools can leave that folder alone.
//
// Needs only QtCore: the program and the command-line tools both use it.
#include <QString>

#include <optional>

namespace instancelock {

// Where this user's lock file goes: "pellamy.lock" in the user's runtime
// folder ($XDG_RUNTIME_DIR) when that is a folder the user owns and nobody
// else may write to; otherwise "pellamy-<uid>.lock" in the temporary folder,
// which other users share.
QString defaultLockFile();
// The same choice for the given folders.
QString lockFileFor(const QString &runtimeDir, const QString &tempDir);

class InstanceLock {
public:
    enum class State {
        Held,        // this process holds the lock
        HeldByOther, // a running process holds it
        Failed,      // no lock could be made; errorString() says why
    };

    explicit InstanceLock(const QString &fileName = defaultLockFile());
    ~InstanceLock(); // releases the lock
    InstanceLock(const InstanceLock &) = delete;
    InstanceLock &operator=(const InstanceLock &) = delete;

    State acquire();
    // Once held: keeps this process's id and its data folder in the file.
    bool recordDataDir(const QString &dataDir);

    QString fileName() const { return fileName_; }
    QString errorString() const { return error_; }

private:
    QString fileName_;
    QString error_;
    int fd_ = -1;
};

// The data folder that this user's running Pellamy recorded; empty when no
// live process holds the lock (or it has recorded nothing yet). Asking takes
// no lock.
QString runningDataDir(const QString &lockFile = defaultLockFile());

// The running program also holds a record lock on "pellamy.lock" in its data
// folder, for its whole life. A tool finds it there whatever runtime or
// temporary folder its own environment names, and under whatever path it
// was given the folder (a link, a relative path). The file holds the
// process id and the folder, as the instance lock does; it is never
// archived (no table file pattern matches it).
QString dataFolderLockFile(const QString &dataDir);

class DataFolderLock {
public:
    using State = InstanceLock::State;
    DataFolderLock() = default;
    ~DataFolderLock(); // releases the lock
    DataFolderLock(const DataFolderLock &) = delete;
    DataFolderLock &operator=(const DataFolderLock &) = delete;

    // Takes the lock of `dataDir` and records this process in it. Creates
    // the lock file, never the folder: Failed when the folder is missing or
    // read-only. Held once taken; a second call keeps the first folder.
    State acquire(const QString &dataDir);
    QString errorString() const { return error_; }

private:
    QString error_;
    int fd_ = -1;
};

// Whether a running program holds the lock of `dataDir`: the process id it
// recorded (0 when it has recorded none yet), or nothing. Asking takes no
// lock and creates nothing.
std::optional<qint64> dataFolderHolder(const QString &dataDir);
// "Pellamy (process 1234) is running on DIR" while a program holds the lock
// of `dataDir`; empty otherwise. For the tools' refusals.
QString runningOnDataFolder(const QString &dataDir);

} // namespace instancelock
