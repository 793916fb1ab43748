#pragma once
// The main window: the contact grid under the toolbar band, the status bar
// and the tray icon; the start-up sequence that connects the database, opens
// the contact list and applies the saved settings; and the rules that decide
// whether closing, hiding, exiting or the end of the user's session hides the
// window in the tray or ends the program.
#include "app/appsettings.h"
#include "widgets/modaldialogs.h"
#include "app/frmprogress.h"
#include "app/paths.h"
#include "app/syncrunner.h"
#include "app/frmsync.h"
#include "contacts/frmfields.h"
#include "util/fontvalue.h"

#include <QFont>
#include <QMainWindow>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QMenuBar;
class QSystemTrayIcon;
class QToolBar;
class TIniPlus;

namespace store {
class Database;
class QueryDataset;
} // namespace store
namespace contacts {
class DataGrid;
class IncrementalSearch;
} // namespace contacts
namespace archive {
class TBackupFile;
}
namespace editing {
struct ContactCommands;
}

namespace app {

class StartupRegistration;
class DatabaseMaintenance;
class PasswordStore;
class SyncPasswords;
class TfrmProgress;
class TfrmSync;

// Why a command that writes the database is refused while a sync runs, and
// why a sync is refused while a database command or an import runs.
inline const QString kBusyWhileSyncing = QStringLiteral(
    "A synchronization is running. Try again when it has finished, or cancel it in its progress window.");
inline const QString kSyncWhileBusy = QStringLiteral(
    "Pellamy cannot synchronize while a backup, restore, repair or import is running. Try again when it has finished.");

class TfrmMain : public QMainWindow {
    Q_OBJECT
public:
    // `registration` stands for the start-with-the-system entry; not owned.
    TfrmMain(const Paths &paths, StartupRegistration &registration, QWidget *parent = nullptr);
    ~TfrmMain() override;

    // Settings held in memory for the whole run.
    AppSettings &settings() { return settings_; }
    QString SortSpec;
    // "Minimized" as read at start-up: show the window minimised.
    bool startMinimized() const { return startMinimized_; }
    QString helpFile() const { return helpFile_; }

    store::Database &PellyDB() { return *db_; }
    store::QueryDataset &qryContact() { return *qryContact_; }
    contacts::DataGrid &gridContact() { return *gridContact_; }
    QTimer &TmrSearch() { return searchTimer_; }
    archive::TBackupFile &BackupFile1() { return *BackupFile1_; }
    DatabaseMaintenance &maintenance() { return *maintenance_; }
    QLabel *statusPanel(int index) const { return panels_.value(index); }
    QMenuBar *mainMenu() const { return menuBar_; }
    QToolBar *buttonBar() const { return buttonBar_; }

    // The grid fonts and their colours, as last read or chosen.
    QFont gridFont, titleFont;
    fontvalue::Color gridFontColor = fontvalue::BuiltInGridFontColor;
    fontvalue::Color titleFontColor = fontvalue::BuiltInGridFontColor;
    void applyGridFonts();

    // Shows the window as the settings say: started minimised it stays in
    // the tray (or, without a tray, minimised on the task bar).
    void showAsConfigured();

    // The end of the user's session: the session asks whether it may end.
    // The settings are saved as on a real close and the answer is yes; false
    // only when the window still refused to close.
    bool endOfSession();

    // The font dialog of the two font commands; tests answer it.
    contacts::GridFontDialog &gridFontDialog() { return fontDialog_; }
    contacts::IncrementalSearch &searchBox() { return *search_; }

    // Synchronization: the passwords come from the password store installed
    // when the window was made (app::passwordStore()), the server through
    // cardsync::service(), the password question through messages().
    SyncPasswords &syncPasswords() { return *syncPasswords_; }
    SyncRunner &syncRunner() { return *syncRunner_; }
    // The timer of the automatic syncs (inactive when they are off).
    QTimer &syncTimer() { return syncTimer_; }
    TfrmProgress *syncProgressWindow() const { return syncProgress_.data(); }
    // One tick of that timer: starts a sync unless one could not run now.
    void syncTimerTick();

