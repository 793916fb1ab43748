#include "contacts/datagrid.h"
#include "contacts/gridcolumns.h"

#include <QHeaderView>
#include <QPainter>
#include <QSignalSpy>
#include <QtTest>

using namespace contacts;

Q_DECLARE_METATYPE(contacts::LayoutEntries)
Q_DECLARE_METATYPE(contacts::LayoutRead)

class TestDataGrid : public QObject {
    Q_OBJECT
private slots:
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
};

namespace {

const QString T = QStringLiteral("\t");

QStringList lines(std::initializer_list<const char *> list)
{
    QStringList out;
    for (const char *s : list)
        out << QString::fromUtf8(s);
    return out;
}

LayoutEntries entries(std::initializer_list<std::pair<const char *, const char *>> list)
{
    LayoutEntries out;
    for (const auto &[k, v] : list)
        out.append({QString::fromUtf8(k), QString::fromUtf8(v)});
    return out;
}

QIcon solidIcon(const QColor &color)
{
    QPixmap pm(16, 16);
    pm.fill(color);
    return QIcon(pm);
}

} // namespace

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

    QTest::newRow("four parts") << "BusinessName\t5\tBusiness Name\tF"
                                << "BusinessName" << 5 << "Business Name" << false << "" << "BusinessName\t5\tBusiness Name\tF";
    QTest::newRow("three parts count as F") << "City\t30\tCity"
                                            << "City" << 30 << "City" << false << "" << "City\t30\tCity\tF";
    QTest::newRow("read-only") << "ContactID\t8\tID\tT"
                               << "ContactID" << 8 << "ID" << true << "" << "ContactID\t8\tID\tT";
    QTest::newRow("group") << "NoteDate\t10\tDate\tF\tNote"
                           << "NoteDate" << 10 << "Date" << false << "Note" << "NoteDate\t10\tDate\tF\tNote";
    QTest::newRow("empty group not written") << "Web\t100\tWeb\tF\t"
                                             << "Web" << 100 << "Web" << false << "" << "Web\t100\tWeb\tF";
    QTest::newRow("empty title kept") << "Fax\t13\t\tF"
                                      << "Fax" << 13 << "" << false << "" << "Fax\t13\t\tF";
    QTest::newRow("unreadable width") << "Home\tabc\tHome\tF"
                                      << "Home" << kDefaultColumnWidth << "Home" << false << "" << "Home\t10\tHome\tF";
    QTest::newRow("width too large") << "Home\t99999999\tHome\tF"
                                     << "Home" << kMaxColumnWidth << "Home" << false << "" << "Home\t1000\tHome\tF";
    QTest::newRow("width zero") << "Home\t0\tHome\tF"
                                << "Home" << 1 << "Home" << false << "" << "Home\t1\tHome\tF";
    QTest::newRow("name only") << "Pager"
                               << "Pager" << kDefaultColumnWidth << "Pager" << false << "" << "Pager\t10\tPager\tF";
}

void TestDataGrid::columnLine()
{
    QFETCH(QString, line);
    const GridColumn c = parseColumnLine(line);
    QTEST(c.field, "field");
    QTEST(c.width, "width");
    QTEST(c.title, "title");
    QTEST(c.readOnly, "readOnly");
    QTEST(c.group, "group");
    QTEST(columnLine(c), "written");
    // Written lines read back to the same column.
    QCOMPARE(parseColumnLine(columnLine(c)), c);
}

void TestDataGrid::layoutWrite_data()
{
    QTest::addColumn<QStringList>("columnList");
    QTest::addColumn<LayoutEntries>("expected");

    QTest::newRow("empty list writes nothing") << QStringList() << LayoutEntries();
    QTest::newRow("design lines") << lines({"BusinessName\t5\tBusiness Name\tF", "LastName\t5\tLast Name\tF"})
                                  << entries({{"BusinessName", "5;;Business Name;;F"}, {"LastName", "5;;Last Name;;F"}});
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
    QTest::newRow("missing section keeps design") << LayoutEntries() << LayoutRead::Empty << design;
    QTest::newRow("entries replace in file order")
        << entries({{"LastName", "30;;Last Name;;F"}, {"BusinessName", "75;;Business Name;;F"}}) << LayoutRead::Loaded
        << lines({"LastName\t30\tLast Name\tF", "BusinessName\t75\tBusiness Name\tF"});
    QTest::newRow("group read back") << entries({{"NoteDate", "10;;Date;;T;;Note"}}) << LayoutRead::Loaded
                                     << lines({"NoteDate\t10\tDate\tT\tNote"});
    QTest::newRow("two parts") << entries({{"City", "30;;City"}}) << LayoutRead::Loaded << lines({"City\t30\tCity"});
    QTest::newRow("one entry without delimiter keeps design")
        << entries({{"LastName", "30;;Last Name;;F"}, {"City", "30"}}) << LayoutRead::MissingDelimiter << design;
    QTest::newRow("empty value has no delimiter") << entries({{"City", ""}}) << LayoutRead::MissingDelimiter
                                                  << design;
    QTest::newRow("single ; is no delimiter") << entries({{"City", "30;City;F"}}) << LayoutRead::MissingDelimiter
                                              << design;
}

void TestDataGrid::layoutRead()
{
    QFETCH(LayoutEntries, saved);
    QStringList list = lines({"Design\t5\tDesign\tF"});
    QTEST(columnListFromLayout(saved, list), "result");
    QTEST(list, "expected");
}

// --- the widget ---------------------------------------------------------------------

void TestDataGrid::addRemoveField()
{
    DataGrid grid;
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
    grid.setTitleButtons(buttons);
    grid.resize(400, 200);
    grid.show();
    QVERIFY(QTest::qWaitForWindowExposed(&grid));

    QSignalSpy spy(&grid, &DataGrid::titleClick);
    QHeaderView *header = grid.horizontalHeader();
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
    grid.setColumnList(lines({"BusinessName\t20\t\tF", "LastName\t20\t\tF"}));
    grid.setTitleColor(QColor(193, 198, 207));
    grid.setTitleImages({solidIcon(Qt::blue), solidIcon(Qt::red)});
    QStringList asked;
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
    int imageX = -1;
    switch (DataGrid::TitleImage::Placement(placement)) {
    case DataGrid::TitleImage::Left: imageX = left + margin + 8; break;
    case DataGrid::TitleImage::Right: imageX = left + width - margin - 8; break;
    case DataGrid::TitleImage::Centre: imageX = left + width / 2; break;
    }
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
    QCOMPARE(grid.columnWidth(0), 5 * charWidth + 4);
    QCOMPARE(grid.columnWidth(1), 100 * charWidth + 4);

    // A column dragged wider is saved in characters.
    grid.horizontalHeader()->resizeSection(0, 30 * charWidth + 4);
    QCOMPARE(grid.columns().at(0).width, 30);

    // A bigger font widens the columns by their character counts.
    font.setPointSize(18);
    grid.setCellFont(font);
    const int bigChar = QFontMetrics(font).averageCharWidth();
    QVERIFY(bigChar > charWidth);
    QCOMPARE(grid.columnWidth(0), 30 * bigChar + 4);
    QCOMPARE(grid.verticalHeader()->defaultSectionSize(), QFontMetrics(font).height() + 4);
}

QTEST_MAIN(TestDataGrid)
#include "test_datagrid.moc"
