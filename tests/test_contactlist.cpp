/*
 * Tests the contact list's SQL and how sort specs become its ORDER BY line, against one temporary
 * database seeded once for the whole run. Each slot opens its own QueryDataset over
 * contactListSql(). It then calls ApplySortSpec and checks the dataset's open state, the
 * statement's last line, the record number and the order of the rows. A spec's line is sound when
 * checkOrderLine returns empty text. A refused spec must throw store::EngineError, leave the
 * dataset closed and put kBuiltInOrderLine back as the last line.
 */
#include "records/contactlist.h"
#include "store/engine.h"
#include "store/schema.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace contacts;

class TestContactList : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void statementShape();
    void designColumns();
    void orderLines_data();
    void orderLines();
    void applyOrders_data();
    void applyOrders();
    void rejectedSpecLeavesListClosedAndStatementClean_data();
    void rejectedSpecLeavesListClosedAndStatementClean();
    void emptySpecKeepsOpenList();

private:
    // Declared before db_, so it is destroyed after db_ and the database files outlive the
    // connection.
    QTemporaryDir dir_;
    std::unique_ptr<store::Database> db_;
    // Reads one field from each row, starting at first(). The cursor is left past the last row, so
    // callers check recNo before calling this.
    QStringList namesInOrder(store::QueryDataset &q, const QString &field);
};

// Runs once before all slots, so every slot sees the same three contacts. No slot adds or removes
// rows, which is why applyOrders can expect fixed orders.
void TestContactList::initTestCase()
{
    QVERIFY(dir_.isValid());
    store::createDatabase(dir_.path());
    db_ = std::make_unique<store::Database>();
    db_->setDirectory(dir_.path());
    db_->connect();
    // Three contacts, one without a city, one pointing at a deleted city.
    db_->execute("INSERT INTO City (CityID, City) VALUES ('c1', 'Zurich')");
    // The lower-case name sorts after 'Zurich' in the "city" row of applyOrders, so that sort
    // compares case-sensitively.
    db_->execute("INSERT INTO City (CityID, City) VALUES ('c2', 'amsterdam')");
    db_->execute("INSERT INTO Contact (ContactID, BusinessName, LastName, FirstName, CityID) "
                 "VALUES ('k1', 'Beta', 'Smith', 'Ann', 'c1')");
    db_->execute("INSERT INTO Contact (ContactID, BusinessName, LastName, FirstName, CityID) "
                 "VALUES ('k2', 'Alpha', 'Smith', 'Bob', 'c2')");
    // 'gone' matches no CityID, yet k3 still appears in the list, with an empty City.
    db_->execute("INSERT INTO Contact (ContactID, BusinessName, LastName, FirstName, CityID) "
                 "VALUES ('k3', 'Gamma', 'Jones', 'Cid', 'gone')");
}

QStringList TestContactList::namesInOrder(store::QueryDataset &q, const QString &field)
{
    QStringList out;
    for (q.first(); !q.eof(); q.next())
        out << q.fieldText(field);
    return out;
}

void TestContactList::statementShape()
{
    const QStringList sql = contactListSql();
    // The ORDER BY line is the last of six. applyOrders checks the size stays 6 after a sort, so a
    // sort replaces that line rather than adding one.
    QCOMPARE(sql.size(), 6);
    QCOMPARE(sql.first(), QStringLiteral("SELECT *"));
    QCOMPARE(sql.last(), QStringLiteral("ORDER BY Contact.BusinessName ASC"));
    QCOMPARE(sql[4], QStringLiteral("LEFT OUTER JOIN Category ON Contact.CategoryID = Category.CategoryID"));
}

void TestContactList::designColumns()
{
    const QStringList cols = contactGridDesignColumns();
    QCOMPARE(cols.size(), 16);
    QCOMPARE(cols.first(), QStringLiteral("BusinessName\t5\tBusiness Name\tF"));
    QCOMPARE(cols[7], QStringLiteral("PostalCode\t5\tPostal Code\tF"));
    QCOMPARE(cols.last(), QStringLiteral("Category\t5\tCategory\tF"));
}

