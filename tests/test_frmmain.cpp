// The main window's start-up sequence and its failure paths, and what a real
// close leaves in the settings file.
#include "app/frmmain.h"
#include "app/startupregistration.h"
#include "contacts/contactlist.h"
#include "contacts/datagrid.h"
#include "store/engine.h"
#include "store/schema.h"
#include "util/iniplus.h"
#include "util/messages.h"

#include <QLabel>
#include <QScreen>
#include <QStatusTipEvent>
#include <QTemporaryDir>
#include <QtTest>

namespace {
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
    QTemporaryDir dir;
    app::Paths paths;
    explicit AppFolder(bool withDatabase = true)
    {
        paths = app::pathsForExecutable(dir.filePath(QStringLiteral("pellamy")));
        if (withDatabase) {
            store::createDatabase(paths.DataDir);
            store::Database db;
            db.setDirectory(paths.DataDir);
            db.connect();
            db.execute(QStringLiteral("INSERT INTO Contact (ContactID, BusinessName, LastName) VALUES ('a', 'Zeta', 'Adams')"));
            db.execute(QStringLiteral("INSERT INTO Contact (ContactID, BusinessName, LastName) VALUES ('b', 'Alpha', 'Young')"));
        }
    }
    void writeIni(const QString &text)
    {
        QFile f(paths.IniFileName);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(text.toUtf8());
    }
    QString iniText() const
    {
        QFile f(paths.IniFileName);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
};
} // namespace

class TestFrmMain : public QObject {
    Q_OBJECT
private slots:
    void init() { setMessages(&msgs_); msgs_.entries.clear(); }
    void cleanup() { setMessages(nullptr); }

    void defaultsWithEmptySettingsFile();
    void savedSettingsApplied();
    void missingDataFolder();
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

private:
    RecordingMessages msgs_;
};

void TestFrmMain::defaultsWithEmptySettingsFile()
{
    AppFolder f;
    FakeRegistration reg;
    app::TfrmMain w(f.paths, reg);
    QVERIFY(msgs_.entries.isEmpty());
    QVERIFY(w.qryContact().isOpen());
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

void TestFrmMain::savedSettingsApplied()
{
    AppFolder f;
    f.writeIni("[general]\nrun=0\nMinimized=0\nClose=0\nSort=\"Contact.LastName= DESC\"\n"
               "Grid Font=Arial,12,1000,clRed\nNoPrompt=1\nTitleSort=0\n"
               "[Main Form]\nLeft=10\nTop=20\nRight=610\nBottom=420\nMaximized=0\n");
    FakeRegistration reg;
    app::TfrmMain w(f.paths, reg);
    QVERIFY(msgs_.entries.isEmpty());
    QCOMPARE(reg.calls, QList<bool>{false});
    QVERIFY(!w.startMinimized());
    QVERIFY(!w.settings().CloseQuits);
    QVERIFY(!w.settings().PromptOnExit);
    QCOMPARE(w.qryContact().sql().last(), QStringLiteral("ORDER BY Contact.LastName DESC"));
    QCOMPARE(w.qryContact().fieldText("LastName"), QStringLiteral("Young"));
    QVERIFY(!w.gridContact().titleButtons());
    QCOMPARE(w.gridFont.family(), QStringLiteral("Arial"));
    QCOMPARE(w.gridFont.pointSize(), 12);
    QVERIFY(w.gridFont.bold());
    QCOMPARE(w.gridFontColor, fontvalue::clRed);
    QCOMPARE(w.size(), QSize(600, 400));
}

void TestFrmMain::missingDataFolder()
{
    AppFolder f(false);
    f.writeIni("[General]\nClose=0\nTitleSort=0\nNoPrompt=1\n");
    FakeRegistration reg;
    app::TfrmMain w(f.paths, reg);
    QCOMPARE(msgs_.entries.size(), 1);
    QCOMPARE(msgs_.entries[0].kind, QStringLiteral("error"));
    QVERIFY2(msgs_.entries[0].text.contains(f.paths.DataDir.chopped(1)), qPrintable(msgs_.entries[0].text));
    QVERIFY(!QFileInfo::exists(f.paths.DataDir));
    QVERIFY(!w.qryContact().isOpen());
    QCOMPARE(w.gridContact().model()->rowCount(), 0);
    // Everything else keeps its built-in value.
    QVERIFY(reg.calls.isEmpty());
    QVERIFY(w.settings().CloseQuits);
    QVERIFY(w.settings().PromptOnExit);
    QVERIFY(w.gridContact().titleButtons());
    QVERIFY(!w.TmrSearch().isActive());
}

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
    f.writeIni("[General]\nRun=0\nSort=\"Contact.LastName= ASC\";\n"
               "[Main Form]\nLeft=10\nTop=20\nRight=610\nBottom=420\nMaximized=0\n");
    FakeRegistration reg;
    {
        app::TfrmMain w(f.paths, reg);
        QCOMPARE(msgs_.entries.size(), 1);
        w.show();
        w.resize(500, 300);
        QVERIFY(w.close());
    }
    const TIniPlus ini(f.paths.IniFileName);
    QCOMPARE(ini.ReadInteger("Main Form", "Right", 0) - ini.ReadInteger("Main Form", "Left", 0), 500);
    QCOMPARE(ini.ReadInteger("Main Form", "Bottom", 0) - ini.ReadInteger("Main Form", "Top", 0), 300);
}

