// The main window's start-up sequence and its failure paths, what a real
// close leaves in the settings file, its commands, the tray and the rules
// that decide whether closing, hiding, exiting or the end of the session
// hides the window or ends the program.
#include "support/accessiblenames.h"
#include "app/frmabout.h"
#include "app/frmimport.h"
#include "app/frmmain.h"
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
#include "store/engine.h"
#include "store/schema.h"
#include "util/iniplus.h"
#include "support/fakefiledialogs.h"
#include "support/recordingmessages.h"
#include "support/fakemodaldialogs.h"
#include "support/fakefontdialogs.h"
#include "util/messages.h"

#include <QAccessible>
#include <QComboBox>
#include <QHeaderView>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QToolButton>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QMenu>
#include <QMenuBar>
#include <QRegularExpression>
#include <QScreen>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QToolBar>
#include <QWizard>
#include <QtTest>

namespace {
// A desktop with or without a system tray.
struct FakeTray : app::SystemTrayProbe {
    // The value available() reports. closeDecision and the tray tests set it per row and install
    // this probe through app::setSystemTrayProbe.
    bool answer = true;
    bool available() override { return answer; }
};
// Records every setRegistered call, in order, in calls. With refuse set, turning on throws before
// registered changes, so registered keeps its old value. Turning off is never refused.
class FakeRegistration : public app::StartupRegistration {
public:
    bool refuse = false;
    bool registered = false;
    QList<bool> calls;
    void setRegistered(bool on) override
    {
        calls << on;
        if (refuse && on)
            throw app::RegistrationError();
        registered = on;
    }
    bool isRegistered() const override { return registered; }
};

// An application folder: data/ (with the database unless told otherwise)
// and pellamy.ini with the given lines.
struct AppFolder {
    // Removed with its contents when the AppFolder goes out of scope, so each test starts from an
    // empty folder.
    QTemporaryDir dir;
    app::Paths paths;
    explicit AppFolder(bool withDatabase = true)
    {
        // The data folder, settings file and application folder are all derived from a program
        // path inside the temporary folder.
        paths = app::pathsForExecutable(dir.filePath(QStringLiteral("pellamy")));
        // Two contacts whose orders disagree: by business name b (Alpha) comes first, by last name
        // a (Adams) comes first. Many checks below rest on this.
        if (withDatabase) {
            store::createDatabase(paths.DataDir);
            store::Database db;
            db.setDirectory(paths.DataDir);
            db.connect();
            db.execute(QStringLiteral(
                "INSERT INTO Contact (ContactID, BusinessName, LastName) VALUES ('a', 'Zeta', 'Adams')"));
            db.execute(QStringLiteral(
                "INSERT INTO Contact (ContactID, BusinessName, LastName) VALUES ('b', 'Alpha', 'Young')"));
        }
    }
    // Replaces the whole settings file with text in UTF-8. A failed open is recorded by QVERIFY,
    // which returns from this helper only.
    void writeIni(const QString &text)
    {
        QFile f(paths.IniFileName);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(text.toUtf8());
    }
    // Reads the settings file back whole. A missing or unreadable file gives an empty string, so
    // comparing with the text written earlier also catches a deleted file.
    QString iniText() const
    {
        QFile f(paths.IniFileName);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
};

// The items of a menu (or the actions of a toolbar), one line each: caption,
// hint and shortcut, separated by tabs; "-" for a separator.
QStringList describe(const QList<QAction *> &actions)
{
    // A toolbar action, for example, gives "New Contact\tNew Contact|New Contact\tIns": the status
    // tip holds both the short and the long part, and an empty field leaves two tabs side by side.
    QStringList lines;
    for (const QAction *a : actions) {
        if (a->isSeparator())
            lines << QStringLiteral("-");
        else
            lines << a->text() + '\t' + a->statusTip() + '\t' + a->shortcut().toString();
    }
    return lines;
}

// What became of the window after an event.
enum class Outcome { Ends, InTray, Minimised, Shown };
} // namespace
// Registers Outcome with the meta-type system, which QTest::addColumn and QFETCH need for the last
// column of closeDecision_data.
Q_DECLARE_METATYPE(Outcome)

class TestFrmMain : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // The offscreen platform has no tray of its own and says so.
        QLoggingCategory::setFilterRules(QStringLiteral("qt.core.qobject.connect=false"));
    }
    // Runs before every test function and data row. It installs fresh fakes so no real dialog,
    // message box or file dialog opens, drops any drive or answer callback left by the previous
    // test, clears the recorded messages and answers yes to every question unless a test says
    // otherwise.
    void init()
    {
        modal_ = FakeModalDialogs();
        setModalDialogs(&modal_);
        fonts_ = FakeFontDialogs();
        setFontDialogs(&fonts_);
        setMessages(&msgs_);
        msgs_.entries.clear();
        msgs_.reply = true;
        files_ = FakeFileDialogs();
        setFileDialogs(&files_);
    }
    // Uninstalls every fake after each test so nothing keeps pointing at them. The tray probe is
    // reset to null as well, since several tests install tray_.
    void cleanup()
    {
        setMessages(nullptr);
        setFileDialogs(nullptr);
        setModalDialogs(nullptr);
        setFontDialogs(nullptr);
        app::setSystemTrayProbe(nullptr);
    }

    void defaultsWithEmptySettingsFile();
    void savedSettingsApplied();
    void missingDataFolder();
    void databaseInPlaceOfMainFileIsReported();
    void closeAfterFailedStartKeepsUnreadSettings();
    void geometrySavedAfterLaterFailure();
    void hugeStoredGeometryIsCutToTheScreen_data();
    void hugeStoredGeometryIsCutToTheScreen();
    void rejectedSortKeepsEarlierSettingsAndStartsTimer_data();
    void rejectedSortKeepsEarlierSettingsAndStartsTimer();
    void refusedRegistrationStopsReadingSettings();
    void gridLayoutReadFromSettings();
    void realCloseWritesSettings();
    void hintShowsLongPartInFirstPanel();

    void windowLayout();
    void menusAndToolbar_data();
    void menusAndToolbar();
    void hintsOfCommandsReachStatusBar();
    void keyboard();
    void closeDecision_data();
    void closeDecision();
    void answeringNoKeepsCloseRule();
    void databaseCommandHoldsOtherCommands();
    void showHideAndSearchTimer_data();
    void showHideAndSearchTimer();
    void startMinimised_data();
    void startMinimised();
    void realCloseSavesInOrder();
    void runAtStartupMenuItem();
    void aboutUpdateAndHelpCommands();
    void titleClicksAndPictures();
    void sortCommand();
    void searchTimerTick();
    void searchOnFirstStart();
    void fontAndFieldCommands();
    void importAndExportContacts();
    void importDialogEncoding_data();
    void importDialogEncoding();
    void cancelledImportLeavesNothing();
    void importRefusesHugeFile();
    void importDialogMapsColumns();

private:
    // Collects every message shown, with its kind, and gives reply as the answer to each
    // confirmation.
    RecordingMessages msgs_;
    // Stands in for running dialogs modally: its drive callback receives each dialog and works it
    // in place of the user.
    FakeModalDialogs modal_;
    FakeFontDialogs fonts_;
    FakeFileDialogs files_;
    FakeTray tray_;
};

// No settings file is written at all, so every value comes from the built-in defaults.
void TestFrmMain::defaultsWithEmptySettingsFile()
{
    AppFolder f;
    FakeRegistration reg;
    app::TfrmMain w(f.paths, reg);
    QVERIFY(msgs_.entries.isEmpty());
    QVERIFY(w.qryContact().isOpen());
    // The list is open in its built-in order, which puts Alpha first.
    QCOMPARE(w.qryContact().sql().last(), contacts::kBuiltInOrderLine);
    QCOMPARE(w.qryContact().fieldText("BusinessName"), QStringLiteral("Alpha"));
    QCOMPARE(w.gridContact().model()->rowCount(), 2);
    QCOMPARE(w.gridContact().columnList(), contacts::contactGridDesignColumns());
    // "Run" defaults to on: a first start registers the program.
    QCOMPARE(reg.calls, QList<bool>{true});
    QVERIFY(w.settings().runAtStartup());
    QVERIFY(w.startMinimized());
    QVERIFY(w.settings().CloseQuits);
    QVERIFY(w.settings().PromptOnExit);
    QVERIFY(w.gridContact().titleButtons());
    QVERIFY(w.SortSpec.isEmpty());
    QVERIFY(w.TmrSearch().isActive());
    QCOMPARE(w.helpFile(), f.paths.AppDir + "pellamy.hlp");
    // The built-in size, on a screen too small for it cut to the screen.
    QCOMPARE(w.size(), QSize(847, 480).boundedTo(w.screen()->availableGeometry().size()));
}

// The section and key names are in lower case here and still take effect, while other tests use
// "[General]" and "Run", so names are matched without regard to case. Left 10 to Right 610 and Top
// 20 to Bottom 420 give the 600 by 400 size checked at the end.
void TestFrmMain::savedSettingsApplied()
{
    AppFolder f;
    f.writeIni("[general]\nrun=0\nMinimized=0\nClose=0\nSort=\"Contact.LastName= DESC\"\n"
               "Grid Font=Arial,12,1000,clRed\nNoPrompt=1\nTitleSort=0\n"
               "[Main Form]\nLeft=10\nTop=20\nRight=610\nBottom=420\nMaximized=0\n");
    FakeRegistration reg;
    app::TfrmMain w(f.paths, reg);
    QVERIFY(msgs_.entries.isEmpty());
    // Run=0 makes the start unregister, exactly once.
    QCOMPARE(reg.calls, QList<bool>{false});
    QVERIFY(!w.startMinimized());
    QVERIFY(!w.settings().CloseQuits);
    QVERIFY(!w.settings().PromptOnExit);
    QCOMPARE(w.qryContact().sql().last(), QStringLiteral("ORDER BY Contact.LastName DESC"));
    QCOMPARE(w.qryContact().fieldText("LastName"), QStringLiteral("Young"));
    QVERIFY(!w.gridContact().titleButtons());
    // The stored grid font gives the family, size, weight and colour checked here.
    QCOMPARE(w.gridFont.family(), QStringLiteral("Arial"));
    QCOMPARE(w.gridFont.pointSize(), 12);
    QVERIFY(w.gridFont.bold());
    QCOMPARE(w.gridFontColor, fontvalue::clRed);
    QCOMPARE(w.size(), QSize(600, 400));
}

// Without a database the start reports one error naming the data folder and creates nothing. It
// also stops reading settings, so Close, TitleSort and NoPrompt in the file are not applied.
void TestFrmMain::missingDataFolder()
{
    AppFolder f(false);
    f.writeIni("[General]\nClose=0\nTitleSort=0\nNoPrompt=1\n");
    FakeRegistration reg;
    app::TfrmMain w(f.paths, reg);
    QCOMPARE(msgs_.entries.size(), 1);
    QCOMPARE(msgs_.entries[0].kind, QStringLiteral("error"));
    // DataDir ends with a separator, as the file names appended to it elsewhere show. chopped(1)
    // drops that separator so the check matches the folder as the message names it.
    QVERIFY2(msgs_.entries[0].text.contains(f.paths.DataDir.chopped(1)), qPrintable(msgs_.entries[0].text));
    QVERIFY(!QFileInfo::exists(f.paths.DataDir));
    QVERIFY(!w.qryContact().isOpen());
    QCOMPARE(w.gridContact().model()->rowCount(), 0);
    // Everything else keeps its built-in value.
    QVERIFY(reg.calls.isEmpty());
    QVERIFY(w.settings().CloseQuits);
    QVERIFY(w.settings().PromptOnExit);
    QVERIFY(w.gridContact().titleButtons());
    // The search timer stays off because the start never got that far.
    QVERIFY(!w.TmrSearch().isActive());
}

