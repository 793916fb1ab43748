#include "app/frmmain.h"

#include "app/appicon.h"
#include "app/application.h"
#include "app/frmabout.h"
#include "app/frmimport.h"
#include "app/frmsettings.h"
#include "app/frmprogress.h"
#include "app/frmsync.h"
#include "app/passwordstore.h"
#include "app/syncrunner.h"
#include "app/frmupdate.h"
#include "app/help.h"
#include "app/maintenance.h"
#include "app/startupregistration.h"
#include "app/systemtray.h"
#include "records/contactlist.h"
#include "contacts/datagrid.h"
#include "contacts/frmfields.h"
#include "contacts/frmsort.h"
#include "contacts/incrementalsearch.h"
#include "contacts/titlesort.h"
#include "editing/contactcommands.h"
#include "editing/frmcontact.h"
#include "envelopes/frmenvelopewizard.h"
#include "envelopes/rptenvelope.h"
#include "exchange/contacttransfer.h"
#include "store/archive/backupfile.h"
#include "store/engine.h"
#include "util/clock.h"
#include "widgets/dialogkeys.h"
#include "util/filedialogs.h"
#include "widgets/windowshortcuts.h"
#include "widgets/icons.h"
#include "util/iniplus.h"
#include "util/messages.h"
#include "util/shellopen.h"
#include "widgets/windowgeometry.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QFile>
#include <QProgressBar>
#include <QProgressDialog>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPainterPath>
#include <QScopeGuard>
#include <QSessionManager>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QSystemTrayIcon>
#include <QToolBar>
#include <QToolButton>
#include <QWindowStateChangeEvent>

#include <exception>

