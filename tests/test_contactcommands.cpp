// The contact commands and the contact editor: new, edit and delete with the
// list reloaded and positioned, the search timer stopped exactly while the
// editor exists, the e-mail and web addresses opened, and the editor's
// controls, drop-downs, not-in-list entries and lookup list buttons.
#include "support/accessiblenames.h"
#include "editing/contactcommands.h"
#include "editing/frmcontact.h"
#include "editing/frmlookup.h"
#include "editing/dbcontrols.h"
#include "support/editingtesting.h"
#include "support/recordingshell.h"
#include "records/contactlist.h"
#include "store/engine.h"
#include "support/recordingmessages.h"
#include "support/fakemodaldialogs.h"
#include "util/messages.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QCompleter>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

using editing::ContactCommands;
using editing::TfrmContact;
using editingtesting::TestDatabase;
using editingtesting::typeInto;

namespace {

// The list, its timer and the commands over a test database.
struct Fixture {
    // Members are built in declaration order, so the database exists before the list query takes
    // its connection; the shell and modal-dialog installers come after what they install and are
    // destroyed before it.
    TestDatabase t;
    store::QueryDataset qryContact{t.db};
    // Stands for the search timer; the constructor starts it so each test can check that a command
    // stopped it while the editor was up and started it again afterwards.
    QTimer timer;
    // The addresses handed to the shell.
    app::RecordingShell shell;
    // Installs the recording shell for the fixture's lifetime, so every address a command opens
    // lands in shell.opened instead of reaching the system.
    app::ScopedShell shellInstalled{shell};
    FakeModalDialogs modal;
    // Installs the fake modal runner, so exec on any dialog calls modal.drive instead of waiting
    // for a user.
    ScopedModalDialogs modalInstalled{modal};
    // Alias into the recording shell's list, in the order the addresses were handed over.
    QList<QUrl> &opened = shell.opened;
    ContactCommands commands;
    // Counts the contact editors driven; other dialogs are not counted.
    int shown = 0;
    // Sampled when the editor is first driven; false means the command stopped the timer before it
    // showed the editor.
    bool timerRanDuringEditor = false;
    // The inserts run before the list query opens, so the list starts with those rows already in
    // its sort order.
    explicit Fixture(const QStringList &inserts = {})
    {
        for (const QString &sql : inserts)
            t.exec(sql);
        qryContact.setSql(contacts::contactListSql());
        qryContact.open();
        // Any interval works; only whether the timer is active is checked.
        timer.setInterval(1000);
        timer.start();
        // The commands only see what is wired here: the database, the list, the timer and the ini
        // file.
        commands.db = &t.db;
        commands.qryContact = &qryContact;
        commands.searchTimer = &timer;
        commands.iniFileName = t.iniFileName();
    }
    // Runs the editor through `drive`, which ends it with OK or Cancel; the
    // dialogs the editor opens go to `inner`.
    void onEditor(const std::function<void(TfrmContact &)> &drive)
    {
        // Replaces any earlier driver; drive is captured by value so it stays valid after onEditor
        // returns, and this is captured so shown, timer and inner are reached at exec time.
        modal.drive = [this, drive](QDialog &d) {
            if (auto *editor = qobject_cast<TfrmContact *>(&d)) {
                ++shown;
                // Read before drive runs, so it reflects the state the command left, not anything
                // drive does.
                timerRanDuringEditor = timer.isActive();
                drive(*editor);
            } else if (inner) {
                inner(d);
            }
        };
    }
    // Handles every dialog that is not the contact editor; left empty, such dialogs are not driven
    // at all.
    std::function<void(QDialog &)> inner;
    // Reads the current record's key, so it shows where the list is positioned.
    QString currentId() const { return qryContact.fieldText(QStringLiteral("ContactID")); }
    // Joins one field over every row of the list in its current order, e.g. "Alpha,Beta,Gamma"; an
    // empty list gives an empty string.
    QString listColumn(const QString &field) const
    {
        QStringList out;
        const int c = qryContact.fieldIndex(field);
        for (int r = 0; r < qryContact.recordCount(); ++r)
            out << qryContact.text(r, c);
        return out.join(u',');
    }
};

// Builds a contact INSERT; extra is pasted verbatim after the business name, so when it is
// non-empty it must carry both the Email and Web values with a leading comma. With no extra,
// contact("a", "Alpha") gives VALUES ('a', 'Alpha').
QString contact(const char *id, const char *business, const char *extra = "")
{
    return QStringLiteral("INSERT INTO Contact (ContactID, BusinessName%1) VALUES ('%2', '%3'%4)")
        .arg(QString::fromLatin1(*extra ? ", Email, Web" : ""), QString::fromLatin1(id), QString::fromLatin1(business),
             QString::fromLatin1(extra));
}

} // namespace

