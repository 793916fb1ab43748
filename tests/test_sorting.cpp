// Sorting the contact list: title clicks and title pictures, the sort dialog,
// the incremental search, the fields dialog and the grid font commands.
#include "records/contactlist.h"
#include "contacts/datagrid.h"
#include "contacts/frmfields.h"
#include "contacts/frmsort.h"
#include "contacts/incrementalsearch.h"
#include "contacts/titlesort.h"
#include "store/engine.h"
#include "store/schema.h"
#include "util/iniplus.h"
#include "support/recordingmessages.h"
#include "support/fakefontdialogs.h"
#include "util/messages.h"

#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

using namespace contacts;

namespace {
// A SortSpec in its stored form: quoted "Table.Field= DIRECTION" entries joined by semicolons.
// Here it is last name rising, then first name falling.
const QString kTwoKeySpec = QStringLiteral("\"Contact.LastName= ASC\";\"Contact.FirstName= DESC\"");

// A database with a few contacts, and the contact list over it.
struct ListFixture {
    QTemporaryDir dir;
    store::Database db;
    std::unique_ptr<store::QueryDataset> q;
    explicit ListFixture(bool withRows = true)
    {
        store::createDatabase(dir.path());
        db.setDirectory(dir.path());
        db.connect();
        // The rows are picked so each order gives a different sequence. 'alpha' is the only
        // small-letter business name, k3 has no city, and Smith and Smyth differ in one letter.
        // The expected orders in the tests show capitals sorting before small letters and the
        // missing city sorting first.
        if (withRows) {
            db.execute("INSERT INTO City (CityID, City) VALUES ('c1', 'Zurich')");
            db.execute("INSERT INTO City (CityID, City) VALUES ('c2', 'Amsterdam')");
            db.execute("INSERT INTO City (CityID, City) VALUES ('c3', 'Bern')");
            const char *rows[] = {
                "('k1', 'Beta', 'Smith', 'Ann', 'c1')",
                "('k2', 'alpha', 'Smyth', 'Bob', 'c2')",
                "('k3', 'Gamma', 'Jones', 'Cid', NULL)",
                "('k4', 'Delta', 'Adams', 'Dee', 'c3')",
            };
            for (const char *r : rows)
                db.execute(QStringLiteral("INSERT INTO Contact (ContactID, BusinessName, LastName, FirstName, CityID) "
                                          "VALUES %1")
                               .arg(QLatin1String(r)));
        }
        // The query is made after the inserts, so open reads every row.
        q = std::make_unique<store::QueryDataset>(db);
        q->setSql(contactListSql());
        q->open();
    }
    // The ContactID of each row in the current order; tests compare these lists to see which order
    // was applied.
    QStringList ids()
    {
        QStringList out;
        for (int r = 0; r < q->recordCount(); ++r)
            out << q->text(r, q->fieldIndex("ContactID"));
        return out;
    }
    QString iniFile() const { return dir.filePath("pellamy.ini"); }
};

// titlePicture fills the TitleImage passed as its last argument; this wrapper returns it, so rows
// can be compared directly.
DataGrid::TitleImage picture(const QString &spec, const QString &line, const QString &field)
{
    DataGrid::TitleImage image;
    titlePicture(spec, line, field, image);
    return image;
}
} // namespace

// init installs msgs_ as the message sink and empties it for each test. cleanup uninstalls it, so
// nothing after a test is recorded into it.
class TestSorting : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        setMessages(&msgs_);
        msgs_.entries.clear();
    }
    void cleanup() { setMessages(nullptr); }

    void titleClickSequence_data();
    void titleClickSequence();
    void titleClickKeepsContactAndControls();
    void titleClickOnEmptyListOrUnknownField();
    void titleClickFailureLeavesListClosed();
    void titlePictures_data();
    void titlePictures();
    void pictureList();

    void sortDialogOpening_data();
    void sortDialogOpening();
    void sortDialogAddRemove();
    void sortDialogUpDown();
    void sortDialogOk_data();
    void sortDialogOk();
    void sortDialogEmptyConfirmationAndReopen();
    void sortDialogApplyFailureStillCloses();

    void searchField_data();
    void searchField();
    void prefixMatch_data();
    void prefixMatch();
    void searchBoxWaitsForPause();

    void fieldsDialog();
    void gridFontCommands();

private:
    RecordingMessages msgs_;
};