namespace app {

namespace {
const QSize kBuiltInSize(847, 480);
constexpr int kBandHeight = 72;
constexpr int kSearchBoxWidth = 207;

// A hint of the main window carries the same text as its short part (the
// tool tip) and its long part (the status bar), joined by "|".
void setHint(QAction *action, const QString &text)
{
    action->setToolTip(text);
    action->setStatusTip(text + QLatin1Char('|') + text);
}

// The toolbar's pictures are shown at this size.
constexpr int kToolbarIconSize = 20;
} // namespace

TfrmMain::TfrmMain(const Paths &paths, StartupRegistration &registration, QWidget *parent)
    : QMainWindow(parent), paths_(paths), settings_(registration), db_(std::make_unique<store::Database>())
{
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(kAppTitle);
    setWindowIcon(appIcon());
    setAccessibleName(kAppTitle);
    setFont(fontvalue::BuiltInGridFont());
    gridFont = titleFont = fontvalue::BuiltInGridFont();

    qryContact_ = std::make_unique<store::QueryDataset>(*db_);
    qryContact_->setObjectName(QStringLiteral("qryContact"));
    qryContact_->setSql(contacts::contactListSql());

    buildWindow();
    settings_.setTitleButtons = [this](bool on) { gridContact_->setTitleButtons(on); };

    searchTimer_.setInterval(1000);
    connect(&searchTimer_, &QTimer::timeout, this, &TfrmMain::TmrSearchTimer);
    clockTimer_.setInterval(1000);
    connect(&clockTimer_, &QTimer::timeout, this, &TfrmMain::updateClock);
    clockTimer_.start();
    updateClock();

    // The end of the user's session closes the window for good; a window
    // that still refused would keep the session from ending.
    connect(
        qApp, &QGuiApplication::commitDataRequest, this,
        [this](QSessionManager &manager) {
            if (!endOfSession())
                manager.cancel();
        },
        Qt::DirectConnection);

    BackupFile1_ = std::make_unique<archive::TBackupFile>();
    maintenance_ = std::make_unique<DatabaseMaintenance>(this, *db_, *qryContact_, *BackupFile1_);
    connect(maintenance_.get(), &DatabaseMaintenance::busyChanged, this, &TfrmMain::maintenanceBusyChanged);
    maintenance_->setBusyElsewhere([this] { return syncRunner_->running() ? kBusyWhileSyncing : QString(); });

    // Synchronization: the password store, the runs and their timer.
    syncPasswords_ = std::make_unique<SyncPasswords>(passwordStore());
    syncRunner_ = std::make_unique<SyncRunner>();
    connect(syncRunner_.get(), &SyncRunner::progress, this, &TfrmMain::syncProgressed);
    connect(syncRunner_.get(), &SyncRunner::finished, this, &TfrmMain::syncFinished);
    connect(&syncTimer_, &QTimer::timeout, this, &TfrmMain::syncTimerTick);
    settings_.onSyncIntervalChanged = [this](int minutes) { applySyncInterval(minutes); };

    FormCreate();
}

TfrmMain::~TfrmMain()
{
    searchTimer_.stop();
    syncTimer_.stop();
    // A run under way stops at its next step, its state consistent.
    syncRunner_.reset();
    if (closing_) {
        // The geometry once more, as the window goes; the grid then writes
        // its own layout.
        try {
            TIniPlus ini(paths_.IniFileName);
            saveGeometry(ini);
        } catch (const std::exception &e) {
            showError(e);
        }
    }
    delete gridContact_;
    gridContact_ = nullptr;
    qryContact_.reset();
}

void TfrmMain::buildWindow()
{
    // The built-in size, centred; the saved geometry replaces it at start-up.
    windowgeometry::CentreOnScreen(this, kBuiltInSize);

    buildActions();

    // The toolbar band: the menu bar on the first line, the command buttons
    // and the search box on the second.
    menuBand_ = new QToolBar(QStringLiteral("Menu"), this);
    menuBand_->setObjectName(QStringLiteral("tbMenu"));
    menuBand_->setMovable(false);
    menuBand_->setFloatable(false);
    menuBar_ = new QMenuBar(menuBand_);
    menuBar_->setObjectName(QStringLiteral("mmMain"));
    menuBar_->setAccessibleName(QStringLiteral("Main menu"));
    menuBar_->setNativeMenuBar(false);
    menuBand_->addWidget(menuBar_);
    addToolBar(Qt::TopToolBarArea, menuBand_);
    addToolBarBreak(Qt::TopToolBarArea);
    buttonBar_ = new QToolBar(QStringLiteral("Commands"), this);
    buttonBar_->setObjectName(QStringLiteral("tbCommands"));
    buttonBar_->setMovable(false);
    buttonBar_->setFloatable(false);
    addToolBar(Qt::TopToolBarArea, buttonBar_);
    // No menu for hiding the toolbars: the menu bar could not be brought back.
    setContextMenuPolicy(Qt::PreventContextMenu);
    buildMenus();
    buildToolbar();
    const int menuHeight = menuBand_->sizeHint().height();
    menuBand_->setFixedHeight(menuHeight);
    buttonBar_->setFixedHeight(kBandHeight - menuHeight);

    gridContact_ = new contacts::DataGrid(this);
    gridContact_->setObjectName(QStringLiteral("gridContact"));
    QList<contacts::DataGrid::FieldDisplay> displays;
    for (const contacts::ListField &f : contacts::listFields())
        displays.append({QLatin1String(f.field), f.size, QLatin1String(f.label)});
    gridContact_->setFieldDisplays(displays);
    gridContact_->setColumnList(contacts::contactGridDesignColumns());
    gridContact_->setDataset(qryContact_.get());
    gridContact_->setTitleButtons(true);
    contacts::applyContactGridColours(*gridContact_);
    gridContact_->setTitleImages(contacts::titlePictures(), QSize(contacts::kPictureSize, contacts::kPictureSize));
    gridContact_->setTitleImageHandler([this](const QString &field, contacts::DataGrid::TitleImage &image) {
        contacts::titlePicture(SortSpec, qryContact_->sql().last(), field, image);
    });
    connect(gridContact_, &contacts::DataGrid::titleClick, this, &TfrmMain::gridContactTitleButtonClick);
    gridContact_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    gridContact_->setAccessibleName(QStringLiteral("Contacts"));
    applyGridFonts();
    setCentralWidget(gridContact_);
    connect(gridContact_, &contacts::DataGrid::rowDoubleClicked, actEditContact, &QAction::trigger);
    buildGridMenu();
    // Tab and Enter go from the search box to the grid.
    setTabOrder(edtSearch, gridContact_);

    // Status bar: the hint, the date, the time and an empty panel.
    QStatusBar *bar = statusBar();
    bar->setSizeGripEnabled(true);
    const int widths[] = {300, 75, 75, 75};
    for (int i = 0; i < 4; ++i) {
        auto *panel = new QLabel(bar);
        panel->setObjectName(QStringLiteral("pnlStatus%1").arg(i));
        panel->setFixedWidth(widths[i]);
        panel->setFrameShape(QFrame::StyledPanel);
        panel->setFrameShadow(QFrame::Sunken);
        if (i > 0)
            panel->setAlignment(Qt::AlignCenter);
        panels_.append(panel);
        bar->addWidget(panel);
    }
    // Screen readers read a panel's text as its name; what the panel is for
    // goes in its description.
    panels_[0]->setAccessibleDescription(QStringLiteral("Hint"));
    panels_[3]->setAccessibleDescription(QStringLiteral("Status"));
    bar->setFixedHeight(24);

    buildTray();

    // Enter moves the focus on, as Tab does.
    dialogkeys::InstallEnterAsTab(this);
    // Insert and Ctrl+E reach their commands from the search box too.
    windowshortcuts::GiveActionsTheirKeys(this);

    // The extension buttons that toolbars and the menu bar show when narrow,
    // and the grid's corner button.
    for (QToolButton *b : findChildren<QToolButton *>())
        if (b->accessibleName().isEmpty() && b->text().isEmpty())
            b->setAccessibleName(QStringLiteral("More commands"));
    for (QAbstractButton *b : gridContact_->findChildren<QAbstractButton *>())
        if (b->accessibleName().isEmpty() && b->text().isEmpty())
            b->setAccessibleName(QStringLiteral("Grid corner"));
}

void TfrmMain::buildActions()
{
    auto action = [this](const char *name, const QString &caption) {
        auto *a = new QAction(caption, this);
        a->setObjectName(QString::fromLatin1(name));
        addAction(a); // its shortcut works wherever the focus is in the window
        return a;
    };
    actNewContact = action("NewContact", QStringLiteral("New Contact"));
    setHint(actNewContact, QStringLiteral("New Contact"));
    actNewContact->setShortcut(QKeySequence(Qt::Key_Insert));
    actNewContact->setIcon(icons::picture(icons::Picture::NewContact));
    connect(actNewContact, &QAction::triggered, this, &TfrmMain::NewContactExecute);

    actEditContact = action("EditContact", QStringLiteral("Edit Contact"));
    setHint(actEditContact, QStringLiteral("Edit Contact"));
    actEditContact->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
    actEditContact->setIcon(icons::picture(icons::Picture::EditContact));
    connect(actEditContact, &QAction::triggered, this, &TfrmMain::EditContactExecute);

    actDeleteContact = action("DeleteContact", QStringLiteral("Delete Contact"));
    setHint(actDeleteContact, QStringLiteral("Delete Contact"));
    actDeleteContact->setIcon(icons::picture(icons::Picture::DeleteContact));
    connect(actDeleteContact, &QAction::triggered, this, &TfrmMain::DeleteContactExecute);

    actExit = action("Exit", QStringLiteral("E&xit"));
    actExit->setToolTip(QStringLiteral("Exit Pellamy"));
    actExit->setStatusTip(QStringLiteral("Exit Pellamy"));
    connect(actExit, &QAction::triggered, this, &TfrmMain::ExitExecute);

    actShow = action("Show", QStringLiteral("Show Pellamy"));
    connect(actShow, &QAction::triggered, this, &TfrmMain::ShowExecute);

    actHideForm = action("HideForm", QStringLiteral("Hide Pellamy"));
    setHint(actHideForm, QStringLiteral("Hide Pellamy"));
    connect(actHideForm, &QAction::triggered, this, &TfrmMain::HideFormExecute);
}

void TfrmMain::buildMenus()
{
    auto item = [this](QMenu *menu, const char *name, const QString &caption, const QString &hint) {
        auto *a = new QAction(caption, this);
        a->setObjectName(QString::fromLatin1(name));
        if (!hint.isEmpty())
            setHint(a, hint);
        menu->addAction(a);
        return a;
    };
    mnuFile = menuBar_->addMenu(QStringLiteral("&File"));
    mnuFile->setObjectName(QStringLiteral("mnuFile"));
    mnuFile->addAction(actHideForm);
    miRun = item(mnuFile, "miRun", kRunMenuCaption, kRunMenuHint);
    miRun->setCheckable(true);
    connect(miRun, &QAction::triggered, this, &TfrmMain::miRunClick);
    settings_.onRunAtStartupChanged = [this](bool on) { miRun->setChecked(on); };
    miSettings = item(mnuFile, "miSettings", QStringLiteral("&Settings..."), QStringLiteral("Pellamy Settings"));
    connect(miSettings, &QAction::triggered, this, &TfrmMain::SettingsClick);
    miBackup = item(mnuFile, "miBackup", QStringLiteral("&Backup Database..."),
                    QStringLiteral("Backup Pellamy Database"));
    connect(miBackup, &QAction::triggered, this, &TfrmMain::BackupDatabase1Click);
    miRestore = item(mnuFile, "miRestore", QStringLiteral("&Restore Database..."),
                     QStringLiteral("Restore Pellamy Database"));
    connect(miRestore, &QAction::triggered, this, &TfrmMain::RestoreDatabase1Click);
    miRepair = item(mnuFile, "miRepair", QStringLiteral("R&epair Database..."), QString());
    connect(miRepair, &QAction::triggered, this, &TfrmMain::RepairDatabase1Click);
    miImportContacts = item(mnuFile, "miImportContacts", QStringLiteral("&Import Contacts..."),
                            QStringLiteral("Import Contacts from a vCard or CSV File"));
    connect(miImportContacts, &QAction::triggered, this, &TfrmMain::ImportContactsClick);
    miExportContacts = item(mnuFile, "miExportContacts", QStringLiteral("Ex&port Contacts..."),
                            QStringLiteral("Export Contacts to a vCard or CSV File"));
    connect(miExportContacts, &QAction::triggered, this, &TfrmMain::ExportContactsClick);
    miSynchronize = item(mnuFile, "miSynchronize", QStringLiteral("S&ynchronize"),
                         QStringLiteral("Synchronize Contacts with the CardDAV Server"));
    connect(miSynchronize, &QAction::triggered, this, &TfrmMain::SynchronizeClick);
    miSynchronization = item(mnuFile, "miSynchronization", QStringLiteral("Synchro&nization..."),
                             QStringLiteral("CardDAV Server and Address Book to Synchronize With"));
    connect(miSynchronization, &QAction::triggered, this, &TfrmMain::SynchronizationClick);
    mnuFile->addSeparator();
    mnuFile->addAction(actExit);

    mnuHelp = menuBar_->addMenu(QStringLiteral("&Help"));
    mnuHelp->setObjectName(QStringLiteral("mnuHelp"));
    miContents = item(mnuHelp, "miContents", QStringLiteral("&Contents"), QStringLiteral("Help File Contents"));
    connect(miContents, &QAction::triggered, this, &TfrmMain::ContentsClick);
    mnuHelp->addSeparator();
    miCheckUpdate = item(mnuHelp, "miCheckUpdate", QStringLiteral("Check for &Update..."),
                         QStringLiteral("Check for Update"));
    connect(miCheckUpdate, &QAction::triggered, this, &TfrmMain::CheckUpdateClick);
    mnuHelp->addSeparator();
    miAbout = item(mnuHelp, "miAbout", QStringLiteral("&About..."), QStringLiteral("About Pellamy"));
    connect(miAbout, &QAction::triggered, this, &TfrmMain::AboutClick);
}

void TfrmMain::buildToolbar()
{
    buttonBar_->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    buttonBar_->setIconSize(QSize(kToolbarIconSize, kToolbarIconSize));
    buttonBar_->addAction(actNewContact);
    buttonBar_->addAction(actEditContact);
    buttonBar_->addAction(actDeleteContact);
    buttonBar_->addSeparator();
    btnPrintEnvelope = new QAction(icons::picture(icons::Picture::PrintEnvelope), QStringLiteral("Print Envelope"),
                                   this);
    btnPrintEnvelope->setObjectName(QStringLiteral("btnPrintEnvelope"));
    setHint(btnPrintEnvelope, QStringLiteral("Print Envelope"));
    connect(btnPrintEnvelope, &QAction::triggered, this, &TfrmMain::PrintEnvelopeClick);
    buttonBar_->addAction(btnPrintEnvelope);
    buttonBar_->addSeparator();
    btnSortContacts = new QAction(icons::picture(icons::Picture::SortContacts), QStringLiteral("Sort Contacts"), this);
    btnSortContacts->setObjectName(QStringLiteral("btnSortContacts"));
    setHint(btnSortContacts, QStringLiteral("Sort Contacts"));
    connect(btnSortContacts, &QAction::triggered, this, &TfrmMain::SortContactsClick);
    buttonBar_->addAction(btnSortContacts);
    buttonBar_->addSeparator();

    lblSearch = new QLabel(QStringLiteral("Search:"), buttonBar_);
    lblSearch->setObjectName(QStringLiteral("lblSearch"));
    lblSearch->setContentsMargins(4, 0, 4, 0);
    buttonBar_->addWidget(lblSearch);
    edtSearch = new QLineEdit(buttonBar_);
    edtSearch->setObjectName(QStringLiteral("edtSearch"));
    edtSearch->setFixedWidth(kSearchBoxWidth);
    edtSearch->setToolTip(QStringLiteral("Search Contacts"));
    edtSearch->setStatusTip(QStringLiteral("Search Contacts|Search Contacts"));
    // Named by its label, "Search:", as a screen reader reads it.
    lblSearch->setBuddy(edtSearch);
    buttonBar_->addWidget(edtSearch);
    search_ = new contacts::IncrementalSearch(edtSearch, qryContact_.get(), this);
    for (QAction *a : buttonBar_->actions())
        if (QWidget *button = buttonBar_->widgetForAction(a); qobject_cast<QToolButton *>(button))
            button->setObjectName(QStringLiteral("tb") + a->objectName());
}

void TfrmMain::buildGridMenu()
{
    pmGrid = new QMenu(this);
    pmGrid->setObjectName(QStringLiteral("pmGrid"));
    auto item = [this](const char *name, const QString &caption, const QString &hint) {
        auto *a = new QAction(caption, this);
        a->setObjectName(QString::fromLatin1(name));
        if (!hint.isEmpty())
            setHint(a, hint);
        pmGrid->addAction(a);
        return a;
    };
    miEmailContact = item("miEmailContact", QStringLiteral("Email Selected Contact"),
                          QStringLiteral("Email Selected Contact"));
    miEmailContact->setIcon(icons::picture(icons::Picture::Email));
    connect(miEmailContact, &QAction::triggered, this, &TfrmMain::EmailContactClick);
    miVisitWebSite = item("miVisitWebSite", QStringLiteral("Visit Contact Web Site"),
                          QStringLiteral("Visit Selected Contact Web Site"));
    miVisitWebSite->setIcon(icons::picture(icons::Picture::WebSite));
    connect(miVisitWebSite, &QAction::triggered, this, &TfrmMain::VisitWebSiteClick);
    pmGrid->addSeparator();
    miGridFont = item("miGridFont", QStringLiteral("Grid Font..."), QString());
    connect(miGridFont, &QAction::triggered, this, &TfrmMain::GridFontClick);
    miGridTitleFont = item("miGridTitleFont", QStringLiteral("Grid Title Font..."), QString());
    connect(miGridTitleFont, &QAction::triggered, this, &TfrmMain::GridTitleFontClick);
    pmGrid->addSeparator();
    miShowFields = item("miShowFields", QStringLiteral("Show or Hide Fields..."), QString());
    connect(miShowFields, &QAction::triggered, this, &TfrmMain::ShowFieldsClick);

    gridContact_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(gridContact_, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &pos) { pmGrid->popup(gridContact_->viewport()->mapToGlobal(pos)); });
}