// QtTest runs every private slot as a test, with init before and cleanup after each one.
class TestContactCommands : public QObject {
    Q_OBJECT
private slots:
    // Each test starts with a fresh recording message sink whose confirmations answer yes.
    void init()
    {
        setMessages(&msgs_);
        msgs_.entries.clear();
        msgs_.reply = true;
    }
    // Uninstalls the sink, which is a member and would otherwise stay installed after the test.
    void cleanup() { setMessages(nullptr); }

    void emptyListDoesNothing();
    void newContactNothingTypedStoresNothing();
    void newContactStoredAndSelected();
    void newCityTypedSurvivesCancel();
    void editMovesContactInSortOrder();
    void editCancelledLeavesList();
    void editorFailureRestartsTimer();
    void deleteRemovesOnlyItsNotes();
    void listAddresses_data();
    void listAddresses();
    void editorButtonsOpenAddresses();
    void editorControls_data();
    void editorControls();
    void comboCompletesPicksAndClears();
    void dropDownOrders();
    void enterMovesOnAndNeverCloses();
    void enterWithListOpen_data();
    void enterWithListOpen();
    void blanksAroundTypedText_data();
    void blanksAroundTypedText();
    void listDialogChangesReachTheCombos();

private:
    RecordingMessages msgs_;
};

// With an empty list, every command that needs a current contact returns quietly: no editor, no
// message, no address, and the timer still running.
void TestContactCommands::emptyListDoesNothing()
{
    Fixture f;
    f.onEditor([](TfrmContact &e) { e.btnOkClick(); });
    f.commands.EditContact();
    f.commands.DeleteContact();
    f.commands.EmailSelectedContact();
    f.commands.VisitContactWebSite();
    QCOMPARE(f.shown, 0);
    QVERIFY(msgs_.entries.isEmpty());
    QVERIFY(f.opened.isEmpty());
    QVERIFY(f.timer.isActive());
}

void TestContactCommands::newContactNothingTypedStoresNothing()
{
    // Inserted out of order; the list sorts them, so last() lands on Beta.
    Fixture f({contact("b", "Beta"), contact("a", "Alpha")});
    f.qryContact.last();
    QString caption;
    f.onEditor([&](TfrmContact &e) {
        caption = e.windowTitle();
        e.btnOkClick();
    });
    // The new contact is left blank and confirmed with OK, so no row may be stored.
    f.commands.NewContact();
    QCOMPARE(caption, QStringLiteral("New Contact"));
    QCOMPARE(f.shown, 1);
    // The timer was stopped while the editor existed and was running again once it closed.
    QVERIFY(!f.timerRanDuringEditor);
    QVERIFY(f.timer.isActive());
    QCOMPARE(f.t.column(QStringLiteral("SELECT COUNT(*) FROM Contact")), QStringLiteral("2"));
    // Reloaded: the list is on its first row.
    QCOMPARE(f.qryContact.recNo(), 0);
    QCOMPARE(f.currentId(), QStringLiteral("a"));
}

void TestContactCommands::newContactStoredAndSelected()
{
    // Delta is expected to sort between Beta and Gamma, which the reloaded list must reflect.
    Fixture f({contact("b", "Beta"), contact("a", "Alpha"), contact("c", "Gamma")});
    QString newKey;
    f.onEditor([&](TfrmContact &e) {
        // The key already exists in the editor's record before OK; it is read here to find the
        // stored row afterwards.
        newKey = e.tblContact().fieldText(QStringLiteral("ContactID"));
        typeInto(e.edtBusinessName, QStringLiteral("Delta"));
        typeInto(e.wwDBEdit5, QStringLiteral("555-0100"));
        // A screen reader sets the text through the accessibility interface.
        QAccessible::queryAccessibleInterface(e.edtFirstName)->setText(QAccessible::Value, QStringLiteral("Ann"));
        e.btnOkClick();
    });
    f.commands.NewContact();
    // A generated key is eight characters long.
    QCOMPARE(newKey.size(), 8);
    QCOMPARE(f.listColumn(QStringLiteral("BusinessName")), QStringLiteral("Alpha,Beta,Delta,Gamma"));
    // After reloading, the list is positioned on the new contact, not on its first row.
    QCOMPARE(f.currentId(), newKey);
    QCOMPARE(f.t.column(
                 QStringLiteral("SELECT Fax || '/' || FirstName FROM Contact WHERE ContactID = '%1'").arg(newKey)),
             QStringLiteral("555-0100/Ann"));
}

