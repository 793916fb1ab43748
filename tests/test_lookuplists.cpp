// The four lookup list dialogs and their shared entry dialog: the lists in
// their case-blind order, New, Edit, double-click and Delete with their
// questions, what is stored and which row is selected afterwards, and the
// size limit of the entry.
#include "support/accessiblenames.h"
#include "contacts/datagrid.h"
#include "editing/frmlookup.h"
#include "editing/dbcontrols.h"
#include "support/editingtesting.h"
#include "store/engine.h"
#include "support/recordingmessages.h"
#include "support/fakemodaldialogs.h"
#include "util/messages.h"

#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QtTest>

using editing::LookupListKind;
using editing::TfrmLookup;
using editing::TfrmLookupList;
using editingtesting::TestDatabase;
using editingtesting::typeInto;

namespace {
using KindFn = const LookupListKind &(*)();
// Pairs the function that gives a lookup list's kind with the name of the SQL table behind it; the
// data rows below pick a pair by its index.
struct Member {
    KindFn kind;
    const char *sqlTable;
};
// The order here must match the member column of members_data: 0 cities, 1 states, 2 postal codes,
// 3 categories.
const Member kMembers[] = {{editing::citiesKind, "City"},
                           {editing::statesKind, "State"},
                           {editing::postalCodesKind, "Postal"},
                           {editing::categoriesKind, "Category"}};

// The text column of a lookup table.
QString textColumn(const LookupListKind &k)
{
    // The grid shows one column, and that column is also the one holding each entry's text, so the
    // kind's grid field names it.
    return k.gridField;
}

// Each key and text is put between single quotes as given, so the seeded values in these tests
// contain no quotes.
void seed(TestDatabase &t, const LookupListKind &k, const QList<QPair<QString, QString>> &rows)
{
    for (const auto &[key, text] : rows)
        t.exec(QStringLiteral("INSERT INTO %1 (%2, %3) VALUES ('%4', '%5')")
                   .arg(k.table, k.keyColumn, textColumn(k), key, text));
}

// The texts of the list in its order, and the text of its current row.
QString listed(TfrmLookupList &dlg)
{
    // The list's rows are read in the dataset's own order and joined with commas, for example
    // "Alpha,beta,gamma", so one comparison checks both the contents and the sort order.
    QStringList out;
    store::QueryDataset &q = dlg.qry();
    const int c = q.fieldIndex(dlg.kind().gridField);
    for (int r = 0; r < q.recordCount(); ++r)
        out << q.text(r, c);
    return out.join(u',');
}
QString current(TfrmLookupList &dlg)
{
    // Reads the text field of the dataset's current row, which is how the tests see which entry is
    // selected.
    return dlg.qry().fieldText(dlg.kind().gridField);
}
} // namespace

class TestLookupLists : public QObject {
    Q_OBJECT
private slots:
    // A fresh FakeModalDialogs means a drive function left by an earlier test cannot answer this
    // test's dialogs. A reply of true answers every confirmation Yes unless a test changes it.
    void init()
    {
        modal_ = FakeModalDialogs();
        setModalDialogs(&modal_);
        setMessages(&msgs_);
        msgs_.entries.clear();
        msgs_.reply = true;
    }
    // Unhooks both fakes so that nothing outside the test keeps pointing at this fixture's members
    // between tests.
    void cleanup()
    {
        setMessages(nullptr);
        setModalDialogs(nullptr);
    }

    void members_data();
    void members();
    // Reuses the member rows, so New is checked once for each of the four lists.
    void newEntryAtItsPlace_data() { members_data(); }
    void newEntryAtItsPlace();
    void newEmptyEntryStored();
    void newCancelledStoresNothing();
    void editByButtonAndDoubleClick();
    void emptyListDoesNothing();
    void deleteAskedAndAnswered();
    void postalCodeTakesTenCharacters();
    void deleteStatementQuotes_data();
    void deleteStatementQuotes();
    void enterNeverClosesTheEntry();
    void hintsReachTheMainWindow();

private:
    RecordingMessages msgs_;
    FakeModalDialogs modal_;
};