void TestSorting::titleClickSequence_data()
{
    // startSpec is applied first, then each named field is clicked in turn. The row gives the last
    // statement line expected, the SortSpec afterwards and, when not empty, the resulting
    // ContactID order.
    QTest::addColumn<QString>("startSpec"); // applied before the clicks; empty = built-in order
    QTest::addColumn<QStringList>("clicks");
    QTest::addColumn<QString>("orderLine");
    QTest::addColumn<QString>("spec");
    QTest::addColumn<QStringList>("ids");
    // As the picture rows show, the built-in order counts as business name rising, so the first
    // click on that column turns it descending. For example, alpha, Gamma, Delta, Beta gives k2,
    // k3, k4, k1.
    QTest::newRow("business name after start-up")
        << QString() << QStringList{"BusinessName"} << "ORDER BY Contact.BusinessName DESC"
        << "\"Contact.BusinessName= DESC\"" << QStringList{"k2", "k3", "k4", "k1"};
    QTest::newRow("business name twice") << QString() << QStringList{"BusinessName", "BusinessName"}
                                         << "ORDER BY Contact.BusinessName ASC"
                                         << "\"Contact.BusinessName= ASC\"" << QStringList{"k1", "k4", "k3", "k2"};
    QTest::newRow("three times") << QString() << QStringList{"BusinessName", "BusinessName", "BusinessName"}
                                 << "ORDER BY Contact.BusinessName DESC"
                                 << "\"Contact.BusinessName= DESC\"" << QStringList{"k2", "k3", "k4", "k1"};
    // Moving to another column starts it ascending, even though the previous column was
    // descending.
    QTest::newRow("other column starts ascending")
        << QString() << QStringList{"BusinessName", "City"} << "ORDER BY City.City ASC"
        << "\"City.City= ASC\"" << QStringList{"k3", "k2", "k4", "k1"};
    QTest::newRow("city twice") << QString() << QStringList{"City", "City"} << "ORDER BY City.City DESC"
                                << "\"City.City= DESC\"" << QStringList{"k1", "k4", "k2", "k3"};
    // The first key of the two-key order is already last name rising, yet the click gives last
    // name rising rather than flipping it. Only the second click turns it descending.
    QTest::newRow("after a two-key order") << kTwoKeySpec << QStringList{"LastName"} << "ORDER BY Contact.LastName ASC"
                                           << "\"Contact.LastName= ASC\"" << QStringList{"k4", "k3", "k1", "k2"};
    QTest::newRow("after a two-key order, twice")
        << kTwoKeySpec << QStringList{"LastName", "LastName"} << "ORDER BY Contact.LastName DESC"
        << "\"Contact.LastName= DESC\"" << QStringList();
    // A click from the record-key form also gives a single ascending key.
    QTest::newRow("record-key order") << kRecordKeySpec << QStringList{"PostalCode"} << "ORDER BY Postal.PostalCode ASC"
                                      << "\"Postal.PostalCode= ASC\"" << QStringList();
}

void TestSorting::titleClickSequence()
{
    QFETCH(QString, startSpec);
    QFETCH(QStringList, clicks);
    QFETCH(QString, orderLine);
    QFETCH(QString, spec);
    QFETCH(QStringList, ids);
    ListFixture f;
    QString sortSpec = startSpec;
    ApplySortSpec(*f.q, sortSpec);
    for (const QString &field : clicks)
        titleClick(*f.q, sortSpec, field);
    // The statement stays at six lines with the ORDER BY last, so a click replaces that line
    // instead of adding one.
    QCOMPARE(f.q->sql().size(), 6);
    QCOMPARE(f.q->sql().last(), orderLine);
    QCOMPARE(sortSpec, spec);
    QCOMPARE(orderLineFor(sortSpec), orderLine); // indistinguishable from the dialog's single key
    // An empty id list in a row means the order itself is not compared.
    if (!ids.isEmpty())
        QCOMPARE(f.ids(), ids);
}

// In the built-in order k3 (Gamma) is row 2. After sorting by last name it is row 1 (Adams, Jones,
// Smith, Smyth), and the cursor must follow it there.
void TestSorting::titleClickKeepsContactAndControls()
{
    ListFixture f;
    QVERIFY(f.q->locate("ContactID", "k3"));
    int resets = 0;
    // Signal counters. moves must stay 0, so putting the cursor back on k3 must not show up as a
    // move.
    QObject::connect(f.q.get(), &store::Dataset::rowsChanged, [&] { ++resets; });
    int moves = 0;
    QObject::connect(f.q.get(), &store::Dataset::currentChanged, [&] { ++moves; });
    QString spec;
    titleClick(*f.q, spec, "LastName"); // Adams, Jones, Smith, Smyth
    QCOMPARE(f.q->fieldText("ContactID"), QStringLiteral("k3"));
    QCOMPARE(f.q->recNo(), 1);
    QVERIFY(!f.q->controlsDisabled());
    // The attached views hear of it once, after the list is back.
    QCOMPARE(resets, 1);
    QCOMPARE(moves, 0);
}

void TestSorting::titleClickOnEmptyListOrUnknownField()
{
    {
        // With an empty list, a click changes neither the SortSpec nor the statement.
        ListFixture f(false);
        QString spec = kTwoKeySpec;
        titleClick(*f.q, spec, "BusinessName");
        QCOMPARE(spec, kTwoKeySpec);
        QCOMPARE(f.q->sql().last(), kBuiltInOrderLine);
    }
    ListFixture f;
    QString spec = kTwoKeySpec;
    QVERIFY(f.q->locate("ContactID", "k4"));
    // Names that are not list columns do nothing. Matching is case-sensitive ('businessname'),
    // ContactID is not a list column, and unknown or empty names are ignored. The list stays open
    // on k4 each time.
    for (const char *field : {"businessname", "ContactID", "Nope", ""}) {
        titleClick(*f.q, spec, field);
        QCOMPARE(spec, kTwoKeySpec);
        QCOMPARE(f.q->sql().last(), kBuiltInOrderLine);
        QVERIFY(f.q->isOpen());
        QCOMPARE(f.q->fieldText("ContactID"), QStringLiteral("k4"));
    }
}