void TfrmMain::buildTray()
{
    pmTray = new QMenu(this);
    pmTray->setObjectName(QStringLiteral("pmTray"));
    pmTray->addAction(actShow);
    pmTray->addSeparator();
    pmTray->addAction(actExit);
    TrayIcon = new QSystemTrayIcon(appIcon(), this);
    TrayIcon->setObjectName(QStringLiteral("TrayIcon"));
    TrayIcon->setToolTip(kAppTitle);
    TrayIcon->setContextMenu(pmTray);
    connect(TrayIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::DoubleClick)
            ShowExecute();
    });
    // Shown from now until the program ends, also while the window is.
    TrayIcon->show();
}

void TfrmMain::applyGridFonts()
{
    gridContact_->setCellFont(gridFont);
    gridContact_->setCellTextColor(fontvalue::ToQColor(gridFontColor));
    gridContact_->setTitleFont(titleFont);
    gridContact_->setTitleTextColor(fontvalue::ToQColor(titleFontColor));
}

// Creating the window: each step relies on the ones before it. A failing step
// shows its message and skips the rest; the window is still shown and used.
void TfrmMain::FormCreate()
{
    try {
        // Connect the database to the data folder.
        db_->disconnect();
        db_->setDirectory(paths_.DataDir);
        db_->connect();
        // The program runs all the same, but the user learns why an import
        // is refused.
        if (const QString problem = db_->mainDatabaseProblem(); !problem.isEmpty())
            messages().warning(problem);
        // Open the contact list in its built-in order.
        qryContact_->open();
        helpFile_ = paths_.AppDir + QStringLiteral("pellamy.hlp");
        {
            const TIniPlus ini(paths_.IniFileName);
            windowgeometry::RestoreWindowGeometry(this, ini, kMainFormSection, kBuiltInSize);
            geometryRestored_ = true;
        }
        gridContact_->setLayoutStore(paths_.IniFileName, kContactGridSection);
        gridContact_->loadLayout();
        hintsRouted_ = true;

        TIniPlus ini(paths_.IniFileName);
        try {
            readGeneralSettings(ini);
            applySavedSort();
            gridContact_->setTitleButtons(ini.ReadBool(kGeneralSection, QStringLiteral("TitleSort"), true));
        } catch (...) {
            searchTimer_.start();
            throw;
        }
        searchTimer_.start();
    } catch (const std::exception &e) {
        showError(e);
    }
}