// Each row gives a kMembers index and the caption, object names, hints and delete question that
// member is expected to have.
void TestLookupLists::members_data()
{
    QTest::addColumn<int>("member");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QStringList>("names"); // grid, then the three buttons
    QTest::addColumn<QStringList>("hints");
    QTest::addColumn<QString>("question");
    // The names list holds the grid's name first, then the names of the add, edit and delete
    // buttons in that order.
    QTest::newRow("cities") << 0 << "Cities" << QStringList{"gridCity", "btnAddCity", "btnEditCity", "btnDeleteCity"}
                            << QStringList{"New City", "Edit Selected City", "Delete Selected City"} << "Delete City?";
    QTest::newRow("states") << 1 << "States"
                            << QStringList{"gridState", "btnAddState", "btnEditState", "btnDeleteState"}
                            << QStringList{"New State", "Edit Selected State", "Delete Selected State"}
                            << "Delete State?";
    QTest::newRow("postal codes") << 2 << "Postal Codes"
                                  << QStringList{"gridPostalCode", "btnAddPostal", "btnEditPostal", "btnDeletePostal"}
                                  << QStringList{"New Postal Code", "Edit Selected Postal Code",
                                                 "Delete Selected Postal Code"}
                                  << "Delete Postal Code?";
    QTest::newRow("categories") << 3 << "Categories"
                                << QStringList{"gridCategory", "btnAddCategory", "btnEditCategory", "btnDeleteCategory"}
                                << QStringList{"New Category", "Edit Selected Category", "Delete Selected Category"}
                                << "Delete Category?";
}

// Each member's window: caption, names, hints written twice, the grid's one
// column, and a name for every control.
void TestLookupLists::members()
{
    QFETCH(int, member);
    QFETCH(QString, caption);
    QFETCH(QStringList, names);
    QFETCH(QStringList, hints);
    QFETCH(QString, question);
    TestDatabase t;
    const LookupListKind &k = kMembers[member].kind();
    TfrmLookupList dlg(k, t.db, t.iniFileName());
    QCOMPARE(dlg.windowTitle(), caption);
    QCOMPARE(dlg.grid->objectName(), names[0]);
    QCOMPARE(dlg.grid->fieldNames(), QStringList{k.gridField});
    QToolButton *buttons[] = {dlg.btnAdd, dlg.btnEdit, dlg.btnDelete};
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(buttons[i]->objectName(), names[i + 1]);
        // Each status tip is its hint written twice with a bar between, for example "New City|New
        // City".
        QCOMPARE(buttons[i]->statusTip(), hints[i] + '|' + hints[i]);
    }
    QCOMPARE(dlg.btnOk->text(), QStringLiteral("&Close"));
    QCOMPARE(k.deleteQuestion, question);
    // An empty join means every control in the dialog has an accessible name.
    QCOMPARE(controlsWithoutAccessibleName(&dlg).join(u','), QString());
}

// New in each list: the entry dialog is captioned and labelled for the list,
// the typed text is stored under a new key, and the list is reloaded in its
// case-blind order with the new entry selected.
void TestLookupLists::newEntryAtItsPlace()
{
    QFETCH(int, member);
    TestDatabase t;
    const LookupListKind &k = kMembers[member].kind();
    // The mixed case only shows in the order once DELTA is added. Byte order would give
    // Alpha,DELTA,beta,gamma, but the case-blind order expected below is Alpha,beta,DELTA,gamma.
    seed(t, k, {{"k1", "beta"}, {"k2", "Alpha"}, {"k3", "gamma"}});
    TfrmLookupList dlg(k, t.db, t.iniFileName());
    dlg.openList();
    QCOMPARE(listed(dlg), QStringLiteral("Alpha,beta,gamma"));
    QString caption, label;
    // The fake calls this in place of running the entry dialog. It records the caption and label
    // before typing, then presses OK as a user would.
    modal_.drive = [&](QDialog &d) {
        auto &entry = static_cast<TfrmLookup &>(d);
        caption = entry.windowTitle();
        label = entry.lblDescription->text();
        typeInto(entry.edtDescription, QStringLiteral("DELTA"));
        entry.btnOkClick();
    };
    dlg.addOrEdit(dlg.btnAdd);
    QCOMPARE(caption, k.newCaption);
    QCOMPARE(label, k.entryLabel);
    QCOMPARE(listed(dlg), QStringLiteral("Alpha,beta,DELTA,gamma"));
    QCOMPARE(current(dlg), QStringLiteral("DELTA"));
    const QString key = dlg.qry().fieldText(k.keyColumn);
    // A new entry gets a key eight characters long, like the record key in the quoting data below.
    QCOMPARE(key.size(), 8);
    // Reads the table directly under the new key to prove the text was stored and not only shown
    // in the grid.
    QCOMPARE(t.column(
                 QStringLiteral("SELECT %1 FROM %2 WHERE %3 = '%4'").arg(textColumn(k), k.table, k.keyColumn, key)),
             QStringLiteral("DELTA"));
}