void TestSorting::titleClickFailureLeavesListClosed()
{
    ListFixture f;
    QString spec;
    // The engine rejects the statement: a table the join needs is gone.
    QFile::remove(f.dir.filePath("category.dat"));
    // The engine error propagates out of the click. The list ends closed but with its controls
    // enabled, and the new ORDER BY line stays in the statement.
    QVERIFY_THROWS_EXCEPTION(store::EngineError, titleClick(*f.q, spec, "City"));
    QVERIFY(!f.q->isOpen());
    QVERIFY(!f.q->controlsDisabled());
    QCOMPARE(f.q->sql().last(), QStringLiteral("ORDER BY City.City ASC"));
    QCOMPARE(spec, QStringLiteral("\"City.City= ASC\"")); // changed, not restored
}

// Columns are the SortSpec, the current ORDER BY line, the field whose title is drawn, and the
// picture index. -1 means no picture; kEmptyPicture means a blank one.
void TestSorting::titlePictures_data()
{
    QTest::addColumn<QString>("spec");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("field");
    QTest::addColumn<int>("index");
    const QString builtIn = kBuiltInOrderLine;
    QTest::newRow("built-in, key") << QString() << builtIn << "BusinessName" << 0;
    QTest::newRow("built-in, other") << QString() << builtIn << "City" << kEmptyPicture;
    QTest::newRow("built-in, not a list field") << QString() << builtIn << "ContactID" << -1;
    // With a single key the line decides the arrow: the SortSpec says ASC, but the line says DESC,
    // so the result is 1. Other columns then get the blank picture rather than none.
    QTest::newRow("single follows the line, not the SortSpec") << "\"City.City= ASC\""
                                                               << "ORDER BY City.City DESC"
                                                               << "City" << 1;
    QTest::newRow("single desc, other") << "\"City.City= DESC\""
                                        << "ORDER BY City.City DESC"
                                        << "State" << kEmptyPicture;
    QTest::newRow("two keys, first") << kTwoKeySpec << "ORDER BY Contact.LastName ASC, Contact.FirstName DESC"
                                     << "LastName" << 0;
    // For multi-key SortSpecs the rows use "x" as the line. Index is 2*(rank-1), plus 1 when
    // descending: FirstName is second and descending, giving 2*1+1 = 3. Columns that are not keys
    // get -1.
    QTest::newRow("two keys, second") << kTwoKeySpec << "x"
                                      << "FirstName" << 3;
    QTest::newRow("two keys, no key") << kTwoKeySpec << "x"
                                      << "City" << -1;
    const QString eight = "\"Contact.BusinessName= ASC\";\"Contact.LastName= ASC\";\"Contact.FirstName= ASC\";"
                          "\"Contact.Address1= ASC\";\"Contact.Address2= ASC\";\"City.City= ASC\";"
                          "\"State.State= DESC\";\"Postal.PostalCode= ASC\"";
    // State is seventh and descending, 2*6+1 = 13; City is sixth and ascending, 10. The eighth key
    // gets -1, so only the first seven ranks have pictures.
    QTest::newRow("eight keys, seventh") << eight << "x"
                                         << "State" << 13;
    QTest::newRow("eight keys, sixth") << eight << "x"
                                       << "City" << 10;
    QTest::newRow("eight keys, eighth") << eight << "x"
                                        << "PostalCode" << -1;
    // City is both first (ASC) and third (DESC). The result 5 = 2*2+1 shows the later entry wins.
    QTest::newRow("loop goes on after a hit") << "\"City.City= ASC\";\"Contact.LastName= DESC\";\"City.City= DESC\""
                                              << "x"
                                              << "City" << 5;
    // With the ContactID line, whether from the record-key form or an emptied SortSpec, list
    // columns get the blank picture.
    QTest::newRow("empty confirmation, record-key form") << kRecordKeySpec << "ORDER BY Contact.ContactID ASC"
                                                         << "BusinessName" << kEmptyPicture;
    QTest::newRow("empty confirmation, reopened dialog") << QString() << "ORDER BY Contact.ContactID ASC"
                                                         << "Category" << kEmptyPicture;
}

void TestSorting::titlePictures()
{
    QFETCH(QString, spec);
    QFETCH(QString, line);
    QFETCH(QString, field);
    QFETCH(int, index);
    const DataGrid::TitleImage image = picture(spec, line, field);
    QCOMPARE(image.index, index);
    // Every picture sits on the right with a margin of 2, whatever its index.
    QCOMPARE(image.margin, 2);
    QCOMPARE(image.placement, DataGrid::TitleImage::Right);
}

void TestSorting::pictureList()
{
    const QList<QIcon> icons = contacts::titlePictures();
    QCOMPARE(icons.size(), 16);
    // Counts the pixels that match pred, scanning the whole image.
    auto count = [](const QImage &img, auto pred) {
        int n = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                n += pred(img.pixelColor(x, y)) ? 1 : 0;
        return n;
    };
    QList<QImage> images;
    for (int i = 0; i < 16; ++i) {
        const QImage img = titlePictureImage(i).convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(img.size(), QSize(16, 16));
        images << img;
        const int opaque = count(img, [](QColor c) { return c.alpha() > 0; });
        // The blank picture must be fully transparent; the colour checks do not apply to it.
        if (i == kEmptyPicture) {
            QCOMPARE(opaque, 0);
            continue;
        }
        // The colour bands are loose ranges, so slight shading still counts. Each picture except
        // the blank and the button ones needs more than ten orange pixels and more than three
        // black ones. The button picture needs yellow and no black.
        const int orange = count(img, [](QColor c) {
            return c.alpha() > 200 && c.red() > 200 && c.green() > 100 && c.green() < 170 && c.blue() < 60;
        });
        const int black = count(img, [](QColor c) {
            return c.alpha() > 200 && c.red() < 60 && c.green() < 60 && c.blue() < 60;
        });
        const int yellow = count(img, [](QColor c) {
            return c.alpha() > 200 && c.red() > 200 && c.green() > 180 && c.blue() < 120;
        });
        if (i == kButtonPicture) {
            QVERIFY(yellow > 10);
            QCOMPARE(black, 0);
        } else {
            QVERIFY2(orange > 10, qPrintable(QString::number(i)));
            QVERIFY2(black > 3, qPrintable(QString::number(i)));
        }
    }
    // Every picture differs from every other: arrows by direction, digits by rank.
    for (int i = 0; i < 16; ++i)
        for (int j = i + 1; j < 16; ++j)
            QVERIFY2(images[i] != images[j], qPrintable(QStringLiteral("%1 %2").arg(i).arg(j)));
}

