#pragma once
// The Synchronization dialog: the CardDAV account (server address, user
// name, password, an optional extra CA certificate), the address book chosen
// from those the server lists, and whether to synchronize by itself every so
// many minutes. OK stores the account in the sync state of the data folder,
// the password in the secret store (or, without one, in memory for this run)
// and the interval in the settings file; Cancel changes nothing.
#include "sync/account.h"
#include "sync/server.h"

#include <QDialog>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;
class QThread;

namespace store {
class Database;
}

namespace app {

class AppSettings;
class SyncPasswords;

// What the dialog asks of the network and the desktop; tests replace them.
class TfrmSync : public QDialog {
    Q_OBJECT
public:
    TfrmSync(store::Database &db, SyncPasswords &passwords, AppSettings &settings, const QString &iniFileName,
             QWidget *parent = nullptr);
    ~TfrmSync() override; // waits for a search under way

    QLabel *lblServer = nullptr;
    QLineEdit *edtServer = nullptr;
    QLabel *lblUser = nullptr;
    QLineEdit *edtUser = nullptr;
    QLabel *lblPassword = nullptr;
    QLineEdit *edtPassword = nullptr;
    QLabel *lblCaFile = nullptr;
    QLineEdit *edtCaFile = nullptr;
    QPushButton *btnBrowseCa = nullptr;
    QPushButton *btnFind = nullptr;
    QLabel *lblSearch = nullptr; // what the search found, or why it failed
    QLabel *lblAddressBooks = nullptr;
    QListWidget *lstAddressBooks = nullptr;
    QCheckBox *chkAutomatic = nullptr;
    QLabel *lblEvery = nullptr;
    QSpinBox *spnMinutes = nullptr;
    QPushButton *btnOk = nullptr;
    QPushButton *btnCancel = nullptr;

    // The account as the fields give it (the address book chosen, if any).
    cardsync::Account account() const;
    bool searching() const { return search_ != nullptr; }
    // Blocks until a search under way has ended and its result is shown.
    void waitForSearch();

public slots:
    // Lists the server's address books, off the user-interface thread.
    void btnFindClick();
    void btnBrowseCaClick();
    // Checks the fields, then stores everything and closes; a problem is
    // said and the dialog stays open.
    void btnOkClick();

signals:
    void searchFinished();

private:
    struct SearchResult;
    void searchDone();
    void showAddressBooks(const QList<cardsync::AddressBookInfo> &books, const QUrl &select);
    // The password typed, else the one kept; nothing when neither.
    std::optional<QString> password();

    store::Database &db_;
    SyncPasswords &passwords_;
    AppSettings &settings_;
    QString iniFileName_;
    std::optional<cardsync::Account> stored_;
    QThread *search_ = nullptr;
    std::shared_ptr<SearchResult> result_;
};

// Asks for the account's password at a sync, where no secret store keeps it;
// nothing when the user cancels.
std::optional<QString> askSyncPassword(const cardsync::Account &account);

} // namespace app
