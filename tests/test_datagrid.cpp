/*
 * Tests DataGrid, the table view over a store::Dataset, with its column list, its layout in a
 * settings file and its fonts. A column line is tab-separated: field, width in characters, title,
 * read-only flag and an optional group. A layout entry keeps the same parts after the field name,
 * joined by ';;'. Widget tests build a grid over FakeDataset, whose cells come from a function, or
 * over a real TableDataset. They check that grid and dataset share the current row, the selection,
 * the colours and the painted cells.
 */
#include "support/blankface.h"
#include "contacts/datagrid.h"
#include "contacts/frmfields.h"
#include "records/gridcolumns.h"
#include "store/engine.h"
#include "store/rowstore.h"
#include "store/schema.h"
#include "util/fontvalue.h"
#include "util/iniplus.h"
#include "util/screenfont.h"
#include "widgets/fontdialogs.h"

#include <QFontDatabase>
#include <QFontDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include "support/recordingmessages.h"
#include "util/messages.h"

#include <QtTest>

#include <functional>

using namespace contacts;

// Registered so LayoutEntries and LayoutRead can be columns of test data.
Q_DECLARE_METATYPE(contacts::LayoutEntries)
Q_DECLARE_METATYPE(contacts::LayoutRead)

class TestDataGrid : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    // column list text
    void columnLine_data();
    void columnLine();
    void layoutWrite_data();
    void layoutWrite();
    void layoutRead_data();
    void layoutRead();

    // the widget
    void addRemoveField();
    void titleClick_data();
    void titleClick();
    void titleImage_data();
    void titleImage();
    void widthsInCharacters();
    void cellsFromDataset();
    void currentRowFollows();
    void reloadWhileControlsDisabled();
    void selectedRowColours_data();
    void selectedRowColours();
    void singleSelectKeepsOneRow();
    void multiSelect();
    void doubleClick();
    void paintsVisibleRowsOnly();
    void tableDataset();
    void refusedMoveKeepsGridOnDatasetRow();

    // fonts as drawn
    void fontLinesDrawInk_data();
    void fontLinesDrawInk();
    void fixedSizeFaceAtItsNearestSize();
    void fontDialogOpensOnAShownSize_data();
    void fontDialogOpensOnAShownSize();

    // layout in the settings file
    void loadLayout_data();
    void loadLayout();
    void saveLayout_data();
    void saveLayout();
    void layoutRoundTripOnDestroy();
};

namespace {

const QString T = QStringLiteral("\t");

// Turns string literals into a QStringList, reading each as UTF-8.
QStringList lines(std::initializer_list<const char *> list)
{
    QStringList out;
    for (const char *s : list)
        out << QString::fromUtf8(s);
    return out;
}

// Builds the ordered (key, value) pairs that a layout section holds, in list order.
LayoutEntries entries(std::initializer_list<std::pair<const char *, const char *>> list)
{
    LayoutEntries out;
    for (const auto &[k, v] : list)
        out.append({QString::fromUtf8(k), QString::fromUtf8(v)});
    return out;
}

// A 16x16 icon of one colour, so a pixel sampled inside a drawn title image can be compared with
// that colour.
QIcon solidIcon(const QColor &color)
{
    QPixmap pm(16, 16);
    pm.fill(color);
    return QIcon(pm);
}

// Rows held in memory, made by a cell function; an empty text is NULL.
class FakeDataset : public store::Dataset {
public:
    using Cell = std::function<QString(int row, int column)>;
    // The names and the row count are only read in doOpen, so setRowCount takes effect at the next
    // open.
    FakeDataset(store::Database &db, const QStringList &names, int rows, Cell cell)
        : store::Dataset(db), names0_(names), count_(rows), cell_(std::move(cell))
    {
    }
    void setRowCount(int rows) { count_ = rows; }

protected:
    // Rebuilds every row from the cell function on each open. Each row is one record between
    // beginRecord and endRecord, with one cell per name, stored as its UTF-8 bytes.
    void doOpen() override
    {
        names_ = names0_;
        // The RowStore is sized by the column count, which must match the number of cells added
        // per record.
        rows_ = std::make_unique<store::RowStore>(int(names0_.size()));
        for (int r = 0; r < count_; ++r) {
            rows_->beginRecord();
            for (int c = 0; c < names0_.size(); ++c) {
                const QByteArray bytes = cell_(r, c).toUtf8();
                if (bytes.isEmpty())
                    rows_->addNull();
                else
                    rows_->addCell(bytes.constData(), std::size_t(bytes.size()));
            }
            rows_->endRecord();
        }
    }

private:
    QStringList names0_;
    int count_;
    Cell cell_;
};

// "<field> <row>" in every cell except the field "Blank", which stays empty.
QString sampleCell(const QStringList &names, int row, int column)
{
    // For example, with names {Name, Blank, City}, column 2 of row 3 is 'City 3' and column 1 is
    // empty text.
    return names.at(column) == "Blank" ? QString() : QStringLiteral("%1 %2").arg(names.at(column)).arg(row);
}

// A grid over `rows` fake rows of the fields Name, Blank, City, shown in a
// window of its own.
struct GridFixture {
    store::Database db;
    // Declared before ds, so names is built first. The cell function captures this and reads names
    // at each open.
    QStringList names{"Name", "Blank", "City"};
    FakeDataset ds;
    QWidget window;
    // Created as children of window, which deletes them, unless a test deletes the grid first.
    DataGrid *grid;
    QLineEdit *edit; // somewhere else for the focus to be

    // The column list and dataset are set before open, so the grid sees the open and shows the
    // first row as current.
    explicit GridFixture(int rows)
        : ds(db, names, rows, [this](int r, int c) { return sampleCell(names, r, c); }), grid(new DataGrid(&window)),
          edit(new QLineEdit(&window))
    {
        auto *layout = new QVBoxLayout(&window);
        layout->addWidget(grid);
        layout->addWidget(edit);
        grid->setColumnList(lines({"Name\t10\tName\tF", "Blank\t10\tBlank\tF", "City\t10\tCity\tF"}));
        grid->setDataset(&ds);
        ds.open();
        window.resize(500, 300);
    }
    bool show()
    {
        window.show();
        return QTest::qWaitForWindowExposed(&window);
    }
    // Centre of a cell in viewport coordinates.
    QPoint cellCentre(int row, int column) const
    {
        return grid->visualRect(grid->model()->index(row, column)).center();
    }
    void click(int row, Qt::KeyboardModifiers modifiers = {})
    {
        // Clicks the middle of the row's first cell.
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, modifiers, cellCentre(row, 0));
    }
};