void TestSorting::sortDialogOpening_data()
{
    QTest::addColumn<QString>("spec");
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<int>("available");
    QTest::addColumn<QString>("specAfter");
    // available is how many of the sixteen labels stay on the left; each recognised key removes
    // one, so two keys leave 14.
    QTest::newRow("two keys") << kTwoKeySpec << QStringList{"Last Name= Ascending", "First Name= Descending"} << 14
                              << kTwoKeySpec;
    QTest::newRow("empty") << QString() << QStringList() << 16 << QString();
    // The record-key form is cleared when the dialog is built, and because the SortSpec is passed
    // by reference, specAfter is empty.
    QTest::newRow("record-key form is emptied") << kRecordKeySpec << QStringList() << 16 << QString();
    // A quoted ContactID key has no label, so it is listed under its raw name and removes nothing
    // from the left, which stays at 16.
    QTest::newRow("quoted record key stays")
        << "\"Contact.ContactID= ASC\"" << QStringList{"Contact.ContactID= Ascending"} << 16
        << "\"Contact.ContactID= ASC\"";
    // Stray semicolons make an empty item. Only City is recognised, so 15 remain and the SortSpec
    // is kept as given.
    QTest::newRow("stray semicolons") << ";\"City.City= DESC\";" << QStringList{"", "City= Descending"} << 15
                                      << ";\"City.City= DESC\";";
    // Entries without quotes are read too.
    QTest::newRow("postal and category") << "Postal.PostalCode= DESC;Category.Category= ASC"
                                         << QStringList{"Postal Code= Descending", "Category= Ascending"} << 14
                                         << "Postal.PostalCode= DESC;Category.Category= ASC";
}

void TestSorting::sortDialogOpening()
{
    QFETCH(QString, spec);
    QFETCH(QStringList, items);
    QFETCH(int, available);
    QFETCH(QString, specAfter);
    QTemporaryDir dir;
    // The dialog takes the SortSpec by reference and may rewrite it on opening; the third argument
    // is the apply callback, empty here.
    TfrmSort dlg(spec, dir.filePath("pellamy.ini"), {});
    QCOMPARE(dlg.sortItems(), items);
    QCOMPARE(dlg.availableItems().size(), available);
    QCOMPARE(spec, specAfter);
    QVERIFY(dlg.rbAscending->isChecked());
    QCOMPARE(dlg.windowTitle(), QStringLiteral("Sort"));
    QCOMPARE(dlg.size(), QSize(404, 355));
    QCOMPARE(dlg.ForwardBtn->toolTip(), QStringLiteral("Add Field to Sort Order"));
    // The status tip keeps its "|" separator as it is.
    QCOMPARE(dlg.BackBtn->statusTip(), QStringLiteral("Remove Field from Sort Order|Remove Field from Sort Order"));
    QCOMPARE(dlg.UpBtn->toolTip(), QStringLiteral("Move Field Up in Sort Order List"));
    QCOMPARE(dlg.DownBtn->toolTip(), QStringLiteral("Move Field Down in Sort Order List"));
    if (spec.isEmpty())
        QCOMPARE(dlg.availableItems(),
                 (QStringList{"Address 1", "Address 2", "Business Name", "Category", "Cell", "City", "Email", "Fax",
                              "First Name", "Home", "Last Name", "Pager", "Postal Code", "State", "Web", "Work"}));
}