void TestLookupLists::newEmptyEntryStored()
{
    TestDatabase t;
    seed(t, editing::citiesKind(), {{"k1", "Boston"}});
    TfrmLookupList dlg(editing::citiesKind(), t.db, t.iniFileName());
    dlg.openList();
    // OK is pressed without typing anything. The empty entry is still stored as NULL, which the
    // column query shows as "<null>" and sorts ahead of Boston.
    modal_.drive = [](QDialog &d) { static_cast<TfrmLookup &>(d).btnOkClick(); };
    dlg.addOrEdit(dlg.btnAdd);
    QCOMPARE(t.column(QStringLiteral("SELECT City FROM City ORDER BY City")), QStringLiteral("<null>,Boston"));
    QCOMPARE(dlg.qry().recordCount(), 2);
    QVERIFY(dlg.qry().fieldIsNull(QStringLiteral("City")));
    // The new row, not the seeded k1 row, is the current one after the reload.
    QVERIFY(dlg.qry().fieldText(QStringLiteral("CityID")) != QLatin1String("k1"));
}

void TestLookupLists::newCancelledStoresNothing()
{
    TestDatabase t;
    seed(t, editing::citiesKind(), {{"k1", "Boston"}, {"k2", "Austin"}});
    TfrmLookupList dlg(editing::citiesKind(), t.db, t.iniFileName());
    dlg.openList();
    // Moves to the last row, Boston in the order Austin,Boston, so the final check shows that
    // Cancel kept the selection where it was.
    dlg.qry().last();
    int reopened = 0;
    // Counting the dataset's opened signals shows whether Cancel reloaded the list; zero means it
    // did not.
    connect(&dlg.qry(), &store::Dataset::opened, this, [&] { ++reopened; });
    modal_.drive = [](QDialog &d) {
        auto &entry = static_cast<TfrmLookup &>(d);
        typeInto(entry.edtDescription, QStringLiteral("Chicago"));
        entry.btnCancelClick();
    };
    dlg.addOrEdit(dlg.btnAdd);
    QCOMPARE(t.column(QStringLiteral("SELECT City FROM City ORDER BY City")), QStringLiteral("Austin,Boston"));
    QCOMPARE(reopened, 0);
    QCOMPARE(current(dlg), QStringLiteral("Boston"));
}

// Edit (button or double-click) shows the selected entry's text and stores
// the change in that entry, which stays selected at its new place.
void TestLookupLists::editByButtonAndDoubleClick()
{
    TestDatabase t;
    seed(t, editing::statesKind(), {{"k1", "Ohio"}, {"k2", "Maine"}, {"k3", "Texas"}});
    TfrmLookupList dlg(editing::statesKind(), t.db, t.iniFileName());
    dlg.openList();
    // The loop runs twice, first through the Edit button and then through the grid as the
    // double-click source. On the first pass Ohio becomes alaska and moves to the top of the list.
    // On the second pass alaska becomes Vermont and moves to the end.
    for (QObject *source : {static_cast<QObject *>(dlg.btnEdit), static_cast<QObject *>(dlg.grid)}) {
        // k1 is located again on each pass because its row moves after each edit.
        QVERIFY(dlg.qry().locate(QStringLiteral("StateID"), QStringLiteral("k1")));
        const QString before = current(dlg);
        QString shown, caption;
        modal_.drive = [&](QDialog &d) {
            auto &entry = static_cast<TfrmLookup &>(d);
            shown = entry.edtDescription->text();
            caption = entry.windowTitle();
            typeInto(entry.edtDescription,
                     before == QLatin1String("Ohio") ? QStringLiteral("alaska") : QStringLiteral("Vermont"));
            entry.btnOkClick();
        };
        dlg.addOrEdit(source);
        QCOMPARE(shown, before);
        QCOMPARE(caption, QStringLiteral("Edit State"));
        QCOMPARE(dlg.qry().fieldText(QStringLiteral("StateID")), QStringLiteral("k1"));
    }
    QCOMPARE(listed(dlg), QStringLiteral("Maine,Texas,Vermont"));
    QCOMPARE(t.column(QStringLiteral("SELECT State FROM State WHERE StateID = 'k1'")), QStringLiteral("Vermont"));
    // A count of three shows that an edit updates its entry and never inserts a new one.
    QCOMPARE(t.column(QStringLiteral("SELECT COUNT(*) FROM State")), QStringLiteral("3"));
}

