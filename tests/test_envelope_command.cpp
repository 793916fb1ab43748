// The main window's Print Envelope command: the wizard, the envelope report
// previewed from the picked contacts, the search timer stopped around it and
// everything gone afterwards, whether the wizard was confirmed, cancelled or
// the report's query failed.
#include "app/frmmain.h"
#include "app/help.h"
#include "app/startupregistration.h"
#include "contacts/datagrid.h"
#include "envelopes/frmenvelopewizard.h"
#include "envelopes/preview.h"
#include "envelopes/rptenvelope.h"
#include "store/engine.h"
#include "store/schema.h"
#include "support/fakemodaldialogs.h"
#include "support/recordingmessages.h"
#include "util/messages.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// Keeps the startup-registration flag in memory: isRegistered returns whatever setRegistered last
// stored, and false before any call.
class FakeRegistration : public app::StartupRegistration {
public:
    void setRegistered(bool on) override { registered = on; }
    bool isRegistered() const override { return registered; }
    bool registered = false;
};

// Builds a throwaway application folder in a temporary directory, holding a fresh database, one
// category and optionally three contacts, plus an ini file. The directory is removed with the
// object, so each test starts from its own data.
struct AppFolder {
    QTemporaryDir dir;
    app::Paths paths;
    explicit AppFolder(bool withContacts)
    {
        paths = app::pathsForExecutable(dir.filePath(QStringLiteral("pellamy")));
        store::createDatabase(paths.DataDir);
        store::Database db;
        db.setDirectory(paths.DataDir);
        db.connect();
        // The doubled quotes are SQL escapes, so the stored category name contains two
        // apostrophes. The finish test picks this category to check that the wizard's query still
        // matches it.
        db.execute(QStringLiteral("INSERT INTO Category (CategoryID, Category) VALUES ('g1', 'O''Brien''s')"));
        // Only contact 'b' is in the category, and 'c' has just a business name. The finish test
        // therefore expects one row for the category and three for combo index 0.
        if (withContacts) {
            db.execute(QStringLiteral(
                "INSERT INTO Contact (ContactID, BusinessName, FirstName, LastName, Address1, CategoryID) "
                "VALUES ('b', 'Zeta', 'Al', 'Adams', '1 Road', 'g1')"));
            db.execute(QStringLiteral("INSERT INTO Contact (ContactID, BusinessName, FirstName, LastName, Address1) "
                                      "VALUES ('A', 'Alpha', 'Bo', 'Young', '2 Lane')"));
            db.execute(QStringLiteral("INSERT INTO Contact (ContactID, BusinessName) VALUES ('c', 'Mid')"));
        }
        // Writes a minimal ini with Run and Minimized set to 0. If the file can't be opened, the
        // folder is used without it.
        QFile ini(paths.IniFileName);
        if (ini.open(QIODevice::WriteOnly))
            ini.write("[General]\nRun=0\nMinimized=0\n");
    }
};
} // namespace

class TestEnvelopeCommand : public QObject {
    Q_OBJECT
private slots:
    // Runs before every test. A fresh FakeModalDialogs drops the previous test's drive callbacks,
    // and both fakes are installed so modal dialogs and messages are routed to them.
    void init()
    {
        modal_ = FakeModalDialogs();
        setModalDialogs(&modal_);
        msgs_.entries.clear();
        setMessages(&msgs_);
    }
    // Unhooks both fakes after each test, before init installs them again for the next one.
    void cleanup()
    {
        setMessages(nullptr);
        setModalDialogs(nullptr);
    }
    void emptyListDoesNothing();
    void cancelPrintsNothing();
    void finishPreviewsThePickedEnvelopes();
    void reportQueryFailureEndsTheCommand();

private:
    RecordingMessages msgs_;
    FakeModalDialogs modal_;
};

// With no contacts, the command must return without opening any dialog and leave the search timer
// running.
void TestEnvelopeCommand::emptyListDoesNothing()
{
    AppFolder f(false);
    FakeRegistration reg;
    app::TfrmMain w(f.paths, reg);
    bool shown = false;
    modal_.drive = [&](QDialog &) { shown = true; };
    w.PrintEnvelopeClick();
    QVERIFY(!shown);
    QVERIFY(w.TmrSearch().isActive());
}

void TestEnvelopeCommand::cancelPrintsNothing()
{
    AppFolder f(true);
    FakeRegistration reg;
    app::TfrmMain w(f.paths, reg);
    bool timerWhileOpen = true, previewed = false;
    int context = 0;
    QPointer<QDialog> wizard;
    // Inspects the wizard while it is modal. The timer must already be stopped and the help
    // context set, the dialog must be the wizard itself with no wizard nested inside it, and
    // Cancel closes it.
    modal_.drive = [&](QDialog &d) {
        wizard = &d;
        timerWhileOpen = w.TmrSearch().isActive();
        context = app::helpContext(&d);
        QVERIFY(qobject_cast<envelopes::TfrmEnvelopeWizard *>(&d));
        QCOMPARE(d.findChild<envelopes::TfrmEnvelopeWizard *>(), nullptr);
        d.findChild<QPushButton *>(QStringLiteral("btnCancel"))->click();
    };
    modal_.driveWindow = [&](QWidget &) { previewed = true; };
    w.PrintEnvelopeClick();
    QVERIFY(!timerWhileOpen);
    QCOMPARE(context, int(app::kHelpEnvelopeWizard));
    QVERIFY(!previewed);
    // The QPointer turns null once the wizard is deleted, which shows the command disposed of it
    // after the cancel.
    QVERIFY(wizard.isNull());
    QVERIFY(w.TmrSearch().isActive());
    QVERIFY(w.findChildren<envelopes::TrptEnvelope *>().isEmpty());
    QVERIFY(msgs_.entries.isEmpty());
}