// A city typed into the drop-down is stored the moment the drop-down is
// left; cancelling the new contact keeps the city and stores no contact.
void TestContactCommands::newCityTypedSurvivesCancel()
{
    // One existing city, so Springfield must be added as a second one.
    Fixture f({QStringLiteral("INSERT INTO City (CityID, City) VALUES ('k1', 'Boston')")});
    QString shownAfter, reference, newCityKey;
    f.onEditor([&](TfrmContact &e) {
        typeInto(e.edtBusinessName, QStringLiteral("Acme"));
        typeInto(e.cboCity, QStringLiteral("Springfield"));
        // Takes the typed text as leaving the drop-down does, which stores the new city at once.
        e.cboCity->commitText();
        shownAfter = e.cboCity->currentText();
        // The contact's reference must already hold the new city's key, read from the editor's
        // city table.
        reference = e.tblContact().fieldText(QStringLiteral("CityID"));
        newCityKey = e.tblCity().fieldText(QStringLiteral("CityID"));
        e.btnCancelClick();
    });
    int reopened = 0;
    // Connected before the command runs, so any reopening of the list during NewContact is
    // counted.
    connect(&f.qryContact, &store::Dataset::opened, this, [&] { ++reopened; });
    f.commands.NewContact();
    QCOMPARE(shownAfter, QStringLiteral("Springfield"));
    QCOMPARE(reference, newCityKey);
    QCOMPARE(f.t.column(QStringLiteral("SELECT City FROM City ORDER BY City")), QStringLiteral("Boston,Springfield"));
    QCOMPARE(f.t.column(QStringLiteral("SELECT CityID FROM City WHERE City = 'Springfield'")), newCityKey);
    // Cancel kept the city but stored no contact, and the list was not reopened.
    QCOMPARE(f.t.column(QStringLiteral("SELECT COUNT(*) FROM Contact")), QStringLiteral("0"));
    QCOMPARE(reopened, 0);
    QVERIFY(f.timer.isActive());
}

void TestContactCommands::editMovesContactInSortOrder()
{
    Fixture f({contact("a", "Alpha"), contact("b", "Beta"), contact("c", "Gamma")});
    // Positions the list on Alpha, the contact EditContact will open.
    QVERIFY(f.qryContact.locate(QStringLiteral("ContactID"), QStringLiteral("a")));
    QString caption, shown;
    f.onEditor([&](TfrmContact &e) {
        caption = e.windowTitle();
        shown = e.edtBusinessName->text();
        typeInto(e.edtBusinessName, QStringLiteral("Zulu"));
        e.btnOkClick();
    });
    f.commands.EditContact();
    QCOMPARE(caption, QStringLiteral("Edit Contact"));
    QCOMPARE(shown, QStringLiteral("Alpha"));
    QVERIFY(!f.timerRanDuringEditor);
    QCOMPARE(f.listColumn(QStringLiteral("BusinessName")), QStringLiteral("Beta,Gamma,Zulu"));
    QCOMPARE(f.currentId(), QStringLiteral("a"));
    // Renamed to Zulu, the contact moved from row 0 to the last row, and the list follows it
    // there.
    QCOMPARE(f.qryContact.recNo(), 2);

    // Sorted descending, the next edit moves it the other way.
    contacts::ApplySortSpec(f.qryContact, QStringLiteral("\"Contact.BusinessName= DESC\""));
    QVERIFY(f.qryContact.locate(QStringLiteral("ContactID"), QStringLiteral("c")));
    f.onEditor([](TfrmContact &e) {
        typeInto(e.edtBusinessName, QStringLiteral("Aardvark"));
        e.btnOkClick();
    });
    f.commands.EditContact();
    // Gamma became Aardvark and moved from the top of the descending list to its bottom, with the
    // list still on it.
    QCOMPARE(f.listColumn(QStringLiteral("BusinessName")), QStringLiteral("Zulu,Beta,Aardvark"));
    QCOMPARE(f.currentId(), QStringLiteral("c"));
}

void TestContactCommands::editCancelledLeavesList()
{
    Fixture f({contact("a", "Alpha"), contact("b", "Beta")});
    // Positions on Beta, so an unwanted reload would show up as a move to row 0.
    f.qryContact.last();
    int reopened = 0;
    connect(&f.qryContact, &store::Dataset::opened, this, [&] { ++reopened; });
    f.onEditor([](TfrmContact &e) {
        typeInto(e.edtBusinessName, QStringLiteral("Changed"));
        e.btnCancelClick();
    });
    f.commands.EditContact();
    // Cancel neither reopens the list nor moves it, and the typed name never reaches the table.
    QCOMPARE(reopened, 0);
    QCOMPARE(f.currentId(), QStringLiteral("b"));
    QCOMPARE(f.t.column(QStringLiteral("SELECT BusinessName FROM Contact ORDER BY 1")), QStringLiteral("Alpha,Beta"));
    QVERIFY(f.timer.isActive());
}

// An engine failure inside the editor still ends with the timer running and
// the contact as it was.
void TestContactCommands::editorFailureRestartsTimer()
{
    Fixture f({contact("a", "Alpha")});
    // The driver throws from inside the editor's exec, so the command's clean-up must run during
    // the unwind.
    f.onEditor([](TfrmContact &) { throw store::EngineError(QStringLiteral("disk gone")); });
    bool thrown = false;
    try {
        // The error is not swallowed by the command; it reaches the caller.
        f.commands.EditContact();
    } catch (const store::EngineError &) {
        thrown = true;
    }
    QVERIFY(thrown);
    QVERIFY(f.timer.isActive());
    // The edit never finished, so the stored name is unchanged.
    QCOMPARE(f.t.column(QStringLiteral("SELECT BusinessName FROM Contact")), QStringLiteral("Alpha"));
}

