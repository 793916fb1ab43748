#pragma once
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
    QString lockFileName() const { return lock_.fileName(); }
    QString errorString() const { return lock_.errorString(); }

private:
    instancelock::InstanceLock lock_;
};

// Takes the lock and records dataDir in it. When another instance holds it,
// says so in an information box and returns false, touching nothing else.
// When no lock can be made, says why in a warning box and returns true: the
// program starts without it.
bool checkSingleInstance(SingleInstance &instance, const QString &dataDir);

} // namespace app
