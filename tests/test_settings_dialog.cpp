/*
 * Checks the settings dialog TfrmSettings and the window geometry helpers against a real ini file
 * in a temporary directory. FakeRegistration implements app::StartupRegistration, recording each
 * call together with the keys of the General section at that moment, and Fixture builds
 * AppSettings on it with its two callbacks captured into lists. The dialog tests cover opening
 * without writing, OK writing keys in a fixed order around a single registration call and then
 * applying the settings, the stop on a refused registration or an unwritable file, Cancel, and
 * Enter moving focus. The geometry tests cover PlaceWindow, ReadGeometry, and a write, save and
 * restore round trip through the Main Form section.
 */
#include "app/appsettings.h"
#include "app/frmsettings.h"
#include "app/startupregistration.h"
#include "util/iniplus.h"
#include "widgets/windowgeometry.h"

#include <QCheckBox>
#include <QFile>
#include <QMainWindow>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>

using app::AppSettings;
using app::TfrmSettings;
using namespace windowgeometry;

namespace {

// Records every call; when asked, refuses to register. At each call it notes
// which keys the settings file holds at that moment.
class FakeRegistration : public app::StartupRegistration {
public:
    QString iniFile;
    bool refuse = false;
    bool registered = false;
    QList<bool> calls;
    QStringList keysAtCall;

    // Appends the request and takes a snapshot of the keys before anything else, so even a refused
    // call is recorded. It throws only when refusing a registration, never an unregistration, and
    // it throws before registered changes, so isRegistered keeps the earlier state.
    void setRegistered(bool on) override
    {
        calls << on;
        keysAtCall = TIniPlus(iniFile).ReadSection(QStringLiteral("General"));
        if (refuse && on)
            throw app::RegistrationError();
        registered = on;
    }
    bool isRegistered() const override { return registered; }
};

// A missing or unreadable file reads as empty bytes, so the no file row of the opening test can
// compare against its empty content.
QByteArray readText(const QString &file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeText(const QString &file, const QByteArray &text)
{
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(text);
}

// Encodes the five boxes as '1' or '0' in the order AutoRun, Minimized, NoPrompt, X, TitleSort;
// "10001" means only AutoRun and TitleSort are ticked.
QString checks(const TfrmSettings &d)
{
    QString s;
    for (const QCheckBox *c : {d.AutoRunChk, d.MinimizedChk, d.NoPromptChk, d.Xchk, d.chkTitleSort})
        s += c->isChecked() ? QLatin1Char('1') : QLatin1Char('0');
    return s;
}

// The inverse of checks: s must hold at least five characters, and only '1' ticks a box.
void setChecks(TfrmSettings &d, const QString &s)
{
    const QList<QCheckBox *> boxes{d.AutoRunChk, d.MinimizedChk, d.NoPromptChk, d.Xchk, d.chkTitleSort};
    for (int i = 0; i < boxes.size(); ++i)
        boxes[i]->setChecked(s[i] == QLatin1Char('1'));
}

// The in-memory settings with their callbacks recorded.
struct Fixture {
    // Declared before settings so that it is constructed first: members are initialised in
    // declaration order, and settings is built from it.
    FakeRegistration registration;
    AppSettings settings{registration};
    QList<bool> checkMarks;
    QList<bool> titleButtons;

    // The calls list is cleared after setRunAtStartup, and the callbacks are assigned after it, so
    // only what the dialog does later shows up in calls, checkMarks and titleButtons.
    explicit Fixture(const QString &ini, bool runAtStartup = true, bool closeQuits = true)
    {
        registration.iniFile = ini;
        settings.setRunAtStartup(runAtStartup);
        registration.calls.clear();
        settings.CloseQuits = closeQuits;
        settings.onRunAtStartupChanged = [this](bool on) { checkMarks << on; };
        settings.setTitleButtons = [this](bool on) { titleButtons << on; };
    }
};

} // namespace

class TestSettingsDialog : public QObject {
    Q_OBJECT
private slots:
    void init();

    void looksAsDesigned();
    void opening_data();
    void opening();
    void okWritesAndApplies_data();
    void okWritesAndApplies();
    void okStopsAtRefusedRegistration();
    void okStopsAtUnwritableFile();
    void cancelWritesNothing();
    void enterMovesFocusInTabOrder();

