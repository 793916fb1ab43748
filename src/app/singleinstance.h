#pragma once
// One Pellamy runs at a time. On Windows a named mutex "pellamy"; elsewhere
// a lock file named after it in the user's runtime directory. The lock is
// held until the process ends; a lock left by a process that died is stale
// and does not block the next start.
#include <QString>
#include <memory>

class QLockFile;

namespace app {

inline const QString kInstanceName = QStringLiteral("pellamy");
// "Pellamy is already running." and the hint, joined by one carriage return.
extern const QString kAlreadyRunningMessage;

class SingleInstance {
public:
    // lockDir: where the lock file goes; empty = the user's runtime directory.
    explicit SingleInstance(const QString &lockDir = QString());
    ~SingleInstance();
    // True when this process now holds the lock; false when another holds it.
    bool acquire();
    QString lockFileName() const { return fileName_; }

private:
    QString fileName_;
    std::unique_ptr<QLockFile> lock_;
};

// Takes the lock; when another instance holds it, says so in an information
// box and returns false, touching nothing else.
bool checkSingleInstance(SingleInstance &instance);

} // namespace app