void TestContactList::orderLines_data()
{
    QTest::addColumn<QString>("spec");
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("sound");
    // A spec is a list of 'name= direction' items separated by semicolons, each optionally in
    // quotes. orderLineFor writes a line even for a bad spec, and "sound" says whether
    // checkOrderLine accepts that line.
    QTest::newRow("one key desc") << R"("Contact.BusinessName= DESC")"
                                  << "ORDER BY Contact.BusinessName DESC" << true;
    QTest::newRow("record key") << "Contact.ContactID= ASC"
                                << "ORDER BY Contact.ContactID ASC" << true;
    QTest::newRow("two keys") << R"("Contact.LastName= ASC";"Contact.FirstName= DESC")"
                              << "ORDER BY Contact.LastName ASC, Contact.FirstName DESC" << true;
    QTest::newRow("three keys") << R"("City.City= ASC";"Contact.LastName= DESC";"Category.Category= ASC")"
                                << "ORDER BY City.City ASC, Contact.LastName DESC, Category.Category ASC" << true;
    // Blanks around names, '=' and ';' are trimmed and the quotes are optional, so this gives the
    // same line as a quoted two-key spec.
    QTest::newRow("blanks, no quotes") << "  Contact.LastName =   ASC ;Contact.FirstName=DESC"
                                       << "ORDER BY Contact.LastName ASC, Contact.FirstName DESC" << true;
    // The empty item after the last semicolon still adds ', ' and blanks to the line, which
    // checkOrderLine refuses.
    QTest::newRow("trailing semicolon") << R"("Contact.LastName= ASC";)"
                                        << "ORDER BY Contact.LastName ASC,  " << false;
    QTest::newRow("not a column") << R"("Contact.Nickname= ASC")"
                                  << "ORDER BY Contact.Nickname ASC" << false;
    QTest::newRow("bad direction") << R"("Contact.LastName= UP")"
                                   << "ORDER BY Contact.LastName UP" << false;
    // Without '=', the whole item serves as both name and direction: 'Contact.Web' gives
    // 'Contact.Web Contact.Web'.
    QTest::newRow("no equals sign") << "Contact.Web"
                                    << "ORDER BY Contact.Web Contact.Web" << false;
    // The semicolon inside the quotes still splits the spec. The extra text becomes a second item
    // whose name and direction are both that text, and the check refuses it.
    QTest::newRow("smuggled statement") << R"("Contact.LastName= ASC; DROP TABLE Contact")"
                                        << "ORDER BY Contact.LastName ASC, DROP TABLE Contact DROP TABLE Contact"
                                        << false;
    // A parenthesised expression is copied into the line but refused by the check, as are 'LIMIT
    // 1' and '--' after a direction.
    QTest::newRow("smuggled expression") << R"("(SELECT 1)= ASC")"
                                         << "ORDER BY (SELECT 1) ASC" << false;
    QTest::newRow("smuggled after direction") << R"("Contact.LastName= ASC LIMIT 1")"
                                              << "ORDER BY Contact.LastName ASC LIMIT 1" << false;
    QTest::newRow("smuggled comment") << R"("Contact.LastName= ASC --")"
                                      << "ORDER BY Contact.LastName ASC --" << false;
}

void TestContactList::orderLines()
{
    QFETCH(QString, spec);
    QFETCH(QString, line);
    QFETCH(bool, sound);
    QCOMPARE(orderLineFor(spec), line);
    QCOMPARE(checkOrderLine(line).isEmpty(), sound);
}

void TestContactList::applyOrders_data()
{
    QTest::addColumn<QString>("spec");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("business desc") << R"("Contact.BusinessName= DESC")"
                                   << "BusinessName" << QStringList{"Gamma", "Beta", "Alpha"};
    // Jones sorts before Smith, and the two Smiths go by first name descending, so the order is
    // Cid, Bob, Ann.
    QTest::newRow("last asc, first desc") << R"("Contact.LastName= ASC";"Contact.FirstName= DESC")"
                                          << "FirstName" << QStringList{"Cid", "Bob", "Ann"};
    QTest::newRow("record key") << "Contact.ContactID= ASC"
                                << "ContactID" << QStringList{"k1", "k2", "k3"};
    // Missing city sorts first (empty), then the city names.
    QTest::newRow("city") << R"("City.City= ASC")"
                          << "City" << QStringList{"", "Zurich", "amsterdam"};
}

void TestContactList::applyOrders()
{
    QFETCH(QString, spec);
    QFETCH(QString, field);
    QFETCH(QStringList, expected);
    store::QueryDataset q(*db_);
    q.setSql(contactListSql());
    q.open();
    // A sort must leave the dataset open on its first record (recNo 0) before the rows are read in
    // order.
    ApplySortSpec(q, spec);
    QVERIFY(q.isOpen());
    QCOMPARE(q.sql().size(), 6);
    QCOMPARE(q.sql().last(), orderLineFor(spec));
    QCOMPARE(q.recNo(), 0);
    QCOMPARE(namesInOrder(q, field), expected);
}

void TestContactList::rejectedSpecLeavesListClosedAndStatementClean_data()
{
    QTest::addColumn<QString>("spec");
    QTest::newRow("trailing semicolon") << R"("Contact.LastName= ASC";)";
    QTest::newRow("unknown name") << R"("Contact.Nickname= ASC")";
    QTest::newRow("smuggled delete") << R"("Contact.LastName= ASC; DELETE FROM Contact")";
    QTest::newRow("smuggled subquery") << R"("(SELECT count(*) FROM Note)= ASC")";
}

void TestContactList::rejectedSpecLeavesListClosedAndStatementClean()
{
    QFETCH(QString, spec);
    store::QueryDataset q(*db_);
    q.setSql(contactListSql());
    q.open();
    bool threw = false;
    // The spec is refused before anything runs, and the refusal arrives as an EngineError with a
    // message.
    try {
        ApplySortSpec(q, spec);
    } catch (const store::EngineError &e) {
        threw = true;
        QVERIFY(!e.message().isEmpty());
    }
    QVERIFY(threw);
    QVERIFY(!q.isOpen());
    QCOMPARE(q.sql().last(), kBuiltInOrderLine);
    // Nothing was run: every contact is still there, and a later sort works.
    ApplySortSpec(q, R"("Contact.BusinessName= ASC")");
    // The later sort reopens the closed dataset, and all three contacts are still read.
    QCOMPARE(q.recordCount(), 3);
}

void TestContactList::emptySpecKeepsOpenList()
{
    store::QueryDataset q(*db_);
    q.setSql(contactListSql());
    q.open();
    // Moving to the last row first shows that an empty spec leaves the open dataset alone: recNo
    // stays 2, where a real sort would go back to 0.
    q.last();
    ApplySortSpec(q, QString());
    QVERIFY(q.isOpen());
    QCOMPARE(q.recNo(), 2);
    QCOMPARE(q.sql().last(), kBuiltInOrderLine);
    QCOMPARE(namesInOrder(q, "BusinessName"), (QStringList{"Alpha", "Beta", "Gamma"}));
}

QTEST_GUILESS_MAIN(TestContactList)
#include "test_contactlist.moc"