void TestFrmMain::databaseInPlaceOfMainFileIsReported()
{
    // It holds tables and stays; the program says what that costs and
    // otherwise starts as always.
    AppFolder f;
    // The main file is replaced by a copy of city.dat, another file of the database that holds
    // tables of its own.
    const QString main = f.paths.DataDir + QStringLiteral("pellamy.db");
    QFile::remove(main);
    QVERIFY(QFile::copy(f.paths.DataDir + QStringLiteral("city.dat"), main));
    FakeRegistration reg;
    app::TfrmMain w(f.paths, reg);
    QCOMPARE(msgs_.entries.size(), 1);
    QCOMPARE(msgs_.entries[0].kind, QStringLiteral("warning"));
    // The warning names the file with native separators and says it was refused. The contacts
    // still load, the timer runs and the file is left in place.
    QVERIFY2(msgs_.entries[0].text.contains(QDir::toNativeSeparators(main)) &&
                 msgs_.entries[0].text.contains(QLatin1String("refused")),
             qPrintable(msgs_.entries[0].text));
    QCOMPARE(w.gridContact().model()->rowCount(), 2);
    QVERIFY(w.TmrSearch().isActive());
    QVERIFY(QFileInfo(main).isFile());
}

// Starts without a database, so no setting is read. The window is shown and closed for real (close
// returns true), and the settings file must come back exactly as written.
void TestFrmMain::closeAfterFailedStartKeepsUnreadSettings()
{
    AppFolder f(false);
    const QString before = "[General]\nRun=0\nSort=\"Contact.LastName= DESC\"\n[Contact Grid]\nLastName=20;;Last;;F\n"
                           "[Main Form]\nLeft=10\nTop=20\nRight=610\nBottom=420\nMaximized=1\n";
    f.writeIni(before);
    FakeRegistration reg;
    {
        app::TfrmMain w(f.paths, reg);
        w.show();
        QVERIFY(w.close());
    }
    // Nothing was read, so nothing is written over: not the settings, not
    // the grid layout, not the window geometry (the window never took it).
    QCOMPARE(f.iniText(), before);
}

void TestFrmMain::geometrySavedAfterLaterFailure()
{
    // The sort order fails after the geometry was restored: the window's
    // geometry is then the user's and is saved.
    AppFolder f;
    // The stray semicolon after the sort entry is what fails, and it fails after [Main Form] has
    // been applied.
    f.writeIni("[General]\nRun=0\nSort=\"Contact.LastName= ASC\";\n"
               "[Main Form]\nLeft=10\nTop=20\nRight=610\nBottom=420\nMaximized=0\n");
    FakeRegistration reg;
    {
        app::TfrmMain w(f.paths, reg);
        QCOMPARE(msgs_.entries.size(), 1);
        w.show();
        // The new size, 500 by 300, is what the file must hold as Right minus Left and Bottom
        // minus Top.
        w.resize(500, 300);
        QVERIFY(w.close());
    }
    const TIniPlus ini(f.paths.IniFileName);
    QCOMPARE(ini.ReadInteger("Main Form", "Right", 0) - ini.ReadInteger("Main Form", "Left", 0), 500);
    QCOMPARE(ini.ReadInteger("Main Form", "Bottom", 0) - ini.ReadInteger("Main Form", "Top", 0), 300);
}

// The extremes of a 32-bit integer: a window larger than any screen, one wholly above and to the
// left of it, and one whose right and bottom lie before its left and top.
void TestFrmMain::hugeStoredGeometryIsCutToTheScreen_data()
{
    QTest::addColumn<QString>("mainForm");
    QTest::newRow("largest") << "Left=0\nTop=0\nRight=2147483647\nBottom=2147483647\nMaximized=0";
    QTest::newRow("far off the screen") << "Left=-2147483648\nTop=-2147483648\nRight=-1\nBottom=-1\nMaximized=0";
    QTest::newRow("inverted") << "Left=2147483647\nTop=2147483647\nRight=-2147483648\nBottom=-2147483648\nMaximized=0";
}

// Each stored rectangle has to be brought onto the screen both at construction and after showing,
// and no message is shown for it.
void TestFrmMain::hugeStoredGeometryIsCutToTheScreen()
{
    QFETCH(QString, mainForm);
    AppFolder f;
    f.writeIni("[General]\nRun=0\nMinimized=0\n[Main Form]\n" + mainForm + "\n");
    FakeRegistration reg;
    QRect area;
    {
        app::TfrmMain w(f.paths, reg);
        QVERIFY(msgs_.entries.isEmpty());
        area = w.screen()->availableGeometry();
        // The geometry is already inside the screen's available area before the window is shown.
        QVERIFY2(area.contains(w.geometry()),
                 qPrintable(QStringLiteral("%1,%2 %3x%4").arg(w.x()).arg(w.y()).arg(w.width()).arg(w.height())));
        w.showAsConfigured();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QVERIFY(w.width() <= area.width() && w.height() <= area.height());
        QVERIFY(w.close());
    }
    // What is written back fits the screen as well.
    const TIniPlus ini(f.paths.IniFileName);
    // Computed in 64 bits because Right minus Left overflows int for values like these. The
    // written width and height must be positive and fit the area.
    const qint64 width = qint64(ini.ReadInteger("Main Form", "Right", 0)) - ini.ReadInteger("Main Form", "Left", 0);
    const qint64 height = qint64(ini.ReadInteger("Main Form", "Bottom", 0)) - ini.ReadInteger("Main Form", "Top", 0);
    QVERIFY2(width > 0 && width <= area.width(), qPrintable(QString::number(width)));
    QVERIFY2(height > 0 && height <= area.height(), qPrintable(QString::number(height)));
}

// Three sort texts that must be refused: a trailing semicolon, a second statement after the entry,
// and a subquery in place of the field.
void TestFrmMain::rejectedSortKeepsEarlierSettingsAndStartsTimer_data()
{
    QTest::addColumn<QString>("sort");
    QTest::newRow("stray semicolon") << R"("Contact.LastName= ASC";)";
    QTest::newRow("smuggled statement") << R"("Contact.LastName= ASC; DELETE FROM Contact")";
    QTest::newRow("smuggled subquery") << R"("(SELECT 1)= ASC")";
}

// The refusal shows one error and ends the reading of settings at the sort order. What is read
// before it applies and what is read after it does not, while the list itself stays usable.
void TestFrmMain::rejectedSortKeepsEarlierSettingsAndStartsTimer()
{
    QFETCH(QString, sort);
    AppFolder f;
    f.writeIni("[General]\nClose=0\nNoPrompt=1\nTitleSort=0\nSort=" + sort + "\n");
    FakeRegistration reg;
    {
        app::TfrmMain w(f.paths, reg);
        QCOMPARE(msgs_.entries.size(), 1);
        QCOMPARE(msgs_.entries[0].kind, QStringLiteral("error"));
        // Read before the sort order: applied.
        QVERIFY(!w.settings().CloseQuits);
        QVERIFY(!w.settings().PromptOnExit);
        // The list is not left closed and empty: it shows every contact in
        // its built-in order, and the order it could not take is dropped.
        QVERIFY(w.qryContact().isOpen());
        QCOMPARE(w.qryContact().sql().last(), contacts::kBuiltInOrderLine);
        QCOMPARE(w.gridContact().model()->rowCount(), 2);
        QCOMPARE(w.qryContact().fieldText("BusinessName"), QStringLiteral("Alpha"));
        QVERIFY(w.SortSpec.isEmpty());
        // A title click sorts it again.
        emit w.gridContact().titleClick("LastName");
        QCOMPARE(w.qryContact().sql().last(), QStringLiteral("ORDER BY Contact.LastName ASC"));
        QCOMPARE(w.gridContact().model()->rowCount(), 2);
        // Read after it: never reached.
        QVERIFY(w.gridContact().titleButtons());
        QVERIFY(w.TmrSearch().isActive());
    }
    // Nothing of the text reached the engine.
    store::Database db;
    // A separate connection counts the contacts; two means the DELETE in the second row never ran.
    db.setDirectory(f.paths.DataDir);
    db.connect();
    store::QueryDataset q(db);
    q.setSql({QStringLiteral("SELECT * FROM Contact")});
    q.open();
    QCOMPARE(q.recordCount(), 2);
}

// Run=1 makes the start register, which the fake refuses by throwing. Its message is shown once
// and the rest of the settings (Close=0, the sort) is not read, yet the list opens in its built-in
// order and the timer runs.
void TestFrmMain::refusedRegistrationStopsReadingSettings()
{
    AppFolder f;
    f.writeIni("[General]\nRun=1\nClose=0\nSort=\"Contact.LastName= DESC\"\n");
    FakeRegistration reg;
    reg.refuse = true;
    app::TfrmMain w(f.paths, reg);
    QCOMPARE(msgs_.entries.size(), 1);
    QCOMPARE(msgs_.entries[0].text, QStringLiteral("Failed to set data for 'My program'"));
    QVERIFY(w.settings().CloseQuits);
    QCOMPARE(w.qryContact().sql().last(), contacts::kBuiltInOrderLine);
    QVERIFY(w.qryContact().isOpen());
    QVERIFY(w.TmrSearch().isActive());
}

// Each key of [Contact Grid] is a field name, and its value lists width, title and flag separated
// by ";;". The grid holds the same values tab-separated behind the name: "LastName=20;;Last;;F"
// becomes "LastName\t20\tLast\tF". Only the listed columns are shown.
void TestFrmMain::gridLayoutReadFromSettings()
{
    AppFolder f;
    f.writeIni("[General]\nRun=0\n[Contact Grid]\nLastName=20;;Last;;F\nCity=12;;Town;;T\n");
    FakeRegistration reg;
    app::TfrmMain w(f.paths, reg);
    QCOMPARE(w.gridContact().columnList(), (QStringList{"LastName\t20\tLast\tF", "City\t12\tTown\tT"}));
}

// The file holds FirstName ascending and no Run. The test changes both in memory before a real
// close, so the file must end up with the in-memory values, not the ones read.
void TestFrmMain::realCloseWritesSettings()
{
    AppFolder f;
    f.writeIni("[General]\nRun=0\nSort=\"Contact.FirstName= ASC\"\n");
    FakeRegistration reg;
    int width = 0;
    {
        app::TfrmMain w(f.paths, reg);
        // The built-in width, 847, cut to the screen, because the window is never resized here.
        width = qMin(847, w.screen()->availableGeometry().width());
        w.settings().setRunAtStartup(true);
        w.SortSpec = contacts::sortEntry("Contact.LastName", "DESC");
        w.show();
        QVERIFY(w.close());
    }
    const TIniPlus ini(f.paths.IniFileName);
    QCOMPARE(ini.ReadString("General", "Run", ""), QStringLiteral("1"));
    // The sort is written in its stored form: field name, "= ", direction, all in double quotes.
    QCOMPARE(ini.ReadString("General", "Sort", ""), QStringLiteral("\"Contact.LastName= DESC\""));
    QVERIFY(ini.ValueExists("Main Form", "Right"));
    QCOMPARE(ini.ReadInteger("Main Form", "Right", 0) - ini.ReadInteger("Main Form", "Left", 0), width);
    QCOMPARE(ini.ReadString("Main Form", "Maximized", ""), QStringLiteral("0"));
    // The grid writes its section as the window goes.
    QCOMPARE(ini.ReadString("Contact Grid", "BusinessName", ""), QStringLiteral("5;;Business Name;;F"));
    // Sixteen keys, one per column of the grid's design, because the file had no [Contact Grid]
    // section before.
    QCOMPARE(ini.ReadSection("Contact Grid").size(), 16);
}