void TestContactCommands::deleteRemovesOnlyItsNotes()
{
    Fixture f({contact("a", "Alpha"), contact("b", "Beta"), contact("c", "Gamma")});
    // Notes of two contacts, inserted through the engine.
    store::TableDataset note(f.t.db);
    note.setTableName(QStringLiteral("note"));
    note.open();
    int n = 0;
    // Gives n1 and n2 to b, n3 to c and n4 to a, so deleting b must remove exactly n1 and n2.
    for (const char *owner : {"b", "b", "c", "a"}) {
        note.insert();
        note.setFieldText(QStringLiteral("NoteID"), QStringLiteral("n%1").arg(++n));
        note.setFieldText(QStringLiteral("ContactID"), QString::fromLatin1(owner));
        note.setFieldText(QStringLiteral("Description"), QStringLiteral("note"));
        note.post();
    }
    QVERIFY(f.qryContact.locate(QStringLiteral("ContactID"), QStringLiteral("b")));
    // The first attempt is answered no: the warning appears, and the contact and all four notes
    // must stay.
    msgs_.reply = false;
    f.commands.DeleteContact();
    QCOMPARE(msgs_.entries.size(), 1);
    // A warning box with Yes and No.
    QCOMPARE(msgs_.entries[0].kind, QStringLiteral("confirmWarning"));
    QCOMPARE(msgs_.entries[0].text, QStringLiteral("Are you sure you want to Delete this Contact?"));
    // Declining leaves the list on b.
    QCOMPARE(f.currentId(), QStringLiteral("b"));
    QCOMPARE(f.t.column(QStringLiteral("SELECT COUNT(*) FROM Note")), QStringLiteral("4"));

    msgs_.reply = true;
    f.timer.stop(); // the search timer is not touched by Delete
    f.commands.DeleteContact();
    QVERIFY(!f.timer.isActive());
    // After the confirmed delete, b is gone and the list is back on its first row.
    QCOMPARE(f.listColumn(QStringLiteral("ContactID")), QStringLiteral("a,c"));
    QCOMPARE(f.qryContact.recNo(), 0);
    QCOMPARE(f.t.column(QStringLiteral("SELECT NoteID FROM Note ORDER BY NoteID")), QStringLiteral("n3,n4"));
    QCOMPARE(note.recordCount(), 2); // an open table of the notes follows
}

// The Email and Web values of one contact, and the addresses expected to open, e-mail first.
void TestContactCommands::listAddresses_data()
{
    QTest::addColumn<QString>("email"); // "<null>": no value
    QTest::addColumn<QString>("web");
    QTest::addColumn<QStringList>("opened"); // by e-mail, then by web
    // With nothing stored, neither command opens anything.
    QTest::newRow("nothing stored") << "<null>"
                                    << "<null>" << QStringList{};
    QTest::newRow("mail without at, bare host") << "ann.example.com"
                                                << "example.com" << QStringList{"http://example.com"};
    QTest::newRow("mail, http kept") << "ann@example.com"
                                     << "http://example.com/x"
                                     << QStringList{"mailto:ann@example.com", "http://example.com/x"};
    QTest::newRow("https opens as itself") << "<null>"
                                           << "https://example.com" << QStringList{"https://example.com"};
    // Only a value that starts with http or https is opened as a web address; an http inside a
    // fragment does not count.
    QTest::newRow("http inside another scheme refused") << "<null>"
                                                        << "file:///etc/passwd#http://x" << QStringList{};
    // The question mark is percent-encoded, so the rest stays part of the mailto address and is
    // not read as headers.
    QTest::newRow("mail headers stay in the address") << "a@b.c?attach=/etc/passwd"
                                                      << "<null>" << QStringList{"mailto:a@b.c%3Fattach=/etc/passwd"};
}

void TestContactCommands::listAddresses()
{
    QFETCH(QString, email);
    QFETCH(QString, web);
    QFETCH(QStringList, opened);
    auto literal = [](const QString &v) {
        return v == QLatin1String("<null>") ? QStringLiteral("NULL") : u'\'' + v + u'\'';
    };
    Fixture f({QStringLiteral("INSERT INTO Contact (ContactID, BusinessName, Email, Web) VALUES ('a', 'A', %1, %2)")
                   .arg(literal(email), literal(web))});
    f.commands.EmailSelectedContact();
    f.commands.VisitContactWebSite();
    QStringList got;
    // Compared in encoded form, so percent-escapes such as %3F and %20 are checked as they are
    // handed over.
    for (const QUrl &u : f.opened)
        got << QString::fromUtf8(u.toEncoded());
    QCOMPARE(got, opened);
}