    void placeWindow_data();
    void placeWindow();
    void readGeometry_data();
    void readGeometry();
    void windowGeometryRoundTrip();

private:
    QTemporaryDir dir_;
    QString ini_;
};

void TestSettingsDialog::init()
{
    QVERIFY(dir_.isValid());
    ini_ = dir_.filePath(QStringLiteral("pellamy.ini"));
    // init runs before each test. Owner write permission is restored first so that the file
    // okStopsAtUnwritableFile leaves read-only can be removed, and every test then starts with no
    // file.
    QFile::setPermissions(ini_, QFile::ReadOwner | QFile::WriteOwner);
    QFile::remove(ini_);
}

void TestSettingsDialog::looksAsDesigned()
{
    Fixture fx(ini_);
    TfrmSettings d(fx.settings, ini_);
    QCOMPARE(d.windowTitle(), QStringLiteral("Settings"));
    QCOMPARE(d.size(), QSize(353, 222));
    // Equal minimum and maximum sizes fix the dialog at 353 by 222.
    QCOMPARE(d.minimumSize(), d.maximumSize());
    QCOMPARE(d.font().family(), QStringLiteral("Tahoma"));
    QCOMPARE(d.pcSettings->count(), 1);
    QCOMPARE(d.pcSettings->tabText(0), QStringLiteral("General"));
#ifdef Q_OS_WIN
    QCOMPARE(d.AutoRunChk->text(), QStringLiteral("Run Pellamy when Windows starts"));
#else
    QCOMPARE(d.AutoRunChk->text(), QStringLiteral("Run Pellamy when I log in"));
#endif
    QCOMPARE(d.MinimizedChk->text(), QStringLiteral("Start Minimized"));
    QCOMPARE(d.NoPromptChk->text(), QStringLiteral("No Prompt When Exiting"));
    QCOMPARE(d.Xchk->text(), QStringLiteral("\"X\" button minimizes program"));
    QCOMPARE(d.chkTitleSort->text(), QStringLiteral("Title Click Sorting"));
    QCOMPARE(d.btnOk->text(), QStringLiteral("&OK"));
    QCOMPARE(d.btnCancel->text(), QStringLiteral("&Cancel"));
    // All five boxes sit on the single General page, while the OK button lies outside the tab
    // widget.
    for (QCheckBox *c : {d.AutoRunChk, d.MinimizedChk, d.NoPromptChk, d.Xchk, d.chkTitleSort})
        QCOMPARE(c->parentWidget(), d.pcSettings->widget(0));
    QVERIFY(!d.pcSettings->isAncestorOf(d.btnOk));
}

// Ticks in order AutoRun, Minimized, NoPrompt, X, TitleSort.
void TestSettingsDialog::opening_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("runAtStartup");
    QTest::addColumn<bool>("closeQuits");
    QTest::addColumn<QString>("ticked");
    QTest::newRow("no file") << QByteArray() << true << true << "10001";
    // Worked row: runAtStartup false leaves AutoRun clear, the file ticks Minimized and NoPrompt
    // and clears TitleSort, and closeQuits false ticks X, giving 01110.
    QTest::newRow("all set") << QByteArray("[General]\nMinimized=1\nNoPrompt=1\nTitleSort=0\n") << false << false
                             << "01110";
    // The values yes and no give the same ticks as no file at all, whatever the case of the
    // section and keys.
    QTest::newRow("words read as defaults")
        << QByteArray("[general]\nminimized=yes\nNOPROMPT=no\nTitleSort=no\n") << true << true << "10001";
    // The file's Run and Close are not what the dialog shows: it shows the
    // settings in memory.
    QTest::newRow("memory over file") << QByteArray("[General]\nRun=1\nClose=0\n") << false << true << "00001";
    // X shows the inverse of CloseQuits in memory, and the file's Close=1 plays no part, giving
    // 10011.
    QTest::newRow("CloseQuits false") << QByteArray("[General]\nClose=1\n") << true << false << "10011";
}

void TestSettingsDialog::opening()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, runAtStartup);
    QFETCH(bool, closeQuits);
    QFETCH(QString, ticked);
    // The file is written only for non-empty content, so the no file row really has no file, and
    // readText's empty result still matches it.
    if (!content.isEmpty())
        writeText(ini_, content);
    Fixture fx(ini_, runAtStartup, closeQuits);
    TfrmSettings d(fx.settings, ini_);
    QCOMPARE(checks(d), ticked);
    QCOMPARE(readText(ini_), content); // opening writes nothing
    QVERIFY(fx.registration.calls.isEmpty());
}