// The design lookalikes, and a face that registers but draws nothing
// ("Pellamy Blank"), registered as a broken system would have it.
bool registerTestFaces()
{
    // The function-local static folder keeps the written face until the process ends. The lambda
    // runs once, and later calls return the cached result.
    static QTemporaryDir dir; // registered files must outlive the process
    static const bool done = [] {
        // Without this font file at its fixed system path, nothing is registered and the font
        // tests skip.
        if (!QFile::exists(QStringLiteral("/usr/share/wine/fonts/tahoma.ttf")))
            return false;
        fontvalue::registerDesignFonts();
        const QString blank = blankface::write(dir.path(), QStringLiteral("blank.ttf"), "Pellamy Blank");
        // An empty path from blankface::write or a negative id from addApplicationFont both leave
        // the result false.
        return !blank.isEmpty() && QFontDatabase::addApplicationFont(blank) >= 0;
    }();
    return done;
}

// Pixels dark enough to be text on the grid's light cells and titles.
int darkPixels(const QImage &image)
{
    // A pixel counts as ink when its qGray value is below 110 of 255, well below light backgrounds
    // such as the title colour (193, 198, 207).
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) < 110)
                ++n;
    return n;
}

// One recorder for the whole run, installed in initTestCase and removed in cleanupTestCase. init
// clears it, so each slot sees only its own messages.
RecordingMessages recorded;
QStringList warnings()
{
    // Only the texts, without the kind of message.
    QStringList out;
    for (const auto &e : recorded.entries)
        out << e.text;
    return out;
}

} // namespace

void TestDataGrid::initTestCase()
{
    setMessages(&recorded);
}

void TestDataGrid::cleanupTestCase()
{
    setMessages(nullptr);
}

void TestDataGrid::init()
{
    recorded.entries.clear();
}

// --- column list text ---------------------------------------------------------------

void TestDataGrid::columnLine_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("field");
    QTest::addColumn<int>("width");
    QTest::addColumn<QString>("title");
    QTest::addColumn<bool>("readOnly");
    QTest::addColumn<QString>("group");
    QTest::addColumn<QString>("written");

    // Each row gives a line, the parts parseColumnLine should read from it and the line columnLine
    // writes back. In these rows a written line has four parts, or five with a group.
    QTest::newRow("four parts") << "BusinessName\t5\tBusiness Name\tF"
                                << "BusinessName" << 5 << "Business Name" << false << ""
                                << "BusinessName\t5\tBusiness Name\tF";
    QTest::newRow("three parts count as F") << "City\t30\tCity"
                                            << "City" << 30 << "City" << false << ""
                                            << "City\t30\tCity\tF";
    QTest::newRow("read-only") << "ContactID\t8\tID\tT"
                               << "ContactID" << 8 << "ID" << true << ""
                               << "ContactID\t8\tID\tT";
    QTest::newRow("group") << "NoteDate\t10\tDate\tF\tNote"
                           << "NoteDate" << 10 << "Date" << false << "Note"
                           << "NoteDate\t10\tDate\tF\tNote";
    QTest::newRow("empty group not written") << "Web\t100\tWeb\tF\t"
                                             << "Web" << 100 << "Web" << false << ""
                                             << "Web\t100\tWeb\tF";
    QTest::newRow("empty title kept") << "Fax\t13\t\tF"
                                      << "Fax" << 13 << "" << false << ""
                                      << "Fax\t13\t\tF";
    // Widths are kept in range. Unreadable text gives kDefaultColumnWidth, written as 10. Anything
    // above kMaxColumnWidth is written as 1000, and zero becomes 1.
    QTest::newRow("unreadable width") << "Home\tabc\tHome\tF"
                                      << "Home" << kDefaultColumnWidth << "Home" << false << ""
                                      << "Home\t10\tHome\tF";
    QTest::newRow("width too large") << "Home\t99999999\tHome\tF"
                                     << "Home" << kMaxColumnWidth << "Home" << false << ""
                                     << "Home\t1000\tHome\tF";
    QTest::newRow("width zero") << "Home\t0\tHome\tF"
                                << "Home" << 1 << "Home" << false << ""
                                << "Home\t1\tHome\tF";
    // With only a name, the name serves as title and the width is the default.
    QTest::newRow("name only") << "Pager"
                               << "Pager" << kDefaultColumnWidth << "Pager" << false << ""
                               << "Pager\t10\tPager\tF";
}

void TestDataGrid::columnLine()
{
    QFETCH(QString, line);
    const GridColumn c = parseColumnLine(line);
    // QTEST compares with the column of the same name in the current data row.
    QTEST(c.field, "field");
    QTEST(c.width, "width");
    QTEST(c.title, "title");
    QTEST(c.readOnly, "readOnly");
    QTEST(c.group, "group");
    QTEST(contacts::columnLine(c), "written");
    // Written lines read back to the same column.
    QCOMPARE(parseColumnLine(contacts::columnLine(c)), c);
}

void TestDataGrid::layoutWrite_data()
{
    QTest::addColumn<QStringList>("columnList");
    QTest::addColumn<LayoutEntries>("expected");

    QTest::newRow("empty list writes nothing") << QStringList() << LayoutEntries();
    // Each column becomes a (field, value) entry: width, title and flag joined by ';;', and the
    // group only when it is not empty. For example, 'City\t30\tCity' gives ('City',
    // '30;;City;;F').
    QTest::newRow("design lines") << lines({"BusinessName\t5\tBusiness Name\tF", "LastName\t5\tLast Name\tF"})
                                  << entries(
                                         {{"BusinessName", "5;;Business Name;;F"}, {"LastName", "5;;Last Name;;F"}});
    QTest::newRow("three parts get the flag") << lines({"City\t30\tCity"}) << entries({{"City", "30;;City;;F"}});
    QTest::newRow("group appended") << lines({"NoteDate\t10\tDate\tT\tNote"})
                                    << entries({{"NoteDate", "10;;Date;;T;;Note"}});
    QTest::newRow("empty group left out") << lines({"Web\t100\tWeb\tF\t"}) << entries({{"Web", "100;;Web;;F"}});
    QTest::newRow("order kept") << lines({"Web\t1\tW\tF", "Fax\t2\tF\tF", "Cell\t3\tC\tF"})
                                << entries({{"Web", "1;;W;;F"}, {"Fax", "2;;F;;F"}, {"Cell", "3;;C;;F"}});
}

void TestDataGrid::layoutWrite()
{
    QFETCH(QStringList, columnList);
    QTEST(layoutEntries(columnList), "expected");
}