// A status tip of the form "short|long" puts the long part in panel 0 after one space. A tip
// without the bar is shown whole, and an empty tip leaves just the space.
void TestFrmMain::hintShowsLongPartInFirstPanel()
{
    AppFolder f;
    FakeRegistration reg;
    app::TfrmMain w(f.paths, reg);
    QStatusTipEvent withBar(QStringLiteral("New|New Contact"));
    QCoreApplication::sendEvent(&w, &withBar);
    QCOMPARE(w.statusPanel(0)->text(), QStringLiteral(" New Contact"));
    QStatusTipEvent plain(QStringLiteral("Exit Pellamy"));
    QCoreApplication::sendEvent(&w, &plain);
    QCOMPARE(w.statusPanel(0)->text(), QStringLiteral(" Exit Pellamy"));
    QStatusTipEvent none{QString()};
    QCoreApplication::sendEvent(&w, &none);
    QCOMPARE(w.statusPanel(0)->text(), QStringLiteral(" "));
    // A screen reader reads the hint the panel shows, not a fixed word.
    QCoreApplication::sendEvent(&w, &withBar);
    QAccessibleInterface *panel = QAccessible::queryAccessibleInterface(w.statusPanel(0));
    QVERIFY(panel);
    QCOMPARE(panel->text(QAccessible::Name).trimmed(), QStringLiteral("New Contact"));
    QCOMPARE(panel->text(QAccessible::Description), QStringLiteral("Hint"));
    // The accessible-name property of every panel stays empty; the name screen readers get comes
    // from the label's text.
    for (int i = 0; i < 4; ++i)
        QVERIFY2(w.statusPanel(i)->accessibleName().isEmpty(), qPrintable(QString::number(i)));
}

// Shows the window and checks its title, icon, font, bands, panels and tray icon as laid out.
void TestFrmMain::windowLayout()
{
    AppFolder f;
    FakeRegistration reg;
    app::TfrmMain w(f.paths, reg);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QCOMPARE(w.windowTitle(), QStringLiteral("Pellamy"));
    QVERIFY(!w.windowIcon().isNull());
    QCOMPARE(w.font().family(), QStringLiteral("Tahoma"));
    QCOMPARE(w.font().pointSize(), 9);
    // The band: the menu bar above the command buttons, 72 pixels together.
    auto *menuBand = qobject_cast<QToolBar *>(w.mainMenu()->parentWidget());
    // The menu bar sits in a toolbar of its own in the top area, and a toolbar break puts the
    // button bar on the row below it.
    QVERIFY(menuBand);
    QCOMPARE(w.toolBarArea(menuBand), Qt::TopToolBarArea);
    QVERIFY(w.toolBarBreak(w.buttonBar()));
    QCOMPARE(menuBand->height() + w.buttonBar()->height(), 72);
    QCOMPARE(w.edtSearch->width(), 207);
    QCOMPARE(w.centralWidget(), &w.gridContact());
    // The status bar's panels.
    QCOMPARE(w.statusBar()->height(), 24);
    // Panel widths from left to right: hint, date, time, status.
    const int widths[] = {300, 75, 75, 75};
    for (int i = 0; i < 4; ++i)
        QCOMPARE(w.statusPanel(i)->width(), widths[i]);
    // The date has a two-digit month and day and a four-digit year, and equals today's date in the
    // C locale. The time is on a 12-hour clock with lower-case am or pm.
    QVERIFY2(QRegularExpression("^\\d\\d/\\d\\d/\\d{4}$").match(w.statusPanel(1)->text()).hasMatch(),
             qPrintable(w.statusPanel(1)->text()));
    QVERIFY2(QRegularExpression("^\\d{1,2}:\\d\\d:\\d\\d (am|pm)$").match(w.statusPanel(2)->text()).hasMatch(),
             qPrintable(w.statusPanel(2)->text()));
    QCOMPARE(w.statusPanel(1)->text(), QLocale::c().toString(QDate::currentDate(), "MM/dd/yyyy"));
    QVERIFY(w.statusPanel(3)->text().isEmpty());
    // The tray icon, shown while the window is.
    QVERIFY(w.TrayIcon->isVisible());
    QCOMPARE(w.TrayIcon->toolTip(), QStringLiteral("Pellamy"));
    QVERIFY(!w.TrayIcon->icon().isNull());
    QCOMPARE(w.TrayIcon->contextMenu(), w.pmTray);
    // Every control can be announced. A label is announced by its text, so
    // the hint panel before any hint and the always empty last panel have
    // nothing to say; their descriptions tell what they are.
    QCOMPARE(controlsWithoutAccessibleName(&w).join(","), QStringLiteral("pnlStatus0,pnlStatus3"));
    QCOMPARE(w.statusPanel(0)->accessibleDescription(), QStringLiteral("Hint"));
    QCOMPARE(w.statusPanel(3)->accessibleDescription(), QStringLiteral("Status"));
    for (QWidget *c : {static_cast<QWidget *>(&w.gridContact()), static_cast<QWidget *>(w.mainMenu())})
        QVERIFY2(!c->accessibleName().isEmpty(), qPrintable(c->objectName()));
    // The search box is named by its label's text.
    QVERIFY(w.edtSearch->accessibleName().isEmpty());
    QCOMPARE(QAccessible::queryAccessibleInterface(w.edtSearch)->text(QAccessible::Name), QStringLiteral("Search:"));
}

void TestFrmMain::menusAndToolbar_data()
{
    QTest::addColumn<QString>("menu");
    QTest::addColumn<QStringList>("items");
#ifdef Q_OS_WIN
    // The run item's caption and hint name the platform's own start-up: Windows start-up, or
    // log-in elsewhere.
    const QString run = "Run at &Windows Startup\tRun Pellamy at Windows Startup|Run Pellamy at Windows Startup\t";
#else
    const QString run = "Run at &Log-in\tRun Pellamy when I log in|Run Pellamy when I log in\t";
#endif
    // Each expected line is in describe()'s form: caption, status tip, shortcut, separated by
    // tabs. Items without a hint end in two tabs, and Exit's tip has no bar.
    QTest::newRow("bar") << "bar" << QStringList{"&File\t\t", "&Help\t\t"};
    QTest::newRow("File")
        << "File"
        << QStringList{
               "Hide Pellamy\tHide Pellamy|Hide Pellamy\t",
               run,
               "&Settings...\tPellamy Settings|Pellamy Settings\t",
               "&Backup Database...\tBackup Pellamy Database|Backup Pellamy Database\t",
               "&Restore Database...\tRestore Pellamy Database|Restore Pellamy Database\t",
               "R&epair Database...\t\t",
               "&Import Contacts...\tImport Contacts from a vCard or CSV File|Import Contacts from a vCard or CSV "
               "File\t",
               "Ex&port Contacts...\tExport Contacts to a vCard or CSV File|Export Contacts to a vCard or CSV File\t",
               "S&ynchronize\tSynchronize Contacts with the CardDAV Server|Synchronize Contacts with the CardDAV "
               "Server\t",
               "Synchro&nization...\tCardDAV Server and Address Book to Synchronize With|CardDAV Server and Address "
               "Book to Synchronize With\t",
               "-",
               "E&xit\tExit Pellamy\t"};
    QTest::newRow("Help") << "Help"
                          << QStringList{"&Contents\tHelp File Contents|Help File Contents\t", "-",
                                         "Check for &Update...\tCheck for Update|Check for Update\t", "-",
                                         "&About...\tAbout Pellamy|About Pellamy\t"};
    QTest::newRow("grid")
        << "grid"
        << QStringList{"Email Selected Contact\tEmail Selected Contact|Email Selected Contact\t",
                       "Visit Contact Web Site\tVisit Selected Contact Web Site|Visit Selected Contact Web Site\t",
                       "-",
                       "Grid Font...\t\t",
                       "Grid Title Font...\t\t",
                       "-",
                       "Show or Hide Fields...\t\t"};
    // The tray menu ends with the same Exit item as the File menu.
    QTest::newRow("tray") << "tray" << QStringList{"Show Pellamy\t\t", "-", "E&xit\tExit Pellamy\t"};
    QTest::newRow("toolbar") << "toolbar"
                             << QStringList{"New Contact\tNew Contact|New Contact\tIns",
                                            "Edit Contact\tEdit Contact|Edit Contact\tCtrl+E",
                                            "Delete Contact\tDelete Contact|Delete Contact\t",
                                            "-",
                                            "Print Envelope\tPrint Envelope|Print Envelope\t",
                                            "-",
                                            "Sort Contacts\tSort Contacts|Sort Contacts\t",
                                            "-",
                                            "\t\t",  // the label "Search:"
                                            "\t\t"}; // the search box
}

// Picks the row's menu or toolbar and compares its items, line by line, with the expected
// description.
void TestFrmMain::menusAndToolbar()
{
    QFETCH(QString, menu);
    QFETCH(QStringList, items);
    AppFolder f;
    FakeRegistration reg;
    app::TfrmMain w(f.paths, reg);
    QList<QAction *> actions;
    if (menu == "bar")
        actions = w.mainMenu()->actions();
    else if (menu == "File")
        actions = w.mnuFile->actions();
    else if (menu == "Help")
        actions = w.mnuHelp->actions();
    else if (menu == "grid")
        actions = w.pmGrid->actions();
    else if (menu == "tray")
        actions = w.pmTray->actions();
    else
        actions = w.buttonBar()->actions();
    QCOMPARE(describe(actions), items);
    if (menu == "toolbar") {
        // The last two toolbar entries are widget actions, the label and the search box, which
        // have no caption or hint of their own.
        QCOMPARE(w.buttonBar()->widgetForAction(actions[8]), w.lblSearch);
        QCOMPARE(w.lblSearch->text(), QStringLiteral("Search:"));
        QCOMPARE(w.buttonBar()->widgetForAction(actions[9]), w.edtSearch);
        QCOMPARE(w.edtSearch->statusTip(), QStringLiteral("Search Contacts|Search Contacts"));
        // The tool tip is the short part.
        QCOMPARE(actions[0]->toolTip(), QStringLiteral("New Contact"));
    }
    // The menus share the actions: one Exit for the File and the tray menu.
    QCOMPARE(w.mnuFile->actions().last(), w.pmTray->actions().last());
    QCOMPARE(w.mnuFile->actions().first(), w.actHideForm);
    // The run item is checkable so it can show whether registration is on.
    QVERIFY(w.miRun->isCheckable());
}

// A hint reaches panel 0 the way Qt sends it: from a menu bar item through the
// menu bar, from a popup's item through the action's window.
void TestFrmMain::hintsOfCommandsReachStatusBar()
{
    // Each case first writes "stale" into panel 0, so a command without a hint must clear the
    // panel to a single space instead of leaving the old text. showStatusText must report that it
    // sent the tip.
    AppFolder f;
    FakeRegistration reg;
    app::TfrmMain w(f.paths, reg);
    const struct {
        QAction *action;
        QObject *sender;
        const char *shown;
    } cases[] = {
        {w.miSettings, w.mainMenu(), " Pellamy Settings"},
        {w.actExit, w.mainMenu(), " Exit Pellamy"},
        {w.miRepair, w.mainMenu(), " "},
        {w.miVisitWebSite, nullptr, " Visit Selected Contact Web Site"},
        {w.miGridFont, nullptr, " "},
        {w.actNewContact, w.buttonBar(), " New Contact"},
        {w.actShow, nullptr, " "},
    };
    for (const auto &c : cases) {
        w.statusPanel(0)->setText("stale");
        QVERIFY(c.action->showStatusText(c.sender));
        QCOMPARE(w.statusPanel(0)->text(), QString::fromLatin1(c.shown));
    }
    // The search box sends its tip as an event to itself, and it travels up to the window like any
    // other.
    QStatusTipEvent fromSearchBox(w.edtSearch->statusTip());
    QCoreApplication::sendEvent(w.edtSearch, &fromSearchBox);
    QCOMPARE(w.statusPanel(0)->text(), QStringLiteral(" Search Contacts"));
    // A screen reader hears the hint too: it is the panel's text.
    QCOMPARE(QAccessible::queryAccessibleInterface(w.statusPanel(0))->text(QAccessible::Name).trimmed(),
             QStringLiteral("Search Contacts"));
}