    // Actions shared by menus, toolbar and tray.
    QAction *actNewContact = nullptr;
    QAction *actEditContact = nullptr;
    QAction *actDeleteContact = nullptr;
    QAction *actExit = nullptr;
    QAction *actShow = nullptr;
    QAction *actHideForm = nullptr;
    // Menu bar.
    QMenu *mnuFile = nullptr;
    QAction *miRun = nullptr;
    QAction *miSettings = nullptr;
    QAction *miBackup = nullptr;
    QAction *miRestore = nullptr;
    QAction *miRepair = nullptr;
    QAction *miImportContacts = nullptr;
    QAction *miExportContacts = nullptr;
    QAction *miSynchronize = nullptr;
    QAction *miSynchronization = nullptr;
    QMenu *mnuHelp = nullptr;
    QAction *miContents = nullptr;
    QAction *miCheckUpdate = nullptr;
    QAction *miAbout = nullptr;
    // Toolbar.
    QAction *btnPrintEnvelope = nullptr;
    QAction *btnSortContacts = nullptr;
    QLabel *lblSearch = nullptr;
    QLineEdit *edtSearch = nullptr;
    // The grid's right-click menu.
    QMenu *pmGrid = nullptr;
    QAction *miEmailContact = nullptr;
    QAction *miVisitWebSite = nullptr;
    QAction *miGridFont = nullptr;
    QAction *miGridTitleFont = nullptr;
    QAction *miShowFields = nullptr;
    // The tray icon and its menu.
    QSystemTrayIcon *TrayIcon = nullptr;
    QMenu *pmTray = nullptr;

public slots:
    // Show: restores a minimised window, shows it and brings it forward.
    void ShowExecute();
    // Hide: into the tray; without a tray the window is minimised instead.
    void HideFormExecute();
    // Exit: asks first unless "NoPrompt", then closes for good.
    void ExitExecute();
    // Run at start-up: the check mark has been inverted; the registration
    // follows it.
    void miRunClick();
    void SettingsClick();
    void ContentsClick();
    void CheckUpdateClick();
    void AboutClick();

    // Contact commands.
    void NewContactExecute();
    void EditContactExecute();
    void DeleteContactExecute();
    void EmailContactClick();
    void VisitWebSiteClick();
    // Envelopes and sorting.
    void PrintEnvelopeClick();
    void SortContactsClick();
    // Grid appearance.
    void GridFontClick();
    void GridTitleFontClick();
    void ShowFieldsClick();
    // Database maintenance.
    void BackupDatabase1Click();
    void RestoreDatabase1Click();
    void RepairDatabase1Click();
    // Contacts from and to vCard and CSV files.
    void ImportContactsClick();
    void ExportContactsClick();
    // Synchronize: runs a sync with the account set up (setting it up first
    // when there is none); while one runs, shows its progress window.
    void SynchronizeClick();
    // Synchronization...: the account, the address book and the interval.
    void SynchronizationClick();
    // The search timer's tick.
    void TmrSearchTimer();
    // A click on a title of the contact grid.
    void gridContactTitleButtonClick(const QString &field);

protected:
    bool event(QEvent *e) override;
    void closeEvent(QCloseEvent *e) override;
    void changeEvent(QEvent *e) override;
    void showEvent(QShowEvent *e) override;
    void hideEvent(QHideEvent *e) override;

private:
    void FormCreate();
    void readGeneralSettings(TIniPlus &ini);
    // Applies the SortSpec read from the settings; on failure the list is
    // reopened in its built-in order before the error goes on.
    void applySavedSort();
    void buildWindow();
    void buildActions();
    void buildMenus();
    void buildToolbar();
    void buildGridMenu();
    void buildTray();
    void updateClock();
    void saveOnRealClose();
    // The contact commands over this window's list, timer and dialogs.
    editing::ContactCommands contactCommands();

    Paths paths_;
    AppSettings settings_;
    std::unique_ptr<store::Database> db_;
    std::unique_ptr<store::QueryDataset> qryContact_; // goes before the database
    contacts::DataGrid *gridContact_ = nullptr;
    QMenuBar *menuBar_ = nullptr;
    QToolBar *menuBand_ = nullptr;
    QToolBar *buttonBar_ = nullptr;
    QList<QLabel *> panels_;
    QTimer searchTimer_;
    contacts::IncrementalSearch *search_ = nullptr;
    contacts::GridFontDialog fontDialog_;
    QTimer clockTimer_;
    QString helpFile_;
    bool hintsRouted_ = false;
    bool startMinimized_ = false;
    bool closing_ = false;
    bool sortRead_ = false;         // "Sort" was read from the settings file
    bool geometryRestored_ = false; // the window took its geometry from the settings file
    void saveGeometry(TIniPlus &ini);
    // The archive component and the database commands; they go before the
    // database and the contact list they use.
    std::unique_ptr<archive::TBackupFile> BackupFile1_;
    std::unique_ptr<DatabaseMaintenance> maintenance_;
    bool maintenanceBusy_ = false;
    void maintenanceBusyChanged(bool busy);
    // Enables or holds the commands as the database commands and a sync run.
    void holdCommands();

    std::unique_ptr<SyncPasswords> syncPasswords_;
    std::unique_ptr<SyncRunner> syncRunner_; // reset first in the destructor: a run under way stops
    QTimer syncTimer_;
    QPointer<TfrmProgress> syncProgress_;
    cardsync::Account syncAccount_; // of the run under way
    bool syncByHand_ = false;       // started from the menu, not the timer
    QString syncContactId_;         // the contact shown when the run started
    QString lastAutomaticError_;    // the last failure of an automatic run, shown once
    void applySyncInterval(int minutes);
    bool runSyncDialog();
    // Starts a run; false when it did not start (no password, or refused).
    bool startSync(const cardsync::Account &account, bool byHand);
    void showSyncProgress();
    void syncProgressed(const QString &step, int done, int total);
    void syncFinished(const SyncOutcome &outcome);
};

} // namespace app