void TestDataGrid::layoutRead_data()
{
    QTest::addColumn<LayoutEntries>("saved");
    QTest::addColumn<LayoutRead>("result");
    QTest::addColumn<QStringList>("expected"); // the list after reading; design list = {"Design\t5\tDesign\tF"}

    const QStringList design = lines({"Design\t5\tDesign\tF"});
    // Empty means nothing was saved, and the list stays as designed.
    QTest::newRow("missing section keeps design") << LayoutEntries() << LayoutRead::Empty << design;
    QTest::newRow("entries replace in file order")
        << entries({{"LastName", "30;;Last Name;;F"}, {"BusinessName", "75;;Business Name;;F"}}) << LayoutRead::Loaded
        << lines({"LastName\t30\tLast Name\tF", "BusinessName\t75\tBusiness Name\tF"});
    QTest::newRow("group read back") << entries({{"NoteDate", "10;;Date;;T;;Note"}}) << LayoutRead::Loaded
                                     << lines({"NoteDate\t10\tDate\tT\tNote"});
    QTest::newRow("two parts") << entries({{"City", "30;;City"}}) << LayoutRead::Loaded << lines({"City\t30\tCity"});
    // One entry without the delimiter refuses the whole section: the list keeps the design, though
    // the first entry could be read.
    QTest::newRow("one entry without delimiter keeps design")
        << entries({{"LastName", "30;;Last Name;;F"}, {"City", "30"}}) << LayoutRead::MissingDelimiter << design;
    QTest::newRow("empty value has no delimiter") << entries({{"City", ""}}) << LayoutRead::MissingDelimiter << design;
    // The delimiter is the two characters ';;', so single semicolons count as none.
    QTest::newRow("single ; is no delimiter")
        << entries({{"City", "30;City;F"}}) << LayoutRead::MissingDelimiter << design;
}

void TestDataGrid::layoutRead()
{
    QFETCH(LayoutEntries, saved);
    QStringList list = lines({"Design\t5\tDesign\tF"});
    // In these rows the list is changed only when the result is Loaded.
    QTEST(columnListFromLayout(saved, list), "result");
    QTEST(list, "expected");
}

// --- the widget ---------------------------------------------------------------------

void TestDataGrid::addRemoveField()
{
    DataGrid grid;
    // addField takes width and label from these display entries. A field without one gets its name
    // as title and kDefaultColumnWidth.
    grid.setFieldDisplays({{"BusinessName", 75, "Business Name"}, {"Category", 40, "Category"}});
    grid.setColumnList(lines({"BusinessName\t5\tBusiness Name\tF", "LastName\t5\tLast Name\tF"}));

    // Already listed: nothing changes, not even the width.
    QVERIFY(!grid.addField("BusinessName"));
    QCOMPARE(grid.columnList(), lines({"BusinessName\t5\tBusiness Name\tF", "LastName\t5\tLast Name\tF"}));

    // Appended with its display width and label.
    QVERIFY(grid.addField("Category"));
    QCOMPARE(grid.columnList().last(), QString("Category\t40\tCategory\tF"));
    QCOMPARE(grid.model()->columnCount(), 3);
    QCOMPARE(grid.model()->headerData(2, Qt::Horizontal).toString(), QString("Category"));

    // A field without a display entry: its name as title, the default width.
    QVERIFY(grid.addField("Pager"));
    QCOMPARE(grid.columnList().last(), QString("Pager\t%1\tPager\tF").arg(kDefaultColumnWidth));

    QVERIFY(grid.removeField("LastName"));
    QVERIFY(!grid.removeField("LastName"));
    QVERIFY(!grid.removeField("businessname")); // exact names only
    QCOMPARE(grid.fieldNames(), lines({"BusinessName", "Category", "Pager"}));
    // The model and the header follow the list: 3 columns after two fields are added and one is
    // removed.
    QCOMPARE(grid.model()->columnCount(), 3);
    QCOMPARE(grid.horizontalHeader()->count(), 3);

    // Removed and shown again: back as the last column, with its full width.
    QVERIFY(grid.removeField("BusinessName"));
    QVERIFY(grid.addField("BusinessName"));
    QCOMPARE(grid.columnList(),
             lines({"Category\t40\tCategory\tF", "Pager\t10\tPager\tF", "BusinessName\t75\tBusiness Name\tF"}));
}

void TestDataGrid::titleClick_data()
{
    QTest::addColumn<bool>("buttons");
    QTest::newRow("title buttons on") << true;
    QTest::newRow("title buttons off") << false;
}

void TestDataGrid::titleClick()
{
    QFETCH(bool, buttons);
    DataGrid grid;
    grid.setColumnList(lines({"BusinessName\t10\tBusiness Name\tF", "LastName\t10\tLast Name\tF"}));
    // With buttons on, a title click only reports the field name. In both cases the view's own
    // sort indicator and sorting stay off.
    grid.setTitleButtons(buttons);
    grid.resize(400, 200);
    grid.show();
    QVERIFY(QTest::qWaitForWindowExposed(&grid));

    QSignalSpy spy(&grid, &DataGrid::titleClick);
    QHeaderView *header = grid.horizontalHeader();
    // The middle of the second title, in header viewport coordinates.
    const QPoint second(header->sectionViewportPosition(1) + header->sectionSize(1) / 2, header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, second);
    if (buttons) {
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toString(), QString("LastName"));
    } else {
        QCOMPARE(spy.count(), 0);
    }
    QVERIFY(!header->isSortIndicatorShown());
    QVERIFY(!grid.isSortingEnabled());
}

void TestDataGrid::titleImage_data()
{
    QTest::addColumn<int>("placement");
    QTest::addColumn<int>("margin");
    QTest::addColumn<bool>("withImage");

    QTest::newRow("right, margin 2") << int(DataGrid::TitleImage::Right) << 2 << true;
    QTest::newRow("left, margin 3") << int(DataGrid::TitleImage::Left) << 3 << true;
    QTest::newRow("centred") << int(DataGrid::TitleImage::Centre) << 0 << true;
    QTest::newRow("no image") << int(DataGrid::TitleImage::Right) << 3 << false;
}

