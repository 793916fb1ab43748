#include "app/singleinstance.h"

#include "util/messages.h"

#include <QDir>
#include <QLockFile>
#include <QStandardPaths>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace app {

const QString kAlreadyRunningMessage =
    QStringLiteral("Pellamy is already running.\rDouble-click the Pellamy system tray icon.");

SingleInstance::SingleInstance(const QString &lockDir)
{
    QString dir = lockDir;
    if (dir.isEmpty())
        dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty())
        dir = QDir::tempPath();
    fileName_ = QDir(dir).filePath(kInstanceName + QStringLiteral(".lock"));
}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::acquire()
{
#ifdef Q_OS_WIN
    // Created owned and never released: the system removes it with the process.
    HANDLE h = CreateMutexW(nullptr, TRUE, reinterpret_cast<LPCWSTR>(kInstanceName.utf16()));
    if (h && GetLastError() == ERROR_ALREADY_EXISTS)
        return false;
    return true;
#else
    lock_ = std::make_unique<QLockFile>(fileName_);
    // Age never makes a lock stale: only a holder that is no longer running.
    lock_->setStaleLockTime(0);
    return lock_->tryLock(0);
#endif
}

bool checkSingleInstance(SingleInstance &instance)
{
    if (instance.acquire())
        return true;
    messages().information(kAlreadyRunningMessage);
    return false;
}

} // namespace app