void TestLookupLists::emptyListDoesNothing()
{
    TestDatabase t;
    TfrmLookupList dlg(editing::categoriesKind(), t.db, t.iniFileName());
    dlg.openList();
    int shown = 0;
    // Any dialog shown at all would be counted. Edit and double-click on an empty list show none,
    // and Delete asks no question.
    modal_.drive = [&](QDialog &) { ++shown; };
    dlg.addOrEdit(dlg.btnEdit);
    dlg.addOrEdit(dlg.grid);
    dlg.deleteSelected();
    QCOMPARE(shown, 0);
    QVERIFY(msgs_.entries.isEmpty());
}

// Delete asks first; No changes nothing, Yes deletes the selected entry
// alone, leaves the contacts that used it with its key, and puts the list
// on its first row.
void TestLookupLists::deleteAskedAndAnswered()
{
    TestDatabase t;
    seed(t, editing::citiesKind(), {{"k1", "Boston"}, {"k2", "Austin"}, {"k3", "Chicago"}});
    // A contact uses k3, so the test can check that deleting the city leaves that reference in
    // place.
    t.exec(QStringLiteral("INSERT INTO Contact (ContactID, BusinessName, CityID) VALUES ('c1', 'Acme', 'k3')"));
    TfrmLookupList dlg(editing::citiesKind(), t.db, t.iniFileName());
    dlg.openList();
    QVERIFY(dlg.qry().locate(QStringLiteral("CityID"), QStringLiteral("k3")));
    // Answers the delete question No.
    msgs_.reply = false;
    dlg.deleteSelected();
    QCOMPARE(msgs_.entries.size(), 1);
    QCOMPARE(msgs_.entries[0].kind, QStringLiteral("confirmWarning"));
    QCOMPARE(msgs_.entries[0].text, QStringLiteral("Delete City?"));
    QCOMPARE(listed(dlg), QStringLiteral("Austin,Boston,Chicago"));
    QCOMPARE(current(dlg), QStringLiteral("Chicago"));
    msgs_.reply = true;
    dlg.deleteSelected();
    QCOMPARE(listed(dlg), QStringLiteral("Austin,Boston"));
    // After a delete that is answered Yes, the first row is current again.
    QCOMPARE(dlg.qry().recNo(), 0);
    QCOMPARE(t.column(QStringLiteral("SELECT CityID FROM Contact")), QStringLiteral("k3"));
}

// The entry takes ten characters of a postal code and no eleventh.
void TestLookupLists::postalCodeTakesTenCharacters()
{
    TestDatabase t;
    TfrmLookupList dlg(editing::postalCodesKind(), t.db, t.iniFileName());
    dlg.openList();
    int limit = 0;
    modal_.drive = [&](QDialog &d) {
        auto &entry = static_cast<TfrmLookup &>(d);
        limit = entry.edtDescription->maxLength();
        // Eleven characters are typed. The maximum length of ten drops the final 0, so
        // "12345-6789" is stored.
        typeInto(entry.edtDescription, QStringLiteral("12345-67890"));
        entry.btnOkClick();
    };
    dlg.addOrEdit(dlg.btnAdd);
    QCOMPARE(limit, 10);
    QCOMPARE(t.column(QStringLiteral("SELECT PostalCode FROM Postal")), QStringLiteral("12345-6789"));
    QCOMPARE(current(dlg), QStringLiteral("12345-6789"));
}

void TestLookupLists::deleteStatementQuotes_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("where");
    // The rows test a plain key, a key with one quote, and a key that tries to close the literal
    // and add a condition.
    QTest::newRow("record key") << "rI6aeNE9"
                                << "WHERE City.CityID = 'rI6aeNE9'";
    QTest::newRow("quote doubled") << "a'b"
                                   << "WHERE City.CityID = 'a''b'";
    QTest::newRow("closing quote and more") << "x' OR '1"
                                            << "WHERE City.CityID = 'x'' OR ''1'";
}