void TestDataGrid::titleImage()
{
    QFETCH(int, placement);
    QFETCH(int, margin);
    QFETCH(bool, withImage);

    DataGrid grid;
    // Empty titles, so no text covers the pixels that are sampled.
    grid.setColumnList(lines({"BusinessName\t20\t\tF", "LastName\t20\t\tF"}));
    grid.setTitleColor(QColor(193, 198, 207));
    // Index 1 is the red icon. Only the handler's answer for LastName picks it.
    grid.setTitleImages({solidIcon(Qt::blue), solidIcon(Qt::red)});
    QStringList asked;
    // Called for each title, and each request arrives with index -1 (no image), placement Right
    // and margin 3.
    grid.setTitleImageHandler([&](const QString &field, DataGrid::TitleImage &image) {
        asked << field;
        // The request arrives with its defaults.
        QCOMPARE(image.index, -1);
        QCOMPARE(image.placement, DataGrid::TitleImage::Right);
        QCOMPARE(image.margin, 3);
        if (field == "LastName" && withImage) {
            image.index = 1;
            image.placement = DataGrid::TitleImage::Placement(placement);
            image.margin = margin;
        }
    });
    grid.resize(500, 200);
    grid.show();
    QVERIFY(QTest::qWaitForWindowExposed(&grid));

    QHeaderView *header = grid.horizontalHeader();
    const QImage shot = header->grab().toImage();
    QVERIFY(asked.contains("BusinessName"));
    QVERIFY(asked.contains("LastName"));

    const int left = header->sectionViewportPosition(1);
    const int width = header->sectionSize(1);
    const int y = header->height() / 2;
    // Expected centre of the image. 8 is half the 16-pixel icon, so Left with margin 3 puts the
    // centre 11 pixels in from the section's left edge, and Right mirrors that from the right
    // edge.
    int imageX = -1;
    switch (DataGrid::TitleImage::Placement(placement)) {
    case DataGrid::TitleImage::Left:
        imageX = left + margin + 8;
        break;
    case DataGrid::TitleImage::Right:
        imageX = left + width - margin - 8;
        break;
    case DataGrid::TitleImage::Centre:
        imageX = left + width / 2;
        break;
    }
    // Positions are logical; multiplying by the device pixel ratio maps them to pixels of the
    // grabbed image.
    const QColor atImage = shot.pixelColor(imageX * shot.devicePixelRatio(), y * shot.devicePixelRatio());
    if (withImage)
        QCOMPARE(atImage, QColor(Qt::red));
    else
        QCOMPARE(atImage, QColor(193, 198, 207));
    // The first column asked for nothing: only the title colour there.
    const int firstMiddle = header->sectionViewportPosition(0) + header->sectionSize(0) / 2;
    QCOMPARE(shot.pixelColor(firstMiddle * shot.devicePixelRatio(), y * shot.devicePixelRatio()),
             QColor(193, 198, 207));
}

void TestDataGrid::widthsInCharacters()
{
    DataGrid grid;
    QFont font = grid.font();
    font.setPointSize(9);
    grid.setCellFont(font);
    grid.setColumnList(lines({"BusinessName\t5\tBusiness Name\tF", "Web\t100\tWeb\tF"}));
    const int charWidth = QFontMetrics(font).averageCharWidth();
    // A column's pixel width is its width in characters times the font's average character width,
    // plus 4. For example, 5 characters at 6 pixels each give 34.
    QCOMPARE(grid.columnWidth(0), 5 * charWidth + 4);
    QCOMPARE(grid.columnWidth(1), 100 * charWidth + 4);

    // A column dragged wider is saved in characters.
    grid.horizontalHeader()->resizeSection(0, 30 * charWidth + 4);
    // The dragged width of 30 * charWidth + 4 converts back to 30 characters.
    QCOMPARE(grid.columns().at(0).width, 30);

    // A bigger font widens the columns by their character counts.
    font.setPointSize(18);
    grid.setCellFont(font);
    const int bigChar = QFontMetrics(font).averageCharWidth();
    QVERIFY(bigChar > charWidth);
    QCOMPARE(grid.columnWidth(0), 30 * bigChar + 4);
    // The row height follows the cell font: its line height plus 4.
    QCOMPARE(grid.verticalHeader()->defaultSectionSize(), QFontMetrics(font).height() + 4);

    // The titles grow with their own font, not with the cell font.
    const int titleHeight = grid.horizontalHeader()->sizeHint().height();
    // The titles use their own font, so an 18-point cell font leaves the title row shorter than
    // one of its lines until setTitleFont.
    QVERIFY(titleHeight < QFontMetrics(font).height());
    QFont titleFont = font;
    titleFont.setPointSize(24);
    grid.setTitleFont(titleFont);
    QVERIFY(grid.horizontalHeader()->sizeHint().height() >= QFontMetrics(titleFont).height());
}

void TestDataGrid::cellsFromDataset()
{
    GridFixture f(5);
    // List order, not the dataset's; a field the dataset lacks stays empty.
    f.grid->setColumnList(lines({"City\t10\tTown\tF", "Missing\t5\tMissing\tF", "Name\t10\tName\tF"}));
    const QAbstractItemModel *m = f.grid->model();
    QCOMPARE(m->rowCount(), 5);
    QCOMPARE(m->columnCount(), 3);
    QCOMPARE(m->headerData(0, Qt::Horizontal).toString(), QString("Town"));
    QCOMPARE(m->data(m->index(3, 0)).toString(), QString("City 3"));
    QCOMPARE(m->data(m->index(3, 1)).toString(), QString());
    QCOMPARE(m->data(m->index(4, 2)).toString(), QString("Name 4"));
    QCOMPARE(f.grid->fieldNames(), lines({"City", "Missing", "Name"}));
    // Cells are not editable through the model.
    QVERIFY(!(m->flags(m->index(0, 0)) & Qt::ItemIsEditable));

    // Closing empties the grid; reopening with other rows shows them.
    f.ds.close();
    QCOMPARE(m->rowCount(), 0);
    f.ds.setRowCount(7);
    f.ds.open();
    QCOMPARE(m->rowCount(), 7);
    QCOMPARE(m->data(m->index(6, 0)).toString(), QString("City 6"));

    // A dataset that goes away before its grid leaves it empty, not dangling.
    auto *other = new FakeDataset(f.db, f.names, 4, [&](int r, int c) { return sampleCell(f.names, r, c); });
    f.grid->setDataset(other);
    other->open();
    QCOMPARE(m->rowCount(), 4);
    delete other;
    // The grid drops its pointer when the dataset is destroyed, and the model goes to zero rows at
    // once.
    QCOMPARE(m->rowCount(), 0);
    QCOMPARE(f.grid->dataset(), nullptr);
    // Painting after the delete must work without the destroyed dataset.
    f.grid->viewport()->grab();
}

void TestDataGrid::currentRowFollows()
{
    GridFixture f(50);
    QVERIFY(f.show());
    // Opened: the dataset's first row is current and selected.
    QCOMPARE(f.grid->currentIndex().row(), 0);
    // selectedBookmarks gives row numbers that moveTo accepts, as multiSelect uses them.
    QCOMPARE(f.grid->selectedBookmarks(), QList<int>{0});

    // The dataset moves: the grid follows and scrolls the row into view.
    f.ds.moveTo(40);
    QCOMPARE(f.grid->currentIndex().row(), 40);
    QCOMPARE(f.grid->selectedBookmarks(), QList<int>{40});
    // moveTo also scrolls the grid so row 40 is in the viewport.
    QVERIFY(f.grid->viewport()->rect().contains(f.cellCentre(40, 0)));

    // The grid moves: the dataset follows.
    f.click(f.grid->rowAt(f.grid->viewport()->height() / 2));
    const int clicked = f.grid->currentIndex().row();
    QCOMPARE(f.ds.recNo(), clicked);
    // A key press moves the dataset too, and the selection follows to the one new row.
    QTest::keyClick(f.grid, Qt::Key_Down);
    QCOMPARE(f.ds.recNo(), clicked + 1);
    QCOMPARE(f.grid->selectedBookmarks(), QList<int>{clicked + 1});

    // Enter is left to the window.
    f.ds.moveTo(3);
    QTest::keyClick(f.grid, Qt::Key_Return);
    QCOMPARE(f.ds.recNo(), 3);
}