void TestSettingsDialog::okWritesAndApplies_data()
{
    QTest::addColumn<bool>("runBefore");
    QTest::addColumn<bool>("closeQuitsBefore");
    QTest::addColumn<QString>("ticked");
    QTest::addColumn<QByteArray>("file");
    // Worked first row: ticks 10111 with run-at-startup off write AutoRun=0, Minimized=0,
    // NoPrompt=1, Close=0 because X is ticked, and TitleSort=1.
    QTest::newRow("register, hide on close")
        << false << true << "10111"
        << QByteArray("[General]\nRun=0\nSort=x\nAutoRun=0\nMinimized=0\nNoPrompt=1\nClose=0\nTitleSort=1\n");
    QTest::newRow("unregister, close quits")
        << true << false << "01000"
        << QByteArray("[General]\nRun=0\nSort=x\nAutoRun=1\nMinimized=1\nNoPrompt=0\nClose=1\nTitleSort=0\n");
}

void TestSettingsDialog::okWritesAndApplies()
{
    QFETCH(bool, runBefore);
    QFETCH(bool, closeQuitsBefore);
    QFETCH(QString, ticked);
    QFETCH(QByteArray, file);
    // Run and Sort are preloaded, so the expected text shows the dialog's keys appended after the
    // keys already in the file.
    writeText(ini_, "[General]\nRun=0\nSort=x\n");
    Fixture fx(ini_, runBefore, closeQuitsBefore);
    TfrmSettings d(fx.settings, ini_);
    setChecks(d, ticked);
    d.btnOk->click();

    QCOMPARE(d.result(), int(QDialog::Accepted));
    // Written in this order, "Run" left alone; "AutoRun" holds the state before.
    QCOMPARE(readText(ini_), file);
    const bool run = ticked[0] == QLatin1Char('1');
    QCOMPARE(fx.registration.calls, QList<bool>{run});
    // At the registration call only AutoRun has been added, so AutoRun is written before
    // registering and the remaining keys after it.
    QCOMPARE(fx.registration.keysAtCall, (QStringList{"Run", "Sort", "AutoRun"}));
    QCOMPARE(fx.settings.runAtStartup(), run);
    QCOMPARE(fx.checkMarks, QList<bool>{run});
    // PromptOnExit follows the inverse of the NoPrompt box and CloseQuits the inverse of the X
    // box; each callback fires exactly once with the new value.
    QCOMPARE(fx.settings.PromptOnExit, ticked[2] != QLatin1Char('1'));
    QCOMPARE(fx.settings.CloseQuits, ticked[3] != QLatin1Char('1'));
    QCOMPARE(fx.titleButtons, QList<bool>{ticked[4] == QLatin1Char('1')});
}

void TestSettingsDialog::okStopsAtRefusedRegistration()
{
    Fixture fx(ini_, false, true);
    fx.registration.refuse = true;
    TfrmSettings d(fx.settings, ini_);
    // Ticking AutoRun while run-at-startup is off asks for a registration, which the fake refuses.
    setChecks(d, "11111");
    try {
        // btnOkClick is called directly rather than through a click, so the RegistrationError
        // reaches this try block.
        d.btnOkClick();
        QFAIL("the refused registration passed unnoticed");
    } catch (const app::RegistrationError &e) {
        QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Failed to set data for 'My program'"));
    }
    // The file, absent before, holds only AutoRun=0, written ahead of the refused call. No later
    // key is written, nothing is applied and the dialog is not accepted.
    QCOMPARE(readText(ini_), QByteArray("[General]\nAutoRun=0\n"));
    QCOMPARE(d.result(), int(QDialog::Rejected));
    QVERIFY(!fx.settings.runAtStartup());
    QVERIFY(fx.checkMarks.isEmpty());
    QVERIFY(fx.settings.CloseQuits);
    QVERIFY(fx.settings.PromptOnExit);
    QVERIFY(fx.titleButtons.isEmpty());
}

void TestSettingsDialog::okStopsAtUnwritableFile()
{
    writeText(ini_, "[General]\nRun=1\n");
    // With the owner only allowed to read, writing to the file fails.
    QVERIFY(QFile::setPermissions(ini_, QFile::ReadOwner));
    Fixture fx(ini_, true, true);
    TfrmSettings d(fx.settings, ini_);
    setChecks(d, "01111");
    try {
        d.btnOkClick();
        QFAIL("the write did not fail");
    } catch (const IniWriteError &e) {
        QCOMPARE(e.message(), QStringLiteral("Unable to write to ") + ini_);
    }
    // No registration call was made, so the failed write stops OK before registering, even though
    // 01111 clears AutoRun while runAtStartup is true.
    QVERIFY(fx.registration.calls.isEmpty());
    QVERIFY(fx.settings.runAtStartup());
    QVERIFY(fx.settings.CloseQuits);
    QCOMPARE(readText(ini_), QByteArray("[General]\nRun=1\n"));
}