void TestSorting::sortDialogAddRemove()
{
    QTemporaryDir dir;
    QString spec = "\"Postal.PostalCode= DESC\"";
    TfrmSort dlg(spec, dir.filePath("pellamy.ini"), {});
    QVERIFY(!dlg.availableItems().contains("Postal Code"));
    // Remove: the label goes back to its alphabetical place.
    dlg.ListBox2->setCurrentRow(0);
    // Removing Postal Code puts it back in alphabetical order, between Pager and State.
    dlg.BackBtn->click();
    QVERIFY(dlg.sortItems().isEmpty());
    const QStringList avail = dlg.availableItems();
    QCOMPARE(avail.indexOf("Postal Code"), avail.indexOf("Pager") + 1);
    QCOMPARE(avail.indexOf("State"), avail.indexOf("Postal Code") + 1);
    // Nothing selected: Add and Remove do nothing.
    dlg.ForwardBtn->click();
    // With nothing selected on either side, both buttons leave the lists as they are.
    dlg.BackBtn->click();
    QVERIFY(dlg.sortItems().isEmpty());
    QCOMPARE(dlg.availableItems().size(), 16);
    // Add with each direction; double-click adds too.
    dlg.ListBox1->setCurrentRow(avail.indexOf("City"));
    dlg.ForwardBtn->click();
    // Adding clears the left selection, so another Add does nothing until a row is chosen.
    QVERIFY(dlg.ListBox1->selectedItems().isEmpty());
    dlg.rbDescending->setChecked(true);
    dlg.ListBox1->setCurrentRow(dlg.availableItems().indexOf("Web"));
    // A double-click adds with whichever direction is checked, here Descending.
    emit dlg.ListBox1->itemDoubleClicked(dlg.ListBox1->currentItem());
    QCOMPARE(dlg.sortItems(), (QStringList{"City= Ascending", "Web= Descending"}));
    QCOMPARE(dlg.availableItems().size(), 14);
    // Double-click in the sort list removes.
    dlg.ListBox2->setCurrentRow(0);
    emit dlg.ListBox2->itemDoubleClicked(dlg.ListBox2->currentItem());
    QCOMPARE(dlg.sortItems(), QStringList{"Web= Descending"});
    // City goes back to index 5, after Address 1, Address 2, Business Name, Category and Cell.
    QCOMPARE(dlg.availableItems().indexOf("City"), 5);
}

void TestSorting::sortDialogUpDown()
{
    QTemporaryDir dir;
    QString spec = "\"City.City= ASC\";\"State.State= DESC\";\"Contact.Web= ASC\"";
    TfrmSort dlg(spec, dir.filePath("pellamy.ini"), {});
    const QStringList start{"City= Ascending", "State= Descending", "Web= Ascending"};
    struct Step {
        int select; // -1: no selection
        bool up;
        QStringList after;
        int selectedAfter;
    };
    // Each step starts from the same three items. Up on the first row or down on the last changes
    // nothing but keeps the selection. No selection does nothing, and a moved item stays current
    // and selected at its new row.
    const Step steps[] = {
        {0, true, start, 0},
        {2, false, start, 2},
        {-1, true, start, -1},
        {-1, false, start, -1},
        {1, true, {"State= Descending", "City= Ascending", "Web= Ascending"}, 0},
        {0, false, {"State= Descending", "City= Ascending", "Web= Ascending"}, 1},
        {1, false, {"City= Ascending", "Web= Ascending", "State= Descending"}, 2},
    };
    for (const Step &s : steps) {
        // The selection is cleared first, so a row of -1 really leaves nothing selected.
        dlg.ListBox2->clearSelection();
        dlg.ListBox2->setCurrentRow(s.select);
        (s.up ? dlg.UpBtn : dlg.DownBtn)->click();
        QCOMPARE(dlg.sortItems(), s.after);
        QCOMPARE(dlg.ListBox2->currentRow(), s.selectedAfter);
        if (s.selectedAfter >= 0)
            QVERIFY(dlg.ListBox2->currentItem()->isSelected());
        // Back to the start for the next step.
        dlg.ListBox2->clear();
        // The list is rebuilt directly, without the buttons, so the next step starts from start
        // again.
        dlg.ListBox2->addItems(start);
    }
}

void TestSorting::sortDialogOk_data()
{
    QTest::addColumn<QStringList>("add"); // labels added ascending ("-" prefix: descending)
    QTest::addColumn<QString>("spec");
    QStringList all;
    QStringList entries;
    // The "all sixteen" row adds every label in sortLabels order, all ascending, and expects the
    // matching entries joined by semicolons.
    for (const SortLabel &l : sortLabels()) {
        all << QLatin1String(l.label);
        entries << QStringLiteral("\"%1= ASC\"").arg(QLatin1String(l.sortName));
    }
    QTest::newRow("two keys") << QStringList{"Last Name", "-First Name"} << kTwoKeySpec;
    QTest::newRow("postal code") << QStringList{"-Postal Code"} << "\"Postal.PostalCode= DESC\"";
    QTest::newRow("all sixteen") << all << entries.join(';');
}

void TestSorting::sortDialogOk()
{
    QFETCH(QStringList, add);
    QFETCH(QString, spec);
    QTemporaryDir dir;
    const QString ini = dir.filePath("pellamy.ini");
    QString sortSpec;
    QStringList applied;
    TfrmSort dlg(sortSpec, ini, [&](const QString &s) { applied << s; });
    for (QString label : add) {
        // A leading "-" means the label is added with Descending checked.
        const bool desc = label.startsWith('-');
        if (desc)
            label.remove(0, 1);
        (desc ? dlg.rbDescending : dlg.rbAscending)->setChecked(true);
        // Rows are looked up by label because the left list shrinks after each Add.
        dlg.ListBox1->setCurrentRow(dlg.availableItems().indexOf(label));
        dlg.ForwardBtn->click();
    }
    // OK stores the SortSpec in the referenced string, calls the apply callback once with it, and
    // writes it to General/Sort. The "?" default below shows the key was really written.
    dlg.btnOK->click();
    QCOMPARE(dlg.result(), int(QDialog::Accepted));
    QCOMPARE(sortSpec, spec);
    QCOMPARE(applied, QStringList{spec});
    QCOMPARE(TIniPlus(ini).ReadString("General", "Sort", "?"), spec);
    QCOMPARE(sortItemsFromSpec(spec).size(), add.size());
    // The ordered list takes the new order; pictures on the first seven keys.
    ListFixture f;
    ApplySortSpec(*f.q, spec);
    QCOMPARE(f.q->sql().last(), orderLineFor(spec));
    int pictures = 0;
    for (const ListField &lf : listFields())
        pictures += picture(spec, f.q->sql().last(), QLatin1String(lf.field)).index >= 0 ? 1 : 0;
    // With one key every list column gets some picture (an arrow or the blank one), so 16 are
    // counted. With several keys only keys up to rank seven get one, so sixteen keys give 7.
    QCOMPARE(pictures, add.size() == 1 ? 16 : qMin(7, int(add.size())));
}