void TestDataGrid::reloadWhileControlsDisabled()
{
    GridFixture f(20);
    QVERIFY(f.show());
    f.ds.moveTo(5);
    // Counts model resets, to show the grid rebuilds once rather than at close, open and locate.
    QSignalSpy resets(f.grid->model(), &QAbstractItemModel::modelReset);

    // Requery with the controls held: the grid waits, then shows the
    // located row once.
    f.ds.disableControls();
    f.ds.close();
    f.ds.setRowCount(30);
    f.ds.open();
    QVERIFY(f.ds.locate("Name", "Name 25"));
    QCOMPARE(resets.count(), 0);
    f.ds.enableControls();
    // enableControls releases the held changes in one reset. The grid then shows 30 rows, with the
    // located row 25 current and selected, since sampleCell puts 'Name 25' in row 25.
    QCOMPARE(resets.count(), 1);
    QCOMPARE(f.grid->model()->rowCount(), 30);
    QCOMPARE(f.grid->currentIndex().row(), 25);
    QCOMPARE(f.grid->selectedBookmarks(), QList<int>{25});
}

void TestDataGrid::selectedRowColours_data()
{
    QTest::addColumn<bool>("gridHasFocus");
    QTest::newRow("with focus") << true;
    QTest::newRow("without focus") << false;
}

void TestDataGrid::selectedRowColours()
{
    QFETCH(bool, gridHasFocus);
    GridFixture f(10);
    // Cream is the alternate colour: odd rows such as 5 show it, and row 3 would too but is
    // highlighted.
    const QColor white(255, 255, 255), cream(255, 251, 240), blue(0, 0, 255);
    f.grid->setBackgroundColor(white);
    f.grid->setAlternateRowColor(cream);
    f.grid->setCellTextColor(blue);
    QVERIFY(f.show());
    f.window.activateWindow();
    if (gridHasFocus)
        f.grid->setFocus();
    else
        f.edit->setFocus();
    // QTRY_COMPARE waits, because the focus change arrives only after the window is activated.
    QTRY_COMPARE(f.grid->hasFocus(), gridHasFocus);
    f.ds.moveTo(3);

    const QImage shot = f.grid->viewport()->grab().toImage();
    const qreal dpr = shot.devicePixelRatio();
    auto pixel = [&](const QPoint &p) { return shot.pixelColor(int(p.x() * dpr), int(p.y() * dpr)); };
    // Backgrounds, read in the empty "Blank" column.
    QCOMPARE(pixel(f.cellCentre(3, 1)), DataGrid::kHighlightColor);
    QCOMPARE(DataGrid::kHighlightColor, QColor(255, 208, 145));
    QCOMPARE(pixel(f.cellCentre(2, 1)), white);
    QCOMPARE(pixel(f.cellCentre(4, 1)), white);
    QCOMPARE(pixel(f.cellCentre(5, 1)), cream);

    // Text: black on the highlighted row (every pixel a shade between the
    // highlight and black), the grid's blue elsewhere.
    auto textPixels = [&](int row, auto test) {
        const QRect r = f.grid->visualRect(f.grid->model()->index(row, 0));
        int n = 0;
        for (int y = r.top() + 1; y < r.bottom(); ++y)
            for (int x = r.left() + 1; x < r.right(); ++x)
                n += test(pixel(QPoint(x, y))) ? 1 : 0;
        return n;
    };
    // Dark means a channel sum under 300. Bluish means blue above red by more than 40, which no
    // blend of the highlight (blue below red) with black reaches.
    const auto dark = [](const QColor &c) { return c.red() + c.green() + c.blue() < 300; };
    const auto bluish = [](const QColor &c) { return c.blue() > c.red() + 40; };
    QVERIFY(textPixels(3, dark) > 0);
    QCOMPARE(textPixels(3, bluish), 0);
    QVERIFY(textPixels(2, bluish) > 0);

    QColor bg, fg;
    QFont font;
    // cellColors reports what a cell is drawn with: the highlight and black on the current row,
    // otherwise the row's background and the grid's text colour.
    f.grid->cellColors(3, 0, bg, fg, font);
    QCOMPARE(bg, DataGrid::kHighlightColor);
    QCOMPARE(fg, QColor(Qt::black));
    f.grid->cellColors(5, 0, bg, fg, font);
    QCOMPARE(bg, cream);
    QCOMPARE(fg, blue);

    // The cell-colour handler is told which rows are highlighted.
    int highlightedNameCells = 0;
    f.grid->setCellColorHandler([&](const QString &field, QColor &, QColor &, QFont &, bool highlighted) {
        if (highlighted && field == "Name")
            ++highlightedNameCells;
    });
    // The handler runs once per painted cell, so one highlighted Name cell means exactly one
    // highlighted row among those painted.
    f.grid->viewport()->grab();
    QCOMPARE(highlightedNameCells, 1);
}

void TestDataGrid::singleSelectKeepsOneRow()
{
    GridFixture f(20);
    QVERIFY(f.show());
    f.click(4);
    f.click(4, Qt::ControlModifier); // does not take the current row away
    QCOMPARE(f.grid->selectedBookmarks(), QList<int>{4});
    f.click(9, Qt::ShiftModifier); // no range: one row
    QCOMPARE(f.grid->selectedBookmarks(), QList<int>{9});
    // The dataset follows the last click.
    QCOMPARE(f.ds.recNo(), 9);
}