void TestEnvelopeCommand::finishPreviewsThePickedEnvelopes()
{
    AppFolder f(true);
    FakeRegistration reg;
    app::TfrmMain w(f.paths, reg);
    modal_.drive = [&](QDialog &d) {
        auto &wiz = static_cast<envelopes::TfrmEnvelopeWizard &>(d);
        // A category with quotes: the query still matches it.
        wiz.cboCategory->setCurrentIndex(1);
        wiz.btnNext->click();
        QCOMPARE(wiz.qryEnvelope().recordCount(), 1);
        wiz.btnBack->click();
        wiz.cboCategory->setCurrentIndex(0);
        wiz.btnNext->click();
        QCOMPARE(wiz.qryEnvelope().recordCount(), 3);
        // Alpha (A) and Zeta (b), picked in grid order.
        auto *sel = wiz.gridEnvelope->selectionModel();
        // Rows are selected in reverse. The expected output is still Alpha then Zeta, so the
        // report's order comes from its query rather than from the order of selection.
        for (int row : {2, 0})
            sel->select(wiz.gridEnvelope->model()->index(row, 0),
                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
        wiz.btnFinish->click();
    };
    QStringList firstLines;
    QString title, status;
    bool timerWhilePreview = true;
    modal_.driveWindow = [&](QWidget &window) {
        auto &p = static_cast<envelopes::TQRStandardPreview &>(window);
        // Processes events until the report stops generating, so that pages, timer state and the
        // status panel are read only from a finished report.
        QTRY_VERIFY(!p.report()->generating());
        timerWhilePreview = w.TmrSearch().isActive();
        title = p.windowTitle();
        status = p.panels[1]->text();
        // Collects the first text item of each page. Two picked contacts give two pages, matching
        // the "Page 1 of 2" status.
        for (int i = 0; i < p.report()->pageCount(); ++i)
            firstLines << p.report()->page(i).texts.at(0).text;
    };
    w.PrintEnvelopeClick();
    QVERIFY(msgs_.entries.isEmpty());
    QCOMPARE(title, QStringLiteral("Envelopes"));
    QCOMPARE(status, QStringLiteral("Page 1 of 2"));
    QCOMPARE(firstLines, (QStringList{"Alpha", "Zeta"})); // ContactID order without case: A, b
    QVERIFY(!timerWhilePreview);
    // Once the preview closes, the timer must run again and neither the wizard nor the preview may
    // remain a child of the main window.
    QVERIFY(w.TmrSearch().isActive());
    QVERIFY(w.findChildren<envelopes::TfrmEnvelopeWizard *>().isEmpty());
    QVERIFY(w.findChildren<envelopes::TQRStandardPreview *>().isEmpty());
}

void TestEnvelopeCommand::reportQueryFailureEndsTheCommand()
{
    AppFolder f(true);
    FakeRegistration reg;
    app::TfrmMain w(f.paths, reg);
    bool refusedNext = false;
    // While the contact table is held exclusively, the first Next must keep the start page and
    // raise exactly one message. After the release, the wizard proceeds, and a row is picked
    // before Finish.
    modal_.drive = [&](QDialog &d) {
        auto &wiz = static_cast<envelopes::TfrmEnvelopeWizard &>(d);
        // The contact table in exclusive use: Next stays on the first page.
        w.PellyDB().acquireExclusive(QStringLiteral("contact"));
        wiz.btnNext->click();
        refusedNext = wiz.pages->currentWidget() == wiz.pageStart && msgs_.entries.size() == 1;
        w.PellyDB().releaseExclusive(QStringLiteral("contact"));
        wiz.btnNext->click();
        wiz.gridEnvelope->selectRow(0);
        wiz.btnFinish->click();
        // Taken again before the report's query opens.
        w.PellyDB().acquireExclusive(QStringLiteral("contact"));
    };
    bool previewed = false;
    modal_.driveWindow = [&](QWidget &) { previewed = true; };
    // The lock taken at the end of the drive callback is still held when the command opens the
    // report's query, so that query fails. The lock is released only after the command returns.
    w.PrintEnvelopeClick();
    w.PellyDB().releaseExclusive(QStringLiteral("contact"));
    QVERIFY(refusedNext);
    QVERIFY(!previewed);
    // Exactly two messages are expected: the refused Next, and then the report failure reported as
    // an error. Even after the failure, the timer restarts and the wizard is gone.
    QCOMPARE(msgs_.entries.size(), 2);
    QCOMPARE(msgs_.entries.at(1).kind, QStringLiteral("error"));
    QVERIFY(w.TmrSearch().isActive());
    QVERIFY(w.findChildren<envelopes::TfrmEnvelopeWizard *>().isEmpty());
}

// QTEST_MAIN supplies main, creating the application object and running each private slot as a
// test, with init and cleanup around each one.
QTEST_MAIN(TestEnvelopeCommand)
#include "test_envelope_command.moc"