void TestContactCommands::editorButtonsOpenAddresses()
{
    Fixture f({contact("a", "Alpha")});
    f.onEditor([](TfrmContact &e) {
        for (const char *mail : {"   ", "no-at-sign", " ann@example.com"}) {
            typeInto(e.edtEmail, QString::fromLatin1(mail));
            e.btnEmailClick();
        }
        for (const char *web : {"  ", "HTTPS://Example.com/A", "www.example.com"}) {
            typeInto(e.edtWeb, QString::fromLatin1(web));
            e.btnWebSiteClick();
        }
        e.btnCancelClick();
    });
    f.commands.EditContact();
    QStringList got;
    for (const QUrl &u : f.opened)
        got << QString::fromUtf8(u.toEncoded());
    QCOMPARE(got, (QStringList{"mailto:%20ann@example.com", "https://example.com/A", "http://www.example.com"}));
    // Typing into the fields and then cancelling stored nothing, so Email is still null.
    QCOMPARE(f.t.column(QStringLiteral("SELECT Email FROM Contact")), QStringLiteral("<null>"));
}

// Each row gives a control's object name, its bound column, its length limit, the name a screen
// reader should announce and its status-tip hint; an empty hint means no status tip at all.
void TestContactCommands::editorControls_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("column");
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("name"); // what a screen reader announces
    QTest::addColumn<QString>("hint");
    QTest::newRow("business") << "edtBusinessName"
                              << "BusinessName" << 75 << "Business Name"
                              << "Business Name";
    QTest::newRow("first") << "edtFirstName"
                           << "FirstName" << 30 << "First Name"
                           << "First Name";
    QTest::newRow("last") << "edtLastName"
                          << "LastName" << 30 << "Last Name"
                          << "Last Name";
    QTest::newRow("address 1") << "edtAddress1"
                               << "Address1" << 50 << "Address"
                               << "Address 1";
    QTest::newRow("address 2") << "edtAddress2"
                               << "Address2" << 50 << "Address 2"
                               << "Address 2";
    QTest::newRow("email") << "edtEmail"
                           << "Email" << 50 << "Email"
                           << "Email Address";
    QTest::newRow("web") << "edtWeb"
                         << "Web" << 100 << "Web"
                         << "Web Address";
    QTest::newRow("home") << "wwDBEdit1"
                          << "Home" << 13 << "Home"
                          << "Home Phone";
    QTest::newRow("work") << "wwDBEdit2"
                          << "Work" << 13 << "Work"
                          << "Work Phone";
    QTest::newRow("cell") << "wwDBEdit3"
                          << "Cell" << 13 << "Cell"
                          << "Cell Phone";
    QTest::newRow("pager") << "wwDBEdit4"
                           << "Pager" << 13 << "Pager"
                           << "Pager Number";
    QTest::newRow("fax") << "wwDBEdit5"
                         << "Fax" << 13 << "Fax"
                         << "Fax Number";
    QTest::newRow("city") << "cboCity"
                          << "CityID" << 30 << "City"
                          << "City";
    QTest::newRow("state") << "cboState"
                           << "StateID" << 30 << "State"
                           << "State";
    QTest::newRow("postal") << "cboPostalCode"
                            << "PostalID" << 10 << "Postal Code"
                            << "Postal Code";
    QTest::newRow("category") << "cboCategory"
                              << "CategoryID" << 40 << "Category"
                              << "";
}

// Every control: its column, its length limit, its label's name and its hint.
void TestContactCommands::editorControls()
{
    QFETCH(QString, control);
    QFETCH(QString, column);
    QFETCH(int, size);
    QFETCH(QString, name);
    QFETCH(QString, hint);
    Fixture f({contact("a", "Alpha")});
    f.onEditor([&](TfrmContact &e) {
        // Looked up by object name, so renaming a control breaks its row here.
        QWidget *w = e.findChild<QWidget *>(control);
        QVERIFY(w);
        QLineEdit *line = nullptr;
        // A plain edit is itself the line edit; a lookup combo is checked through its reference
        // column and its embedded line edit.
        if (auto *edit = qobject_cast<editing::DbEdit *>(w)) {
            QCOMPARE(edit->field(), column);
            line = edit;
        } else {
            auto *combo = qobject_cast<editing::LookupCombo *>(w);
            QVERIFY(combo);
            QCOMPARE(combo->referenceField(), column);
            line = combo->lineEdit();
        }
        QCOMPARE(line->maxLength(), size);
        QAccessibleInterface *a = QAccessible::queryAccessibleInterface(w);
        QVERIFY(a);
        // Trimmed because the name comes from the label and may carry blanks around it.
        QCOMPARE(a->text(QAccessible::Name).trimmed(), name);
        // The status tip carries the hint twice, joined by a bar.
        QCOMPARE(w->statusTip(), hint.isEmpty() ? QString() : hint + '|' + hint);
        // Checked on every row: no control in the editor may be left without an accessible name.
        QCOMPARE(controlsWithoutAccessibleName(&e).join(u','), QString());
        e.btnCancelClick();
    });
    f.commands.EditContact();
    QCOMPARE(f.shown, 1);
}