void TestDataGrid::multiSelect()
{
    GridFixture f(20);
    f.grid->setMultiSelect(true);
    // The dataset is reopened after multi-select is turned on, and the grid then starts with no
    // selection.
    f.ds.close();
    f.ds.open();
    QVERIFY(f.show());
    // Opened with no row selected.
    QCOMPARE(f.grid->selectedBookmarks(), QList<int>());

    f.click(2);
    QCOMPARE(f.grid->selectedBookmarks(), QList<int>{2});
    // Shift extends from the last plain click, Ctrl toggles one row and a plain click starts over:
    // 2, then 2 to 6, then without 4, then with 10.
    f.click(6, Qt::ShiftModifier);
    QCOMPARE(f.grid->selectedBookmarks(), (QList<int>{2, 3, 4, 5, 6}));
    f.click(4, Qt::ControlModifier);
    QCOMPARE(f.grid->selectedBookmarks(), (QList<int>{2, 3, 5, 6}));
    f.click(10, Qt::ControlModifier);
    QCOMPARE(f.grid->selectedBookmarks(), (QList<int>{2, 3, 5, 6, 10}));
    // The dataset sits on the last clicked row, though several rows are selected.
    QCOMPARE(f.ds.recNo(), 10);
    f.click(7);
    QCOMPARE(f.grid->selectedBookmarks(), QList<int>{7});
    f.click(9, Qt::ShiftModifier);
    QCOMPARE(f.grid->selectedBookmarks(), (QList<int>{7, 8, 9}));

    // The program walks the bookmarks with the dataset: the selection stays.
    const QList<int> marks = f.grid->selectedBookmarks();
    QStringList names;
    for (int b : marks) {
        f.ds.moveTo(b);
        names << f.ds.fieldText("Name");
    }
    QCOMPARE(names, lines({"Name 7", "Name 8", "Name 9"}));
    QCOMPARE(f.grid->selectedBookmarks(), marks);
    f.grid->clearSelection();
    QCOMPARE(f.grid->selectedBookmarks(), QList<int>());
}

void TestDataGrid::doubleClick()
{
    GridFixture f(3);
    QVERIFY(f.show());
    QSignalSpy spy(f.grid, &DataGrid::rowDoubleClicked);
    // Double-clicking a cell emits rowDoubleClicked once and leaves the dataset on that cell's
    // row.
    QTest::mouseDClick(f.grid->viewport(), Qt::LeftButton, {}, f.cellCentre(2, 2));
    QCOMPARE(spy.count(), 1);
    QCOMPARE(f.ds.recNo(), 2);
    // Below the last row there is no row to open.
    QTest::mouseDClick(f.grid->viewport(), Qt::LeftButton, {}, QPoint(10, f.grid->viewport()->height() - 3));
    QCOMPARE(spy.count(), 1);
}

void TestDataGrid::paintsVisibleRowsOnly()
{
    // A hundred thousand rows, and painting must ask only for the cells on screen, counted through
    // the cell-colour handler.
    GridFixture f(100000);
    int painted = 0;
    f.grid->setCellColorHandler([&](const QString &, QColor &, QColor &, QFont &, bool) { ++painted; });
    QVERIFY(f.show());
    QCOMPARE(f.grid->model()->rowCount(), 100000);
    // The rows that fit the viewport, plus two for rows partly shown at top and bottom. For
    // example, a 280-pixel viewport with 20-pixel rows allows 16 rows, or 48 cells over 3 columns.
    const int visibleRows = f.grid->viewport()->height() / f.grid->verticalHeader()->defaultSectionSize() + 2;
    const int columns = f.grid->model()->columnCount();

    // Reset after showing, so only the grab's paint is counted.
    painted = 0;
    f.grid->viewport()->grab();
    QVERIFY(painted > 0);
    QVERIFY2(painted <= visibleRows * columns, qPrintable(QString::number(painted)));

    // At the far end too, and the last row is reachable.
    f.ds.moveTo(99999);
    painted = 0;
    f.grid->viewport()->grab();
    QVERIFY(painted > 0 && painted <= visibleRows * columns);
    // moveTo scrolls even to the last of 100000 rows, and the model reads its cell.
    QVERIFY(f.grid->viewport()->rect().contains(f.cellCentre(99999, 0)));
    QCOMPARE(f.grid->model()->data(f.grid->model()->index(99999, 2)).toString(), QString("City 99999"));
}

void TestDataGrid::refusedMoveKeepsGridOnDatasetRow()
{
    QTemporaryDir tmp;
    const QString dir = tmp.path() + "/data";
    store::createDatabase(dir);
    store::Database db;
    db.setDirectory(dir);
    db.connect();
    store::TableDataset cities(db);
    cities.setTableName("city");
    cities.open();
    // Three rows, keyed c1 to c3, each with a city name.
    for (const char *key : {"c1", "c2", "c3"}) {
        cities.insert();
        cities.setFieldText("CityID", QString::fromLatin1(key));
        cities.setFieldText("City", QStringLiteral("City ") + QString::fromLatin1(key));
        cities.post();
    }
    DataGrid grid;
    grid.setDataset(&cities);
    grid.addField("City");
    grid.resize(300, 200);
    grid.show();
    QVERIFY(QTest::qWaitForWindowExposed(&grid));
    cities.first();
    // An edit that cannot be stored: the key of another row.
    cities.edit();
    cities.setFieldText("CityID", "c2");
    // Clicking row 2 has to store the pending edit first. The duplicate key makes that fail, so
    // one error is recorded and the dataset stays on row 0.
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, grid.visualRect(grid.model()->index(2, 0)).center());
    QCOMPARE(recorded.entries.size(), 1);
    QCOMPARE(recorded.entries[0].kind, QStringLiteral("error"));
    QCOMPARE(cities.recNo(), 0);
    // The grid returns to the dataset's row, after events if needed, with exactly that one row
    // selected.
    QTRY_COMPARE(grid.currentIndex().row(), 0);
    QCOMPARE(grid.selectionModel()->selectedRows().size(), 1);
    QCOMPARE(grid.selectionModel()->selectedRows().first().row(), 0);
}

void TestDataGrid::tableDataset()
{
    QTemporaryDir tmp;
    const QString dir = tmp.path() + "/data";
    store::createDatabase(dir);
    store::Database db;
    db.setDirectory(dir);
    db.connect();
    store::TableDataset cities(db);
    cities.setTableName("city");
    // With the CityIdx index the rows come in city-name order, so Bergen is row 0.
    cities.setIndexName("CityIdx");
    cities.open();
    for (const char *name : {"Oslo", "Bergen", "Tromso"}) {
        cities.insert();
        cities.setFieldText("City", QString::fromLatin1(name));
        cities.post();
    }

    DataGrid grid;
    grid.setDataset(&cities);
    // The field's display width comes from the table's column size.
    QVERIFY(grid.addField("City"));
    QCOMPARE(grid.columnList(), lines({"City\t30\tCity\tF"}));
    grid.resize(300, 200);
    grid.show();
    QVERIFY(QTest::qWaitForWindowExposed(&grid));
    const QAbstractItemModel *m = grid.model();
    QCOMPARE(m->rowCount(), 3);
    QCOMPARE(m->data(m->index(0, 0)).toString(), QString("Bergen"));
    QCOMPARE(m->data(m->index(2, 0)).toString(), QString("Tromso"));
    // The last post left the dataset on Tromso: the grid shows it.
    QCOMPARE(grid.currentIndex().row(), cities.recNo());

    // A new row lands at its sorted place and becomes current.
    cities.insert();
    cities.setFieldText("City", "Narvik");
    cities.post();
    QCOMPARE(m->rowCount(), 4);
    QCOMPARE(m->data(m->index(1, 0)).toString(), QString("Narvik"));
    // Narvik sorts between Bergen and Oslo, so it lands at row 1 and becomes the only selection.
    QCOMPARE(grid.selectedBookmarks(), QList<int>{1});

    // Selecting a row in the grid moves the dataset there: row 3 is now Tromso.
    grid.selectRow(3);
    QCOMPARE(cities.fieldText("City"), QString("Tromso"));
}