void TfrmMain::applySavedSort()
{
    try {
        contacts::ApplySortSpec(*qryContact_, SortSpec);
    } catch (...) {
        // A saved order the list cannot take (a hand-edited line) must not
        // leave the list closed and empty: it goes back to its built-in
        // order, which the next real close saves, and the error is shown.
        SortSpec.clear();
        qryContact_->close();
        qryContact_->setLastLine(contacts::kBuiltInOrderLine);
        qryContact_->open();
        throw;
    }
}

void TfrmMain::readGeneralSettings(TIniPlus &ini)
{
    const QString &g = kGeneralSection;
    settings_.setRunAtStartup(ini.ReadBool(g, QStringLiteral("Run"), true));
    startMinimized_ = ini.ReadBool(g, QStringLiteral("Minimized"), true);
    settings_.CloseQuits = ini.ReadBool(g, QStringLiteral("Close"), true);
    SortSpec = ini.ReadString(g, QStringLiteral("Sort"), QString());
    sortRead_ = true;
    ini.ReadFont(g, QStringLiteral("Grid Font"), gridFont, gridFontColor);
    ini.ReadFont(g, QStringLiteral("Title Font"), titleFont, titleFontColor);
    applyGridFonts();
    settings_.PromptOnExit = !ini.ReadBool(g, QStringLiteral("NoPrompt"), false);
    applySyncInterval(clampSyncInterval(ini.ReadInteger(kSyncSection, QStringLiteral("Interval"), 0)));
}

