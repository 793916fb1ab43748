/*
 * Builds and runs the Synchronization dialog: server address, user, password, optional CA file, an
 * address-book list and the automatic interval. The constructor fills the fields from the account
 * stored in the database and from settings_.SyncInterval. "Find address books" runs
 * service.discover on a QThread, which writes into a shared SearchResult. The thread's finished
 * signal is queued to searchDone, which deletes the thread and fills the list. OK checks the
 * fields, stores the account in the database and the interval in the settings file, updates the
 * password store and the in-memory interval, and then accepts.
 */
#include "app/frmsync.h"

#include "app/appsettings.h"
#include "app/passwordstore.h"
#include "app/syncrunner.h"
#include "store/engine.h"
#include "sync/service.h"
#include "sync/sync.h"
#include "util/filedialogs.h"
#include "widgets/dialogkeys.h"
#include "util/iniplus.h"
#include "util/messages.h"
#include "widgets/windowgeometry.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QThread>
#include <QVBoxLayout>

#include <exception>

namespace app {

namespace {
constexpr int kDefaultInterval = 30; // minutes, when automatic syncs are first turned on
const QString kPasswordInMemoryOnly = QStringLiteral(
    "No secret store answered: Pellamy keeps the password only until it ends.");
const QString kSearchHint = QStringLiteral("Press \"Find address books\" to list the address books on the server.");

// Gives the address alone when the display name is blank; otherwise "name (address)", with the
// name trimmed.
QString bookCaption(const cardsync::AddressBookInfo &book)
{
    const QString address = book.url.toString();
    if (book.displayName.trimmed().isEmpty())
        return address;
    return QStringLiteral("%1 (%2)").arg(book.displayName.trimmed(), address);
}
} // namespace

// The search thread writes only this object, and the dialog reads it only in searchDone, after the
// thread has finished.
struct TfrmSync::SearchResult {
    QList<cardsync::AddressBookInfo> books;
    QString error; // empty when the search worked
};

TfrmSync::TfrmSync(store::Database &db, SyncPasswords &passwords, AppSettings &settings, const QString &iniFileName,
                   QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint), db_(db),
      passwords_(passwords), settings_(settings), iniFileName_(iniFileName)
{

    setObjectName(QStringLiteral("frmSync"));
    setWindowTitle(QStringLiteral("Synchronization"));
    setAccessibleName(windowTitle());
    QFont f(QStringLiteral("Tahoma"));
    f.setPointSize(8);
    setFont(f);

    auto label = [this](const char *name, const QString &text, QWidget *buddy) {
        auto *l = new QLabel(text, this);
        l->setObjectName(QString::fromLatin1(name));
        l->setBuddy(buddy);
        return l;
    };
    auto edit = [this](const char *name) {
        auto *e = new QLineEdit(this);
        e->setObjectName(QString::fromLatin1(name));
        return e;
    };
    edtServer = edit("edtServer");
    edtServer->setPlaceholderText(QStringLiteral("https://dav.example.org/"));
    lblServer = label("lblServer", QStringLiteral("Server &address:"), edtServer);
    edtUser = edit("edtUser");
    lblUser = label("lblUser", QStringLiteral("&User name:"), edtUser);
    edtPassword = edit("edtPassword");
    edtPassword->setEchoMode(QLineEdit::Password);
    lblPassword = label("lblPassword", QStringLiteral("&Password:"), edtPassword);
    edtCaFile = edit("edtCaFile");
    edtCaFile->setPlaceholderText(QStringLiteral("optional"));
    lblCaFile = label("lblCaFile", QStringLiteral("Extra &CA certificate:"), edtCaFile);
    btnBrowseCa = new QPushButton(QStringLiteral("B&rowse..."), this);
    btnBrowseCa->setObjectName(QStringLiteral("btnBrowseCa"));
    btnBrowseCa->setAutoDefault(false);
    btnFind = new QPushButton(QStringLiteral("&Find address books"), this);
    btnFind->setObjectName(QStringLiteral("btnFind"));
    btnFind->setAutoDefault(false);
    lblSearch = new QLabel(kSearchHint, this);
    lblSearch->setObjectName(QStringLiteral("lblSearch"));
    lblSearch->setWordWrap(true);
    lblSearch->setTextFormat(Qt::PlainText);
    lblSearch->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lstAddressBooks = new QListWidget(this);
    lstAddressBooks->setObjectName(QStringLiteral("lstAddressBooks"));
    lstAddressBooks->setSelectionMode(QAbstractItemView::SingleSelection);
    lblAddressBooks = label("lblAddressBooks", QStringLiteral("Address &book:"), lstAddressBooks);
    // A list is not named by its buddy label for a screen reader; it takes
    // the label's words.
    lstAddressBooks->setAccessibleName(lblAddressBooks->text().remove(QLatin1Char('&')).remove(QLatin1Char(':')));
    chkAutomatic = new QCheckBox(QStringLiteral("Synchronize a&utomatically"), this);
    chkAutomatic->setObjectName(QStringLiteral("chkAutomatic"));
    spnMinutes = new QSpinBox(this);
    spnMinutes->setObjectName(QStringLiteral("spnMinutes"));
    // The spin box never holds zero; "off" is carried by the check box, and OK saves 0 when the
    // box is unticked.
    spnMinutes->setRange(1, kMaxSyncInterval);
    spnMinutes->setSuffix(QStringLiteral(" minutes"));
    spnMinutes->setValue(kDefaultInterval);
    lblEvery = label("lblEvery", QStringLiteral("E&very:"), spnMinutes);

    btnOk = new QPushButton(QStringLiteral("&OK"), this);
    btnOk->setObjectName(QStringLiteral("btnOk"));
    btnCancel = new QPushButton(QStringLiteral("&Cancel"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    for (QPushButton *b : {btnOk, btnCancel}) {
        b->setFixedSize(75, 25);
        b->setAutoDefault(false); // Enter moves on, it presses no button
        b->setDefault(false);
    }

    auto *grid = new QGridLayout;
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(6);
    int row = 0;
    grid->addWidget(lblServer, row, 0);
    grid->addWidget(edtServer, row++, 1, 1, 2);
    grid->addWidget(lblUser, row, 0);
    grid->addWidget(edtUser, row++, 1, 1, 2);
    grid->addWidget(lblPassword, row, 0);
    grid->addWidget(edtPassword, row++, 1, 1, 2);
    grid->addWidget(lblCaFile, row, 0);
    grid->addWidget(edtCaFile, row, 1);
    grid->addWidget(btnBrowseCa, row++, 2);
    // The button takes only column 1 of its row, so the row counter is moved on by hand below.
    grid->addWidget(btnFind, row, 1, Qt::AlignLeft);
    ++row;
    grid->addWidget(lblSearch, row++, 1, 1, 2);
    grid->addWidget(lblAddressBooks, row, 0, Qt::AlignTop);
    grid->addWidget(lstAddressBooks, row++, 1, 1, 2);
    grid->setColumnStretch(1, 1);

    auto *automatic = new QHBoxLayout;
    automatic->addWidget(chkAutomatic);
    automatic->addSpacing(16);
    automatic->addWidget(lblEvery);
    automatic->addWidget(spnMinutes);
    automatic->addStretch(1);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnOk);
    buttons->addWidget(btnCancel);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(12, 12, 12, 10);
    outer->addLayout(grid, 1);
    outer->addSpacing(4);
    outer->addLayout(automatic);
    outer->addSpacing(8);
    outer->addLayout(buttons);

    lstAddressBooks->setMinimumHeight(90);
    resize(480, 380);
    windowgeometry::CentreOnScreen(this, size());

    dialogkeys::InstallEnterAsTab(this);
    connect(btnFind, &QPushButton::clicked, this, &TfrmSync::btnFindClick);
    connect(btnBrowseCa, &QPushButton::clicked, this, &TfrmSync::btnBrowseCaClick);
    connect(btnOk, &QPushButton::clicked, this, &TfrmSync::btnOkClick);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    // The minutes field and its label are enabled only while automatic syncs are ticked.
    connect(chkAutomatic, &QCheckBox::toggled, this, [this](bool on) {
        spnMinutes->setEnabled(on);
        lblEvery->setEnabled(on);
    });

    // What is set up already.
    try {
        // A failure here is reported, but the dialog still opens, with empty fields.
        stored_ = cardsync::storedAccount(db_);
    } catch (const std::exception &e) {
        messages().error(QString::fromUtf8(e.what()));
    }
    // Without asking the server, only the stored book's address is known. It is shown as one item
    // with no display name, so it is captioned by its address and selected as the only item.
    if (stored_) {
        edtServer->setText(stored_->url.toString());
        edtUser->setText(stored_->user);
        edtCaFile->setText(stored_->caFile);
        if (!stored_->addressBook.isEmpty())
            showAddressBooks({cardsync::AddressBookInfo{stored_->addressBook, QString()}}, stored_->addressBook);
        // The hint appears only when the store already holds a password for this account;
        // password() then falls back to that password.
        if (passwords_.find(*stored_))
            edtPassword->setPlaceholderText(QStringLiteral("unchanged when left empty"));
    }
    // An interval of 0 or less means off: the box is unticked, and the disabled spin box shows the
    // default of 30.
    const int interval = clampSyncInterval(settings_.SyncInterval);
    chkAutomatic->setChecked(interval > 0);
    spnMinutes->setValue(interval > 0 ? interval : kDefaultInterval);
    spnMinutes->setEnabled(interval > 0);
    lblEvery->setEnabled(interval > 0);
    edtServer->setFocus();
}

TfrmSync::~TfrmSync()
{
    // A running QThread must not be destroyed, so the dialog waits, under a busy cursor, before
    // deleting it.
    if (search_) {
        // The client's time-outs bound the wait.
        QApplication::setOverrideCursor(Qt::WaitCursor);
        search_->wait();
        QApplication::restoreOverrideCursor();
        delete search_;
    }
}

cardsync::Account TfrmSync::account() const
{
    cardsync::Account a;
    // Strict parsing turns a malformed address into an invalid URL, which checkServerAddress and
    // password() then see.
    a.url = QUrl(edtServer->text().trimmed(), QUrl::StrictMode);
    a.user = edtUser->text().trimmed();
    a.caFile = edtCaFile->text().trimmed();
    // The item selected, however it was: a screen reader may select an item
    // without making it the current one.
    if (const QList<QListWidgetItem *> chosen = lstAddressBooks->selectedItems(); !chosen.isEmpty())
        a.addressBook = chosen.constFirst()->data(Qt::UserRole).toUrl();
    return a;
}

// A typed password wins. With the field empty, the store is asked for the account as typed, but
// only when the URL is valid; otherwise there is no password. An empty typed text counts as none.
std::optional<QString> TfrmSync::password()
{
    if (!edtPassword->text().isEmpty())
        return edtPassword->text();
    const cardsync::Account a = account();
    if (a.url.isValid())
        return passwords_.find(a);
    return std::nullopt;
}

void TfrmSync::btnBrowseCaClick()
{
    FileDialogRequest request;
    request.title = QStringLiteral("Extra CA Certificate");
    request.fileName = edtCaFile->text();
    request.filter = QStringLiteral("Certificates (*.pem *.crt *.cer);;All files (*)");
    request.fileMustExist = true;
    const QString path = fileDialogs().open(this, request);
    // An empty path means the file dialog was cancelled; the field keeps its text.
    if (!path.isEmpty())
        edtCaFile->setText(path);
}

void TfrmSync::btnFindClick()
{
    // Only one search runs at a time; the button is also disabled until searchDone.
    if (search_)
        return;
    cardsync::Account a = account();
    if (const QString problem = cardsync::checkServerAddress(a.url); !problem.isEmpty()) {
        lblSearch->setText(problem);
        edtServer->setFocus();
        return;
    }
    const std::optional<QString> pw = password();
    if (!pw) {
        lblSearch->setText(QStringLiteral("Enter the password to look for address books."));
        edtPassword->setFocus();
        return;
    }
    // Discovery gets a copy of the account with no address book, so the current selection plays no
    // part in the search.
    a.addressBook = QUrl();
    lblSearch->setText(QStringLiteral("Looking for address books on %1...").arg(a.url.host()));
    btnFind->setEnabled(false);
    // Both result_ and the thread's lambda hold the result, so it stays alive for the thread even
    // after result_ is moved out.
    auto result = std::make_shared<SearchResult>();
    result_ = result;
    cardsync::Service &service = cardsync::service();
    search_ = QThread::create([result, &service, a, password = *pw] {
        try {
            result->books = service.discover(a, password);
        } catch (const cardsync::SyncError &e) {
            result->error = syncErrorText(e.kind(), e.message());
        } catch (const std::exception &e) {
            result->error = QString::fromUtf8(e.what());
        }
    });
    search_->setObjectName(QStringLiteral("find address books"));
    // Queued, so searchDone runs on the dialog's thread from the event loop, not on the finishing
    // worker thread.
    connect(search_, &QThread::finished, this, &TfrmSync::searchDone, Qt::QueuedConnection);
    search_->start();
}

// Blocks until the search ends and then handles the result at once; the queued call that arrives
// later finds search_ null and returns.
void TfrmSync::waitForSearch()
{
    if (!search_)
        return;
    search_->wait();
    searchDone();
}

void TfrmSync::searchDone()
{
    // This guard makes a second call, or one that arrives after waitForSearch, do nothing.
    if (!search_ || !search_->isFinished())
        return;
    search_->wait();
    delete search_;
    search_ = nullptr;
    btnFind->setEnabled(true);
    // Moving out empties result_ until the next search starts.
    const std::shared_ptr<SearchResult> result = std::move(result_);
    if (!result->error.isEmpty()) {
        lblSearch->setText(QStringLiteral("No address books were found. ") + result->error);
    } else if (result->books.isEmpty()) {
        lblSearch->setText(QStringLiteral("The server lists no address books for this user."));
    } else {
        // The selection is kept where it can be: the item already chosen, or else the stored book.
        // For example, with nothing chosen and the stored book among the results, that book is
        // selected again.
        const QUrl current = account().addressBook;
        showAddressBooks(result->books, current.isEmpty() && stored_ ? stored_->addressBook : current);
        lblSearch->setText(
            result->books.size() == 1
                ? QStringLiteral("The server has one address book.")
                : QStringLiteral("The server has %1 address books; choose one.").arg(result->books.size()));
    }
    // Emitted after every finished search, whether it found books, found none or failed.
    emit searchFinished();
}

void TfrmSync::showAddressBooks(const QList<cardsync::AddressBookInfo> &books, const QUrl &select)
{
    lstAddressBooks->clear();
    for (const cardsync::AddressBookInfo &book : books) {
        auto *item = new QListWidgetItem(bookCaption(book), lstAddressBooks);
        item->setData(Qt::UserRole, book.url);
        item->setToolTip(book.url.toString());
    }
    // A lone book is selected even without a match; among several, only the one whose URL equals
    // select is. For example, books A and B with select B give row 1; with select empty, no row is
    // chosen.
    int chosen = books.size() == 1 ? 0 : -1;
    for (int i = 0; i < books.size(); ++i)
        if (!select.isEmpty() && books[i].url == select)
            chosen = i;
    if (chosen >= 0)
        lstAddressBooks->setCurrentRow(chosen);
}

void TfrmSync::btnOkClick()
{
    const cardsync::Account a = account();
    if (const QString problem = cardsync::checkServerAddress(a.url); !problem.isEmpty()) {
        messages().warning(problem);
        edtServer->setFocus();
        return;
    }
    if (!a.caFile.isEmpty()) {
        const QFileInfo ca(a.caFile);
        if (!ca.isFile() || !ca.isReadable()) {
            messages().warning(QStringLiteral("The CA certificate file %1 cannot be read.").arg(a.caFile));
            edtCaFile->setFocus();
            return;
        }
    }
    if (a.addressBook.isEmpty()) {
        messages().warning(
            QStringLiteral("Choose an address book: press \"Find address books\" and pick one from the list."));
        (lstAddressBooks->count() ? static_cast<QWidget *>(lstAddressBooks) : btnFind)->setFocus();
        return;
    }
    // When the box is unticked, 0 is saved, which turns automatic syncs off.
    const int interval = chkAutomatic->isChecked() ? clampSyncInterval(spnMinutes->value()) : 0;
    try {
        // The account is stored first. If writing the interval then fails, the account stays
        // stored, the error is shown and the dialog stays open.
        cardsync::storeAccount(db_, a);
        TIniPlus ini(iniFileName_);
        ini.WriteInteger(kSyncSection, QStringLiteral("Interval"), interval);
    } catch (const std::exception &e) {
        messages().error(QString::fromUtf8(e.what()));
        return;
    }
    // A password kept for the account as it was is no use under another
    // address or user.
    if (stored_ && passwordKey(*stored_) != passwordKey(a))
        passwords_.forget(*stored_);
    // keep returns false when no secret store answered. An empty field leaves any kept password as
    // it is.
    if (!edtPassword->text().isEmpty() && !passwords_.keep(a, edtPassword->text()))
        messages().information(kPasswordInMemoryOnly);
    settings_.SyncInterval = interval;
    // When the callback is set, it is told the new interval; when it is unset, only the field
    // changes.
    if (settings_.onSyncIntervalChanged)
        settings_.onSyncIntervalChanged(interval);
    stored_ = a;
    accept();
}

// Names the account as "user on host", or as the host alone when there is no user name, and
// returns whatever messages().askPassword returns.
std::optional<QString> askSyncPassword(const cardsync::Account &account)
{
    const QString who = account.user.isEmpty() ? account.url.host()
                                               : QStringLiteral("%1 on %2").arg(account.user, account.url.host());
    return messages().askPassword(QStringLiteral("Synchronize"), QStringLiteral("&Password for %1:").arg(who));
}

} // namespace app
