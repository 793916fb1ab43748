// The main window's sync commands: the Synchronization dialog, a run off the
// user-interface thread with its progress window, the automatic runs of the
// timer, and the list reopened on the same contact afterwards.
#include "app/frmmain.h"

#include "app/application.h"
#include "app/frmprogress.h"
#include "app/frmsync.h"
#include "app/passwordstore.h"
#include "app/syncrunner.h"
#include "store/engine.h"
#include "sync/sync.h"
#include "util/messages.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <exception>

namespace app {

void TfrmMain::applySyncInterval(int minutes)
{
    settings_.SyncInterval = clampSyncInterval(minutes);
    if (settings_.SyncInterval > 0) {
        syncTimer_.start(settings_.SyncInterval * 60 * 1000);
    } else {
        syncTimer_.stop();
    }
}

bool TfrmMain::runSyncDialog()
{
    searchTimer_.stop();
    bool accepted = false;
    try {
        TfrmSync dlg(*db_, *syncPasswords_, settings_, paths_.IniFileName, this);
        runModal(dlg);
        accepted = dlg.result() == QDialog::Accepted;
    } catch (const std::exception &e) {
        showError(e);
    }
    searchTimer_.start();
    return accepted;
}

void TfrmMain::SynchronizationClick()
{
    if (syncRunner_->running()) {
        messages().information(kBusyWhileSyncing);
        return;
    }
    if (maintenanceBusy_)
        return;
    runSyncDialog();
}

void TfrmMain::SynchronizeClick()
{
    if (syncRunner_->running()) {
        showSyncProgress();
        return;
    }
    if (maintenanceBusy_) {
        messages().information(kSyncWhileBusy);
        return;
    }
    std::optional<cardsync::Account> account;
    try {
        account = cardsync::storedAccount(*db_);
        if (!account || account->addressBook.isEmpty()) {
            // Nothing set up yet: the dialog first.
            if (!runSyncDialog())
                return;
            account = cardsync::storedAccount(*db_);
        }
    } catch (const std::exception &e) {
        showError(e);
        return;
    }
    if (!account || account->addressBook.isEmpty())
        return;
    startSync(*account, true);
}

bool TfrmMain::startSync(const cardsync::Account &account, bool byHand)
{
    std::optional<QString> password = syncPasswords_->find(account);
    if (!password) {
        // Only a run the user started asks: a tick of the timer never
        // opens a dialog by itself.
        if (!byHand)
            return false;
        password = askSyncPassword(account);
        if (!password)
            return false;
        syncPasswords_->keep(account, *password);
    }
    syncAccount_ = account;
    syncByHand_ = byHand;
    syncContactId_.clear();
    try {
        if (qryContact_->isOpen() && !qryContact_->isEmpty())
            syncContactId_ = qryContact_->fieldText(QStringLiteral("ContactID"));
    } catch (const std::exception &) {
        // No contact to come back to.
    }
    if (!syncRunner_->start(db_->directory(), account, *password))
        return false;
    holdCommands();
    if (byHand)
        showSyncProgress();
    return true;
}

void TfrmMain::showSyncProgress()
{
    if (!syncProgress_) {
        syncProgress_ = new TfrmProgress(this);
        syncProgress_->setObjectName(QStringLiteral("frmSyncProgress"));
        syncProgress_->showCancel();
        syncProgress_->lblStatus->setText(QStringLiteral("Synchronizing..."));
        connect(syncProgress_->btnCancel, &QPushButton::clicked, this, [this] {
            syncRunner_->cancel();
            if (syncProgress_) {
                syncProgress_->lblStatus->setText(QStringLiteral("Cancelling..."));
                syncProgress_->btnCancel->setEnabled(false);
            }
        });
    }
    // A run the user watches ends with its summary, as one started by hand.
    syncByHand_ = true;
    syncProgress_->show();
    syncProgress_->raise();
}

void TfrmMain::syncProgressed(const QString &step, int done, int total)
{
    if (!syncProgress_ || syncRunner_->cancelRequested())
        return;
    syncProgress_->ProgressBar->setValue(total > 0 ? int(qint64(std::clamp(done, 0, total)) * 100 / total) : 0);
    syncProgress_->lblStatus->setText(step);
}

void TfrmMain::syncFinished(const SyncOutcome &outcome)
{
    delete syncProgress_.data();
    holdCommands();
    if (closing_)
        return;
    // The list shows what the run changed, on the contact it was on.
    try {
        qryContact_->close();
        qryContact_->open();
        if (syncContactId_.isEmpty() || !qryContact_->locate(QStringLiteral("ContactID"), syncContactId_))
            qryContact_->first();
    } catch (const std::exception &e) {
        showError(e);
    }
    switch (outcome.result) {
    case SyncOutcome::Finished:
        lastAutomaticError_.clear();
        // An automatic run speaks only of what needs the user's eye.
        if (syncByHand_ || outcome.summary.conflicts > 0 || !outcome.summary.skipped.isEmpty())
            messages().information(syncSummaryText(outcome.summary));
        break;
    case SyncOutcome::Cancelled:
        if (syncByHand_)
            messages().information(QStringLiteral("The synchronization was cancelled; what it had done is kept."));
        break;
    case SyncOutcome::Failed: {
        if (outcome.errorKind == cardsync::SyncError::Auth)
            syncPasswords_->forget(syncAccount_); // asked again, or typed anew in the dialog
        const QString text = syncErrorText(outcome.errorKind, outcome.error);
        // The same failure of the timer's runs is shown once, not at every tick.
        if (syncByHand_ || text != lastAutomaticError_)
            messages().error(text);
        if (!syncByHand_)
            lastAutomaticError_ = text;
        break;
    }
    }
}

void TfrmMain::syncTimerTick()
{
    // A tick that cannot run now waits for the next one.
    if (syncRunner_->running() || maintenanceBusy_ || closing_ || QApplication::activeModalWidget() ||
        QApplication::activePopupWidget())
        return;
    try {
        const std::optional<cardsync::Account> account = cardsync::storedAccount(*db_);
        if (account && !account->addressBook.isEmpty())
            startSync(*account, false);
    } catch (const std::exception &) {
        // Nothing to report to: the timer has no caller; a run by hand says it.
    }
}

} // namespace app