void TfrmMain::showAsConfigured()
{
    if (!startMinimized_) {
        show();
        return;
    }
    if (systemTrayAvailable()) {
        // Only the tray icon shows; the window is minimised, so that showing
        // it restores it, and hidden, so no tick of the search timer runs.
        setWindowState(windowState() | Qt::WindowMinimized);
        searchTimer_.stop();
    } else {
        showMinimized();
    }
}

bool TfrmMain::event(QEvent *e)
{
    if (e->type() == QEvent::StatusTip && hintsRouted_) {
        // The long part of a hint, after "|", behind one blank.
        QString tip = static_cast<QStatusTipEvent *>(e)->tip();
        const qsizetype bar = tip.indexOf(QLatin1Char('|'));
        if (bar >= 0)
            tip = tip.mid(bar + 1);
        panels_[0]->setText(QLatin1Char(' ') + tip);
        return true;
    }
    return QMainWindow::event(e);
}

void TfrmMain::updateClock()
{
    const QDateTime now = localClock().now();
    const QLocale c = QLocale::c();
    panels_[1]->setText(c.toString(now.date(), QStringLiteral("MM/dd/yyyy")));
    panels_[2]->setText(c.toString(now.time(), QStringLiteral("h:mm:ss ap")));
}

void TfrmMain::saveGeometry(TIniPlus &ini)
{
    if (geometryRestored_)
        windowgeometry::SaveWindowGeometry(this, ini, kMainFormSection);
}