void TestSorting::sortDialogEmptyConfirmationAndReopen()
{
    QTemporaryDir dir;
    const QString ini = dir.filePath("pellamy.ini");
    ListFixture f;
    QString sortSpec = kTwoKeySpec;
    {
        TfrmSort dlg(sortSpec, ini, [&](const QString &s) { ApplySortSpec(*f.q, s); });
        // Removing row 0 twice empties the right list.
        for (int i = 0; i < 2; ++i) {
            dlg.ListBox2->setCurrentRow(0);
            dlg.BackBtn->click();
        }
        dlg.btnOK->click();
    }
    // An emptied list is confirmed as kRecordKeySpec, not as an empty string. The callback then
    // orders by ContactID, giving k1 to k4.
    QCOMPARE(sortSpec, kRecordKeySpec);
    QCOMPARE(TIniPlus(ini).ReadString("General", "Sort", "?"), kRecordKeySpec);
    QCOMPARE(f.q->sql().last(), QStringLiteral("ORDER BY Contact.ContactID ASC"));
    QCOMPARE(f.ids(), (QStringList{"k1", "k2", "k3", "k4"}));
    for (const ListField &lf : listFields())
        QCOMPARE(picture(sortSpec, f.q->sql().last(), QLatin1String(lf.field)).index, kEmptyPicture);
    // Opened again and cancelled: the SortSpec is empty now; nothing written.
    {
        TfrmSort dlg(sortSpec, ini, [&](const QString &s) { ApplySortSpec(*f.q, s); });
        QVERIFY(dlg.sortItems().isEmpty());
        QCOMPARE(dlg.availableItems().size(), 16);
        dlg.BtnCancel->click();
        QCOMPARE(dlg.result(), int(QDialog::Rejected));
    }
    // Cancel keeps the rewrite made on opening: the record-key form was cleared when the dialog
    // was built, even though nothing was written.
    QVERIFY(sortSpec.isEmpty());
    QCOMPARE(TIniPlus(ini).ReadString("General", "Sort", "?"), kRecordKeySpec);
    QCOMPARE(f.q->sql().last(), QStringLiteral("ORDER BY Contact.ContactID ASC"));
    QCOMPARE(picture(sortSpec, f.q->sql().last(), "City").index, kEmptyPicture);
    QCOMPARE(searchFieldFor(sortSpec), QString());
}

void TestSorting::sortDialogApplyFailureStillCloses()
{
    QTemporaryDir dir;
    const QString ini = dir.filePath("pellamy.ini");
    ListFixture f;
    // An item carried over from a hand-edited file: the engine's judge refuses it.
    QString sortSpec = "\"Contact.Nickname= ASC\"";
    TfrmSort dlg(sortSpec, ini, [&](const QString &s) { ApplySortSpec(*f.q, s); });
    // Nickname has no label, so no label leaves the left list, which stays at 16.
    QCOMPARE(dlg.availableItems().size(), 16);
    dlg.btnOK->click();
    QCOMPARE(dlg.result(), int(QDialog::Accepted));
    // The failing apply is reported as one error; the dialog still closes as accepted.
    QCOMPARE(msgs_.entries.size(), 1);
    QCOMPARE(msgs_.entries[0].kind, QStringLiteral("error"));
    // The failed apply leaves the list closed, while the SortSpec and the ini file keep the value
    // the dialog confirmed.
    QVERIFY(!f.q->isOpen());
    QCOMPARE(sortSpec, QStringLiteral("\"Contact.Nickname= ASC\""));
    QCOMPARE(TIniPlus(ini).ReadString("General", "Sort", "?"), sortSpec);
}

void TestSorting::searchField_data()
{
    QTest::addColumn<QString>("spec");
    QTest::addColumn<QString>("field");
    // For each list field, a SortSpec whose first key is that field, descending, followed by City.
    // The expected search field is that first key's field name.
    for (const ListField &lf : listFields())
        QTest::newRow(lf.field) << sortEntry(QLatin1String(lf.sortName), "DESC") + ";\"City.City= ASC\""
                                << QString::fromLatin1(lf.field);
    // The record-key form gives its key, ContactID.
    QTest::newRow("record-key form") << kRecordKeySpec << "ContactID";
    QTest::newRow("empty") << QString() << QString();
    // Without a full stop there is no field to take, so the result is empty.
    QTest::newRow("no full stop") << "\"Name= ASC\"" << QString();
    // The equals sign comes before the full stop here, and that also gives an empty result.
    QTest::newRow("equals first") << "a=b.c" << QString();
}

void TestSorting::searchField()
{
    QFETCH(QString, spec);
    QFETCH(QString, field);
    QCOMPARE(searchFieldFor(spec), field);
}