// Typing completes with the first entry in the list's order, Backspace
// searches again with one character less, leaving picks the entry, and the
// clear key empties the reference.
void TestContactCommands::comboCompletesPicksAndClears()
{
    // States listed case-blind are Nevada, new mexico, New York, which is the order completion
    // searches in.
    Fixture f({QStringLiteral("INSERT INTO State (StateID, State) VALUES ('s1', 'Nevada')"),
               QStringLiteral("INSERT INTO State (StateID, State) VALUES ('s2', 'New York')"),
               QStringLiteral("INSERT INTO State (StateID, State) VALUES ('s3', 'new mexico')"),
               contact("a", "Alpha")});
    QStringList seen;
    QString picked, cleared;
    f.onEditor([&](TfrmContact &e) {
        editing::LookupCombo *c = e.cboState;
        c->lineEdit()->clear();
        // "ne" completes to the first match, Nevada: the text shown is nevada, with the completed
        // part vada selected.
        QTest::keyClicks(c, QStringLiteral("ne"));
        seen << c->lineEdit()->text() + '/' + c->lineEdit()->selectedText();
        // Typing on through the selection gives "new y", which completes to "new york" with "ork"
        // selected.
        QTest::keyClicks(c, QStringLiteral("w y"));
        seen << c->lineEdit()->text() + '/' + c->lineEdit()->selectedText();
        // Backspace removes the selection and one typed character, leaving "new ", whose first
        // match is new mexico, with "mexico" selected.
        QTest::keyClick(c, Qt::Key_Backspace);
        seen << c->lineEdit()->text() + '/' + c->lineEdit()->selectedText();
        // Leaving picks the completed entry, so the reference becomes s3 and no new state is
        // stored.
        c->commitText();
        picked = e.tblContact().fieldText(QStringLiteral("StateID"));
        seen << c->currentText();
        // Ctrl+Delete empties both the reference and the text; OK then saves the empty reference
        // as null.
        QTest::keyClick(c, Qt::Key_Delete, Qt::ControlModifier);
        cleared = e.tblContact().fieldText(QStringLiteral("StateID"));
        seen << c->currentText();
        e.btnOkClick();
    });
    f.commands.EditContact();
    QCOMPARE(seen, (QStringList{"nevada/vada", "new york/ork", "new mexico/mexico", "new mexico", ""}));
    QCOMPARE(picked, QStringLiteral("s3"));
    QCOMPARE(cleared, QString());
    QCOMPARE(f.t.column(QStringLiteral("SELECT StateID FROM Contact")), QStringLiteral("<null>"));
    QCOMPARE(f.t.column(QStringLiteral("SELECT COUNT(*) FROM State")), QStringLiteral("3"));
}

// Cities, states and postal codes drop down alphabetically (letter case
// ignored); categories in the key order of their table. The combo shows the
// contact's entry.
void TestContactCommands::dropDownOrders()
{
    QStringList inserts;
    // The same three key and text pairs go into each lookup table; the key order (k1, k2, k3)
    // differs from the text order.
    for (const auto &[key, text] : QList<QPair<QString, QString>>{{"k3", "alpha"}, {"k1", "Gamma"}, {"k2", "Beta"}}) {
        inserts << QStringLiteral("INSERT INTO City (CityID, City) VALUES ('%1', '%2')").arg(key, text)
                << QStringLiteral("INSERT INTO State (StateID, State) VALUES ('%1', '%2')").arg(key, text)
                << QStringLiteral("INSERT INTO Postal (PostalID, PostalCode) VALUES ('%1', '%2')").arg(key, text)
                << QStringLiteral("INSERT INTO Category (CategoryID, Category) VALUES ('%1', '%2')").arg(key, text);
    }
    // The contact uses city k1 and category k2 but has no state, so the state combo must show
    // empty text.
    inserts << QStringLiteral("INSERT INTO Contact (ContactID, CityID, CategoryID) VALUES ('a', 'k1', 'k2')");
    Fixture f(inserts);
    QMap<QString, QString> items;
    QString city, category, state;
    f.onEditor([&](TfrmContact &e) {
        for (editing::LookupCombo *c : {e.cboCity, e.cboState, e.cboPostalCode, e.cboCategory}) {
            QStringList texts;
            for (int i = 0; i < c->count(); ++i)
                texts << c->itemText(i);
            items[c->objectName()] = texts.join(u',');
        }
        city = e.cboCity->currentText();
        category = e.cboCategory->currentText();
        state = e.cboState->currentText();
        e.btnCancelClick();
    });
    f.commands.EditContact();
    QCOMPARE(items[QStringLiteral("cboCity")], QStringLiteral("alpha,Beta,Gamma"));
    QCOMPARE(items[QStringLiteral("cboState")], QStringLiteral("alpha,Beta,Gamma"));
    QCOMPARE(items[QStringLiteral("cboPostalCode")], QStringLiteral("alpha,Beta,Gamma"));
    // Categories follow their keys k1, k2, k3, hence Gamma, Beta, alpha; the other three sort by
    // text without regard to case.
    QCOMPARE(items[QStringLiteral("cboCategory")], QStringLiteral("Gamma,Beta,alpha"));
    QCOMPARE(city, QStringLiteral("Gamma"));
    QCOMPARE(category, QStringLiteral("Beta"));
    QCOMPARE(state, QString());
}