void TestSettingsDialog::cancelWritesNothing()
{
    const QByteArray before = "[General]\nMinimized=0\n";
    writeText(ini_, before);
    Fixture fx(ini_, true, true);
    TfrmSettings d(fx.settings, ini_);
    // The dialog opens on 10001 here, so 01110 flips every box, and any write or apply on Cancel
    // would show in the checks below.
    setChecks(d, "01110");
    d.btnCancel->click();
    QCOMPARE(d.result(), int(QDialog::Rejected));
    QCOMPARE(readText(ini_), before);
    QVERIFY(fx.registration.calls.isEmpty());
    QVERIFY(fx.settings.runAtStartup());
    QVERIFY(fx.settings.CloseQuits);
    QVERIFY(fx.settings.PromptOnExit);
    QVERIFY(fx.checkMarks.isEmpty() && fx.titleButtons.isEmpty());
}

void TestSettingsDialog::enterMovesFocusInTabOrder()
{
    Fixture fx(ini_);
    TfrmSettings d(fx.settings, ini_);
    d.show();
    QVERIFY(QTest::qWaitForWindowActive(&d));
    d.AutoRunChk->setFocus();
    // Return moves focus along the tab order instead of pressing anything, wrapping from Cancel
    // back to AutoRun.
    const QList<QWidget *> order{d.MinimizedChk, d.NoPromptChk, d.Xchk,      d.chkTitleSort,
                                 d.btnOk,        d.btnCancel,   d.AutoRunChk};
    for (QWidget *expected : order) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QCOMPARE(QApplication::focusWidget(), expected);
    }
    d.btnOk->setFocus();
    // Keypad Enter on OK also just moves focus, and Return on Cancel neither closes the dialog nor
    // sets a result.
    QTest::keyClick(d.btnOk, Qt::Key_Enter, Qt::KeypadModifier);
    QCOMPARE(QApplication::focusWidget(), d.btnCancel);
    QTest::keyClick(d.btnCancel, Qt::Key_Return);
    QVERIFY(d.isVisible());
    QCOMPARE(d.result(), 0);
    QVERIFY(!QFile::exists(ini_));
    QVERIFY(fx.registration.calls.isEmpty());
    QCOMPARE(checks(d), QStringLiteral("10001")); // Enter toggled no check box
}

void TestSettingsDialog::placeWindow_data()
{
    QTest::addColumn<QRect>("stored");
    QTest::addColumn<bool>("maximized");
    QTest::addColumn<QRect>("screen");
    QTest::addColumn<QRect>("rect");
    const QRect screen(0, 0, 1280, 1024);
    // Centred on the 1280 by 1024 screen: (1280 − 847) / 2 = 216.5 gives x 216, and (1024 − 480) /
    // 2 gives y 272.
    QTest::newRow("built-in size centred") << QRect(0, 0, 847, 480) << false << screen << QRect(216, 272, 847, 480);
    QTest::newRow("Left and Top do not decide")
        << QRect(900, 700, 847, 480) << false << screen << QRect(216, 272, 847, 480);
    QTest::newRow("maximised takes the screen") << QRect(10, 10, 300, 200) << true << screen << screen;
    // A window larger than the screen is cut to it and put at its top-left corner.
    QTest::newRow("larger than the screen") << QRect(0, 0, 2000, 1500) << false << screen << QRect(0, 0, 1280, 1024);
    // Only the width is cut, to 1280 at x 0, while the height 400 still centres at (1024 − 400) /
    // 2 = 312.
    QTest::newRow("wider only") << QRect(0, 0, 1400, 400) << false << screen << QRect(0, 312, 1280, 400);
    QTest::newRow("huge") << QRect(0, 0, 2147483647, 2147483647) << false << screen << screen;
    // Off the origin the screen's offsets are added: the width is cut to 1920 at x 1280, and y is
    // 24 + (1056 − 300) / 2 = 402.
    QTest::newRow("huge, screen off the origin") << QRect(-2147483647, 5, 2147483647, 300) << false
                                                 << QRect(1280, 24, 1920, 1056) << QRect(1280, 402, 1920, 300);
    // On a second screen the centre gives x 1280 + (1920 − 800) / 2 = 1840 and y (1080 − 600) / 2
    // = 240.
    QTest::newRow("second screen") << QRect(0, 0, 800, 600) << false << QRect(1280, 0, 1920, 1080)
                                   << QRect(1840, 240, 800, 600);
}

void TestSettingsDialog::placeWindow()
{
    QFETCH(QRect, stored);
    QFETCH(bool, maximized);
    QFETCH(QRect, screen);
    QFETCH(QRect, rect);
    const Placement p = PlaceWindow({stored, maximized}, screen);
    QCOMPARE(p.rect, rect);
    // The maximized flag comes back as stored in every row.
    QCOMPARE(p.maximized, maximized);
}