void TestSorting::prefixMatch_data()
{
    QTest::addColumn<QStringList>("values");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("row");
    // The values include NULL (the empty string), small and capital letters, accented capitals and
    // small letters, and the pair beta/Bet.
    const QStringList names{"", "Zeta", "alpha", "Alpine", "Émile", "émilie", "Ölhandel", "beta", "Bet"};
    // Empty text matches the first row, even though it holds NULL.
    QTest::newRow("empty text: first row") << names << "" << 0;
    QTest::newRow("case ignored") << names << "ALP" << 2;
    QTest::newRow("longer prefix") << names << "alpi" << 3;
    QTest::newRow("whole value") << names << "bet" << 7;
    // Text longer than every value it would extend ("Bett") matches nothing.
    QTest::newRow("longer than value") << names << "Bett" << -1;
    QTest::newRow("no match") << names << "q" << -1;
    QTest::newRow("accented, other case") << names << "ÉMILI" << 5;
    QTest::newRow("accented first") << names << "émi" << 4;
    // Accents are not stripped: "e" does not match "Émile".
    QTest::newRow("ascii text, accented row") << names << "e" << -1;
    QTest::newRow("umlaut lower") << names << "öl" << 6;
    QTest::newRow("last row") << names << "BET" << 7;
    // Case folding maps the Kelvin sign to k, so "kil" finds row 1.
    QTest::newRow("kelvin sign folds to k") << QStringList{"x", QString(QChar(0x212A)) + "ilo"} << "kil" << 1;
    QTest::newRow("empty list") << QStringList() << "a" << -1;
    // With no rows, even empty text gives -1.
    QTest::newRow("empty list, empty text") << QStringList() << "" << -1;
}

void TestSorting::prefixMatch()
{
    QFETCH(QStringList, values);
    QFETCH(QString, text);
    QFETCH(int, row);
    ListFixture f(false);
    // Empty values go in as NULL. The ids are zero-padded to three digits (r000, r001, ...) so
    // that the record-key order is the given order.
    for (int i = 0; i < values.size(); ++i)
        f.db.execute(
            QStringLiteral("INSERT INTO Contact (ContactID, BusinessName) VALUES ('r%1', %2)")
                .arg(i, 3, 10, QLatin1Char('0'))
                .arg(values[i].isEmpty() ? QStringLiteral("NULL") : QLatin1Char('\'') + values[i] + QLatin1Char('\'')));
    // In the order the rows were given.
    ApplySortSpec(*f.q, kRecordKeySpec);
    // findPrefixRow gives the first row whose value starts with the text, ignoring case.
    QCOMPARE(findPrefixRow(*f.q, f.q->fieldIndex("BusinessName"), text), row);
    // The search box moves the list there, or leaves it where it was.
    QLineEdit edit;
    IncrementalSearch search(&edit, f.q.get());
    // Starting at row 2 when there is one means a failed search visibly leaves the cursor where it
    // was.
    if (f.q->recordCount() > 2)
        f.q->moveTo(2);
    const int before = f.q->recNo();
    edit.setText(text);
    QCOMPARE(search.search(), row);
    // On a match the cursor moves to that row; on -1 it stays at before.
    QCOMPARE(f.q->recNo(), row >= 0 ? row : before);
}

void TestSorting::searchBoxWaitsForPause()
{
    ListFixture f;
    // NULL city first, then Amsterdam, Bern, Zurich: k3, k2, k4, k1.
    ApplySortSpec(*f.q, "\"City.City= ASC\";\"Contact.BusinessName= ASC\""); // k3, k2, k4, k1
    QLineEdit edit;
    IncrementalSearch search(&edit, f.q.get());
    QCOMPARE(search.searchField(), QStringLiteral("BusinessName"));
    QCOMPARE(search.pause().interval(), 200);
    // Key strokes only restart the 200 ms pause; the search runs when the timer fires.
    QTest::keyClicks(&edit, "de");
    QVERIFY(search.pause().isActive());
    // QTRY waits for the timer; "de" then finds Delta, which is k4.
    QCOMPARE(f.q->recNo(), 0); // not before the pause ends
    QTRY_COMPARE(f.q->fieldText("ContactID"), QStringLiteral("k4"));
    // Another field; an unknown field or a closed list leaves the list.
    search.setSearchField("City");
    edit.setText("z");
    // search runs at once without waiting. "z" finds Zurich, row 3, k1.
    QCOMPARE(search.search(), 3);
    QCOMPARE(f.q->fieldText("ContactID"), QStringLiteral("k1"));
    // An unknown field and an empty field both give -1 and leave the cursor on k1.
    search.setSearchField("Nope");
    edit.setText("a");
    QCOMPARE(search.search(), -1);
    search.setSearchField(QString());
    QCOMPARE(search.search(), -1);
    QCOMPARE(f.q->fieldText("ContactID"), QStringLiteral("k1"));
    // Emptied by key strokes: the first row.
    search.setSearchField("City");
    edit.setText("z");
    // Emptying the box by key strokes sends the list to row 0 once the pause ends.
    QTest::keyClick(&edit, Qt::Key_Backspace);
    QTRY_COMPARE(f.q->recNo(), 0);
    // A closed list gives -1.
    f.q->close();
    edit.setText("a");
    QCOMPARE(search.search(), -1);
}

