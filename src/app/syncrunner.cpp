/*
 * Runs one sync of the local database against a remote address book on a worker thread and reports
 * back on the owner's thread. start creates the thread. The thread opens its own database
 * connection, publishes the server under serverMutex_ so cancel can reach it, runs the service and
 * leaves a SyncOutcome in outcome_. The thread's finished signal, queued to this object, calls
 * threadFinished, which deletes the thread and emits finished. cancelled_ is atomic because both
 * threads read it. Free functions turn errors and summaries into text and bound the interval
 * between automatic runs.
 */
#include "app/syncrunner.h"

#include "store/engine.h"
#include "sync/service.h"

#include <QMutexLocker>
#include <QThread>

#include <algorithm>
#include <exception>

namespace app {

SyncRunner::SyncRunner(QObject *parent) : QObject(parent)
{
    // Registering the type lets SyncOutcome travel through queued signal connections.
    qRegisterMetaType<app::SyncOutcome>();
}

SyncRunner::~SyncRunner()
{
    // It cancels and then waits, because a QThread must not be deleted while it runs. finished is
    // not emitted from here.
    if (thread_) {
        cancel();
        thread_->wait();
        delete thread_;
        thread_ = nullptr;
    }
}

bool SyncRunner::start(const QString &dataDir, const cardsync::Account &account, const QString &password)
{
    if (thread_)
        return false;
    // Reset before the new thread starts, so an earlier cancel cannot stop this run.
    cancelled_ = false;
    outcome_ = SyncOutcome();
    cardsync::Service &service = cardsync::service();
    // The service is taken by reference, so the run uses the service installed at start. dataDir,
    // account and password are copied into the lambda.
    thread_ = QThread::create([this, &service, dataDir, account, password] {
        SyncOutcome outcome;
        try {
            // A connection of this thread's own: the window's stays with the
            // window's thread.
            store::Database db(QStringLiteral("PellySync"));
            db.setDirectory(dataDir);
            db.connect();
            std::unique_ptr<cardsync::AddressBookServer> server = service.open(account, password);
            {
                // server_ is set under the mutex, so cancel on the other thread sees either null
                // or a live server.
                QMutexLocker lock(&serverMutex_);
                server_ = server.get();
            }
            // A cancel asked before the server was there reaches it now.
            if (cancelled_)
                server->cancel();
            // Release is declared after server, so it is destroyed first: server_ is cleared on
            // every exit from the try, exceptions included, before the server goes away.
            struct Release {
                SyncRunner *r;
                ~Release()
                {
                    QMutexLocker lock(&r->serverMutex_);
                    r->server_ = nullptr;
                }
            } release{this};
            // The callback runs on the worker thread, so progress reaches receivers in other
            // threads queued. Returning false tells the service to stop; cancelled_ is checked
            // both before and after emitting.
            outcome.summary = service.run(db, *server, [this](const QString &step, int done, int total) {
                if (cancelled_)
                    return false;
                emit progress(step, done, total);
                return !cancelled_;
            });
            // A run that returns normally after a cancel still counts as Cancelled.
            outcome.result = cancelled_ ? SyncOutcome::Cancelled : SyncOutcome::Finished;
        } catch (const cardsync::SyncError &e) {
            outcome.result = e.kind() == cardsync::SyncError::Cancelled ? SyncOutcome::Cancelled : SyncOutcome::Failed;
            outcome.errorKind = e.kind();
            outcome.error = e.message();
        } catch (const store::EngineError &e) {
            outcome.result = SyncOutcome::Failed;
            outcome.errorKind = cardsync::SyncError::Local;
            outcome.error = QStringLiteral("The address book here could not be updated: %1").arg(e.message());
        } catch (const std::exception &e) {
            outcome.result = SyncOutcome::Failed;
            outcome.errorKind = cardsync::SyncError::Local;
            outcome.error = QStringLiteral("The synchronization stopped: %1").arg(QString::fromUtf8(e.what()));
        }
        // After a cancel, a failure of any remote kind counts as Cancelled. Local failures stay
        // Failed because the local database is involved.
        if (cancelled_ && outcome.result == SyncOutcome::Failed && outcome.errorKind != cardsync::SyncError::Local)
            outcome.result = SyncOutcome::Cancelled; // a request cut short by the cancel
        // Written before the thread ends. threadFinished reads it only once the thread has
        // finished, so no lock is taken.
        outcome_ = std::move(outcome);
    });
    thread_->setObjectName(QStringLiteral("sync"));
    // The queued connection delivers on this object's thread, not on the worker.
    connect(thread_, &QThread::finished, this, &SyncRunner::threadFinished, Qt::QueuedConnection);
    thread_->start();
    return true;
}

void SyncRunner::cancel()
{
    // The flag is set before taking the lock, so a server published later still sees it through
    // the check after publishing.
    cancelled_ = true;
    QMutexLocker lock(&serverMutex_);
    if (server_)
        server_->cancel();
}

void SyncRunner::wait()
{
    if (!thread_)
        return;
    thread_->wait();
    // finished is emitted here directly. The queued call that follows then finds thread_ null or
    // not finished and returns.
    threadFinished();
}

void SyncRunner::threadFinished()
{
    // Guards against a second call: after wait(), or when a new run's thread is still running.
    if (!thread_ || !thread_->isFinished())
        return;
    thread_->wait();
    delete thread_;
    thread_ = nullptr;
    // thread_ is already null and outcome_ reset before the emit, so a slot may call start()
    // again.
    const SyncOutcome outcome = std::move(outcome_);
    outcome_ = SyncOutcome();
    emit finished(outcome);
}

} // namespace app