// The key is always one literal: a quote in it deletes only its own row.
void TestLookupLists::deleteStatementQuotes()
{
    QFETCH(QString, key);
    QFETCH(QString, where);
    // deleteStatement returns the given head unchanged, followed by the WHERE prefix with the key
    // as one quoted literal; each quote in the key is doubled, as in a''b.
    const QStringList lines = editing::deleteStatement(QStringLiteral("DELETE FROM City"),
                                                       QStringLiteral("WHERE City.CityID = "), key);
    QCOMPARE(lines, (QStringList{QStringLiteral("DELETE FROM City"), where}));
    TestDatabase t;
    // The target row must be stored under exactly the key, so its quotes are doubled here in the
    // same way.
    QString quoted = key;
    quoted.replace('\'', QStringLiteral("''"));
    t.exec(QStringLiteral("INSERT INTO City (CityID, City) VALUES ('%1', 'target')").arg(quoted));
    // The rows keyed x and a are the ones a wrongly quoted key could also reach, through the x in
    // "x' OR '1" or the a in "a'b".
    t.exec(QStringLiteral("INSERT INTO City (CityID, City) VALUES ('x', 'other')"));
    t.exec(QStringLiteral("INSERT INTO City (CityID, City) VALUES ('a', 'other')"));
    t.db.execute(lines);
    // Both "other" rows remain and only two rows are left in total, so the delete removed the
    // target row alone.
    QCOMPARE(t.column(QStringLiteral("SELECT COUNT(*) FROM City WHERE City = 'other'")), QStringLiteral("2"));
    QCOMPARE(t.column(QStringLiteral("SELECT COUNT(*) FROM City")), QStringLiteral("2"));
}

void TestLookupLists::enterNeverClosesTheEntry()
{
    TestDatabase t;
    TfrmLookupList dlg(editing::citiesKind(), t.db, t.iniFileName());
    dlg.openList();
    bool stillOpen = false;
    QWidget *focusAfter = nullptr;
    QPushButton *ok = nullptr;
    modal_.drive = [&](QDialog &d) {
        auto &entry = static_cast<TfrmLookup &>(d);
        // The entry is shown for real and waited for until it is active, so the key clicks go
        // through normal keyboard handling.
        entry.show();
        QVERIFY(QTest::qWaitForWindowActive(&entry));
        entry.edtDescription->setFocus();
        QTest::keyClicks(entry.edtDescription, QStringLiteral("Reno"));
        QTest::keyClick(entry.edtDescription, Qt::Key_Return);
        // Return must neither hide the entry nor give it a result, so result 0 and visibility mean
        // the dialog is still waiting.
        stillOpen = entry.isVisible() && entry.result() == 0;
        focusAfter = QApplication::focusWidget();
        ok = entry.btnOk;
        // OK is pressed explicitly afterwards so that the typed text is stored and the check of
        // the current row can see it.
        entry.btnOkClick();
    };
    dlg.addOrEdit(dlg.btnAdd);
    QVERIFY(stillOpen);
    QCOMPARE(focusAfter, ok);
    QCOMPARE(current(dlg), QStringLiteral("Reno"));
}

// A dialog is a window of its own; the hints of its controls are handed on
// to the window that owns it, up to the main window's status bar.
void TestLookupLists::hintsReachTheMainWindow()
{
    TestDatabase t;
    seed(t, editing::citiesKind(), {{"k1", "Boston"}});
    // HintRecorder collects each hint that reaches the main window, in the order it arrives.
    editingtesting::HintRecorder main;
    editing::TfrmCities list(t.db, t.iniFileName(), &main);
    list.openList();
    editingtesting::hover(list.btnAdd);
    // Hovering gives the button's hint and then an empty one, and both are expected in that order.
    QCOMPARE(main.tips, (QStringList{"New City|New City", ""}));
    main.tips.clear();
    modal_.drive = [&](QDialog &d) {
        auto &entry = static_cast<TfrmLookup &>(d);
        // The entry dialog's parent is the list dialog, which is how its hints can travel up to
        // the main window.
        QCOMPARE(entry.parentWidget(), &list);
        editingtesting::hover(entry.btnCancel);
        entry.btnCancelClick();
    };
    list.addOrEdit(list.btnAdd);
    // The Cancel button's hint reached the main window through the list dialog, followed by an
    // empty hint.
    QCOMPARE(main.tips, (QStringList{"Cancel|Cancel", ""}));
}

// Creates the application object and runs every private slot of the test class, with init and
// cleanup around each one.
QTEST_MAIN(TestLookupLists)
#include "test_lookuplists.moc"
