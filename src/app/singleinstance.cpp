/*
 * Keeps a second instance from starting by taking two locks in order. The first is a named mutex
 * on Windows and this user's instance lock elsewhere; the second is a lock inside the data folder.
 * checkSingleInstance drives the sequence, records the data folder in the first lock and runs the
 * caller's step between the two.
 */
#include "app/singleinstance.h"

#include "util/messages.h"

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace app {

const QString kAlreadyRunningMessage = QStringLiteral(
    "Pellamy is already running.\rDouble-click the Pellamy system tray icon.");

SingleInstance::SingleInstance(const QString &lockFile)
    : lock_(lockFile.isEmpty() ? instancelock::defaultLockFile() : lockFile)
{
}

SingleInstance::State SingleInstance::acquire()
{
#ifdef Q_OS_WIN
    // Created owned and never released: the system removes it with the process.
    HANDLE h = CreateMutexW(nullptr, TRUE, reinterpret_cast<LPCWSTR>(kInstanceName.utf16()));
    // A null handle means the mutex could not be made. A valid handle with ERROR_ALREADY_EXISTS
    // means another process made it first. lock_ is not used on this path.
    if (!h)
        return State::Failed;
    if (GetLastError() == ERROR_ALREADY_EXISTS)
        return State::HeldByOther;
    return State::Held;
#else
    return lock_.acquire();
#endif
}

void SingleInstance::recordDataDir(const QString &dataDir)
{
    // Without the record tools cannot tell the folder is in use; the program
    // itself runs the same.
    lock_.recordDataDir(dataDir);
}

SingleInstance::State SingleInstance::holdDataFolder(const QString &dataDir)
{
    // dataLock_ is a member, so this lock stays held until the SingleInstance is destroyed.
    return dataLock_.acquire(dataDir);
}

bool checkSingleInstance(SingleInstance &instance, const QString &dataDir,
                         const std::function<void()> &beforeDataFolder)
{
    switch (instance.acquire()) {
    case SingleInstance::State::Held:
        // The data folder is recorded only under a held lock; on Failed the start goes on with
        // nothing recorded.
        instance.recordDataDir(dataDir);
        break;
    case SingleInstance::State::HeldByOther:
        messages().information(kAlreadyRunningMessage);
        return false;
    case SingleInstance::State::Failed:
        messages().warning(QStringLiteral("Pellamy cannot make the lock that keeps a second copy from starting "
                                          "(%1).\rPellamy starts without it.")
                               .arg(instance.errorString()));
        break;
    }
    if (beforeDataFolder)
        beforeDataFolder();
    // Only HeldByOther stops the start here; Failed on the data folder lock is passed over
    // silently.
    if (instance.holdDataFolder(dataDir) == SingleInstance::State::HeldByOther) {
        messages().information(kAlreadyRunningMessage);
        return false;
    }
    return true;
}

} // namespace app