namespace app {

QString syncErrorText(cardsync::SyncError::Kind kind, const QString &detail)
{
    QString lead;
    switch (kind) {
    case cardsync::SyncError::Network:
        lead = QStringLiteral("The server could not be reached.");
        break;
    case cardsync::SyncError::Tls:
        lead = QStringLiteral("The server's certificate was not accepted, so nothing was sent to it.");
        break;
    case cardsync::SyncError::Auth:
        lead = QStringLiteral("The server refused the user name or password.");
        break;
    case cardsync::SyncError::NotFound:
        lead = QStringLiteral("The address was not found on the server.");
        break;
    case cardsync::SyncError::Malformed:
        lead = QStringLiteral("The server's answer could not be read.");
        break;
    case cardsync::SyncError::TooLarge:
        lead = QStringLiteral("The server's answer was larger than Pellamy accepts.");
        break;
    case cardsync::SyncError::Precondition:
    case cardsync::SyncError::Server:
        lead = QStringLiteral("The server reported an error.");
        break;
    case cardsync::SyncError::Cancelled:
        lead = QStringLiteral("The synchronization was cancelled.");
        break;
    case cardsync::SyncError::Local:
        lead = QStringLiteral("The address book here could not be updated.");
        break;
    }
    // The lead sentence is used only when the detail is blank. For Auth, a detail of "  " gives
    // the refusal sentence, while any real detail is returned as it is.
    return detail.trimmed().isEmpty() ? lead : detail;
}

QString syncSummaryText(const cardsync::SyncSummary &s, int maxSkipped)
{
    QStringList lines;
    lines << QStringLiteral("Synchronization finished.") << QString();
    lines << QStringLiteral("Received: %1 new, %2 changed, %3 deleted")
                 .arg(s.receivedNew)
                 .arg(s.receivedChanged)
                 .arg(s.receivedDeleted);
    lines
        << QStringLiteral("Sent: %1 new, %2 changed, %3 deleted").arg(s.sentNew).arg(s.sentChanged).arg(s.sentDeleted);
    lines << QStringLiteral("Conflicts kept as notes: %1").arg(s.conflicts);
    lines << QStringLiteral("Cards skipped: %1").arg(s.skipped.size());
    // A negative maxSkipped shows none. With 25 skipped and a maximum of 20, 20 lines follow, then
    // "... and 5 more".
    const qsizetype shown = std::min<qsizetype>(s.skipped.size(), std::max(0, maxSkipped));
    for (qsizetype i = 0; i < shown; ++i)
        lines << QStringLiteral("    %1: %2").arg(s.skipped[i].first, s.skipped[i].second);
    if (s.skipped.size() > shown)
        lines << QStringLiteral("    ... and %1 more").arg(s.skipped.size() - shown);
    return lines.join(QLatin1Char('\n'));
}

int clampSyncInterval(int minutes)
{
    // 0 or -5 gives 0 (off), 90 stays 90, and 2000 is cut to 1440.
    if (minutes < 1)
        return 0;
    return std::min(minutes, kMaxSyncInterval);
}

} // namespace app