// The five editors recorded at the end trace every path that opens one: Insert from the grid and
// from the search box, Ctrl+E from both, and the double-click. Each shows help context 2 and the
// timer off (0) while it is open.
void TestFrmMain::keyboard()
{
    AppFolder f;
    FakeRegistration reg;
    app::TfrmMain w(f.paths, reg);
    // The contact editor that the shortcuts open: its caption, its help
    // topic and whether the search timer ran while it was open.
    QStringList editors;
    modal_.drive = [&](QDialog &d) {
        editors
            << QStringLiteral("%1 %2 %3").arg(d.windowTitle()).arg(app::helpContext(&d)).arg(w.TmrSearch().isActive());
        d.reject();
    };
    w.show();
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    // Enter in the search box moves on to the grid, as Tab would.
    w.edtSearch->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), w.edtSearch);
    QTest::keyClick(w.edtSearch, Qt::Key_Return);
    QCOMPARE(QApplication::focusWidget(), &w.gridContact());
    // Keypad Enter on the grid moves the focus away without opening an editor, as the total of
    // five editors confirms.
    QTest::keyClick(&w.gridContact(), Qt::Key_Enter, Qt::KeypadModifier);
    QVERIFY(QApplication::focusWidget() != &w.gridContact());
    // The shortcuts work wherever the focus is: every shortcut of the window,
    // from the grid and from the search box, whose line edit has key bindings
    // of its own (on Linux Ctrl+E moves its cursor to the end of the line).
    QSignalSpy inserted(w.actNewContact, &QAction::triggered);
    QSignalSpy edited(w.actEditContact, &QAction::triggered);
    int shortcuts = 0;
    // Presses every shortcut of every window action once in the grid and once in the search box.
    // Each press must trigger its action exactly once, so the line edit's own bindings never take
    // the key.
    for (QAction *a : w.actions()) {
        for (const QKeySequence &key : a->shortcuts()) {
            for (QWidget *target : {static_cast<QWidget *>(&w.gridContact()), static_cast<QWidget *>(w.edtSearch)}) {
                QSignalSpy ran(a, &QAction::triggered);
                target->setFocus();
                QTRY_COMPARE(QApplication::focusWidget(), target);
                // Only the first chord of each sequence is pressed; the window's two shortcuts
                // have one chord each.
                QTest::keyClick(target, key[0].key(), key[0].keyboardModifiers());
                QVERIFY2(ran.count() == 1, qPrintable(key.toString() + " in " + target->objectName()));
            }
            ++shortcuts;
        }
    }
    QCOMPARE(shortcuts, 2); // Insert and Ctrl+E
    QCOMPARE(inserted.count(), 2);
    QCOMPARE(edited.count(), 2);
    // The search box's other keys are its own: Ctrl+A still selects its text.
    w.edtSearch->setFocus();
    w.edtSearch->setText(QStringLiteral("abc"));
    QTest::keyClick(w.edtSearch, Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(w.edtSearch->selectedText(), QStringLiteral("abc"));
    w.edtSearch->clear();
    // Enter in an open menu chooses the item; it does not move the focus.
    QSignalSpy chosen(w.miGridFont, &QAction::triggered);
    // Opens the grid's popup at a point in the window and chooses its font item with Return.
    w.pmGrid->popup(w.mapToGlobal(QPoint(50, 100)));
    QVERIFY(QTest::qWaitForWindowExposed(w.pmGrid));
    w.pmGrid->setActiveAction(w.miGridFont);
    QTest::keyClick(w.pmGrid, Qt::Key_Return);
    QCOMPARE(chosen.count(), 1);
    QCOMPARE(fonts_.asked, 1); // the font dialog, cancelled
    QTRY_VERIFY(!w.pmGrid->isVisible());
    // A double-click on a row edits that contact.
    emit w.gridContact().rowDoubleClicked();
    QCOMPARE(edited.count(), 3);
    QCOMPARE(editors, (QStringList{"New Contact 2 0", "New Contact 2 0", "Edit Contact 2 0", "Edit Contact 2 0",
                                   "Edit Contact 2 0"}));
    // The timer runs again once the editors are closed.
    QVERIFY(w.TmrSearch().isActive());
}

// Close=1 makes closing end the program; Close=0 makes it hide to the tray, or minimise when there
// is no tray. Exit asks first unless NoPrompt is set, and a No leaves the window where it was,
// shown or in the tray. The end of the session ends the program without a question, whatever the
// settings and the window's state.
void TestFrmMain::closeDecision_data()
{
    QTest::addColumn<bool>("tray");
    QTest::addColumn<bool>("closeQuits");
    QTest::addColumn<bool>("noPrompt");
    QTest::addColumn<bool>("hiddenFirst"); // the window is in the tray (or minimised) before the event
    QTest::addColumn<QString>("event");
    QTest::addColumn<bool>("reply");    // the answer to the exit question
    QTest::addColumn<bool>("question"); // the exit question was asked
    QTest::addColumn<Outcome>("outcome");
    // clang-format off
    QTest::newRow("close, Close=1")                 << true  << true  << false << false << "close"    << true  << false << Outcome::Ends;
    QTest::newRow("close, Close=1, no tray")        << false << true  << false << false << "close"    << true  << false << Outcome::Ends;
    QTest::newRow("close, Close=0")                 << true  << false << false << false << "close"    << true  << false << Outcome::InTray;
    QTest::newRow("close, Close=0, no tray")        << false << false << false << false << "close"    << true  << false << Outcome::Minimised;
    QTest::newRow("minimise")                       << true  << true  << false << false << "minimise" << true  << false << Outcome::InTray;
    QTest::newRow("minimise, no tray")              << false << true  << false << false << "minimise" << true  << false << Outcome::Minimised;
    QTest::newRow("Hide")                           << true  << true  << false << false << "hide"     << true  << false << Outcome::InTray;
    QTest::newRow("Hide, no tray")                  << false << true  << false << false << "hide"     << true  << false << Outcome::Minimised;
    QTest::newRow("Exit, Yes")                      << true  << false << false << false << "exit"     << true  << true  << Outcome::Ends;
    QTest::newRow("Exit, No")                       << true  << true  << false << false << "exit"     << false << true  << Outcome::Shown;
    QTest::newRow("Exit, NoPrompt")                 << true  << false << true  << false << "exit"     << false << false << Outcome::Ends;
    QTest::newRow("Exit, NoPrompt, no tray")        << false << false << true  << false << "exit"     << false << false << Outcome::Ends;
    QTest::newRow("tray Exit while hidden, Yes")    << true  << false << false << true  << "exit"     << true  << true  << Outcome::Ends;
    QTest::newRow("tray Exit while hidden, No")     << true  << false << false << true  << "exit"     << false << true  << Outcome::InTray;
    QTest::newRow("session end")                    << true  << true  << false << false << "session"  << false << false << Outcome::Ends;
    QTest::newRow("session end while hidden")       << true  << false << false << true  << "session"  << false << false << Outcome::Ends;
    QTest::newRow("session end, no tray, Close=0")  << false << false << false << true  << "session"  << false << false << Outcome::Ends;
    // clang-format on
}

// Each row sets the tray probe, the answer, and Close and NoPrompt in the file. It shows the
// window (Minimized=0), optionally hides it first, sends one event and checks the outcome.
void TestFrmMain::closeDecision()
{
    QFETCH(bool, tray);
    QFETCH(bool, closeQuits);
    QFETCH(bool, noPrompt);
    QFETCH(bool, hiddenFirst);
    QFETCH(QString, event);
    QFETCH(bool, reply);
    QFETCH(bool, question);
    QFETCH(Outcome, outcome);
    tray_.answer = tray;
    app::setSystemTrayProbe(&tray_);
    msgs_.reply = reply;
    AppFolder f;
    f.writeIni(QStringLiteral("[General]\nRun=0\nMinimized=0\nClose=%1\nNoPrompt=%2\n")
                   .arg(int(closeQuits))
                   .arg(int(noPrompt)));
    FakeRegistration reg;
    app::TfrmMain w(f.paths, reg);
    w.showAsConfigured();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    if (hiddenFirst) {
        // HideFormExecute takes the same path as the Hide command: the window is hidden when there
        // is a tray and minimised when there is none.
        w.HideFormExecute();
        QTRY_VERIFY(tray ? !w.isVisible() : w.isMinimized());
    }

    if (event == "close")
        w.close();
    else if (event == "minimise")
        w.showMinimized();
    else if (event == "hide")
        w.actHideForm->trigger();
    else if (event == "exit")
        w.actExit->trigger();
    else if (event == "session")
        QVERIFY(w.endOfSession());
    // Lets queued hides, minimises and closes take effect before the checks.
    QCoreApplication::processEvents();

    QCOMPARE(!msgs_.entries.isEmpty(), question);
    if (question) {
        QCOMPARE(msgs_.entries.size(), 1);
        QCOMPARE(msgs_.entries[0].kind, QStringLiteral("confirm"));
        QCOMPARE(msgs_.entries[0].text, QStringLiteral("Are you sure you want to exit Pellamy?"));
    }
    // Only a real end writes the [Main Form] section, which the file written above lacks, so its
    // presence tells an end from a hide.
    const bool saved = f.iniText().contains("[Main Form]");
    switch (outcome) {
    case Outcome::Ends:
        QVERIFY(saved);
        QVERIFY(!w.isVisible());
        // After an end the tray icon is gone as well.
        QVERIFY(!w.TrayIcon->isVisible());
        break;
    case Outcome::InTray:
        QTRY_VERIFY(!w.isVisible());
        QVERIFY(!saved); // hiding writes nothing
        QVERIFY(w.TrayIcon->isVisible());
        // While the window is in the tray the search timer rests.
        QVERIFY(!w.TmrSearch().isActive());
        break;
    case Outcome::Minimised:
        QTRY_VERIFY(w.isMinimized());
        QVERIFY(w.isVisible()); // still on the task bar: the only way back
        QVERIFY(!saved);
        break;
    case Outcome::Shown:
        QVERIFY(w.isVisible());
        QVERIFY(!w.isMinimized());
        QVERIFY(!saved);
        QVERIFY(w.TmrSearch().isActive());
        break;
    }
}

// A No to Exit with Close=0 must not turn closing into quitting. The later close still returns
// false and only hides, and nothing is saved.
void TestFrmMain::answeringNoKeepsCloseRule()
{
    tray_.answer = true;
    app::setSystemTrayProbe(&tray_);
    AppFolder f;
    f.writeIni("[General]\nRun=0\nMinimized=0\nClose=0\n");
    FakeRegistration reg;
    app::TfrmMain w(f.paths, reg);
    w.show();
    msgs_.reply = false;
    w.actExit->trigger();
    QVERIFY(w.isVisible());
    QVERIFY(!w.settings().CloseQuits);
    // A later close still only hides.
    QVERIFY(!w.close());
    QVERIFY(!w.isVisible());
    QVERIFY(!f.iniText().contains("[Main Form]"));
    // Shown from the tray by a double-click, Exit with Yes ends it.
    emit w.TrayIcon->activated(QSystemTrayIcon::DoubleClick);
    // A double-click on the tray icon shows the window again. A Yes to Exit then ends the program,
    // after two questions in total.
    QVERIFY(w.isVisible());
    msgs_.reply = true;
    w.actExit->trigger();
    QVERIFY(!w.isVisible());
    QVERIFY(f.iniText().contains("[Main Form]"));
    QCOMPARE(msgs_.entries.size(), 2);
}