void TestSorting::fieldsDialog()
{
    ListFixture f;
    DataGrid grid;
    QList<DataGrid::FieldDisplay> displays;
    // The grid's field displays come from listFields: field name, width and label.
    for (const ListField &lf : listFields())
        displays.append({QLatin1String(lf.field), lf.size, QLatin1String(lf.label)});
    grid.setFieldDisplays(displays);
    grid.setColumnList(contactGridDesignColumns());
    grid.setDataset(f.q.get());
    // The designed columns, to compare with after Cancel.
    const QStringList design = grid.columnList();
    {
        // The dialog lists sixteen fields in listFields order; a field is checked when its column
        // is shown.
        TfrmFields dlg(grid);
        QCOMPARE(dlg.windowTitle(), QStringLiteral("Show or Hide Contact Fields"));
        QCOMPARE(dlg.lbFields->count(), 16);
        QCOMPARE(dlg.lbFields->item(1)->text(), QStringLiteral("First Name"));
        for (int i = 0; i < 16; ++i)
            QVERIFY(dlg.isChecked(i));
        // An unchecked box followed by Cancel leaves the columns as designed.
        dlg.setChecked(0, false);
        dlg.btnCancel->click();
    }
    QCOMPARE(grid.columnList(), design);
    {
        // All cleared.
        TfrmFields dlg(grid);
        for (int i = 0; i < 16; ++i)
            dlg.setChecked(i, false);
        dlg.btnOK->click();
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
    }
    QVERIFY(grid.columnList().isEmpty());
    // A column entry is field, width, title and a flag, separated by tabs.
    grid.setColumnList({"LastName\t12\tSurname\tF", "City\t5\tCity\tF"});
    {
        TfrmFields dlg(grid);
        QVERIFY(dlg.isChecked(2) && dlg.isChecked(5));
        QVERIFY(!dlg.isChecked(0) && !dlg.isChecked(1));
        // A column that was already shown keeps its width and title (12, Surname). Newly checked
        // fields are added at the end in the order checked, with their listFields width and label:
        // 75 for Business Name, 40 for Category.
        dlg.setChecked(0, true);  // Business Name comes back last, full width
        dlg.setChecked(15, true); // then Category
        dlg.setChecked(5, false); // City goes
        dlg.btnOK->click();
    }
    QCOMPARE(grid.columnList(), (QStringList{"LastName\t12\tSurname\tF", "BusinessName\t75\tBusiness Name\tF",
                                             "Category\t40\tCategory\tF"}));
}

void TestSorting::gridFontCommands()
{
    QTemporaryDir dir;
    const QString ini = dir.filePath("pellamy.ini");
    GridFontDialog dialog;
    // shown records the family and size each opening of the dialog started from, so the list at
    // the end checks where each command began.
    QStringList shown; // the font each opening of the dialog started from
    QFont answer;
    bool confirm = false;
    FakeFontDialogs fonts;
    // The fake dialogs are installed for this scope only; the answer callback plays the user.
    const ScopedFontDialogs installed(fonts);
    // Confirming copies answer into the dialog's font; cancelling leaves the font as it was.
    fonts.answer = [&](QFont &font, fontvalue::Color &) {
        shown << font.family() + QLatin1Char(' ') + QString::number(font.pointSize());
        if (confirm)
            font = answer;
        return confirm;
    };
    QFont applied;
    int applies = 0;
    // Counts applies, so the test can check that cancelled choices are never applied.
    auto apply = [&](const QFont &font, fontvalue::Color) {
        applied = font;
        ++applies;
    };
    // First use: MS Sans Serif 8; cancelled: nothing written or applied.
    chooseGridFont(ini, "Grid Font", dialog, nullptr, apply);
    // A cancelled first use does not even create the key.
    QVERIFY(!TIniPlus(ini).ValueExists("General", "Grid Font"));
    QCOMPARE(applies, 0);
    // Confirmed: written at once and applied.
    answer = QFont("Arial");
    answer.setPointSize(11);
    confirm = true;
    // The confirmed value is written at once as "Family,size,...".
    chooseGridFont(ini, "Grid Font", dialog, nullptr, apply);
    QCOMPARE(applies, 1);
    QCOMPARE(applied.family(), QStringLiteral("Arial"));
    QVERIFY(TIniPlus(ini).ReadString("General", "Grid Font", "").startsWith("Arial,11,"));
    // The title command with no stored value starts from what the dialog holds.
    confirm = false;
    chooseGridFont(ini, "Title Font", dialog, nullptr, apply);
    // A stored value is where the dialog starts.
    TIniPlus(ini).WriteString("General", "Title Font", "Courier New,14,0100,clRed");
    chooseGridFont(ini, "Title Font", dialog, nullptr, apply);
    // An unreadable one leaves what it holds.
    TIniPlus(ini).WriteString("General", "Grid Font", "garbage");
    chooseGridFont(ini, "Grid Font", dialog, nullptr, apply);
    // The five starts are: the default twice (cancel, then the confirmed choice); Arial 11 for the
    // title with no stored value; Courier New 14 from the stored title value; and Courier New 14
    // again, because the unreadable grid value leaves what the dialog holds.
    QCOMPARE(shown,
             (QStringList{"MS Sans Serif 8", "MS Sans Serif 8", "Arial 11", "Courier New 14", "Courier New 14"}));
    QCOMPARE(applies, 1);
}

QTEST_MAIN(TestSorting)
#include "test_sorting.moc"