// Return walks the focus through the editor's fields in a fixed order, from the business name to
// the OK button, without ever accepting the dialog.
void TestContactCommands::enterMovesOnAndNeverCloses()
{
    Fixture f({contact("a", "Alpha")});
    QStringList path;
    bool open = false;
    f.onEditor([&](TfrmContact &e) {
        // Shown and activated for real, so focus and key events behave as they would for a user.
        e.show();
        QVERIFY(QTest::qWaitForWindowActive(&e));
        QCOMPARE(QApplication::focusWidget(), e.edtBusinessName);
        QCOMPARE(e.pcContact->currentIndex(), 0);
        // Eleven presses take the focus from the business name to OK; Return is never pressed
        // while OK has the focus.
        for (int i = 0; i < 11; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
            path << QApplication::focusWidget()->objectName();
        }
        // result() stays 0 until the dialog is ended, so a visible editor with result 0 was
        // neither accepted nor rejected by any of the presses.
        open = e.isVisible() && e.result() == 0;
        e.btnCancelClick();
    });
    f.commands.EditContact();
    QVERIFY(open);
    QCOMPARE(path, (QStringList{"edtFirstName", "edtLastName", "cboCategory", "edtAddress1", "edtAddress2", "cboCity",
                                "cboState", "cboPostalCode", "edtEmail", "edtWeb", "btnOk"}));
}

// Typing opens the completion list, which then takes the keys. One Enter
// there does what Tab does: the typed text is taken (an entry picked, or a
// new one stored) and the focus moves on.
void TestContactCommands::enterWithListOpen_data()
{
    // reference "<new>" stands for the key of Springfield, stored by the key press; there is no
    // such key before.
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("cities");
    QTest::addColumn<QString>("reference");
    QTest::newRow("new city, Enter") << "Springfield" << int(Qt::Key_Return) << "Springfield"
                                     << "Boston,Bristol,Springfield"
                                     << "<new>";
    QTest::newRow("new city, keypad Enter") << "Springfield" << int(Qt::Key_Enter) << "Springfield"
                                            << "Boston,Bristol,Springfield"
                                            << "<new>";
    // "bos" completes to Boston, so the key press must pick k1 and store no new city.
    QTest::newRow("completed to an entry") << "bos" << int(Qt::Key_Return) << "Boston"
                                           << "Boston,Bristol"
                                           << "k1";
    QTest::newRow("completed, then Tab") << "bri" << int(Qt::Key_Tab) << "Bristol"
                                         << "Boston,Bristol"
                                         << "k2";
}

void TestContactCommands::enterWithListOpen()
{
    QFETCH(QString, typed);
    QFETCH(int, key);
    QFETCH(QString, shown);
    QFETCH(QString, cities);
    QFETCH(QString, reference);
    Fixture f({QStringLiteral("INSERT INTO City (CityID, City) VALUES ('k1', 'Boston')"),
               QStringLiteral("INSERT INTO City (CityID, City) VALUES ('k2', 'Bristol')"), contact("a", "Alpha")});
    QString focusAfter, shownAfter, referenceAfter, newKey;
    // Starts true, so a list that never existed cannot pass the check that it closed.
    bool listWasOpen = false, listOpenAfter = true;
    f.onEditor([&](TfrmContact &e) {
        e.show();
        QVERIFY(QTest::qWaitForWindowActive(&e));
        e.pcContact->setCurrentIndex(0); // the address page
        e.cboCity->setFocus();
        QTest::keyClicks(e.cboCity, typed);
        // Without a completer there is no list, and listWasOpen stays false and fails the test.
        QWidget *list = e.cboCity->completer() ? e.cboCity->completer()->popup() : nullptr;
        listWasOpen = list && list->isVisible();
        // The keys go where the window system sends them: to the open list.
        QTest::keyClick(listWasOpen ? list : QApplication::focusWidget(), Qt::Key(key));
        listOpenAfter = list && list->isVisible();
        focusAfter = QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString();
        shownAfter = e.cboCity->currentText();
        referenceAfter = e.tblContact().fieldText(QStringLiteral("CityID"));
        // Read inside the editor, before OK, so it shows that the key press alone stored
        // Springfield.
        newKey = f.t.column(QStringLiteral("SELECT CityID FROM City WHERE City = 'Springfield'"));
        e.btnOkClick();
    });
    f.commands.EditContact();
    QVERIFY(listWasOpen);
    QVERIFY(!listOpenAfter);
    // Whatever the key, the focus moves on to the next control after the city, the state.
    QCOMPARE(focusAfter, QStringLiteral("cboState"));
    QCOMPARE(shownAfter, shown);
    QCOMPARE(f.t.column(QStringLiteral("SELECT City FROM City ORDER BY City")), cities);
    // For "<new>" rows the reference must equal the key just stored for Springfield.
    QCOMPARE(referenceAfter, reference == QLatin1String("<new>") ? newKey : reference);
    // OK saved the reference the editor held.
    QCOMPARE(f.t.column(QStringLiteral("SELECT CityID FROM Contact")), referenceAfter);
}