// busyChanged is emitted by hand to stand in for a running database command. Every command that
// could reach the database is disabled while it runs; Show and the search box stay usable.
void TestFrmMain::databaseCommandHoldsOtherCommands()
{
    tray_.answer = true;
    app::setSystemTrayProbe(&tray_);
    AppFolder f;
    f.writeIni("[General]\nRun=0\nMinimized=0\nClose=1\n");
    FakeRegistration reg;
    app::TfrmMain w(f.paths, reg);
    w.show();
    const QList<QAction *> held = {w.actNewContact,    w.actEditContact,   w.actDeleteContact, w.actExit,
                                   w.miSettings,       w.miBackup,         w.miRestore,        w.miRepair,
                                   w.miAbout,          w.btnPrintEnvelope, w.btnSortContacts,  w.miShowFields,
                                   w.miImportContacts, w.miExportContacts, w.miSynchronize,    w.miSynchronization};
    emit w.maintenance().busyChanged(true);
    for (QAction *a : held)
        QVERIFY2(!a->isEnabled(), qPrintable(a->text()));
    QVERIFY(w.actShow->isEnabled());
    QVERIFY(w.edtSearch->isEnabled());
    // The close button waits for the command to finish.
    QVERIFY(!w.close());
    // The refused close neither hides nor saves. Once the command ends, the close goes through and
    // saves.
    QVERIFY(w.isVisible());
    QVERIFY(!f.iniText().contains("[Main Form]"));
    emit w.maintenance().busyChanged(false);
    for (QAction *a : held)
        QVERIFY2(a->isEnabled(), qPrintable(a->text()));
    QVERIFY(w.close());
    QVERIFY(f.iniText().contains("[Main Form]"));
}

// The vCard file holds Miller, who is new, and Adams at Zeta, who matches contact a and is skipped
// as a duplicate.
void TestFrmMain::importAndExportContacts()
{
    AppFolder f;
    FakeRegistration reg;
    app::TfrmMain w(f.paths, reg);
    const QString vcf = f.dir.filePath(QStringLiteral("in.vcf"));
    {
        QFile file(vcf);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("BEGIN:VCARD\r\nVERSION:3.0\r\nN:Miller;Mia;;;\r\nORG:Mango\r\nEND:VCARD\r\n"
                   "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Adams;;;;\r\nORG:Zeta\r\nEND:VCARD\r\n");
    }
    QString answer = vcf, filter;
    // The fake file dialog returns answer as the chosen path and filter as the chosen filter. Both
    // are read when it is called, so later assignments take effect.
    files_.answer = [&](const FakeFileDialogs::Asked &, QString *selected) {
        *selected = filter;
        return answer;
    };
    // Clicks Import in the import dialog.
    modal_.drive = [](QDialog &d) { static_cast<app::TfrmImport &>(d).btnImport->click(); };
    // While a database command runs, the import waits.
    emit w.maintenance().busyChanged(true);
    // While busy the click does nothing: no file dialog and no import, as the count of dialogs
    // asked confirms later.
    w.ImportContactsClick();
    QCOMPARE(w.qryContact().recordCount(), 2);
    emit w.maintenance().busyChanged(false);
    w.ImportContactsClick();
    QCOMPARE(msgs_.entries.size(), 1);
    QCOMPARE(msgs_.entries[0].kind, QStringLiteral("information"));
    QVERIFY(msgs_.entries[0].text.contains(QStringLiteral("Imported: 1")));
    QVERIFY(msgs_.entries[0].text.contains(QStringLiteral("Skipped as duplicates: 1")));
    QCOMPARE(w.qryContact().recordCount(), 3);
    // After the import the current record is the new contact.
    QCOMPARE(w.qryContact().fieldText("LastName"), QStringLiteral("Miller")); // on the imported contact

    answer = f.dir.filePath(QStringLiteral("out.csv"));
    filter = QStringLiteral("CSV (*.csv)");
    w.ExportContactsClick();
    QCOMPARE(msgs_.entries.last().kind, QStringLiteral("information"));
    QFile out(answer);
    QVERIFY(out.open(QIODevice::ReadOnly));
    const QByteArray csv = out.readAll();
    // The export starts with the three bytes checked and then the header row. Its four line ends
    // are the header plus three contacts, each ended by CRLF.
    QVERIFY(csv.startsWith("\xEF\xBB\xBF"
                           "Business Name,Last Name"));
    QCOMPARE(csv.count("\r\n"), 4);
    QVERIFY(csv.contains("Mango,Miller,Mia"));
    // The file dialogs: an existing contacts file to read (the import waiting
    // for the database command asked nothing), a file to write that is
    // confirmed before it is replaced.
    QCOMPARE(files_.asked.size(), 2);
    QVERIFY(!files_.asked[0].save);
    QCOMPARE(files_.asked[0].parent, &w);
    QCOMPARE(files_.asked[0].request.title, QStringLiteral("Import Contacts"));
    QVERIFY(files_.asked[0].request.fileMustExist);
    QVERIFY(files_.asked[0].request.filter.startsWith(QLatin1String("Contact files (*.vcf *.vcard *.csv")));
    QVERIFY(files_.asked[1].save);
    QCOMPARE(files_.asked[1].request.title, QStringLiteral("Export Contacts"));
    QVERIFY(files_.asked[1].request.confirmOverwrite);
    // The save dialog offers four filters separated by ";;".
    QCOMPARE(files_.asked[1].request.filter.split(QStringLiteral(";;")).size(), 4);
}

namespace {
// A file in `dir` with the given bytes; its path.
QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    // Writes the file or ends the whole run with qFatal, because a helper that returns a value
    // cannot use QVERIFY.
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}
} // namespace

void TestFrmMain::importDialogEncoding_data()
{
    // "Łódź" in ISO-8859-2; detection takes bytes that are not UTF-8 for Windows-1252.
    QTest::addColumn<QString>("choice"); // codec name; "cancel" presses Cancel
    QTest::addColumn<QString>("preview");
    QTest::addColumn<QString>("imported"); // empty: nothing imported
    // The bytes are not valid UTF-8, so detection reads them as Windows-1252, and both the preview
    // and the stored last name show that reading.
    QTest::newRow("detect") << QString() << QStringLiteral("£ód¼,Jan") << QStringLiteral("£ód¼");
    QTest::newRow("ISO-8859-2") << QStringLiteral("ISO-8859-2") << QStringLiteral("Łódź,Jan") << QStringLiteral("Łódź");
    // Cancel is pressed after the same detected preview, so nothing is imported and no message is
    // shown.
    QTest::newRow("cancel") << QStringLiteral("cancel") << QStringLiteral("£ód¼,Jan") << QString();
}

// A CSV file with one data row whose last name has bytes outside ASCII; the fake file dialog
// returns its path.
void TestFrmMain::importDialogEncoding()
{
    QFETCH(QString, choice);
    QFETCH(QString, preview);
    QFETCH(QString, imported);
    AppFolder f;
    FakeRegistration reg;
    app::TfrmMain w(f.paths, reg);
    const QString path = writeFile(f.dir, QStringLiteral("people.csv"),
                                   "Last Name,First Name\r\n\xA3\xF3\x64\xBC,Jan\r\n");
    files_.path = path;
    bool ran = false;
    // Runs in place of the import dialog's exec. It checks captions, buddies and accessible names,
    // then picks the row's encoding and presses Import or Cancel. A failing QCOMPARE in here
    // returns from this callback only.
    modal_.drive = [&](QDialog &d) {
        ran = true;
        auto &dlg = static_cast<app::TfrmImport &>(d);
        QCOMPARE(dlg.windowTitle(), QStringLiteral("Import Contacts"));
        QCOMPARE(dlg.lblFileName->text(), QStringLiteral("people.csv"));
        QCOMPARE(dlg.lblEncoding->text(), QStringLiteral("&Encoding:"));
        QCOMPARE(dlg.lblEncoding->buddy(), dlg.cbEncoding);
        QCOMPARE(dlg.btnImport->text(), QStringLiteral("&Import"));
        QCOMPARE(controlsWithoutAccessibleName(&dlg), QStringList());
        for (QWidget *c : {static_cast<QWidget *>(dlg.cbEncoding), static_cast<QWidget *>(dlg.memPreview)})
            QVERIFY(!QAccessible::queryAccessibleInterface(c)->text(QAccessible::Name).isEmpty());
        // The file's name and what was found are announced as shown.
        for (QLabel *l : {dlg.lblFileName, dlg.lblFound})
            QCOMPARE(QAccessible::queryAccessibleInterface(l)->text(QAccessible::Name), l->text());
        // Detection is the default, whatever was chosen before.
        QCOMPARE(dlg.cbEncoding->currentIndex(), 0);
        // Index 0 is detection, which encoding() reports as an empty string.
        QCOMPARE(dlg.encoding(), QString());
        QVERIFY(dlg.memPreview->isReadOnly());
        // The preview is the file's text, with each CRLF shown as a single newline.
        QCOMPARE(dlg.memPreview->toPlainText(), QStringLiteral("Last Name,First Name\n£ód¼,Jan"));
        QCOMPARE(dlg.lblFound->text(), QStringLiteral("CSV file with 1 contact."));
        if (choice == QLatin1String("cancel")) {
            dlg.btnCancel->click();
            return;
        }
        if (!choice.isEmpty()) {
            // findData looks the codec up by the name stored as item data; index 0, detection,
            // must not match.
            const int index = dlg.cbEncoding->findData(choice);
            QVERIFY(index > 0);
            dlg.cbEncoding->setCurrentIndex(index);
        }
        QCOMPARE(dlg.encoding(), choice);
        // Only the second line, the data row, depends on the encoding.
        QCOMPARE(dlg.memPreview->toPlainText().section('\n', 1), preview);
        dlg.btnImport->click();
    };
    w.ImportContactsClick();
    QVERIFY(ran);
    // On cancel there is no message and still just the two contacts.
    if (imported.isEmpty()) {
        QVERIFY(msgs_.entries.isEmpty());
        QCOMPARE(w.qryContact().recordCount(), 2);
        return;
    }
    QCOMPARE(msgs_.entries.size(), 1);
    QVERIFY2(msgs_.entries[0].text.contains(QStringLiteral("Imported: 1")), qPrintable(msgs_.entries[0].text));
    QCOMPARE(w.qryContact().recordCount(), 3);
    QCOMPARE(w.qryContact().fieldText("LastName"), imported);
    QCOMPARE(w.qryContact().fieldText("FirstName"), QStringLiteral("Jan"));
}

