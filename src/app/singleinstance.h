#pragma once
#include <functional>
// One Pellamy runs at a time. On Windows a named mutex "pellamy"; elsewhere
// this user's instance lock (util/instancelock.h), which the system drops
// with the process, so a lock left by a process that died never blocks.
#include "util/instancelock.h"

#include <QString>

namespace app {

inline const QString kInstanceName = QStringLiteral("pellamy");
// "Pellamy is already running." and the hint, joined by one carriage return.
extern const QString kAlreadyRunningMessage;

class SingleInstance {
public:
    using State = instancelock::InstanceLock::State;
    // lockFile: empty = this user's lock file (instancelock::defaultLockFile).
    explicit SingleInstance(const QString &lockFile = QString());
    State acquire();
    // Once held: keeps the data folder where tools look for it.
    void recordDataDir(const QString &dataDir);
    // Takes the lock in the data folder itself (instancelock::DataFolderLock),
    // held for the life of this object.
    State holdDataFolder(const QString &dataDir);
    QString lockFileName() const { return lock_.fileName(); }
    QString errorString() const { return lock_.errorString(); }

private:
    instancelock::InstanceLock lock_;
    instancelock::DataFolderLock dataLock_;
};

// Takes the lock and records dataDir in it, then takes the lock in dataDir
// itself. When another instance holds either (one started in another
// environment has another lock of the first kind, but the same data folder),
// says so in an information box and returns false, touching nothing else.
// When the first lock cannot be made, says why in a warning box and goes on:
// the program starts without it. Without the second (a data folder that is
// missing or read-only) it starts silently: the folder's own problem shows
// when the database connects.
// `beforeDataFolder` runs between the two, once this user's lock is held:
// the place where a first start makes the data folder, so that its lock is
// taken on that first start too and never lies in the way of making it.
bool checkSingleInstance(SingleInstance &instance, const QString &dataDir,
                         const std::function<void()> &beforeDataFolder = {});

} // namespace app