void TestFrmMain::hugeStoredGeometryIsCutToTheScreen_data()
{
    QTest::addColumn<QString>("mainForm");
    QTest::newRow("largest") << "Left=0\nTop=0\nRight=2147483647\nBottom=2147483647\nMaximized=0";
    QTest::newRow("far off the screen") << "Left=-2147483648\nTop=-2147483648\nRight=-1\nBottom=-1\nMaximized=0";
    QTest::newRow("inverted") << "Left=2147483647\nTop=2147483647\nRight=-2147483648\nBottom=-2147483648\nMaximized=0";
}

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
        QVERIFY2(area.contains(w.geometry()), qPrintable(QStringLiteral("%1,%2 %3x%4").arg(w.x()).arg(w.y())
                                                            .arg(w.width()).arg(w.height())));
        w.showAsConfigured();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QVERIFY(w.width() <= area.width() && w.height() <= area.height());
        QVERIFY(w.close());
    }
    // What is written back fits the screen as well.
    const TIniPlus ini(f.paths.IniFileName);
    const qint64 width = qint64(ini.ReadInteger("Main Form", "Right", 0)) - ini.ReadInteger("Main Form", "Left", 0);
    const qint64 height = qint64(ini.ReadInteger("Main Form", "Bottom", 0)) - ini.ReadInteger("Main Form", "Top", 0);
    QVERIFY2(width > 0 && width <= area.width(), qPrintable(QString::number(width)));
    QVERIFY2(height > 0 && height <= area.height(), qPrintable(QString::number(height)));
}

void TestFrmMain::rejectedSortKeepsEarlierSettingsAndStartsTimer_data()
{
    QTest::addColumn<QString>("sort");
    QTest::newRow("stray semicolon") << R"("Contact.LastName= ASC";)";
    QTest::newRow("smuggled statement") << R"("Contact.LastName= ASC; DELETE FROM Contact")";
    QTest::newRow("smuggled subquery") << R"("(SELECT 1)= ASC")";
}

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
        // The list stays closed and empty; the order text is kept as it was.
        QVERIFY(!w.qryContact().isOpen());
        QCOMPARE(w.gridContact().model()->rowCount(), 0);
        QCOMPARE(w.SortSpec, sort);
        // Read after it: never reached.
        QVERIFY(w.gridContact().titleButtons());
        QVERIFY(w.TmrSearch().isActive());
    }
    // Nothing of the text reached the engine.
    store::Database db;
    db.setDirectory(f.paths.DataDir);
    db.connect();
    store::QueryDataset q(db);
    q.setSql({QStringLiteral("SELECT * FROM Contact")});
    q.open();
    QCOMPARE(q.recordCount(), 2);
}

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

void TestFrmMain::gridLayoutReadFromSettings()
{
    AppFolder f;
    f.writeIni("[General]\nRun=0\n[Contact Grid]\nLastName=20;;Last;;F\nCity=12;;Town;;T\n");
    FakeRegistration reg;
    app::TfrmMain w(f.paths, reg);
    QCOMPARE(w.gridContact().columnList(), (QStringList{"LastName\t20\tLast\tF", "City\t12\tTown\tT"}));
}

void TestFrmMain::realCloseWritesSettings()
{
    AppFolder f;
    f.writeIni("[General]\nRun=0\nSort=\"Contact.FirstName= ASC\"\n");
    FakeRegistration reg;
    int width = 0;
    {
        app::TfrmMain w(f.paths, reg);
        width = qMin(847, w.screen()->availableGeometry().width());
        w.settings().setRunAtStartup(true);
        w.SortSpec = contacts::sortEntry("Contact.LastName", "DESC");
        w.show();
        QVERIFY(w.close());
    }
    const TIniPlus ini(f.paths.IniFileName);
    QCOMPARE(ini.ReadString("General", "Run", ""), QStringLiteral("1"));
    QCOMPARE(ini.ReadString("General", "Sort", ""), QStringLiteral("\"Contact.LastName= DESC\""));
    QVERIFY(ini.ValueExists("Main Form", "Right"));
    QCOMPARE(ini.ReadInteger("Main Form", "Right", 0) - ini.ReadInteger("Main Form", "Left", 0), width);
    QCOMPARE(ini.ReadString("Main Form", "Maximized", ""), QStringLiteral("0"));
    // The grid writes its section as the window goes.
    QCOMPARE(ini.ReadString("Contact Grid", "BusinessName", ""), QStringLiteral("5;;Business Name;;F"));
    QCOMPARE(ini.ReadSection("Contact Grid").size(), 16);
}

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
}

QTEST_MAIN(TestFrmMain)
#include "test_frmmain.moc"