// 700 rows make the import long enough to show a progress window.
void TestFrmMain::cancelledImportLeavesNothing()
{
    AppFolder f;
    FakeRegistration reg;
    app::TfrmMain w(f.paths, reg);
    w.show();
    QByteArray csv = "Last Name,First Name\r\n";
    for (int i = 0; i < 700; ++i)
        csv += "Person" + QByteArray::number(i) + ",Pat\r\n";
    const QString path = writeFile(f.dir, QStringLiteral("many.csv"), csv);
    files_.path = path;
    modal_.drive = [](QDialog &d) { static_cast<app::TfrmImport &>(d).btnImport->click(); };
    // The commands are back by the time the outcome is shown.
    struct Sink : RecordingMessages {
        // The subclass replaces the recording messages for this test and notes, for each message
        // shown, whether New Contact was enabled at that moment.
        QAction *watched = nullptr;
        QList<bool> enabledWhenShown;
        void information(const QString &text) override
        {
            enabledWhenShown << watched->isEnabled();
            RecordingMessages::information(text);
        }
    } sink;
    sink.watched = w.actNewContact;
    // Installed for this test only; cleanup uninstalls it.
    setMessages(&sink);
    // The progress window lets events through: meanwhile the commands that
    // reach the database, also through the tray, are held. Then Cancel.
    QStringList enabledMeanwhile;
    bool cancelled = false;
    // A timer with a zero interval fires on every pass of the event loop, including the passes the
    // progress window lets through during the import. Once it finds the visible progress window,
    // it checks the commands and clicks Cancel, once.
    QTimer poll;
    poll.setInterval(0);
    connect(&poll, &QTimer::timeout, this, [&] {
        auto *progress = w.findChild<QProgressDialog *>();
        if (!progress || !progress->isVisible() || cancelled)
            return;
        QCOMPARE(progress->windowModality(), Qt::WindowModal);
        for (QAction *a : {w.miImportContacts, w.miExportContacts, w.actNewContact, w.actExit, w.miBackup})
            if (a->isEnabled())
                enabledMeanwhile << a->text();
        auto *button = progress->findChild<QPushButton *>();
        QVERIFY(button);
        QCOMPARE(button->text(), QStringLiteral("Cancel"));
        button->click();
        cancelled = true;
    });
    poll.start();
    w.ImportContactsClick();
    poll.stop();
    QVERIFY(cancelled);
    // None of the listed commands was enabled while the import ran.
    QCOMPARE(enabledMeanwhile, QStringList());
    QCOMPARE(sink.entries.size(), 1);
    QCOMPARE(sink.entries[0].kind, QStringLiteral("information"));
    QCOMPARE(sink.entries[0].text, QStringLiteral("The import was cancelled; nothing was imported."));
    // The single message came after New Contact was enabled again.
    QCOMPARE(sink.enabledWhenShown, QList<bool>{true});
    QVERIFY(!w.findChild<QProgressDialog *>());
    QVERIFY(w.miImportContacts->isEnabled());
    QVERIFY(w.actExit->isEnabled());
    // Reopening the list reads the database again, so a count of two shows that no row of the
    // cancelled import was kept.
    w.qryContact().close();
    w.qryContact().open();
    QCOMPARE(w.qryContact().recordCount(), 2);

    // Not cancelled, the same file comes in whole.
    sink.entries.clear();
    // The same file again, this time not cancelled because the poll has stopped; all 700 rows
    // arrive, 702 contacts in all.
    w.ImportContactsClick();
    QCOMPARE(sink.entries.size(), 1);
    QVERIFY2(sink.entries[0].text.contains(QStringLiteral("Imported: 700")), qPrintable(sink.entries[0].text));
    QCOMPARE(w.qryContact().recordCount(), 702);
    QCOMPARE(sink.enabledWhenShown, (QList<bool>{true, true}));
}

// A file of 257 MiB is refused before the dialog opens, with one error saying it is too large and
// no contact added.
void TestFrmMain::importRefusesHugeFile()
{
    AppFolder f;
    FakeRegistration reg;
    app::TfrmMain w(f.paths, reg);
    // A sparse file: large on paper, nothing on disk.
    const QString path = writeFile(f.dir, QStringLiteral("huge.csv"), "Last Name\r\nHuge\r\n");
    QVERIFY(QFile::resize(path, qint64(257) * 1024 * 1024));
    files_.path = path;
    bool dialogShown = false;
    modal_.drive = [&](QDialog &) { dialogShown = true; };
    // The modal driver would note any dialog shown; none may be.
    w.ImportContactsClick();
    QVERIFY(!dialogShown);
    QCOMPARE(msgs_.entries.size(), 1);
    QCOMPARE(msgs_.entries[0].kind, QStringLiteral("error"));
    QVERIFY2(msgs_.entries[0].text.contains(QStringLiteral("too large")), qPrintable(msgs_.entries[0].text));
    QCOMPARE(w.qryContact().recordCount(), 2);
}

// A semicolon-separated file in which only the fourth column's title is recognised. The second row
// has nothing in that column, so with only that column mapped the dialog finds one contact; once
// the other columns get fields, it finds two.
void TestFrmMain::importDialogMapsColumns()
{
    AppFolder f;
    FakeRegistration reg;
    app::TfrmMain w(f.paths, reg);
    const QString path = writeFile(f.dir, QStringLiteral("fremd.csv"),
                                   "Spitzname;Nummer;Wohnort;Vorname\r\nBo;0301;Berlin;Bodo\r\nAl;0302;Bonn;\r\n");
    QString answer = path, filter;
    files_.answer = [&](const FakeFileDialogs::Asked &, QString *selected) {
        *selected = filter;
        return answer;
    };
    bool ran = false;
    modal_.drive = [&](QDialog &d) {
        ran = true;
        auto &dlg = static_cast<app::TfrmImport &>(d);
        QVERIFY(dlg.tblColumns->isVisibleTo(&dlg));
        QVERIFY(dlg.tblContacts->isVisibleTo(&dlg));
        QCOMPARE(dlg.lblColumns->buddy(), dlg.tblColumns);
        QCOMPARE(dlg.lblContacts->buddy(), dlg.tblContacts);
        QCOMPARE(dlg.cboColumns.size(), 4);
        // The first cell of each row holds a label with the file's column title, as buddy of that
        // column's field list. The second cell shows that column's values joined by " | ".
        auto *title = qobject_cast<QLabel *>(dlg.tblColumns->cellWidget(0, 0));
        QVERIFY(title);
        QCOMPARE(title->text(), QStringLiteral("Spitzname"));
        QCOMPARE(title->buddy(), dlg.cboColumns[0]);
        QCOMPARE(dlg.tblColumns->item(0, 1)->text(), QStringLiteral("Bo | Al"));
        // Recognised: only the first name; the rest are skipped.
        QStringList shown;
        for (QComboBox *c : dlg.cboColumns)
            shown << c->currentText();
        QCOMPARE(shown, (QStringList{"(skip)", "(skip)", "(skip)", "First Name"}));
        QCOMPARE(dlg.lblFound->text(), QStringLiteral("CSV file with 1 contact."));
        QCOMPARE(dlg.tblContacts->rowCount(), 1);
        // Each field list is announced with its column.
        QCOMPARE(controlsWithoutAccessibleName(&dlg), QStringList());
        QAccessibleInterface *list = QAccessible::queryAccessibleInterface(dlg.cboColumns[0]);
        const auto labels = list->relations(QAccessible::Label);
        QCOMPARE(labels.size(), 1);
        QCOMPARE(labels.first().first->text(QAccessible::Name), QStringLiteral("Spitzname"));
        QCOMPARE(dlg.cboColumns[0]->accessibleName(), QStringLiteral("Import column \"Spitzname\" as"));
        // Nothing to a field: nothing can be imported.
        auto choose = [&](int column, const QString &title) {
            QComboBox *c = dlg.cboColumns[column];
            const int index = c->findText(title);
            QVERIFY(index >= 0);
            c->setCurrentIndex(index);
        };
        // Setting the only mapped column to skip leaves nothing mapped, so Import is disabled and
        // the label says no column was chosen.
        choose(3, QStringLiteral("(skip)"));
        QVERIFY(!dlg.btnImport->isEnabled());
        QVERIFY(dlg.lblFound->text().contains(QStringLiteral("No column")));
        // Chosen: the count and the preview follow.
        choose(3, QStringLiteral("First Name"));
        choose(0, QStringLiteral("Last Name"));
        choose(1, QStringLiteral("Cell"));
        choose(2, QStringLiteral("City"));
        QVERIFY(dlg.btnImport->isEnabled());
        QCOMPARE(dlg.lblFound->text(), QStringLiteral("CSV file with 2 contacts."));
        QCOMPARE(dlg.tblContacts->rowCount(), 2);
        QStringList titles, first;
        for (int c = 0; c < dlg.tblContacts->columnCount(); ++c) {
            titles << dlg.tblContacts->horizontalHeaderItem(c)->text();
            first << dlg.tblContacts->item(0, c)->text();
        }
        // The preview's columns follow the order of the fields, not the file's column order.
        QCOMPARE(titles, (QStringList{"Last Name", "First Name", "City", "Cell"}));
        QCOMPARE(first, (QStringList{"Bo", "Bodo", "Berlin", "0301"}));
        // csvMapping gives, for each file column, the field it goes to; column 1 goes to Cell.
        QCOMPARE(dlg.csvMapping().at(1).target, int(exchange::Cell));
        // Read again with another encoding: the fields chosen stay.
        dlg.cbEncoding->setCurrentIndex(dlg.cbEncoding->findData(QStringLiteral("windows-1252")));
        // The file is read again in the new encoding, but the four field lists and their choices
        // stay.
        QCOMPARE(dlg.encoding(), QStringLiteral("windows-1252"));
        QCOMPARE(dlg.cboColumns.size(), 4);
        QCOMPARE(dlg.cboColumns[1]->currentText(), QStringLiteral("Cell"));
        QCOMPARE(dlg.lblFound->text(), QStringLiteral("CSV file with 2 contacts."));
        dlg.btnImport->click();
    };
    w.ImportContactsClick();
    QVERIFY(ran);
    QCOMPARE(msgs_.entries.size(), 1);
    QVERIFY2(msgs_.entries[0].text.contains(QStringLiteral("Imported: 2")), qPrintable(msgs_.entries[0].text));
    QCOMPARE(w.qryContact().recordCount(), 4);
    // locate moves to Bo, whose cell and city came from the mapped columns.
    QVERIFY(w.qryContact().locate(QStringLiteral("LastName"), QStringLiteral("Bo")));
    QCOMPARE(w.qryContact().fieldText("Cell"), QStringLiteral("0301"));
    QCOMPARE(w.qryContact().fieldText("City"), QStringLiteral("Berlin"));

    // Exported as LDIF from the filter the dialog was left on.
    answer = f.dir.filePath(QStringLiteral("out"));
    // The path has no extension; the format comes from the chosen filter, LDIF.
    filter = QStringLiteral("LDIF (*.ldif)");
    w.ExportContactsClick();
    QCOMPARE(msgs_.entries.last().kind, QStringLiteral("information"));
    QFile out(answer);
    QVERIFY(out.open(QIODevice::ReadOnly));
    const QByteArray ldif = out.readAll();
    // The LDIF text starts with the version line and holds four entries, one per contact, each
    // beginning after a CRLF with "dn: ".
    QVERIFY(ldif.startsWith("version: 1\r\n"));
    QCOMPARE(ldif.count("\r\ndn: "), 4);
    QVERIFY(ldif.contains("\r\nsn: Bo\r\n"));
}

void TestFrmMain::showHideAndSearchTimer_data()
{
    QTest::addColumn<bool>("tray");
    QTest::newRow("tray") << true;
    QTest::newRow("no tray") << false;
}