// --- fonts as drawn -------------------------------------------------------------------

void TestDataGrid::fontLinesDrawInk_data()
{
    QTest::addColumn<QString>("line");
    // Font lines read by fontvalue::StringToFont as face, size, a four-digit field and a colour.
    // They cover small and large sizes, a face that draws nothing and a face that does not exist.
    for (const char *line :
         {"MS Sans Serif,8,0000,clWindowText", "MS Sans Serif,16,0000,clWindowText", "DejaVu Sans,12,0000,clWindowText",
          "Tahoma,6,0000,clWindowText", "Tahoma,9,0000,clWindowText", "Tahoma,14,1000,clWindowText",
          "Tahoma,28,0000,clWindowText", "Pellamy Blank,9,0000,clWindowText", "Pellamy Blank,16,0100,clWindowText",
          "No Such Face,10,0000,clWindowText"})
        QTest::newRow(line) << QString::fromLatin1(line);
}

void TestDataGrid::fontLinesDrawInk()
{
    QFETCH(QString, line);
    if (!registerTestFaces())
        QSKIP("the lookalike fonts are not installed");
    QFont font;
    fontvalue::Color color = fontvalue::clWindowText;
    QVERIFY(fontvalue::StringToFont(line, font, color));

    GridFixture f(3);
    f.grid->setCellFont(font);
    f.grid->setTitleFont(font);
    QVERIFY(f.show());
    // The grid keeps the font as stored, whatever it draws it with.
    QCOMPARE(fontvalue::FontToString(f.grid->cellFont(), color), line);
    QCOMPARE(fontvalue::FontToString(f.grid->titleFont(), color), line);

    // Ten characters are in proportion with the letters drawn: more than a
    // pixel each, less than a line's height each.
    const int lineHeight = QFontMetrics(f.grid->drawnCellFont()).height();
    const int width = f.grid->columnWidth(0);
    QVERIFY2(width > 10 * 2 && width < 10 * lineHeight, qPrintable(QStringLiteral("%1 px").arg(width)));

    // The first cell ("Name 0") and the first title ("Name") show ink.
    const QRect cell = f.grid->visualRect(f.grid->model()->index(0, 0)).adjusted(1, 1, -1, -1);
    // The cell is shrunk by a pixel on each side, so grid lines do not count as ink.
    const int cellInk = darkPixels(f.grid->viewport()->grab(cell).toImage());
    QVERIFY2(cellInk > 10, qPrintable(QString::number(cellInk)));
    QHeaderView *titles = f.grid->horizontalHeader();
    // The first title, one pixel in from each side, in header viewport coordinates.
    const QRect title(titles->sectionViewportPosition(0) + 1, 1, titles->sectionSize(0) - 2, titles->height() - 2);
    const int titleInk = darkPixels(titles->viewport()->grab(title).toImage());
    QVERIFY2(titleInk > 10, qPrintable(QString::number(titleInk)));
}

void TestDataGrid::fixedSizeFaceAtItsNearestSize()
{
    if (!registerTestFaces())
        QSKIP("the lookalike fonts are not installed");
    // A scalable face and an unknown face both report no fixed sizes.
    QVERIFY(screenfont::fixedSizes(QStringLiteral("DejaVu Sans")).isEmpty());
    QVERIFY(screenfont::fixedSizes(QStringLiteral("No Such Face")).isEmpty());
    const QList<int> sizes = screenfont::fixedSizes(QStringLiteral("MS Sans Serif"));
    if (sizes.isEmpty())
        QSKIP("MS Sans Serif is not a fixed-size face here");
    for (int wanted : {1, 8, 13, 16, 72}) {
        const QFont drawn = screenfont::drawnFont(QFont(QStringLiteral("MS Sans Serif"), wanted));
        QCOMPARE(drawn.family(), QStringLiteral("MS Sans Serif"));
        // The drawn size is one of the face's sizes, and no other size is nearer. For example,
        // with sizes 8, 10 and 12, a wanted 13 gives 12.
        QVERIFY(sizes.contains(drawn.pointSize()));
        for (int s : sizes)
            QVERIFY(qAbs(s - wanted) >= qAbs(drawn.pointSize() - wanted));
    }
    // A scalable face keeps its size, the largest a font value holds too.
    for (int size : {13, fontvalue::kMaxFontSize}) {
        const QFont drawn = screenfont::drawnFont(QFont(QStringLiteral("Tahoma"), size));
        QCOMPARE(drawn.family(), QStringLiteral("Tahoma"));
        QCOMPARE(drawn.pointSize(), size);
    }
}

void TestDataGrid::fontDialogOpensOnAShownSize_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("sameFace");
    QTest::newRow("first use") << "MS Sans Serif,8,0000,clWindowText" << true;
    QTest::newRow("bitmap size it lacks") << "MS Sans Serif,16,0000,clWindowText" << true;
    QTest::newRow("scalable") << "DejaVu Sans,12,0000,clWindowText" << true;
    QTest::newRow("odd size") << "Tahoma,13,0000,clWindowText" << true;
    QTest::newRow("draws nothing") << "Pellamy Blank,9,0000,clWindowText" << false;
}

void TestDataGrid::fontDialogOpensOnAShownSize()
{
    QFETCH(QString, line);
    QFETCH(bool, sameFace);
    if (!registerTestFaces())
        QSKIP("the lookalike fonts are not installed");
    QFont stored;
    fontvalue::Color color = fontvalue::clWindowText;
    QVERIFY(fontvalue::StringToFont(line, stored, color));

    QFontDialog dialog;
    dialog.setOption(QFontDialog::DontUseNativeDialog);
    // prepareFontDialog picks a font the dialog can show. A face that draws nothing is replaced, a
    // fixed-size face moves to one of its sizes and a scalable face keeps the stored size.
    prepareFontDialog(dialog, stored);
    const QFont shown = dialog.currentFont();
    QCOMPARE(shown.family() == stored.family(), sameFace);
    QVERIFY(screenfont::draws(shown));
    const QList<int> fixed = screenfont::fixedSizes(shown.family());
    if (fixed.isEmpty())
        QCOMPARE(shown.pointSize(), stored.pointSize());
    else
        QVERIFY(fixed.contains(shown.pointSize()));
    // The size box holds that size: it is never left empty.
    QStringList texts;
    // Reads every line edit of the dialog, which is not the native one; the size box is among
    // them.
    for (const QLineEdit *edit : dialog.findChildren<QLineEdit *>())
        texts << edit->text();
    QVERIFY2(texts.contains(QString::number(shown.pointSize())), qPrintable(texts.join(QLatin1Char('|'))));
}