void TfrmMain::saveOnRealClose()
{
    TIniPlus ini(paths_.IniFileName);
    // After a start-up that failed before these were read, what the file
    // holds is still the user's: the geometry is written only when the
    // window took it from the file, the grid section is erased only when the
    // grid will write its own layout back, "Run" only once the state is known
    // and "Sort" only once it was read or the user sorted.
    saveGeometry(ini);
    if (!gridContact_->layoutSection().isEmpty())
        ini.EraseSection(kContactGridSection);
    if (settings_.runAtStartupApplied())
        ini.WriteBool(kGeneralSection, QStringLiteral("Run"), settings_.runAtStartup());
    if (sortRead_ || !SortSpec.isEmpty())
        ini.WriteString(kGeneralSection, QStringLiteral("Sort"), SortSpec);
}

void TfrmMain::closeEvent(QCloseEvent *e)
{
    // A backup, restore or repair that is under way finishes first; only the
    // end of the session does not wait.
    if (maintenanceBusy_ && !settings_.ShuttingDown) {
        e->ignore();
        return;
    }
    if (settings_.ShuttingDown || settings_.CloseQuits) {
        closing_ = true;
        syncTimer_.stop();
        if (syncRunner_->running()) {
            // The run stops at its next step; what it committed stays.
            QApplication::setOverrideCursor(Qt::WaitCursor);
            syncRunner_->cancel();
            syncRunner_->wait();
            QApplication::restoreOverrideCursor();
        }
        // A settings file that cannot be written is reported, but never keeps
        // the program from ending.
        try {
            saveOnRealClose();
        } catch (const std::exception &err) {
            showError(err);
        }
        e->accept();
        TrayIcon->hide();
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
        return;
    }
    e->ignore();
    HideFormExecute();
}

void TfrmMain::changeEvent(QEvent *e)
{
    QMainWindow::changeEvent(e);
    // Minimising hides the window in the tray, once the window system has
    // finished minimising it.
    if (e->type() == QEvent::WindowStateChange && isMinimized() && isVisible() && systemTrayAvailable())
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (isMinimized() && systemTrayAvailable())
                    hide();
            },
            Qt::QueuedConnection);
}

void TfrmMain::showEvent(QShowEvent *e)
{
    QMainWindow::showEvent(e);
    searchTimer_.start();
}

void TfrmMain::hideEvent(QHideEvent *e)
{
    QMainWindow::hideEvent(e);
    searchTimer_.stop();
}

bool TfrmMain::endOfSession()
{
    settings_.ShuttingDown = true;
    return close();
}

