#pragma once
// One sync run off the user-interface thread. The run opens a connection of
// its own to the data folder in a worker thread, so the window stays usable
// (the main window holds the commands that write the database meanwhile),
// and tells its progress and its end through signals in the window's thread.
// Afterwards the window reopens its list to see what the run changed.
#include "sync/account.h"
#include "sync/server.h"
#include "sync/sync.h"

#include <QMetaType>
#include <QMutex>
#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class QThread;

namespace app {

// How a run ended.
struct SyncOutcome {
    enum Result { Finished, Cancelled, Failed };
    Result result = Failed;
    cardsync::SyncSummary summary;                                    // when Finished
    cardsync::SyncError::Kind errorKind = cardsync::SyncError::Local; // when Failed
    QString error;                                                    // when Failed: what went wrong, in words
};

class SyncRunner : public QObject {
    Q_OBJECT
public:
    explicit SyncRunner(QObject *parent = nullptr);
    ~SyncRunner() override; // cancels a run under way and waits for it

    bool running() const { return thread_ != nullptr; }
    // Starts a run of the database in dataDir with the account's address
    // book, through the sync service installed now (cardsync::service()). False (starting nothing) while a run is under
    // way.
    bool start(const QString &dataDir, const cardsync::Account &account, const QString &password);
    // Asks the run under way to stop at its next step; what it committed
    // stays and the sync state is consistent. finished() follows.
    void cancel();
    bool cancelRequested() const { return cancelled_; }
    // Blocks until the run under way has ended; finished() is then emitted
    // before this returns.
    void wait();

signals:
    void progress(const QString &step, int done, int total);
    void finished(const app::SyncOutcome &outcome);

private:
    void threadFinished();
    QThread *thread_ = nullptr;
    std::atomic<bool> cancelled_{false};
    QMutex serverMutex_;
    cardsync::AddressBookServer *server_ = nullptr; // the run's, while it lives
    SyncOutcome outcome_;                           // written by the worker before it ends
};

} // namespace app

Q_DECLARE_METATYPE(app::SyncOutcome)

namespace app {

// The words for a failed request or run: the error's own message (the
// client and the sync run say what went wrong in a sentence), or, where it
// has none, what the kind of failure means for the user.
QString syncErrorText(cardsync::SyncError::Kind kind, const QString &detail);

// The message shown at the end of a run: what was received and sent, the
// conflicts kept as notes and the cards skipped with their reasons (at most
// maxSkipped of them, then how many more).
QString syncSummaryText(const cardsync::SyncSummary &summary, int maxSkipped = 20);

// The minutes between two automatic runs as read from the settings file:
// 0 (off) for anything below 1, at most a day.
constexpr int kMaxSyncInterval = 24 * 60;
int clampSyncInterval(int minutes);

} // namespace app