// --- layout in the settings file ------------------------------------------------------

namespace {

// The design list that loadLayout keeps when the file gives nothing usable.
const char *const kDesign[] = {"BusinessName\t5\tBusiness Name\tF", "LastName\t5\tLast Name\tF",
                               "FirstName\t5\tFirst Name\tF"};

QStringList designList()
{
    QStringList out;
    for (const char *s : kDesign)
        out << QString::fromUtf8(s);
    return out;
}

void writeFile(const QString &path, const QByteArray &text)
{
    QFile file(path);
    // A failed QVERIFY in a void helper returns from the helper only; the slot goes on and fails
    // later.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().replace("\r\n", "\n") : QByteArray("<none>");
}

} // namespace

void TestDataGrid::loadLayout_data()
{
    QTest::addColumn<QByteArray>("file"); // "<none>": no file
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QStringList>("warnings");

    QTest::newRow("no file") << QByteArray("<none>") << designList() << QStringList();
    QTest::newRow("no section") << QByteArray("[General]\nSort=x\n") << designList() << QStringList();
    // An empty section keeps the design list, just as no section does.
    QTest::newRow("empty section") << QByteArray("[Contact Grid]\n[General]\nRun=1\n") << designList() << QStringList();
    // The saved order wins, and design columns not in the section are left out.
    QTest::newRow("saved list in file order, missing columns stay out")
        << QByteArray("[Contact Grid]\nFirstName=12;;First;;F\nBusinessName=75;;Business Name;;T\n")
        << lines({"FirstName\t12\tFirst\tF", "BusinessName\t75\tBusiness Name\tT"}) << QStringList();
    QTest::newRow("group") << QByteArray("[Contact Grid]\nCity=30;;City;;F;;Address\n")
                           << lines({"City\t30\tCity\tF\tAddress"}) << QStringList();
    // Section names match regardless of case.
    QTest::newRow("section name in other case")
        << QByteArray("[contact grid]\nCity=30;;City;;F\n") << lines({"City\t30\tCity\tF"}) << QStringList();
    // One entry without ';;' refuses the whole section, keeps the design and records the 'Key
    // Delimiter Not Found' warning.
    QTest::newRow("entry without delimiter") << QByteArray("[Contact Grid]\nFirstName=12;;First;;F\nLastName=12\n")
                                             << designList() << QStringList{"Key Delimiter Not Found"};
}

void TestDataGrid::loadLayout()
{
    QFETCH(QByteArray, file);
    QTemporaryDir tmp;
    const QString ini = tmp.filePath("pellamy.ini");
    if (file != "<none>")
        writeFile(ini, file);

    DataGrid grid;
    grid.setColumnList(designList());
    grid.setLayoutStore(ini, "Contact Grid");
    grid.loadLayout();
    QTEST(grid.columnList(), "expected");
    QTEST(warnings(), "warnings");
    grid.setLayoutStore(QString(), QString()); // nothing written on the way out
}

void TestDataGrid::saveLayout_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QStringList>("columnList");
    QTest::addColumn<QByteArray>("after");

    // The section is removed and written again at the end of the file, after [Note Grid], and its
    // old Fax and City entries are gone.
    QTest::newRow("section replaced, other sections kept")
        << QByteArray(
               "[General]\nRun=1\n\n[Contact Grid]\nFax=13;;Fax;;F\nCity=30;;City;;F\n\n[Note Grid]\nA=1;;A;;F\n")
        << lines({"City\t12\tTown\tF", "LastName\t5\tLast Name\tT"})
        << QByteArray("[General]\nRun=1\n\n[Note Grid]\nA=1;;A;;F\n\n[Contact Grid]\nCity=12;;Town;;F\n"
                      "LastName=5;;Last Name;;T\n");
    QTest::newRow("new file, group and three-part line")
        << QByteArray("<none>") << lines({"NoteDate\t10\tDate\tF\tNote", "Description\t40\tDescription"})
        << QByteArray("[Contact Grid]\nNoteDate=10;;Date;;F;;Note\nDescription=40;;Description;;F\n");
    // An empty list writes nothing, and the old section stays as it was.
    QTest::newRow("empty list leaves the section") << QByteArray("[Contact Grid]\nFax=13;;Fax;;F\n") << QStringList()
                                                   << QByteArray("[Contact Grid]\nFax=13;;Fax;;F\n");
}

void TestDataGrid::saveLayout()
{
    QFETCH(QByteArray, before);
    QFETCH(QStringList, columnList);
    QTemporaryDir tmp;
    const QString ini = tmp.filePath("pellamy.ini");
    if (before != "<none>")
        writeFile(ini, before);

    DataGrid grid;
    grid.setColumnList(columnList);
    grid.setLayoutStore(ini, "Contact Grid");
    grid.saveLayout();
    QTEST(readFile(ini), "after");
    // Saving records no messages.
    QVERIFY(recorded.entries.isEmpty());
    grid.setLayoutStore(QString(), QString());
}

void TestDataGrid::layoutRoundTripOnDestroy()
{
    QTemporaryDir tmp;
    const QString ini = tmp.filePath("pellamy.ini");
    GridFixture f(5);
    f.grid->setLayoutStore(ini, "City Grid");
    f.grid->loadLayout(); // nothing saved yet: the design list stays
    QCOMPARE(f.grid->fieldNames(), lines({"Name", "Blank", "City"}));
    QVERIFY(f.grid->removeField("Blank"));
    // pixelWidth(22) is the pixel width of 22 characters, so the width saved for City is 22.
    f.grid->horizontalHeader()->resizeSection(1, f.grid->pixelWidth(22));
    delete f.grid; // writes the layout
    // Entries in column order: Blank is gone and City carries the dragged width.
    QCOMPARE(TIniPlus(ini).ReadSectionValues("City Grid"),
             (LayoutEntries{{"Name", "10;;Name;;F"}, {"City", "22;;City;;F"}}));

    DataGrid again;
    // The saved section replaces the whole design list, though its fields differ from the
    // design's.
    again.setColumnList(designList());
    again.setLayoutStore(ini, "City Grid");
    again.loadLayout();
    QCOMPARE(again.columnList(), lines({"Name\t10\tName\tF", "City\t22\tCity\tF"}));
    again.setLayoutStore(QString(), QString());
}

QTEST_MAIN(TestDataGrid)
#include "test_datagrid.moc"