void TfrmMain::ShowExecute()
{
    if (isMinimized())
        setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

void TfrmMain::HideFormExecute()
{
    if (systemTrayAvailable())
        hide();
    else
        showMinimized(); // without a tray a hidden window could not be found again
}

void TfrmMain::ExitExecute()
{
    if (settings_.PromptOnExit && !messages().confirm(QStringLiteral("Are you sure you want to exit Pellamy?")))
        return;
    settings_.CloseQuits = true;
    close();
}

void TfrmMain::miRunClick()
{
    // The check mark has just been inverted; the registration follows it. A
    // refused registration puts the mark back and is reported.
    try {
        settings_.setRunAtStartup(miRun->isChecked());
    } catch (const std::exception &e) {
        miRun->setChecked(settings_.runAtStartup());
        showError(e);
    }
}

void TfrmMain::SettingsClick()
{
    TfrmSettings dlg(settings_, paths_.IniFileName, this);
    dlg.exec();
}

void TfrmMain::ContentsClick()
{
    showHelpContents(this);
}

void TfrmMain::CheckUpdateClick()
{
    checkForUpdate(this, paths_.IniFileName);
}

void TfrmMain::AboutClick()
{
    showAbout(this, paths_, &searchTimer_);
}

editing::ContactCommands TfrmMain::contactCommands()
{
    editing::ContactCommands commands;
    commands.db = db_.get();
    commands.qryContact = qryContact_.get();
    commands.searchTimer = &searchTimer_;
    commands.iniFileName = paths_.IniFileName;
    commands.parent = this;
    commands.prepareEditor = [](editing::TfrmContact &editor) { setHelpContext(&editor, kHelpContactEditor); };
    return commands;
}

void TfrmMain::NewContactExecute()
{
    try {
        contactCommands().NewContact();
    } catch (const std::exception &e) {
        showError(e);
    }
}

void TfrmMain::EditContactExecute()
{
    try {
        contactCommands().EditContact();
    } catch (const std::exception &e) {
        showError(e);
    }
}

void TfrmMain::DeleteContactExecute()
{
    try {
        contactCommands().DeleteContact();
    } catch (const std::exception &e) {
        showError(e);
    }
}

void TfrmMain::EmailContactClick()
{
    try {
        contactCommands().EmailSelectedContact();
    } catch (const std::exception &e) {
        showError(e);
    }
}

void TfrmMain::VisitWebSiteClick()
{
    try {
        contactCommands().VisitContactWebSite();
    } catch (const std::exception &e) {
        showError(e);
    }
}

// Commands that other parts of the program fill in. Until then they do
// nothing.

void TfrmMain::PrintEnvelopeClick()
{
    if (qryContact_->isEmpty())
        return;
    searchTimer_.stop();
    const auto restartTimer = qScopeGuard([this] { searchTimer_.start(); });
    try {
        envelopes::TrptEnvelope report(*db_);
        report.previewIniFile = paths_.previewIniFileName();
        envelopes::TfrmEnvelopeWizard wizard(*db_, this);
        setHelpContext(&wizard, kHelpEnvelopeWizard);
        runModal(wizard);
        if (wizard.result() != QDialog::Accepted)
            return;
        report.qry().close();
        report.qry().setSql(wizard.envelopeSql());
        report.qry().open();
        report.setTitle(QStringLiteral("Envelopes"));
        report.preview();
    } catch (const store::EngineError &e) {
        messages().error(e.message());
    }
}

void TfrmMain::SortContactsClick()
{
    QString id;
    if (!qryContact_->isEmpty())
        id = qryContact_->fieldText(QStringLiteral("ContactID"));
    searchTimer_.stop();
    try {
        contacts::TfrmSort dlg(
            SortSpec, paths_.IniFileName, [this](const QString &spec) { contacts::ApplySortSpec(*qryContact_, spec); },
            this);
        setHelpContext(&dlg, kHelpSortDialog);
        runModal(dlg);
        if (dlg.result() == QDialog::Accepted)
            qryContact_->locate(QStringLiteral("ContactID"), id);
    } catch (const std::exception &e) {
        showError(e);
    }
    gridContact_->refreshTitles();
    searchTimer_.start();
}

void TfrmMain::GridFontClick()
{
    try {
        contacts::chooseGridFont(paths_.IniFileName, QStringLiteral("Grid Font"), fontDialog_, this,
                                 [this](const QFont &font, fontvalue::Color color) {
                                     gridFont = font;
                                     gridFontColor = color;
                                     applyGridFonts();
                                 });
    } catch (const std::exception &e) {
        showError(e);
    }
}

void TfrmMain::GridTitleFontClick()
{
    try {
        contacts::chooseGridFont(paths_.IniFileName, QStringLiteral("Title Font"), fontDialog_, this,
                                 [this](const QFont &font, fontvalue::Color color) {
                                     titleFont = font;
                                     titleFontColor = color;
                                     applyGridFonts();
                                 });
    } catch (const std::exception &e) {
        showError(e);
    }
}

void TfrmMain::ShowFieldsClick()
{
    contacts::TfrmFields dlg(*gridContact_, this);
    runModal(dlg);
}

void TfrmMain::gridContactTitleButtonClick(const QString &field)
{
    try {
        contacts::titleClick(*qryContact_, SortSpec, field);
    } catch (const std::exception &e) {
        showError(e);
    }
    gridContact_->refreshTitles();
}

void TfrmMain::BackupDatabase1Click()
{
    maintenance_->backup();
}

void TfrmMain::RestoreDatabase1Click()
{
    maintenance_->restore();
}

void TfrmMain::RepairDatabase1Click()
{
    maintenance_->repair();
}

namespace {

struct WaitCursor {
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor &) = delete;
    WaitCursor &operator=(const WaitCursor &) = delete;
};

} // namespace

void TfrmMain::ImportContactsClick()
{
    if (maintenanceBusy_)
        return;
    if (syncRunner_->running()) {
        messages().information(kBusyWhileSyncing);
        return;
    }
    FileDialogRequest request;
    request.title = QStringLiteral("Import Contacts");
    request.filter = exchange::ContactTransfer::importFilters();
    request.fileMustExist = true;
    const QString path = fileDialogs().open(this, request);
    if (path.isEmpty())
        return;
    searchTimer_.stop();
    auto restart = qScopeGuard([this] { searchTimer_.start(); });
    QByteArray data;
    try {
        WaitCursor wait;
        data = exchange::ContactTransfer::readFile(path);
    } catch (const exchange::ExchangeError &e) {
        messages().error(QStringLiteral("%1; nothing was imported.").arg(e.message()));
        return;
    }
    int count = 0;
    QString encoding;
    exchange::CsvMapping mapping;
    {
        std::unique_ptr<TfrmImport> dlg;
        {
            WaitCursor wait; // the dialog reads the file once
            dlg = std::make_unique<TfrmImport>(path, data, this);
        }
        runModal(*dlg);
        if (dlg->result() != QDialog::Accepted || dlg->contactCount() < 0)
            return;
        count = dlg->contactCount();
        encoding = dlg->encoding();
        mapping = dlg->csvMapping();
    }
    try {
        exchange::ImportSummary s;
        {
            // Nothing else may use the database while the import runs: the
            // progress window lets events through, and the tray menu is not
            // held by it.
            maintenanceBusyChanged(true);
            auto idle = qScopeGuard([this] { maintenanceBusyChanged(false); });
            // A progress bar for long files; the import runs in one
            // transaction that a cancel rolls back.
            std::unique_ptr<QProgressDialog> progress;
            if (count > 500) {
                progress = std::make_unique<QProgressDialog>(QStringLiteral("Importing contacts..."),
                                                             QStringLiteral("Cancel"), 0, count, this);
                progress->setObjectName(QStringLiteral("dlgImportProgress"));
                progress->setWindowTitle(QStringLiteral("Import Contacts"));
                if (auto *bar = progress->findChild<QProgressBar *>())
                    bar->setAccessibleName(QStringLiteral("Progress"));
                progress->setMinimumWidth(320); // room for the title
                progress->setWindowModality(Qt::WindowModal);
                progress->setMinimumDuration(0);
                progress->setAutoClose(false);
                progress->setAutoReset(false);
            }
            // The file is read again as the contacts are written, so that
            // they are never all held at once.
            s = exchange::ContactTransfer(*db_).import(data, encoding, mapping, [&](int done, int) {
                if (!progress)
                    return true;
                if (done % 100 == 0)
                    progress->setValue(std::min(done, count));
                return !progress->wasCanceled();
            });
        }
        data = QByteArray();
        qryContact_->close();
        qryContact_->open();
        if (!s.firstContactId.isEmpty())
            qryContact_->locate(QStringLiteral("ContactID"), s.firstContactId);
        messages().information(s.text());
    } catch (const exchange::ImportCancelled &) {
        messages().information(QStringLiteral("The import was cancelled; nothing was imported."));
    } catch (const exchange::ExchangeError &e) {
        messages().error(QStringLiteral("Nothing was imported from %1: %2").arg(path, QString::fromUtf8(e.what())));
    } catch (const store::EngineError &e) {
        messages().error(e.message());
    }
}