// Blanks typed before or after a text are no part of it: the entry of that
// text is picked and no near-copy is stored.
void TestContactCommands::blanksAroundTypedText_data()
{
    // ' Nevada' is stored with a leading blank; the states column is trimmed so that a stored
    // near-copy would show as an extra name.
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("states");
    QTest::addColumn<QString>("reference");
    QTest::newRow("blank after") << "oregon "
                                 << "Nevada,Oregon"
                                 << "s2";
    QTest::newRow("blanks both sides") << "  OREGON  "
                                       << "Nevada,Oregon"
                                       << "s2";
    // Typed without the stored blank, it still finds s1.
    QTest::newRow("stored entry with a blank") << "nevada"
                                               << "Nevada,Oregon"
                                               << "s1";
    // A new text is stored without its trailing blank: the check finds it by the exact State =
    // 'Utah'.
    QTest::newRow("new text, blank after") << "Utah "
                                           << "Nevada,Oregon,Utah"
                                           << "<new>";
}

void TestContactCommands::blanksAroundTypedText()
{
    QFETCH(QString, typed);
    QFETCH(QString, states);
    QFETCH(QString, reference);
    Fixture f({QStringLiteral("INSERT INTO State (StateID, State) VALUES ('s1', ' Nevada')"),
               QStringLiteral("INSERT INTO State (StateID, State) VALUES ('s2', 'Oregon')"), contact("a", "Alpha")});
    QString picked;
    f.onEditor([&](TfrmContact &e) {
        // typeInto replaces the combo's text, so only the typed value counts.
        typeInto(e.cboState, typed);
        e.cboState->commitText();
        picked = e.tblContact().fieldText(QStringLiteral("StateID"));
        e.btnOkClick();
    });
    f.commands.EditContact();
    QCOMPARE(f.t.column(QStringLiteral("SELECT TRIM(State) FROM State ORDER BY TRIM(State)")), states);
    QCOMPARE(picked, reference == QLatin1String("<new>")
                         ? f.t.column(QStringLiteral("SELECT StateID FROM State WHERE State = 'Utah'"))
                         : reference);
    QCOMPARE(f.t.column(QStringLiteral("SELECT StateID FROM Contact")), picked);
}

// The lookup list buttons: an entry added in the list shows in the editor's
// drop-down, and deleting the city the contact uses leaves its key and
// empties the shown text.
void TestContactCommands::listDialogChangesReachTheCombos()
{
    // One city, used by the contact, so deleting it affects the editor's combo directly.
    Fixture f({QStringLiteral("INSERT INTO City (CityID, City) VALUES ('k1', 'Boston')"),
               QStringLiteral("INSERT INTO Contact (ContactID, BusinessName, CityID) VALUES ('a', 'Alpha', 'k1')")});
    QString before, after, items, caption;
    f.onEditor([&](TfrmContact &e) {
        before = e.cboCity->currentText();
        // Set from inside the editor's driver, before the city button opens the list dialog; the
        // add opens a further lookup dialog, which also goes through inner.
        f.inner = [&](QDialog &d) {
            if (auto *list = qobject_cast<editing::TfrmCities *>(&d)) {
                caption = list->windowTitle();
                // Adding from the list opens the single-entry dialog, which the second branch
                // fills with Albany.
                list->addOrEdit(list->btnAdd);
                QVERIFY(list->qry().locate(QStringLiteral("CityID"), QStringLiteral("k1")));
                // Deletes Boston, the city the contact points at.
                list->deleteSelected();
                list->btnOkClick();
            } else if (auto *entry = qobject_cast<editing::TfrmLookup *>(&d)) {
                typeInto(entry->edtDescription, QStringLiteral("Albany"));
                entry->btnOkClick();
            }
        };
        e.btnCityClick();
        // Read once the list dialog has closed, so it shows the combo reloaded with the changes.
        after = e.cboCity->currentText();
        for (int i = 0; i < e.cboCity->count(); ++i)
            items += e.cboCity->itemText(i);
        e.btnOkClick();
    });
    f.commands.EditContact();
    QCOMPARE(caption, QStringLiteral("Cities"));
    QCOMPARE(before, QStringLiteral("Boston"));
    QCOMPARE(after, QString());
    QCOMPARE(items, QStringLiteral("Albany"));
    // The contact still holds k1 although no city has that key any more.
    QCOMPARE(f.t.column(QStringLiteral("SELECT CityID FROM Contact")), QStringLiteral("k1"));
    // The reloaded list's City column is empty for the contact, since its city no longer exists.
    QCOMPARE(f.listColumn(QStringLiteral("City")), QString());
}

// Builds the test executable's main, which runs every private slot of the class as a test.
QTEST_MAIN(TestContactCommands)
#include "test_contactcommands.moc"