void TestSettingsDialog::readGeometry_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QRect>("restored");
    QTest::addColumn<bool>("maximized");
    QTest::newRow("no keys") << QByteArray("[General]\nRun=1\n") << QRect(0, 0, 847, 480) << false;
    // Right and Bottom are edges past the window, so width is 900 − 100 = 800 and height 650 − 50
    // = 600. The lower-case section and keys are still found.
    QTest::newRow("all keys") << QByteArray("[main form]\nleft=100\nTop=50\nRight=900\nBottom=650\nMaximized=1\n")
                              << QRect(100, 50, 800, 600) << true;
    QTest::newRow("negative corner") << QByteArray("[Main Form]\nLeft=-8\nTop=-8\nRight=1032\nBottom=776\n")
                                     << QRect(-8, -8, 1040, 784) << false;
    // A right edge left of the left one gives no positive width, so the default 847 is used while
    // Left and Top are kept.
    QTest::newRow("right before left") << QByteArray("[Main Form]\nLeft=500\nTop=0\nRight=100\nBottom=480\n")
                                       << QRect(500, 0, 847, 480) << false;
    // Unreadable numbers fall back to the default rectangle, and Maximized=yes reads as not
    // maximised.
    QTest::newRow("garbage") << QByteArray("[Main Form]\nLeft=x\nTop=y\nRight=z\nBottom=w\nMaximized=yes\n")
                             << QRect(0, 0, 847, 480) << false;
    QTest::newRow("inverted") << QByteArray("[Main Form]\nLeft=10\nTop=900\nRight=5\nBottom=-900\n")
                              << QRect(10, 900, 847, 480) << false;
    // 2147483647 − (−2147483648) does not fit in an int, so the default width is used with the
    // given Left.
    QTest::newRow("width beyond 32 bits")
        << QByteArray("[Main Form]\nLeft=-2147483648\nTop=0\nRight=2147483647\nBottom=480\n")
        << QRect(-2147483647 - 1, 0, 847, 480) << false;
    QTest::newRow("largest width") << QByteArray("[Main Form]\nLeft=0\nTop=0\nRight=2147483647\nBottom=2147483647\n")
                                   << QRect(0, 0, 2147483647, 2147483647) << false;
}

void TestSettingsDialog::readGeometry()
{
    QFETCH(QByteArray, content);
    QFETCH(QRect, restored);
    QFETCH(bool, maximized);
    writeText(ini_, content);
    const StoredGeometry g = ReadGeometry(TIniPlus(ini_), QStringLiteral("Main Form"), QSize(847, 480));
    QCOMPARE(g.restored, restored);
    QCOMPARE(g.maximized, maximized);
}

void TestSettingsDialog::windowGeometryRoundTrip()
{
    TIniPlus ini(ini_);
    // Written as edges: Right = 10 + 640 = 650 and Bottom = 20 + 400 = 420.
    WriteGeometry(ini, QStringLiteral("Main Form"), {QRect(10, 20, 640, 400), false});
    QCOMPARE(readText(ini_), QByteArray("[Main Form]\nLeft=10\nTop=20\nRight=650\nBottom=420\nMaximized=0\n"));

    QMainWindow w;
    RestoreWindowGeometry(&w, ini, QStringLiteral("Main Form"), QSize(847, 480));
    QCOMPARE(w.size(), QSize(640, 400));
    QVERIFY(!w.isMaximized());
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // The normal geometry is taken while the window is shown and not maximised, to compare with
    // what is saved later.
    const QRect normal = w.geometry();
    // Maximised and then hidden: the restored rectangle is still written.
    w.showMaximized();
    QVERIFY(w.isMaximized());
    w.hide();
    SaveWindowGeometry(&w, ini, QStringLiteral("Main Form"));
    const StoredGeometry g = ReadGeometry(ini, QStringLiteral("Main Form"), QSize(847, 480));
    QCOMPARE(g.restored, normal);
    QVERIFY(g.maximized);

    QMainWindow again;
    RestoreWindowGeometry(&again, ini, QStringLiteral("Main Form"), QSize(847, 480));
    QVERIFY(again.windowState() & Qt::WindowMaximized);
    // Restoring a maximised record sets the maximised state and sizes the window to its screen's
    // whole geometry.
    QCOMPARE(again.size(), again.screen()->geometry().size());
}

QTEST_MAIN(TestSettingsDialog)
#include "test_settings_dialog.moc"