void TfrmMain::ExportContactsClick()
{
    if (maintenanceBusy_)
        return;
    FileDialogRequest request;
    request.title = QStringLiteral("Export Contacts");
    request.filter = exchange::ContactTransfer::exportFilters();
    request.confirmOverwrite = true;
    QString filter;
    const QString path = fileDialogs().save(this, request, &filter);
    if (path.isEmpty())
        return;
    const exchange::Format format = exchange::formatFor(path, filter);
    try {
        // The rows selected in the grid, or every contact.
        QStringList ids;
        if (gridContact_->multiSelect()) {
            const int column = qryContact_->fieldIndex(QStringLiteral("ContactID"));
            for (int row : gridContact_->selectedBookmarks())
                ids << qryContact_->text(row, column);
        }
        const int count = exchange::ContactTransfer(*db_).exportToFile(path, ids, format);
        messages().information(QStringLiteral("Exported %1 contacts to %2").arg(count).arg(path));
    } catch (const exchange::ExchangeError &e) {
        messages().error(QStringLiteral("%1 cannot be written: %2").arg(path, e.message()));
    } catch (const store::EngineError &e) {
        messages().error(e.message());
    }
}

void TfrmMain::maintenanceBusyChanged(bool busy)
{
    maintenanceBusy_ = busy;
    holdCommands();
}

void TfrmMain::holdCommands()
{
    // While a database command or a sync runs, nothing else may write the
    // database or open a dialog, so that a backup is one consistent copy of
    // every table and a sync's batches are not mixed with other changes;
    // browsing and searching the list go on.
    const bool syncing = syncRunner_ && syncRunner_->running();
    const bool busy = maintenanceBusy_ || syncing;
    for (QAction *a : {actNewContact,    actEditContact,   actDeleteContact, miRun,
                       miSettings,       miBackup,         miRestore,        miRepair,
                       miImportContacts, miExportContacts, miCheckUpdate,    miAbout,
                       miContents,       btnPrintEnvelope, btnSortContacts,  miEmailContact,
                       miVisitWebSite,   miGridFont,       miGridTitleFont,  miShowFields,
                       miSynchronization})
        if (a)
            a->setEnabled(!busy);
    // Exit stops a sync and waits for it; a database command finishes first.
    if (actExit)
        actExit->setEnabled(!maintenanceBusy_);
    // During a sync its menu item shows the sync's progress window.
    if (miSynchronize)
        miSynchronize->setEnabled(!maintenanceBusy_);
}

void TfrmMain::TmrSearchTimer()
{
    // Nothing a tick does is ever reported: a timer's slot has no caller to
    // report to.
    try {
        // The focus back to the search box; while another window is modal or
        // a menu is open the focus stays where it is and the tick ends.
        if (!edtSearch->isVisible() || !edtSearch->isEnabled() || QApplication::activeModalWidget() ||
            QApplication::activePopupWidget())
            return;
        edtSearch->setFocus(Qt::OtherFocusReason);
        // The search field follows the first key of the sort order; with no
        // sort order of the user's, the first key of the order the list is in.
        QString field = contacts::searchFieldFor(SortSpec);
        if (SortSpec.isEmpty() && !qryContact_->sql().isEmpty())
            field = contacts::searchFieldForOrderLine(qryContact_->sql().last());
        search_->setSearchField(field);
    } catch (const std::exception &) {
        // What can come from here is an out-of-memory std::bad_alloc, or an
        // error a focus handler throws (all of the program's own derive from
        // std::exception); the next tick tries again.
    }
}

} // namespace app
