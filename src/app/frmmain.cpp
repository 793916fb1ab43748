#include "app/frmmain.h"

#include "app/application.h"
#include "app/frmsettings.h"
#include "app/startupregistration.h"
#include "contacts/contactlist.h"
#include "contacts/datagrid.h"
#include "store/engine.h"
#include "util/iniplus.h"
#include "util/messages.h"
#include "util/windowgeometry.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QLabel>
#include <QLocale>
#include <QMenuBar>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QToolBar>

namespace app {

namespace {
const QSize kBuiltInSize(847, 480);
} // namespace

TfrmMain::TfrmMain(const Paths &paths, StartupRegistration &registration, QWidget *parent)
    : QMainWindow(parent), paths_(paths), settings_(registration), db_(std::make_unique<store::Database>())
{
    setWindowTitle(kAppTitle);
    setFont(fontvalue::BuiltInGridFont());
    gridFont = titleFont = fontvalue::BuiltInGridFont();

    qryContact_ = std::make_unique<store::QueryDataset>(*db_);
    qryContact_->setObjectName(QStringLiteral("qryContact"));
    qryContact_->setSql(contacts::contactListSql());

    buildWindow();
    settings_.setTitleButtons = [this](bool on) { gridContact_->setTitleButtons(on); };

    searchTimer_.setInterval(1000);
    clockTimer_.setInterval(1000);
    connect(&clockTimer_, &QTimer::timeout, this, &TfrmMain::updateClock);
    clockTimer_.start();
    updateClock();

    FormCreate();
}

TfrmMain::~TfrmMain()
{
    searchTimer_.stop();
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

    // The toolbar band: the menu bar on the first line, the command buttons
    // on the second.
    menuBand_ = new QToolBar(QStringLiteral("Menu"), this);
    menuBand_->setObjectName(QStringLiteral("tbMenu"));
    menuBand_->setMovable(false);
    menuBar_ = new QMenuBar(menuBand_);
    menuBar_->setNativeMenuBar(false);
    menuBand_->addWidget(menuBar_);
    addToolBar(Qt::TopToolBarArea, menuBand_);
    addToolBarBreak(Qt::TopToolBarArea);
    buttonBar_ = new QToolBar(QStringLiteral("Commands"), this);
    buttonBar_->setObjectName(QStringLiteral("tbCommands"));
    buttonBar_->setMovable(false);
    addToolBar(Qt::TopToolBarArea, buttonBar_);

    QMenu *file = menuBar_->addMenu(QStringLiteral("&File"));
    QAction *settings = file->addAction(QStringLiteral("&Settings..."), this, &TfrmMain::Settings);
    settings->setObjectName(QStringLiteral("miSettings"));
    settings->setStatusTip(QStringLiteral("Pellamy Settings"));
    file->addSeparator();
    QAction *exit = file->addAction(QStringLiteral("E&xit"), this, &TfrmMain::Exit);
    exit->setObjectName(QStringLiteral("Exit"));
    exit->setStatusTip(QStringLiteral("Exit Pellamy"));

    gridContact_ = new contacts::DataGrid(this);
    gridContact_->setObjectName(QStringLiteral("gridContact"));
    QList<contacts::DataGrid::FieldDisplay> displays;
    for (const contacts::ListField &f : contacts::listFields())
        displays.append({QLatin1String(f.field), f.size, QLatin1String(f.label)});
    gridContact_->setFieldDisplays(displays);
    gridContact_->setColumnList(contacts::contactGridDesignColumns());
    gridContact_->setDataset(qryContact_.get());
    gridContact_->setTitleButtons(true);
    gridContact_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    applyGridFonts();
    setCentralWidget(gridContact_);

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
    bar->setFixedHeight(24);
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
            contacts::ApplySortSpec(*qryContact_, SortSpec);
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
}

void TfrmMain::showAsConfigured()
{
    if (startMinimized_)
        showMinimized();
    else
        show();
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
    const QDateTime now = QDateTime::currentDateTime();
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
    if (settings_.ShuttingDown || settings_.CloseQuits) {
        closing_ = true;
        // A settings file that cannot be written is reported, but never keeps
        // the program from ending.
        try {
            saveOnRealClose();
        } catch (const std::exception &err) {
            showError(err);
        }
        e->accept();
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
        return;
    }
    e->ignore();
    hide();
}

void TfrmMain::Exit()
{
    if (settings_.PromptOnExit && !messages().confirm(QStringLiteral("Are you sure you want to exit Pellamy?")))
        return;
    settings_.CloseQuits = true;
    close();
}

void TfrmMain::Settings()
{
    TfrmSettings dlg(settings_, paths_.IniFileName, this);
    dlg.exec();
}

} // namespace app