// The timer is stopped first, so finding it running later shows that showing started it.
void TestFrmMain::showHideAndSearchTimer()
{
    QFETCH(bool, tray);
    tray_.answer = tray;
    app::setSystemTrayProbe(&tray_);
    AppFolder f;
    f.writeIni("[General]\nRun=0\nMinimized=0\n");
    FakeRegistration reg;
    app::TfrmMain w(f.paths, reg);
    w.TmrSearch().stop();
    w.showAsConfigured();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QVERIFY(w.TmrSearch().isActive()); // showing starts it
    w.actHideForm->trigger();
    if (tray) {
        QVERIFY(!w.isVisible());
        QVERIFY(!w.TmrSearch().isActive()); // hiding stops it
    } else {
        // Without a tray, Hide minimises, and the window stays visible on the task bar.
        QTRY_VERIFY(w.isMinimized());
        QVERIFY(w.isVisible());
    }
    w.actShow->trigger();
    QVERIFY(w.isVisible());
    QTRY_VERIFY(!w.isMinimized());
    QVERIFY(w.TmrSearch().isActive());
    // Show also brings back a window minimised by hand.
    w.showMinimized();
    // With a tray, a minimise by hand hides the window just as Hide does. The tray double-click
    // brings it back in its normal state.
    QTRY_VERIFY(tray ? !w.isVisible() : w.isMinimized());
    emit w.TrayIcon->activated(QSystemTrayIcon::DoubleClick);
    QVERIFY(w.isVisible());
    QTRY_VERIFY(!w.isMinimized());
    QVERIFY(w.TmrSearch().isActive());
    // A single click on the tray icon does nothing.
    w.actHideForm->trigger();
    QTRY_VERIFY(tray ? !w.isVisible() : w.isMinimized());
    // Trigger is a single click; processEvents gives any queued reaction a chance to run before
    // the check.
    emit w.TrayIcon->activated(QSystemTrayIcon::Trigger);
    QCoreApplication::processEvents();
    QVERIFY(tray ? !w.isVisible() : w.isMinimized());
}

void TestFrmMain::startMinimised_data()
{
    QTest::addColumn<bool>("tray");
    QTest::addColumn<bool>("thenExit"); // Exit from the tray instead of showing the window
    QTest::newRow("tray, then Show") << true << false;
    QTest::newRow("tray, then Exit") << true << true;
    QTest::newRow("no tray, then Show") << false << false;
}

// There is no settings file, so Minimized takes its default, which is on. The tray icon is shown
// whether or not a tray is reported; the window is hidden when there is a tray and minimised when
// there is none.
void TestFrmMain::startMinimised()
{
    QFETCH(bool, tray);
    QFETCH(bool, thenExit);
    tray_.answer = tray;
    app::setSystemTrayProbe(&tray_);
    AppFolder f; // no "Minimized": start minimised
    FakeRegistration reg;
    app::TfrmMain w(f.paths, reg);
    QVERIFY(w.startMinimized());
    w.showAsConfigured();
    QCoreApplication::processEvents();
    QVERIFY(w.TrayIcon->isVisible());
    if (tray) {
        QVERIFY(!w.isVisible());
        QVERIFY(!w.TmrSearch().isActive());
    } else {
        QVERIFY(w.isVisible());
        QTRY_VERIFY(w.isMinimized());
    }
    if (thenExit) {
        // The window was never on screen; Exit still ends the program.
        w.actExit->trigger();
        // Exit asks once, writes [Main Form] and removes the tray icon, even though the window
        // never appeared.
        QCOMPARE(msgs_.entries.size(), 1);
        QVERIFY(f.iniText().contains("[Main Form]"));
        QVERIFY(!w.TrayIcon->isVisible());
        return;
    }
    w.ShowExecute();
    QVERIFY(w.isVisible());
    QTRY_VERIFY(!w.isMinimized());
    QVERIFY(w.TmrSearch().isActive());
    // Shown for the first time, the window has the built-in size cut to the screen.
    QCOMPARE(w.size(), QSize(847, 480).boundedTo(w.screen()->availableGeometry().size()));
}

// The real close writes, in this order: the window geometry, the grid section
// erased, "Run", "Sort"; the grid then writes its layout as the window goes.
void TestFrmMain::realCloseSavesInOrder()
{
    AppFolder f;
    // The grid section exists beforehand with one key, to show that it is erased and written anew.
    f.writeIni("[Contact Grid]\nLastName=20;;Last;;F\n");
    FakeRegistration reg;
    {
        app::TfrmMain w(f.paths, reg);
        w.SortSpec = contacts::sortEntry("Contact.LastName", "DESC");
        w.show();
        QVERIFY(w.close());
    }
    // Sections and keys in file order; the grid section, first before, is
    // erased and written anew at the end.
    QStringList shape;
    // Each line becomes its section header or its key name, so the list records order only.
    for (const QString &line : f.iniText().split('\n', Qt::SkipEmptyParts))
        shape << (line.startsWith('[') ? line : line.section('=', 0, 0));
    QCOMPARE(shape, (QStringList{"[Main Form]", "Left", "Top", "Right", "Bottom", "Maximized", "[General]", "Run",
                                 "Sort", "[Contact Grid]", "LastName"}));
    const TIniPlus ini(f.paths.IniFileName);
    QCOMPARE(ini.ReadString("Contact Grid", "LastName", ""), QStringLiteral("20;;Last;;F"));
    // Run is 1 because, with no Run in the file, the default is on.
    QCOMPARE(ini.ReadString("General", "Run", ""), QStringLiteral("1"));
    QCOMPARE(ini.ReadString("General", "Sort", ""), QStringLiteral("\"Contact.LastName= DESC\""));
}

// Run=1 registers at start, so the item starts checked with one call recorded. Each trigger then
// calls the registration at once, while the file keeps the old value until the real close.
void TestFrmMain::runAtStartupMenuItem()
{
    AppFolder f;
    f.writeIni("[General]\nRun=1\nMinimized=0\n");
    FakeRegistration reg;
    {
        app::TfrmMain w(f.paths, reg);
        QVERIFY(w.miRun->isChecked());
        QCOMPARE(reg.calls, QList<bool>{true});
        // Off: unregistered at once; the file keeps "Run" until the end.
        w.miRun->trigger();
        QVERIFY(!w.miRun->isChecked());
        QCOMPARE(reg.calls, (QList<bool>{true, false}));
        QVERIFY(!reg.registered);
        QCOMPARE(TIniPlus(f.paths.IniFileName).ReadString("General", "Run", ""), QStringLiteral("1"));
        // On again: registered at once.
        w.miRun->trigger();
        QVERIFY(w.miRun->isChecked());
        QVERIFY(reg.registered);
        // Refused: the mark goes back and the framework's message shows.
        w.miRun->trigger();
        // The trigger before this turned registration off, which is accepted. With refuse set, the
        // next trigger tries to turn it on, the fake throws, and the item goes back to unchecked
        // with the setting off.
        reg.refuse = true;
        w.miRun->trigger();
        QVERIFY(!w.miRun->isChecked());
        QVERIFY(!w.settings().runAtStartup());
        QCOMPARE(msgs_.entries.size(), 1);
        QCOMPARE(msgs_.entries[0].text, QStringLiteral("Failed to set data for 'My program'"));
        w.show();
        QVERIFY(w.close());
    }
    // The real close writes the final value of the setting, which is off.
    QCOMPARE(TIniPlus(f.paths.IniFileName).ReadString("General", "Run", ""), QStringLiteral("0"));
}

// A help folder holding only the contents topic, under the file name helpTopicFile gives it.
void TestFrmMain::aboutUpdateAndHelpCommands()
{
    AppFolder f;
    QTemporaryDir helpDir;
    {
        QFile topic(helpDir.filePath(app::helpTopicFile(app::kHelpContents)));
        QVERIFY(topic.open(QIODevice::WriteOnly));
        topic.write("<html><head><title>Contents</title></head><body>Contents</body></html>");
    }
    app::setHelpDirectory(helpDir.path() + '/');
    FakeRegistration reg;
    app::TfrmMain w(f.paths, reg);
    w.show();
    QVERIFY(w.TmrSearch().isActive());
    QStringList shown;
    bool timerWhileOpen = true;
    bool fail = false;
    // Records each dialog's title and whether the search timer runs while it is open. With fail
    // set, it throws instead of closing the dialog.
    modal_.drive = [&](QDialog &d) {
        shown << d.windowTitle();
        timerWhileOpen = w.TmrSearch().isActive();
        if (fail)
            throw std::runtime_error("cannot show");
        d.reject();
    };
    // About: the search timer rests while the box is open.
    w.miAbout->trigger();
    QCOMPARE(shown, QStringList{"About"});
    QVERIFY(!timerWhileOpen);
    QVERIFY(w.TmrSearch().isActive());
    fail = true;
    // AboutClick is called directly, so the exception reaches the test instead of passing through
    // Qt's signal dispatch.
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, w.AboutClick()); // not through Qt's frames
    QVERIFY(w.TmrSearch().isActive());                            // started again after the failure too
    fail = false;
    // Check for update: the wizard; the search timer goes on.
    w.miCheckUpdate->trigger();
    QCOMPARE(shown.last(), QStringLiteral("Pellamy Update"));
    QVERIFY(timerWhileOpen);
    // Help contents: the help window on its contents page.
    w.miContents->trigger();
    // The help window is a child of the main window and opens on the contents topic.
    auto *help = w.findChild<app::TfrmHelp *>();
    QVERIFY(help);
    QVERIFY(help->isVisible());
    QCOMPARE(help->currentTopic(), app::helpTopicFile(app::kHelpContents));
    QVERIFY(msgs_.entries.isEmpty());
    // Clears the help folder so later tests do not use this temporary one.
    app::setHelpDirectory(QString());
}

namespace {
// The picture index of every column title, in column order.
QList<int> titlePictureIndexes(contacts::DataGrid &grid)
{
    // kEmptyPicture marks a title that shows no picture.
    QList<int> out;
    for (int c = 0; c < grid.columns().size(); ++c)
        out << grid.titleImage(c).index;
    return out;
}

// Clicks 4 pixels right of the start of the column's header section and 4 pixels from its top, so
// the click lands inside that section.
void clickTitle(contacts::DataGrid &grid, int column)
{
    QHeaderView *h = grid.horizontalHeader();
    QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, QPoint(h->sectionViewportPosition(column) + 4, 4));
}
} // namespace

// The list starts in its built-in order, business name ascending, shown as picture 0 on column 0;
// the other titles show none.
void TestFrmMain::titleClicksAndPictures()
{
    AppFolder f;
    f.writeIni("[General]\nRun=0\nMinimized=0\n");
    FakeRegistration reg;
    app::TfrmMain w(f.paths, reg);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    contacts::DataGrid &grid = w.gridContact();
    QCOMPARE(grid.backgroundColor(), QColor(Qt::white));
    QCOMPARE(grid.alternateRowColor(), QColor(255, 251, 240));
    QCOMPARE(grid.titleColor(), QColor(193, 198, 207));
    QCOMPARE(grid.titleImages().size(), 16);
    QList<int> pictures(16, contacts::kEmptyPicture);
    pictures[0] = 0;
    QCOMPARE(titlePictureIndexes(grid), pictures);
    // On "Young" (Alpha): a click on "Business Name" sorts descending and
    // keeps the contact selected at its new place.
    QCOMPARE(w.qryContact().fieldText("ContactID"), QStringLiteral("b"));
    // A click on the sorted column reverses it: descending, picture 1. Zeta now comes first, so
    // contact b stays current and moves to row 1.
    clickTitle(grid, 0);
    QCOMPARE(w.qryContact().sql().last(), QStringLiteral("ORDER BY Contact.BusinessName DESC"));
    QCOMPARE(w.SortSpec, QStringLiteral("\"Contact.BusinessName= DESC\""));
    QCOMPARE(w.qryContact().fieldText("ContactID"), QStringLiteral("b"));
    QCOMPARE(grid.currentIndex().row(), 1);
    pictures[0] = 1;
    QCOMPARE(titlePictureIndexes(grid), pictures);
    // A click on another column sorts by it ascending and clears the first title's picture.
    clickTitle(grid, 1); // Last Name
    QCOMPARE(w.SortSpec, QStringLiteral("\"Contact.LastName= ASC\""));
    pictures[0] = contacts::kEmptyPicture;
    pictures[1] = 0;
    QCOMPARE(titlePictureIndexes(grid), pictures);
    // Nothing reaches the settings file until the program ends.
    QVERIFY(!f.iniText().contains("Sort="));
    // Title buttons off: the click does nothing, the pictures stay.
    grid.setTitleButtons(false);
    // With title buttons off, a click leaves both the sort and the pictures alone.
    clickTitle(grid, 0);
    QCOMPARE(w.SortSpec, QStringLiteral("\"Contact.LastName= ASC\""));
    QCOMPARE(titlePictureIndexes(grid), pictures);
    QVERIFY(msgs_.entries.isEmpty());
    // A failing requery is shown; the grid follows the list again.
    grid.setTitleButtons(true);
    // Deleting category.dat makes the requery after a click on column 5 fail: one message, the
    // list closed and the grid empty. The sort spec already holds the new order, and the controls
    // are not left disabled.
    QFile::remove(f.paths.DataDir + "category.dat");
    clickTitle(grid, 5);
    QCOMPARE(msgs_.entries.size(), 1);
    QVERIFY(!w.qryContact().isOpen());
    QVERIFY(!w.qryContact().controlsDisabled());
    QCOMPARE(grid.model()->rowCount(), 0);
    QCOMPARE(w.SortSpec, QStringLiteral("\"City.City= ASC\""));
}

// The file's two-entry sort becomes an ORDER BY of both keys, in order, with the directions as
// written.
void TestFrmMain::sortCommand()
{
    AppFolder f;
    f.writeIni("[General]\nRun=0\nMinimized=0\nSort=\"Contact.LastName= ASC\";\"Contact.FirstName= DESC\"\n");
    FakeRegistration reg;
    app::TfrmMain w(f.paths, reg);
    QCOMPARE(w.qryContact().sql().last(), QStringLiteral("ORDER BY Contact.LastName ASC, Contact.FirstName DESC"));
    w.qryContact().locate("ContactID", "b"); // Young, second
    bool timerDuring = true;
    int helpContext = 0;
    // In the dialog: Last Name (row 0) is removed, Business Name descending is added at the end,
    // then moved up from row 1 to row 0. The result is Business Name descending, then First Name
    // descending.
    modal_.drive = [&](QDialog &d) {
        auto *dlg = qobject_cast<contacts::TfrmSort *>(&d);
        QVERIFY(dlg);
        timerDuring = w.TmrSearch().isActive();
        helpContext = app::helpContext(dlg);
        QCOMPARE(dlg->sortItems(), (QStringList{"Last Name= Ascending", "First Name= Descending"}));
        // Last Name goes; Business Name descending comes first.
        dlg->ListBox2->setCurrentRow(0);
        dlg->BackBtn->click();
        dlg->rbDescending->setChecked(true);
        dlg->ListBox1->setCurrentRow(dlg->availableItems().indexOf("Business Name"));
        dlg->ForwardBtn->click();
        dlg->ListBox2->setCurrentRow(1);
        dlg->UpBtn->click();
        dlg->btnOK->click();
    };
    w.SortContactsClick();
    // The timer rests while the dialog is open and runs again afterwards.
    QVERIFY(!timerDuring);
    QVERIFY(w.TmrSearch().isActive());
    QCOMPARE(helpContext, int(app::kHelpSortDialog));
    const QString spec = "\"Contact.BusinessName= DESC\";\"Contact.FirstName= DESC\"";
    QCOMPARE(w.SortSpec, spec);
    // Unlike a title click, the sort dialog's OK writes the order to the file at once.
    QVERIFY(f.iniText().contains("Sort=" + spec));
    QCOMPARE(w.qryContact().sql().last(), QStringLiteral("ORDER BY Contact.BusinessName DESC, Contact.FirstName DESC"));
    // In business-name descending order Zeta comes first, so b is second, at recNo 1, and is still
    // current.
    QCOMPARE(w.qryContact().fieldText("ContactID"), QStringLiteral("b")); // now last
    QCOMPARE(w.qryContact().recNo(), 1);
    // The first three titles show the new order: Business Name as first key, no picture on Last
    // Name, and the second key's picture on First Name.
    QCOMPARE(titlePictureIndexes(w.gridContact()).mid(0, 3), (QList<int>{1, -1, 3}));
    // Cancel: nothing changes, the contact stays, the timer runs again.
    w.qryContact().first();
    modal_.drive = [&](QDialog &d) { static_cast<contacts::TfrmSort &>(d).BtnCancel->click(); };
    w.SortContactsClick();
    QCOMPARE(w.SortSpec, spec);
    QCOMPARE(w.qryContact().fieldText("ContactID"), QStringLiteral("a"));
    QVERIFY(w.TmrSearch().isActive());
    // A dialog that throws still restarts the timer and is reported.
    modal_.drive = [&](QDialog &) { throw store::EngineError("broken"); };
    // An engine error thrown from the dialog is reported as one message, and the timer still
    // restarts.
    w.SortContactsClick();
    QVERIFY(w.TmrSearch().isActive());
    QCOMPARE(msgs_.entries.size(), 1);
}

// The timer is stopped, so only direct calls to TmrSearchTimer act as ticks; each tick takes the
// search field from the current sort.
void TestFrmMain::searchTimerTick()
{
    AppFolder f;
    f.writeIni("[General]\nRun=0\nMinimized=0\n");
    FakeRegistration reg;
    app::TfrmMain w(f.paths, reg);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.TmrSearch().stop();
    QCOMPARE(w.TmrSearch().interval(), 1000);
    QCOMPARE(w.searchBox().searchField(), QStringLiteral("BusinessName"));
    w.gridContact().setFocus();
    // After a title click the search still uses the old field until the tick.
    emit w.gridContact().titleClick("LastName");
    QCOMPARE(w.searchBox().searchField(), QStringLiteral("BusinessName"));
    // The tick also moves the focus from the grid to the search box.
    w.TmrSearchTimer();
    QTRY_VERIFY(w.edtSearch->hasFocus());
    QCOMPARE(w.searchBox().searchField(), QStringLiteral("LastName"));
    // Typing searches the last names: "y" finds Young (contact b).
    w.qryContact().first();
    QTest::keyClicks(w.edtSearch, "y");
    QTRY_COMPARE(w.qryContact().fieldText("ContactID"), QStringLiteral("b"));
    // Each case sets the sort spec and ticks once. The field is the first key's field, ContactID
    // for the record-key spec. With no spec it is the first key of the query's own order, here
    // LastName after the title click.
    const struct {
        QString spec;
        QString field;
    } cases[] = {{"\"City.City= DESC\"", "City"},
                 {contacts::kRecordKeySpec, "ContactID"},
                 // No order of the user's: the first key of the list's own order.
                 {QString(), "LastName"},
                 {"\"Category.Category= ASC\";\"Contact.Web= DESC\"", "Category"}};
    for (const auto &c : cases) {
        w.SortSpec = c.spec;
        w.TmrSearchTimer();
        QCOMPARE(w.searchBox().searchField(), c.field);
    }
    // With no usable field typing moves nothing and shows nothing.
    w.SortSpec = QStringLiteral("\"Contact.Nothing= ASC\"");
    // A field that does not exist gives no usable search field: typing "z" leaves the record at b
    // and shows no message. The 300 ms wait gives any delayed search time to run.
    w.TmrSearchTimer();
    w.edtSearch->clear();
    QTest::keyClicks(w.edtSearch, "z");
    QTest::qWait(300);
    QCOMPARE(w.qryContact().fieldText("ContactID"), QStringLiteral("b"));
    QVERIFY(msgs_.entries.isEmpty());
}

void TestFrmMain::searchOnFirstStart()
{
    // No saved sort: the list is in its built-in order (business name), and
    // the search follows it from the first tick on.
    AppFolder f;
    f.writeIni("[General]\nRun=0\nMinimized=0\n");
    FakeRegistration reg;
    app::TfrmMain w(f.paths, reg);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.TmrSearch().stop();
    QVERIFY(w.SortSpec.isEmpty());
    w.TmrSearchTimer();
    QCOMPARE(w.searchBox().searchField(), QStringLiteral("BusinessName"));
    QCOMPARE(w.qryContact().fieldText("ContactID"), QStringLiteral("b")); // Alpha first
    // Typing "ze" moves to Zeta, contact a.
    QTest::keyClicks(w.edtSearch, "ze");
    QTRY_COMPARE(w.qryContact().fieldText("ContactID"), QStringLiteral("a"));
    // After the sort dialog's empty confirmation was cleared the list still
    // sorts by record key, and so does the search.
    w.qryContact().close();
    // Sets the query's last line to order by record key directly; the next tick follows it.
    w.qryContact().setLastLine(QStringLiteral("ORDER BY Contact.ContactID ASC"));
    w.qryContact().open();
    w.TmrSearchTimer();
    QCOMPARE(w.searchBox().searchField(), QStringLiteral("ContactID"));
    QVERIFY(msgs_.entries.isEmpty());
}

// The fake font dialog records the font it starts from and always accepts with another family at
// size 12. The grid dialog starts from the built-in grid font, the title dialog from the title
// font stored in the file, and the grid font is written to the file at once.
void TestFrmMain::fontAndFieldCommands()
{
    AppFolder f;
    f.writeIni("[General]\nRun=0\nMinimized=0\nTitle Font=Courier New,11,0000,clRed\n");
    FakeRegistration reg;
    app::TfrmMain w(f.paths, reg);
    QStringList started;
    fonts_.answer = [&](QFont &font, fontvalue::Color &) {
        started << QStringLiteral("%1 %2").arg(font.family()).arg(font.pointSize());
        font.setFamily("Arial");
        font.setPointSize(12);
        return true;
    };
    bool timerDuring = false;
    modal_.drive = [&](QDialog &) { timerDuring = w.TmrSearch().isActive(); };
    w.GridFontClick();
    QCOMPARE(fonts_.parent, static_cast<QWidget *>(&w));
    QCOMPARE(w.gridContact().cellFont().family(), QStringLiteral("Arial"));
    QVERIFY(f.iniText().contains("Grid Font=Arial,12,"));
    w.GridTitleFontClick();
    QCOMPARE(started, (QStringList{"MS Sans Serif 8", "Courier New 11"}));
    QCOMPARE(w.gridContact().titleFont().pointSize(), 12);
    // The answer leaves the colour alone, so the title colour read from the file stays.
    QCOMPARE(w.titleFontColor, fontvalue::clRed);
    // The fields dialog: opened on the shown columns; the timer keeps running.
    modal_.drive = [&](QDialog &d) {
        // Unlike About and Sort, the fields dialog leaves the timer running. Checking only item 3
        // leaves one column, Address1 at width 5.
        timerDuring = w.TmrSearch().isActive();
        auto &dlg = static_cast<contacts::TfrmFields &>(d);
        for (int i = 0; i < 16; ++i)
            dlg.setChecked(i, i == 3);
        dlg.btnOK->click();
    };
    w.ShowFieldsClick();
    QVERIFY(timerDuring);
    QCOMPARE(w.gridContact().columnList(), QStringList{"Address1\t5\tAddress 1\tF"});
    modal_.drive = [&](QDialog &d) {
        auto &dlg = static_cast<contacts::TfrmFields &>(d);
        // Checking item 0 as well adds BusinessName after the column already shown.
        dlg.setChecked(0, true);
        dlg.btnOK->click();
    };
    w.ShowFieldsClick();
    QCOMPARE(w.gridContact().columnList(),
             (QStringList{"Address1\t5\tAddress 1\tF", "BusinessName\t75\tBusiness Name\tF"}));
    QVERIFY(msgs_.entries.isEmpty());
}

// QTEST_MAIN with a full application, because the window, its menus and the tray icon need
// widgets.
QTEST_MAIN(TestFrmMain)
#include "test_frmmain.moc"
