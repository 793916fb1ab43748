/*
 * Exercises the store engine, where a Database connects to a directory holding one file per table
 * and attaches a table file only while a TableDataset keeps it open. QueryDataset runs SQL over
 * the files, and RowAppender writes many rows in bulk. Each test function gets a fresh connected
 * Fixture through init and cleanup and fills it with addRow. Results are checked twice: through
 * datasets (columnOf) and straight from the files (rawQuery), so what a dataset holds in memory is
 * compared with what was written to disk. Failures arrive as exceptions, which errorOf turns into
 * message text for checking.
 */
#include "store/engine.h"
#include "store/recordid.h"
#include "store/schema.h"
#include "support/storetesting.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <sqlite3.h>

#include <memory>

using store::Database;
using store::EngineError;
using store::QueryDataset;
using store::TableDataset;

namespace {

using storetesting::errorOf;
using storetesting::rawQuery;

using Fields = QList<QPair<QString, QString>>;

// A fresh empty database in a temporary directory, connected.
struct Fixture {
    // Declared before db, so db is destroyed first and the connection ends before the temporary
    // directory is deleted.
    QTemporaryDir tmp;
    QString dir;
    Database db;
    explicit Fixture(const QString &sub = QStringLiteral("data"))
    {
        // sub lets a test choose an unusual directory name; createDatabase makes the table files
        // there before connecting.
        dir = tmp.path() + u'/' + sub;
        store::createDatabase(dir);
        db.setDirectory(dir);
        db.connect();
    }
    // Maps a lower-case table name to its file, e.g. "city" to <dir>/city.dat, the form rawQuery
    // and the file checks expect.
    QString file(const QString &table) const { return dir + u'/' + table + QStringLiteral(".dat"); }
};

// Inserts one row with the given fields through a table dataset.
void addRow(Database &db, const QString &table, const Fields &fields)
{
    // A new dataset for every row, so the row is posted at once: inside the caller's transaction
    // if one was started, otherwise on its own.
    TableDataset t(db);
    t.setTableName(table);
    t.open();
    t.insert();
    // Fields are set in the order given; setFieldText checks widths, so a value that is too long
    // throws here before post.
    for (const auto &[name, value] : fields)
        t.setFieldText(name, value);
    t.post();
}

// One column of every row, in the dataset's order.
QStringList columnOf(const store::Dataset &ds, const QString &field)
{
    // Reads by row number through text and isNull rather than moving the cursor, so the dataset's
    // current row is left as it was.
    QStringList out;
    const int c = ds.fieldIndex(field);
    for (int r = 0; r < ds.recordCount(); ++r)
        out.append(ds.isNull(r, c) ? QStringLiteral("<null>") : ds.text(r, c));
    return out;
}

// Reads a table file straight through the engine's C API: the first column
// of each row, NULL as "<null>".

QByteArray fileBytes(const QString &path)
{
    // Returns an empty array when the file cannot be opened, so a missing file reads the same as
    // an empty one; tests use this to compare a file before and after.
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Kept as separate lines because the last line is the ORDER BY that setLastLine replaces; the
// outer joins keep contacts whose lookup rows are missing.
const QStringList kContactJoin = {QStringLiteral("SELECT *"),
                                  QStringLiteral("FROM Contact LEFT OUTER JOIN City ON Contact.CityID = City.CityID"),
                                  QStringLiteral("LEFT OUTER JOIN State ON Contact.StateID = State.StateID"),
                                  QStringLiteral("LEFT OUTER JOIN Postal ON Contact.PostalID = Postal.PostalID"),
                                  QStringLiteral(
                                      "LEFT OUTER JOIN Category ON Contact.CategoryID = Category.CategoryID"),
                                  QStringLiteral("ORDER BY Contact.BusinessName ASC")};

} // namespace

class TestStoreEngine : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls init before each test function and each data row, so every case starts from an
    // empty database in a new directory.
    void init() { f = std::make_unique<Fixture>(); }
    // Destroying the fixture disconnects and removes its temporary directory before the next case.
    void cleanup() { f.reset(); }

    void connectNeedsExistingDirectory();
    void openFailures_data();
    void openFailures();
    void translateSql_data();
    void translateSql();
    void statementFailures_data();
    void statementFailures();
    void onlyUsedTablesAreAttached();
    void tableFilesInAnOddlyNamedDirectory();
    void textTooLong_data();
    void textTooLong();
    void valuesAsStored();
    void indexOrder_data();
    void indexOrder();
    void masterLinkFollowsAndFillsKey();
    void masterGoingAwayDropsUnconfirmedRow_data();
    void masterGoingAwayDropsUnconfirmedRow();
    void rangeAndBookmarks();
    void disabledControlsAreNotTold();
    void postIfEditing();
    void locate();
    void contactJoin();
    void dialect_data();
    void dialect();
    void deleteStatements();
    void queryFollowsMasterAndSeesPosts();
    void calculatedFields();
    void transactions();
    void namesAndExclusiveUse();
    void repairAndOptimize();
    void postGoesToTheRowAsRead_data();
    void postGoesToTheRowAsRead();
    void rowsWithoutKey();
    void mainDatabaseFile_data();
    void mainDatabaseFile();
    void commitOverSeveralTablesWithoutMainFile();
    void leftoverSuperJournals_data();
    void leftoverSuperJournals();
    void openTablesSeeOtherChanges();
    void currentRowAfterOthersChanges_data();
    void currentRowAfterOthersChanges();
    void linksAndRangesKeepFilteringOnRefresh();
    void refreshKeepsEditBufferAndSignalsOnce();
    void bookmarksFollowTheirRow();
    void appendedRowsShowOnceAtTheEnd();
    void appendedValuesAsStored();

private:
    // Held by pointer so init and cleanup can make and drop it per case.
    std::unique_ptr<Fixture> f;
};

// Connecting must not create a missing directory; the error names the path and the connection
// stays down.
void TestStoreEngine::connectNeedsExistingDirectory()
{
    Database db;
    const QString missing = f->tmp.path() + QStringLiteral("/nowhere");
    db.setDirectory(missing);
    const QString err = errorOf([&] { db.connect(); });
    QVERIFY2(err.contains(missing), qPrintable(err));
    QVERIFY(!db.isConnected());
    // Checks that the failed connect created nothing on disk.
    QVERIFY(!QFileInfo::exists(missing));
}

// Three tables times seven damage cases gives 21 rows; the "corrupt" case is only tried through a
// query.
void TestStoreEngine::openFailures_data()
{
    // Whichever table file is missing or damaged, the message names it and
    // says what is wrong with it.
    QTest::addColumn<QString>("table");    // whose file is damaged
    // "remove" deletes the file, "text" replaces it with comma-separated text, "foreign" with a
    // real database lacking the table, "corrupt" overwrites a block in the middle.
    QTest::addColumn<QString>("damage");   // what is done to it
    QTest::addColumn<bool>("viaTable");    // open a table dataset, else a query naming it
    QTest::addColumn<QString>("expected"); // part of the message, after the file's path
    for (const char *table : {"contact", "city", "note"}) {
        const auto row = [&](const char *what) -> QTestData & { return QTest::addRow("%s, %s", table, what); };
        row("missing, table") << table << "remove" << true << " is missing.";
        row("missing, query") << table << "remove" << false << " is missing.";
        row("not a database, table") << table << "text" << true << " is damaged (file is not a database";
        row("not a database, query") << table << "text" << false << " is damaged (file is not a database";
        row("another database, table") << table << "foreign" << true << " is damaged (it holds no table";
        row("another database, query") << table << "foreign" << false << " is damaged (it holds no table";
        row("damaged, query") << table << "corrupt" << false << " is damaged (";
    }
}

void TestStoreEngine::openFailures()
{
    QFETCH(QString, table);
    QFETCH(QString, damage);
    QFETCH(bool, viaTable);
    QFETCH(QString, expected);
    const QString path = f->file(table);
    // Many rows of long text make the file span several pages, so the overwrite at byte 4096 lands
    // inside the data rather than past the end.
    if (damage == QLatin1String("corrupt")) {
        // Each table's key and a wide text column, chosen by name so one loop fills any of the
        // three tables.
        const QString key = table == QLatin1String("contact") ? "ContactID"
                            : table == QLatin1String("city")  ? "CityID"
                                                              : "NoteID";
        const QString text = table == QLatin1String("contact") ? "Web"
                             : table == QLatin1String("city")  ? "City"
                                                               : "Description";
        for (int i = 0; i < 150; ++i)
            addRow(f->db, table, {{key, QString::number(1000 + i)}, {text, QString(30, u'w')}});
        if (table == QLatin1String("city")) // the join reads cities of contacts only
            addRow(f->db, "contact", {{"ContactID", "c1"}, {"CityID", "1075"}});
    }
    // The bytes before damage; for "foreign" and the overwrite cases they are replaced by what is
    // written, so the final check proves the open failed without rewriting the file.
    QByteArray bytes = fileBytes(path);
    if (damage == QLatin1String("remove")) {
        QVERIFY(QFile::remove(path));
    } else if (damage == QLatin1String("foreign")) {
        QVERIFY(QFile::remove(path));
        // A valid SQLite file holding only a table named Other: it opens as a database, yet lacks
        // the table the engine expects.
        sqlite3 *h = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(path).constData(), &h), SQLITE_OK);
        sqlite3_exec(h, "CREATE TABLE Other (a TEXT)", nullptr, nullptr, nullptr);
        sqlite3_close(h);
        bytes = fileBytes(path);
    } else {
        if (damage == QLatin1String("text"))
            bytes = QByteArray("Name,Phone\nSmith,555-1234\n").repeated(200);
        else
            bytes.replace(4096, 4096, QByteArray(4096, '\xA5')); // the table's root page
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(bytes);
    }

    // Both datasets are built in every case but only one is opened; afterwards neither may be
    // open.
    TableDataset dataset(f->db);
    dataset.setTableName(table);
    QueryDataset query(f->db);
    if (table == QLatin1String("note"))
        query.setSql({"SELECT Note.NoteID,Note.NoteDate,Note.Description", "FROM Note"});
    else
        query.setSql(kContactJoin);
    // errorOf runs the open and hands back the text of the error it raised.
    const QString err = errorOf([&] {
        if (viaTable)
            dataset.open();
        else
            query.open();
    });
    // The message starts with the file's path in native separators, then the reason taken from the
    // expected column.
    QVERIFY2(err.contains(QStringLiteral("The table file ") + QDir::toNativeSeparators(path) + expected),
             qPrintable(err));
    QVERIFY(!dataset.isOpen() && !query.isOpen());
    // A failed open leaves no table file attached.
    QVERIFY(f->db.attachedTables().isEmpty());
    // Nothing was created or overwritten.
    if (damage == QLatin1String("remove"))
        QVERIFY(!QFileInfo::exists(path));
    else
        QCOMPARE(fileBytes(path), bytes);
}

// A bare NOCASE after an ORDER BY term gets COLLATE put before it, unless it already follows
// COLLATE or sits inside a literal or quoted name. One trailing semicolon and comments are
// dropped; a second statement or an empty text is refused.
void TestStoreEngine::translateSql_data()
{
    QTest::addColumn<QString>("in");
    QTest::addColumn<QString>("out"); // "<error>" when refused
    QTest::newRow("nocase") << "SELECT * FROM City c ORDER BY c.City NOCASE"
                            << "SELECT * FROM City c ORDER BY c.City COLLATE NOCASE";
    QTest::newRow("nocase desc") << "ORDER BY City.City nocase DESC, State.State NOCASE"
                                 << "ORDER BY City.City COLLATE nocase DESC, State.State COLLATE NOCASE";
    QTest::newRow("already collate") << "ORDER BY a COLLATE NOCASE"
                                     << "ORDER BY a COLLATE NOCASE";
    QTest::newRow("in a literal") << "WHERE a = 'x NOCASE' ORDER BY b"
                                  << "WHERE a = 'x NOCASE' ORDER BY b";
    QTest::newRow("quoted name") << "ORDER BY \"NOCASE\""
                                 << "ORDER BY \"NOCASE\"";
    QTest::newRow("trailing semicolon") << "DELETE FROM City;  -- done\n"
                                        << "DELETE FROM City";
    QTest::newRow("semicolon in literal") << "WHERE a = 'x;DROP TABLE City'"
                                          << "WHERE a = 'x;DROP TABLE City'";
    QTest::newRow("doubled quotes") << "WHERE a = 'O''Brien; x'"
                                    << "WHERE a = 'O''Brien; x'";
    QTest::newRow("second statement") << "DELETE FROM City; DELETE FROM State"
                                      << "<error>";
    QTest::newRow("second after comment") << "SELECT 1; /* c */ SELECT 2"
                                          << "<error>";
    QTest::newRow("empty") << "  -- nothing\n"
                           << "<error>";
}

// Refusals throw EngineError, mapped to "<error>" so good and bad inputs share one expected
// column.
void TestStoreEngine::translateSql()
{
    QFETCH(QString, in);
    QFETCH(QString, out);
    QString got;
    try {
        got = store::translateSql(in);
    } catch (const EngineError &) {
        got = QStringLiteral("<error>");
    }
    QCOMPARE(got, out);
}

// The first three messages come from SQLite's own parser; the last from the engine's one-statement
// rule. They are matched ignoring case.
void TestStoreEngine::statementFailures_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("expected");
    QTest::newRow("syntax") << "DELET FROM City"
                            << "syntax error";
    QTest::newRow("no column") << "DELETE FROM City WHERE City.Nope = 'x'"
                               << "no such column: City.Nope";
    QTest::newRow("no table") << "DELETE FROM Town"
                              << "no such table: Town";
    QTest::newRow("second statement") << "DELETE FROM City WHERE City.CityID = 'a'; DELETE FROM State"
                                      << "only one statement";
}

void TestStoreEngine::statementFailures()
{
    QFETCH(QString, sql);
    QFETCH(QString, expected);
    // Rows exist in both tables, so a statement that ran even in part would leave a visible
    // change.
    addRow(f->db, QStringLiteral("city"), {{"CityID", "a"}, {"City", "Ashford"}});
    addRow(f->db, QStringLiteral("state"), {{"StateID", "s"}, {"State", "Ohio"}});
    const QString err = errorOf([&] { f->db.execute(sql); });
    QVERIFY2(err.contains(expected, Qt::CaseInsensitive), qPrintable(err));
    // Nothing ran: both rows are still there, and nothing stays attached.
    QCOMPARE(rawQuery(f->file("city"), "SELECT City FROM City"), QStringList{"Ashford"});
    QCOMPARE(rawQuery(f->file("state"), "SELECT State FROM State"), QStringList{"Ohio"});
    // A failed statement must not leave the tables it named attached.
    QVERIFY(f->db.attachedTables().isEmpty());
}

// A query reads its rows and releases the files at once; only an open TableDataset keeps a file
// attached.
void TestStoreEngine::onlyUsedTablesAreAttached()
{
    Database &db = f->db;
    QVERIFY(db.attachedTables().isEmpty());
    QueryDataset q(db);
    q.setSql(kContactJoin);
    q.open();
    QVERIFY(db.attachedTables().isEmpty()); // the rows are held, the files are not

    TableDataset city(db);
    city.setTableName(QStringLiteral("City"));
    city.open();
    // Attached names are the lower-case table names, whatever case setTableName was given.
    QCOMPARE(db.attachedTables(), QStringList{"city"});
    q.close();
    q.open();
    QCOMPARE(db.attachedTables(), QStringList{"city"});
    // A statement on another table attaches and releases note within the call, leaving only city
    // attached.
    db.execute(QStringLiteral("DELETE FROM Note WHERE Note.NoteID = 'x'"));
    QCOMPARE(db.attachedTables(), QStringList{"city"});
    city.close();
    QVERIFY(db.attachedTables().isEmpty());

    // A table file nobody uses can be replaced while connected (restore).
    const QString other = f->tmp.path() + QStringLiteral("/other");
    // A second database elsewhere, filled through its own connection, supplies a replacement city
    // file.
    store::createDatabase(other);
    {
        // The inner scope ends db2 before its file is copied.
        Database db2;
        db2.setDirectory(other);
        db2.connect();
        addRow(db2, QStringLiteral("city"), {{"CityID", "r"}, {"City", "Restored"}});
    }
    // The file can be swapped while connected only because nothing has city attached after the
    // close above.
    QVERIFY(QFile::remove(f->file("city")));
    QVERIFY(QFile::copy(other + QStringLiteral("/city.dat"), f->file("city")));
    city.open();
    QCOMPARE(columnOf(city, "City"), QStringList{"Restored"});
}

// The directory name holds characters that mean something in an SQLite URI filename; the write
// reading back through rawQuery shows the path was taken literally.
void TestStoreEngine::tableFilesInAnOddlyNamedDirectory()
{
    Fixture odd(QStringLiteral("my data?mode=ro#x%41"));
    addRow(odd.db, QStringLiteral("city"), {{"CityID", "a"}, {"City", "Ashford"}});
    QCOMPARE(rawQuery(odd.file("city"), "SELECT City FROM City"), QStringList{"Ashford"});
}

// size is the column's width in characters; sqlName is the table's name as it appears in SQL and
// in the error text.
void TestStoreEngine::textTooLong_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("column");
    QTest::addColumn<QString>("sqlName");
    QTest::addColumn<int>("size");
    QTest::newRow("business name") << "contact"
                                   << "BusinessName"
                                   << "Contact" << 75;
    QTest::newRow("phone") << "contact"
                           << "Pager"
                           << "Contact" << 13;
    QTest::newRow("key") << "contact"
                         << "ContactID"
                         << "Contact" << 8;
    QTest::newRow("city") << "city"
                          << "City"
                          << "City" << 30;
    QTest::newRow("postal code") << "postal"
                                 << "PostalCode"
                                 << "Postal" << 10;
    QTest::newRow("category") << "category"
                              << "Category"
                              << "Category" << 40;
    QTest::newRow("note description") << "note"
                                      << "Description"
                                      << "Note" << 100;
}

void TestStoreEngine::textTooLong()
{
    QFETCH(QString, table);
    QFETCH(QString, column);
    QFETCH(QString, sqlName);
    QFETCH(int, size);
    TableDataset t(f->db);
    t.setTableName(table);
    t.open();
    // fieldSize reports the same width the check enforces.
    QCOMPARE(t.fieldSize(column), size);
    t.insert();
    // The first field is the key; it is filled so that only the too-long column can be refused.
    const QString key = t.fieldNames().first();
    t.setFieldText(key, QStringLiteral("k"));
    // One character over, e.g. 76 for BusinessName, is refused by setFieldText itself, before any
    // post.
    const QString err = errorOf([&] { t.setFieldText(column, QString(size + 1, u'x')); });
    QCOMPARE(err, QStringLiteral("Text too long for %1.%2 (%3 characters, at most %4)")
                      .arg(sqlName, column)
                      .arg(size + 1)
                      .arg(size));
    // Characters count, not bytes; trailing blanks do not count.
    const QString fits = QString(size, QChar(0xE9));
    // With é repeated size times, the UTF-8 text is longer in bytes than size yet fits; the three
    // trailing blanks are cut, so the file holds exactly fits.
    t.setFieldText(column, fits + QStringLiteral("   "));
    t.post();
    QCOMPARE(rawQuery(f->file(table), QStringLiteral("SELECT %1 FROM %2").arg(column, sqlName)), QStringList{fits});
}

// Checks the stored form of each kind of value, read straight from the file.
void TestStoreEngine::valuesAsStored()
{
    TableDataset t(f->db);
    t.setTableName(QStringLiteral("note"));
    t.open();
    t.insert();
    const QString rtf = QStringLiteral("{\\rtf1 Hello  \\par\r\n}  ");
    // Text shaped like SQL must arrive verbatim, showing values are bound rather than spliced into
    // statements.
    const QString hostile = QStringLiteral("x'); DROP TABLE Note; --");
    t.setFieldText("NoteID", "n1");
    // Blank text is stored as NULL, not as blanks or an empty string.
    t.setFieldText("ContactID", "   ");
    t.setFieldText("Description", hostile + QStringLiteral("  "));
    // Dates are stored as ISO text, e.g. 2024-03-05, of type text.
    t.setFieldDate("NoteDate", QDate(2024, 3, 5));
    // The Note column keeps carriage returns, double blanks and trailing blanks exactly, unlike
    // Description, which loses its trailing blanks.
    t.setFieldText("Note", rtf);
    t.post();
    const QString file = f->file("note");
    QCOMPARE(rawQuery(file, "SELECT typeof(ContactID) FROM Note"), QStringList{"null"});
    QCOMPARE(rawQuery(file, "SELECT Description FROM Note"), QStringList{hostile});
    QCOMPARE(rawQuery(file, "SELECT NoteDate || '|' || typeof(NoteDate) FROM Note"), QStringList{"2024-03-05|text"});
    QCOMPARE(rawQuery(file, "SELECT Note FROM Note"), QStringList{rtf}); // rich text exactly as given
    QVERIFY(t.fieldIsNull("ContactID"));
    // A NULL field reads back as an empty string while fieldIsNull still tells it apart.
    QCOMPARE(t.fieldText("ContactID"), QString());
    QCOMPARE(t.fieldDate("NoteDate"), QDate(2024, 3, 5));

    // Edits write through; an invalid date and an empty text become NULL.
    t.edit();
    t.setFieldDate("NoteDate", QDate());
    t.setFieldText("Note", "");
    t.post();
    QCOMPARE(rawQuery(file, "SELECT typeof(NoteDate) || typeof(Note) FROM Note"), QStringList{"nullnull"});
    QVERIFY(!t.fieldDate("NoteDate").isValid());
    // The file keeps a rollback journal: no write-ahead log, nothing left beside it.
    QCOMPARE(rawQuery(file, "PRAGMA journal_mode"), QStringList{"delete"});
    // After the post only note.dat remains: no journal or log file is left next to it.
    QCOMPARE(QDir(f->dir).entryList(QDir::Files).filter(QStringLiteral("note")), QStringList{"note.dat"});
    // Fields are only written while editing.
    QVERIFY(errorOf([&] { t.setFieldText("Description", "x"); }).contains("not in edit or insert mode"));
}

// CityIdx and the other named indexes order without regard to case, so aarau, Aberdeen, bath,
// bristol come in that order. An empty index name gives key order, which for keys k0, k1, ... is
// the order of insertion.
void TestStoreEngine::indexOrder_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("index");
    QTest::addColumn<QString>("column");
    QTest::addColumn<QStringList>("texts"); // inserted with keys k1, k2, ... in this order
    QTest::addColumn<QStringList>("expected");
    const QStringList cities{"bristol", "Aberdeen", "cardiff", "bath", "Zurich", "aarau"};
    QTest::newRow("city by CityIdx") << "city"
                                     << "CityIdx"
                                     << "City" << cities
                                     << QStringList{"aarau", "Aberdeen", "bath", "bristol", "cardiff", "Zurich"};
    QTest::newRow("city in key order") << "city"
                                       << ""
                                       << "City" << cities << cities;
    QTest::newRow("state by StateIdx") << "state"
                                       << "StateIdx"
                                       << "State" << QStringList{"ohio", "Iowa", "alaska"}
                                       << QStringList{"alaska", "Iowa", "ohio"};
    // Digits sort before letters, so "10" comes first.
    QTest::newRow("postal by PostalCodeIdx")
        << "postal"
        << "PostalCodeIdx"
        << "PostalCode" << QStringList{"b2", "A1", "a3", "10"} << QStringList{"10", "A1", "a3", "b2"};
    QTest::newRow("category in key order") << "category"
                                           << ""
                                           << "Category" << QStringList{"Zoo", "art"} << QStringList{"Zoo", "art"};
}

void TestStoreEngine::indexOrder()
{
    QFETCH(QString, table);
    QFETCH(QString, index);
    QFETCH(QString, column);
    QFETCH(QStringList, texts);
    QFETCH(QStringList, expected);
    TableDataset t(f->db);
    t.setTableName(table);
    t.setIndexName(index);
    t.open();
    const QString key = t.fieldNames().first();
    // Half the rows exist before the open, half are posted into the open
    // dataset: each must land where a fresh read puts it.
    t.close();
    // Half rounded down: 3 of the six cities, 1 of three states, 2 of four postal codes.
    const int before = int(texts.size()) / 2;
    for (int i = 0; i < before; ++i)
        addRow(f->db, table, {{key, QStringLiteral("k%1").arg(i)}, {column, texts[i]}});
    t.open();
    for (int i = before; i < texts.size(); ++i) {
        t.insert();
        t.setFieldText(key, QStringLiteral("k%1").arg(i));
        t.setFieldText(column, texts[i]);
        t.post();
        // After post, the cursor is on the row just posted, wherever it sorted.
        QCOMPARE(t.fieldText(column), texts[i]); // the posted row is current
    }
    QCOMPARE(columnOf(t, column), expected);
    // Closing and reopening reads from the file, so equal columns prove the in-memory placement
    // matches a fresh read.
    t.close();
    t.open();
    QCOMPARE(columnOf(t, column), expected);

    // An edit that changes the order moves the row.
    t.last();
    t.edit();
    t.setFieldText(column, QStringLiteral("0 first"));
    t.post();
    QCOMPARE(t.recNo(), index.isEmpty() ? int(texts.size()) - 1 : 0);
    // The in-memory order after the move must also match a fresh read.
    const QStringList inMemory = columnOf(t, column);
    t.close();
    t.open();
    QCOMPARE(columnOf(t, column), inMemory);
}

// The note dataset is linked to contact through ContactID and reads through ContactIdx, so it
// shows only the notes of the current contact.
void TestStoreEngine::masterLinkFollowsAndFillsKey()
{
    Database &db = f->db;
    for (const char *c : {"c1", "c2"})
        addRow(db, "contact", {{"ContactID", c}});
    addRow(db, "note", {{"NoteID", "n1"}, {"ContactID", "c1"}, {"Description", "first of c1"}});
    addRow(db, "note", {{"NoteID", "n2"}, {"ContactID", "c2"}, {"Description", "of c2"}});
    addRow(db, "note", {{"NoteID", "n3"}, {"ContactID", "c1"}, {"Description", "second of c1"}});

    TableDataset contact(db), note(db);
    contact.setTableName("contact");
    note.setTableName("note");
    note.setIndexName("ContactIdx");
    note.setMaster(&contact, "ContactID");
    contact.open();
    note.open();
    QCOMPARE(columnOf(note, "NoteID"), (QStringList{"n1", "n3"}));
    // Moving the master refilters the detail at once.
    contact.next();
    QCOMPARE(columnOf(note, "NoteID"), QStringList{"n2"});

    // A new note takes the master's key before its new-record event.
    QString seenInEvent;
    int nextNote = 4;
    // The event sees ContactID already copied from the master's current row and adds its own key.
    note.onNewRecord = [&](TableDataset &t) {
        seenInEvent = t.fieldText("ContactID");
        t.setFieldText("NoteID", QStringLiteral("n%1").arg(nextNote++));
    };
    note.insert();
    QCOMPARE(seenInEvent, QStringLiteral("c2"));
    note.setFieldText("Description", "new");
    note.post();
    QCOMPARE(columnOf(note, "NoteID"), (QStringList{"n2", "n4"}));

    // A contact being inserted has no notes yet; its key reaches the link.
    contact.onNewRecord = [](TableDataset &t) { t.setFieldText("ContactID", "c3"); };
    // Inserting a contact with key c3 set in its event empties the detail, as no note has that key
    // yet.
    contact.insert();
    QVERIFY(note.isEmpty());
    // The detail copies the key from the master's unposted row.
    note.insert();
    QCOMPARE(note.fieldText("ContactID"), QStringLiteral("c3"));
    note.setFieldText("Description", "before the contact is stored");
    note.post();
    // Cancelling the contact does not take back the note already posted: n5 (nextNote had reached
    // 5) stays in the file with ContactID c3.
    contact.cancel();
    QCOMPARE(rawQuery(f->file("note"), "SELECT ContactID FROM Note WHERE NoteID = 'n5'"), QStringList{"c3"});
}

// The detail row is never posted, so a duplicate key causes no error.
void TestStoreEngine::masterGoingAwayDropsUnconfirmedRow_data()
{
    QTest::addColumn<bool>("destroy");
    QTest::addColumn<QString>("noteId"); // n1 already exists: posting it would fail
    QTest::newRow("master closed, new key") << false << "n9";
    QTest::newRow("master destroyed, new key") << true << "n9";
    QTest::newRow("master destroyed, duplicate key") << true << "n1";
}

void TestStoreEngine::masterGoingAwayDropsUnconfirmedRow()
{
    QFETCH(bool, destroy);
    QFETCH(QString, noteId);
    Database &db = f->db;
    addRow(db, "contact", {{"ContactID", "c1"}});
    addRow(db, "note", {{"NoteID", "n1"}, {"ContactID", "c1"}});
    auto contact = std::make_unique<TableDataset>(db);
    contact->setTableName("contact");
    TableDataset note(db);
    note.setTableName("note");
    note.setIndexName("ContactIdx");
    note.setMaster(contact.get(), "ContactID");
    contact->open();
    note.open();
    note.insert();
    note.setFieldText("NoteID", noteId);
    note.setFieldText("Description", "never confirmed");
    // Closing or destroying the master while the detail is in insert state.
    if (destroy)
        contact.reset();
    else
        contact->close();
    // The detail drops its unposted row, returns to browse and shows nothing; the file still holds
    // only n1.
    QCOMPARE(note.state(), store::Dataset::State::Browse);
    QVERIFY(note.isEmpty());
    QCOMPARE(rawQuery(f->file("note"), "SELECT NoteID FROM Note"), QStringList{"n1"});
    if (!destroy) {
        // Reopening the master refills the detail.
        contact->open();
        QCOMPARE(columnOf(note, "NoteID"), QStringList{"n1"});
    }
}

// setRange limits the dataset to rows whose ContactID equals c2, and an edit writes only that row.
void TestStoreEngine::rangeAndBookmarks()
{
    for (const char *c : {"c1", "c2", "c3"})
        addRow(f->db, "contact", {{"ContactID", c}, {"LastName", QStringLiteral("of %1").arg(c)}});
    TableDataset t(f->db);
    t.setTableName("contact");
    t.setRange("ContactID", "c2");
    t.open();
    QCOMPARE(columnOf(t, "LastName"), QStringList{"of c2"});
    t.edit();
    t.setFieldText("LastName", "changed");
    t.post();
    QCOMPARE(rawQuery(f->file("contact"), "SELECT LastName FROM Contact ORDER BY ContactID"),
             (QStringList{"of c1", "changed", "of c3"}));
    t.clearRange();
    // Clearing the range shows all three rows again.
    QCOMPARE(t.recordCount(), 3);
    t.moveTo(2);
    QCOMPARE(t.fieldText("ContactID"), QStringLiteral("c3"));
    QVERIFY(!t.eof() && !t.bof());
    // Moving past the end throws and leaves the cursor where it was.
    QVERIFY(errorOf([&] { t.moveTo(3); }).contains("Row 3 not found"));
    QCOMPARE(t.recNo(), 2);
    // next on the last row sets eof while the row number stays at 2.
    t.next();
    QVERIFY(t.eof());
    QCOMPARE(t.recNo(), 2);
}

// disableControls counts, so two calls need two enableControls before signals resume.
void TestStoreEngine::disabledControlsAreNotTold()
{
    for (const char *c : {"c1", "c2", "c3"})
        addRow(f->db, "contact", {{"ContactID", c}});
    QueryDataset q(f->db);
    q.setSql({"SELECT * FROM Contact", "ORDER BY Contact.ContactID"});
    q.open();
    QSignalSpy moved(&q, &QueryDataset::currentChanged);
    QSignalSpy changed(&q, &QueryDataset::rowsChanged);
    q.disableControls();
    q.disableControls();
    // Moving through every row while disabled emits nothing.
    for (q.first(); !q.eof(); q.next()) {
    }
    q.enableControls();
    QCOMPARE(changed.count(), 0); // still disabled once
    q.enableControls();
    QCOMPARE(moved.count(), 0);
    // The final enable emits one rowsChanged and no currentChanged, even though the cursor moved
    // to c3.
    QCOMPARE(changed.count(), 1);
    QCOMPARE(q.fieldText("ContactID"), QStringLiteral("c3"));
    q.prior();
    // With controls enabled again, a single move emits currentChanged.
    QCOMPARE(moved.count(), 1);
}

// A key set in onNewRecord does not count as a change, so postIfEditing drops that insert rather
// than posting an empty row.
void TestStoreEngine::postIfEditing()
{
    TableDataset city(f->db);
    city.setTableName("city");
    city.onNewRecord = [](TableDataset &t) { t.setFieldText("CityID", store::NewRecordId()); };
    city.open();
    city.insert();
    QVERIFY(!city.modified()); // the event's key is no change
    city.postIfEditing();
    QCOMPARE(city.state(), TableDataset::State::Browse);
    QVERIFY(city.isEmpty());

    city.insert();
    city.setFieldText("City", "Ashford");
    QVERIFY(city.modified());
    // Once a real field is set, postIfEditing posts the row.
    city.postIfEditing();
    QCOMPARE(rawQuery(f->file("city"), "SELECT City FROM City"), QStringList{"Ashford"});

    city.edit();
    city.setFieldText("City", "Ashford  "); // the same text once blanks are cut
    QVERIFY(!city.modified());
    city.postIfEditing();
    city.edit();
    city.setFieldText("City", "Bath");
    // cancel restores the stored text.
    city.cancel();
    QCOMPARE(city.fieldText("City"), QStringLiteral("Ashford"));
    // Moving the cursor posts a changed row.
    city.edit();
    city.setFieldText("City", "Bath");
    // Moving the cursor while editing posts the change first and returns to browse.
    city.first();
    QCOMPARE(city.state(), TableDataset::State::Browse);
    QCOMPARE(rawQuery(f->file("city"), "SELECT City FROM City"), QStringList{"Bath"});
}

// Row k2 is stored as "Bath" because trailing blanks are cut.
void TestStoreEngine::locate()
{
    const QStringList names{"Bath", "bath", "Bath ", "Bristol", "Bath"};
    for (int i = 0; i < names.size(); ++i)
        addRow(f->db, "city", {{"CityID", QStringLiteral("k%1").arg(i)}, {"City", names[i]}});
    QueryDataset q(f->db);
    q.setSql({"SELECT City.CityID, City.City FROM City", "ORDER BY City.CityID"});
    q.open();
    // locate searches from the first row, not from the current one: from the last row it finds
    // "bath" at 1.
    q.last();
    QVERIFY(q.locate("City", "bath"));
    QCOMPARE(q.recNo(), 1);
    // Field names match without regard to case; "Bath" finds k0 first, before k2 and k4.
    QVERIFY(q.locate("city", "Bath")); // field names ignore case, values do not
    QCOMPARE(q.recNo(), 0);
    q.moveTo(3);
    // Values compare with case, so "BATH" is not found and the cursor stays at 3.
    QVERIFY(!q.locate("City", "BATH"));
    QCOMPARE(q.recNo(), 3);
    // Values compare whole, so a prefix does not match.
    QVERIFY(!q.locate("City", "Bris"));
    QCOMPARE(q.recNo(), 3);
    QVERIFY(errorOf([&] { q.locate("Town", "x"); }).contains("Field 'Town' not found"));
}

// City ci2 is deleted after contact c2 names it, so c2's join finds no city.
void TestStoreEngine::contactJoin()
{
    Database &db = f->db;
    addRow(db, "city", {{"CityID", "ci1"}, {"City", "Ashford"}});
    addRow(db, "city", {{"CityID", "ci2"}, {"City", "Gone"}});
    addRow(db, "state", {{"StateID", "st1"}, {"State", "Ohio"}});
    addRow(db, "postal", {{"PostalID", "po1"}, {"PostalCode", "44101"}});
    addRow(db, "category", {{"CategoryID", "ca1"}, {"Category", "Friend"}});
    addRow(db, "contact",
           {{"ContactID", "c1"},
            {"BusinessName", "Beta"},
            {"CityID", "ci1"},
            {"StateID", "st1"},
            {"PostalID", "po1"},
            {"CategoryID", "ca1"}});
    addRow(db, "contact", {{"ContactID", "c2"}, {"BusinessName", "Alpha"}, {"CityID", "ci2"}});
    addRow(db, "contact", {{"ContactID", "c3"}, {"BusinessName", "Gamma"}});
    db.execute(QStringList{"DELETE FROM City", "WHERE City.CityID = 'ci2'"});

    QueryDataset q(db);
    q.setSql(kContactJoin);
    q.open();
    const QStringList contactColumns = {"ContactID", "BookID", "BusinessName", "FirstName", "LastName",   "Address1",
                                        "Address2",  "CityID", "StateID",      "PostalID",  "CategoryID", "Home",
                                        "Work",      "Cell",   "Pager",        "Fax",       "Email",      "Web"};
    const QStringList lookupColumns = {"CityID_1",   "City",       "StateID_1",    "State",
                                       "PostalID_1", "PostalCode", "CategoryID_1", "Category"};
    // All contact columns come first, then the lookup columns; a name already taken gets "_1", so
    // City's key appears as CityID_1.
    QCOMPARE(q.fieldNames(), contactColumns + lookupColumns);
    QCOMPARE(columnOf(q, "BusinessName"), (QStringList{"Alpha", "Beta", "Gamma"}));
    // Rows come sorted by BusinessName: Alpha (c2), Beta (c1), Gamma (c3).
    QCOMPARE(columnOf(q, "ContactID"), (QStringList{"c2", "c1", "c3"}));
    QCOMPARE(columnOf(q, "CityID"), (QStringList{"ci2", "ci1", "<null>"}));      // the contact's own key
    QCOMPARE(columnOf(q, "CityID_1"), (QStringList{"<null>", "ci1", "<null>"})); // the city's, when found
    QCOMPARE(columnOf(q, "City"), (QStringList{"<null>", "Ashford", "<null>"}));
    QCOMPARE(columnOf(q, "Category"), (QStringList{"<null>", "Friend", "<null>"}));
    q.first();
    // A NULL field reads as empty text.
    QCOMPARE(q.fieldText("City"), QString());
    // Field names ignore case, and "cityid" resolves to the contact's own CityID, not CityID_1.
    QCOMPARE(q.fieldText("cityid"), QStringLiteral("ci2"));

    // Sorting rewrites the last line.
    q.setLastLine("ORDER BY City.City DESC, Contact.BusinessName ASC");
    q.open();
    // Ashford (c1) comes first; NULL cities sort last in descending order, and the ties follow
    // BusinessName: Alpha (c2), then Gamma (c3).
    QCOMPARE(columnOf(q, "ContactID"), (QStringList{"c1", "c2", "c3"}));
}

// Each row runs one statement over the same six contacts and two cities and lists the first
// column.
void TestStoreEngine::dialect_data()
{
    QTest::addColumn<QStringList>("sql");
    QTest::addColumn<QString>("param");        // value for :ContactID, if any
    QTest::addColumn<QStringList>("expected"); // first result column
    // WHERE TRUE lets filter lines be added or removed as AND lines without changing the first
    // one.
    QTest::newRow("where true and lines")
        << QStringList{"SELECT Contact.ContactID FROM Contact", "WHERE TRUE", "AND Contact.LastName = 'Smith'",
                       "AND Contact.FirstName <> 'Ann'", "ORDER BY Contact.ContactID"}
        << QString() << QStringList{"c2"};
    QTest::newRow("or chain") << QStringList{"SELECT Contact.ContactID FROM Contact", "WHERE TRUE",
                                             "AND (Contact.ContactID = 'c1' OR ContactID = 'c3')",
                                             "ORDER BY Contact.ContactID DESC"}
                              << QString() << QStringList{"c3", "c1"};
    // NOCASE puts de Vries first; the three Smiths tie and follow ContactID: c1, c2, c5.
    QTest::newRow("nocase order") << QStringList{"SELECT Contact.LastName FROM Contact",
                                                 "ORDER BY Contact.LastName NOCASE ASC, Contact.ContactID"}
                                  << QString() << QStringList{"de Vries", "O'Brien", "Smith", "Smith", "smith"};
    // Without NOCASE, upper case sorts before lower, so de Vries and smith come last.
    QTest::newRow("binary order") << QStringList{"SELECT Contact.LastName FROM Contact",
                                                 "ORDER BY Contact.LastName ASC"}
                                  << QString() << QStringList{"O'Brien", "Smith", "Smith", "de Vries", "smith"};
    QTest::newRow("alias") << QStringList{"SELECT c.City FROM City c", "ORDER BY c.City NOCASE"} << QString()
                           << QStringList{"ashford", "Bath"};
    QTest::newRow("quoted literal") << QStringList{"SELECT Contact.ContactID FROM Contact",
                                                   "WHERE Contact.LastName = 'O''Brien'"}
                                    << QString() << QStringList{"c3"};
    QTest::newRow("parameter") << QStringList{"SELECT Contact.LastName FROM Contact",
                                              "WHERE Contact.ContactID = :ContactID"}
                               << "c4" << QStringList{"de Vries"};
    // A parameter whose value looks like SQL matches nothing, showing it is bound as a value.
    QTest::newRow("hostile parameter") << QStringList{"SELECT Contact.LastName FROM Contact",
                                                      "WHERE Contact.ContactID = :ContactID"}
                                       << "x' OR '1'='1" << QStringList{};
    // Five contacts joined to two cities with no condition gives 10 rows.
    QTest::newRow("table names in any case")
        << QStringList{"SELECT COUNT(*) FROM contact JOIN CITY ON TRUE"} << QString() << QStringList{"10"};
}

void TestStoreEngine::dialect()
{
    QFETCH(QStringList, sql);
    QFETCH(QString, param);
    QFETCH(QStringList, expected);
    Database &db = f->db;
    addRow(db, "contact", {{"ContactID", "c1"}, {"FirstName", "Ann"}, {"LastName", "Smith"}});
    addRow(db, "contact", {{"ContactID", "c2"}, {"FirstName", "Bob"}, {"LastName", "Smith"}});
    addRow(db, "contact", {{"ContactID", "c3"}, {"LastName", "O'Brien"}});
    addRow(db, "contact", {{"ContactID", "c4"}, {"LastName", "de Vries"}});
    addRow(db, "contact", {{"ContactID", "c5"}, {"LastName", "smith"}});
    // c0 is added and then deleted, so every row also shows the deletion took.
    addRow(db, "contact", {{"ContactID", "c0"}, {"LastName", "Smith"}});
    db.execute(QStringList{"DELETE FROM Contact", "WHERE Contact.ContactID = 'c0'"});
    addRow(db, "city", {{"CityID", "a"}, {"City", "Bath"}});
    addRow(db, "city", {{"CityID", "b"}, {"City", "ashford"}});
    QueryDataset q(db);
    q.setSql(sql);
    if (!param.isNull())
        q.setParam("ContactID", param);
    q.open();
    QStringList got;
    // Reads column 0 at the current row number as the cursor moves.
    for (q.first(); !q.eof(); q.next())
        got.append(q.text(q.recNo(), 0));
    QCOMPARE(got, expected);
}

// Deleting a contact's notes and then the contact leaves the other contact and its note alone.
void TestStoreEngine::deleteStatements()
{
    Database &db = f->db;
    for (const char *c : {"c1", "c2"})
        addRow(db, "contact", {{"ContactID", c}});
    addRow(db, "note", {{"NoteID", "n1"}, {"ContactID", "c1"}});
    addRow(db, "note", {{"NoteID", "n2"}, {"ContactID", "c2"}});
    addRow(db, "note", {{"NoteID", "n3"}, {"ContactID", "c1"}});
    db.execute(QStringList{"DELETE FROM Note", "WHERE Note.ContactID = 'c1'"});
    db.execute(QStringList{"DELETE FROM Contact", "WHERE Contact.ContactID = 'c1'"});
    QCOMPARE(rawQuery(f->file("note"), "SELECT NoteID FROM Note"), QStringList{"n2"});
    QCOMPARE(rawQuery(f->file("contact"), "SELECT ContactID FROM Contact"), QStringList{"c2"});
    // A key holding a quote, doubled, deletes only its own row.
    addRow(db, "note", {{"NoteID", "a'b"}, {"ContactID", "c2"}});
    // The quote is doubled inside the literal, and only the row whose key holds the quote goes.
    db.execute(QStringList{"DELETE FROM Note", "WHERE Note.NoteID = 'a''b'"});
    QCOMPARE(rawQuery(f->file("note"), "SELECT NoteID FROM Note"), QStringList{"n2"});
}

// With setMaster and no field, the query's :ContactID takes its value from the master's current
// row.
void TestStoreEngine::queryFollowsMasterAndSeesPosts()
{
    Database &db = f->db;
    for (const char *c : {"c1", "c2"})
        addRow(db, "contact", {{"ContactID", c}});
    addRow(db, "note", {{"NoteID", "n1"}, {"ContactID", "c1"}, {"NoteDate", "2024-01-05"}});
    addRow(db, "note", {{"NoteID", "n2"}, {"ContactID", "c1"}, {"NoteDate", "2024-02-01"}});
    TableDataset contact(db), note(db);
    contact.setTableName("contact");
    note.setTableName("note");
    QueryDataset list(db);
    list.setSql({"SELECT Note.NoteID,Note.NoteDate,Note.Description", "FROM Note", "WHERE Note.ContactID = :ContactID",
                 "ORDER BY Note.NoteDate DESC"});
    list.setMaster(&contact);
    contact.open();
    list.open();
    QCOMPARE(columnOf(list, "NoteID"), (QStringList{"n2", "n1"}));
    // Reads the current row, the first under the descending date order.
    QCOMPARE(list.fieldDate("NoteDate"), QDate(2024, 2, 1));
    QSignalSpy reopened(&list, &QueryDataset::opened);
    // Moving the master reruns the query once, emitting opened once; c2 has no notes yet.
    contact.next();
    QVERIFY(list.isEmpty());
    QCOMPARE(reopened.count(), 1);
    // next on the last contact leaves the key unchanged, so the query does not run again.
    contact.next(); // still c2: no re-run
    QCOMPARE(reopened.count(), 1);

    // Rows posted through a table dataset show when the query is reopened.
    note.open();
    note.insert();
    note.setFieldText("NoteID", "n3");
    note.setFieldText("ContactID", "c2");
    note.post();
    // A query holds the rows it read; it shows the new note only after it is reopened.
    list.close();
    list.open();
    QCOMPARE(columnOf(list, "NoteID"), QStringList{"n3"});

    QueryDataset unbound(db);
    unbound.setSql(list.sql());
    // Without a master or setParam, the parameter has no value and open fails, naming it.
    QVERIFY(errorOf([&] { unbound.open(); }).contains("No value for parameter 'ContactID'"));
}

// Calculated fields come after the table's columns, and onCalcFields fills them for each row as it
// is read.
void TestStoreEngine::calculatedFields()
{
    addRow(f->db, "contact", {{"ContactID", "c1"}, {"FirstName", "Ann"}, {"LastName", "Lee"}});
    addRow(f->db, "contact", {{"ContactID", "c2"}, {"LastName", "Smith"}});
    QueryDataset q(f->db);
    q.setSql({"SELECT * FROM Contact", "ORDER BY Contact.ContactID"});
    q.addCalcField("FullName");
    q.onCalcFields = [](QueryDataset::CalcRow &row) {
        // c2 has no FirstName, so the joined text " Smith" is trimmed to "Smith".
        row.set("FullName", (row.field("FirstName") + u' ' + row.field("LastName")).trimmed());
    };
    q.open();
    QCOMPARE(q.fieldNames().last(), QStringLiteral("FullName"));
    QCOMPARE(columnOf(q, "FullName"), (QStringList{"Ann Lee", "Smith"}));
}

void TestStoreEngine::transactions()
{
    Database &db = f->db;
    TableDataset city(db);
    city.setTableName("city");
    city.open();
    db.startTransaction();
    QVERIFY(db.inTransaction());
    for (int i = 0; i < 3; ++i) {
        city.insert();
        city.setFieldText("CityID", QStringLiteral("k%1").arg(i));
        city.post();
    }
    // A table first used inside the transaction is attached for it.
    db.execute("DELETE FROM State"); // attaches a table inside the transaction
    db.rollback();
    QVERIFY(!db.inTransaction());
    // After the rollback only city, still open in a dataset, stays attached; state, attached
    // during the transaction, is released.
    QCOMPARE(db.attachedTables(), QStringList{"city"});
    // The three posts inside the transaction are taken back in the file as well.
    QCOMPARE(rawQuery(f->file("city"), "SELECT count(*) FROM City"), QStringList{"0"});

    db.startTransaction();
    city.insert();
    city.setFieldText("CityID", "kept");
    city.post();
    db.commit();
    // After commit the row is in the file.
    QCOMPARE(rawQuery(f->file("city"), "SELECT CityID FROM City"), QStringList{"kept"});
}

// tableNames lists the lower-case names in sorted order; indexNames accepts a table name in any
// case and is empty for a table without indexes.
void TestStoreEngine::namesAndExclusiveUse()
{
    Database &db = f->db;
    const QStringList tables{"category", "city", "contact", "note", "postal", "state"};
    QCOMPARE(db.tableNames(), tables);
    QCOMPARE(db.indexNames("city"), QStringList{"CityIdx"});
    QCOMPARE(db.indexNames("Note"), QStringList{"ContactIdx"});
    QCOMPARE(db.indexNames("contact"), QStringList{});
    QVERIFY(db.attachedTables().isEmpty());

    TableDataset city(db);
    city.setTableName("city");
    city.open();
    // Exclusive use and repair are refused while any dataset has the table open.
    QVERIFY(errorOf([&] { db.acquireExclusive("city"); }).contains("in use"));
    QVERIFY(errorOf([&] { db.repairTable("city"); }).contains("in use"));
    city.close();
    db.acquireExclusive("city");
    // While held exclusively, the table cannot be opened, yet this connection may repair it.
    QVERIFY(errorOf([&] { city.open(); }).contains("exclusive"));
    db.repairTable("city");
    db.releaseExclusive("city");
    city.open();
    QVERIFY(city.isOpen());

    // Exclusive use holds against queries and statements too.
    addRow(db, "category", {{"CategoryID", "k1"}, {"Category", "Friend"}});
    db.acquireExclusive("category");
    QueryDataset q(db);
    q.setSql({"SELECT * FROM Category"});
    QString err = errorOf([&] { q.open(); });
    // Queries and statements are refused under exclusive use too, naming the table; the row stays
    // and nothing is attached.
    QVERIFY2(err.contains("'category'") && err.contains("exclusive"), qPrintable(err));
    QVERIFY(!q.isOpen());
    err = errorOf([&] { db.execute("DELETE FROM Category"); });
    QVERIFY2(err.contains("'category'") && err.contains("exclusive"), qPrintable(err));
    QCOMPARE(rawQuery(f->file("category"), "SELECT Category FROM Category"), QStringList{"Friend"});
    QVERIFY(!db.attachedTables().contains("category"));
    db.releaseExclusive("category");
    q.open();
    QCOMPARE(columnOf(q, "Category"), QStringList{"Friend"});
}

// optimizeTable takes the index name in any case and first keeps the old file as city.dbk, byte
// for byte.
void TestStoreEngine::repairAndOptimize()
{
    Database &db = f->db;
    const QStringList names{"bristol", "Aberdeen", "cardiff", "bath"};
    for (int i = 0; i < names.size(); ++i)
        addRow(db, "city", {{"CityID", QStringLiteral("k%1").arg(i)}, {"City", names[i]}});
    const QByteArray before = fileBytes(f->file("city"));
    db.optimizeTable("city", "cityidx");
    QCOMPARE(fileBytes(f->dir + "/city.dbk"), before);
    // The rows now lie in the index's order; keys and texts are unchanged.
    QCOMPARE(rawQuery(f->file("city"), "SELECT CityID || '=' || City FROM City ORDER BY rowid"),
             (QStringList{"k1=Aberdeen", "k3=bath", "k0=bristol", "k2=cardiff"}));
    QCOMPARE(rawQuery(f->file("city"), "PRAGMA integrity_check"), QStringList{"ok"});
    QVERIFY(errorOf([&] { db.optimizeTable("city", "NoSuchIdx"); }).contains("Index 'NoSuchIdx' not found"));
    db.repairTable("city");
    // Repair leaves nothing attached.
    QVERIFY(db.attachedTables().isEmpty());

    // A damaged table is reported, not passed as repaired.
    QByteArray bytes = fileBytes(f->file("city"));
    // Overwrites a block inside the file so that the repair has to report the damage.
    bytes.replace(4096, 4096, QByteArray(4096, '\x11'));
    QFile out(f->file("city"));
    QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    out.write(bytes);
    out.close();
    const QString err = errorOf([&] { db.repairTable("city"); });
    // The message names the table and begins with a fixed phrase.
    QVERIFY2(err.startsWith("Cannot repair table 'city'"), qPrintable(err));
}

// A's post must reach exactly the row it read; each case changes that row through another path
// first and names part of A's error.
void TestStoreEngine::postGoesToTheRowAsRead_data()
{
    // What happens to the row between A starting its change and posting it.
    QTest::addColumn<QString>("meanwhile");
    QTest::addColumn<QString>("expected"); // part of A's error
    QTest::newRow("deleted, its place reused") << "delete and insert"
                                               << "no longer exists";
    QTest::newRow("deleted by a statement over the whole table") << "delete all"
                                                                 << "no longer exists";
    QTest::newRow("changed by another dataset") << "edit"
                                                << "was changed";
    QTest::newRow("key taken by another dataset") << "insert same key"
                                                  << "already exists";
}

void TestStoreEngine::postGoesToTheRowAsRead()
{
    QFETCH(QString, meanwhile);
    QFETCH(QString, expected);
    Database &db = f->db;
    addRow(db, "city", {{"CityID", "c1"}, {"City", "Ashford"}});
    addRow(db, "city", {{"CityID", "c2"}, {"City", "Bath"}});
    TableDataset a(db), b(db);
    a.setTableName("city");
    b.setTableName("city");
    a.open();
    b.open();
    // In the key case A inserts c3 while B posts c3 first.
    const bool inserting = meanwhile == QLatin1String("insert same key");
    if (inserting) {
        a.insert();
        a.setFieldText("CityID", "c3");
    } else {
        a.last(); // c2, the row with the highest row number
        a.edit();
    }
    a.setFieldText("City", "Typed by A");

    QStringList stored; // the file as the other writer leaves it
    if (meanwhile == QLatin1String("delete and insert")) {
        // c2's row goes and B's new row may take its row number; A must not write into that row.
        db.execute(QStringList{"DELETE FROM City", "WHERE City.CityID = 'c2'"});
        b.insert();
        b.setFieldText("CityID", "c3");
        b.setFieldText("City", "Brand New City");
        b.post();
        stored = QStringList{"c1|Ashford", "c3|Brand New City"};
    } else if (meanwhile == QLatin1String("delete all")) {
        // For this case stored stays empty, as the file ends with no rows.
        db.execute("DELETE FROM City");
    } else if (meanwhile == QLatin1String("edit")) {
        QVERIFY(b.locate("CityID", "c2"));
        b.edit();
        b.setFieldText("City", "Changed by B");
        b.post();
        stored = QStringList{"c1|Ashford", "c2|Changed by B"};
    } else {
        b.insert();
        b.setFieldText("CityID", "c3");
        b.setFieldText("City", "Posted by B");
        b.post();
        stored = QStringList{"c1|Ashford", "c2|Bath", "c3|Posted by B"};
    }

    // The post fails, naming the table.
    const QString err = errorOf([&] { a.post(); });
    QVERIFY2(err.contains(expected) && err.contains("'city'"), qPrintable(err));
    // Nothing typed is lost, and no row was touched.
    QCOMPARE(a.state(), inserting ? TableDataset::State::Insert : TableDataset::State::Edit);
    QCOMPARE(a.fieldText("City"), QStringLiteral("Typed by A"));
    QCOMPARE(rawQuery(f->file("city"), "SELECT CityID || '|' || City FROM City ORDER BY CityID"), stored);
    // Moving away tries the post again and fails the same way.
    QVERIFY(errorOf([&] { a.first(); }).contains(expected));
    a.cancel();
    QCOMPARE(a.state(), TableDataset::State::Browse);
    // After cancelling, A shows the same rows as B, the file's current content.
    QCOMPARE(columnOf(a, "City"), columnOf(b, "City"));
}

void TestStoreEngine::rowsWithoutKey()
{
    // The program always gives a key; a file may still hold rows without one.
    TableDataset city(f->db);
    // Two rows with a NULL key and the same text.
    city.setTableName("city");
    city.open();
    for (int i = 0; i < 2; ++i) {
        city.insert();
        city.setFieldText("City", "Same");
        city.post();
    }
    city.first();
    city.edit();
    city.setFieldText("City", "Changed");
    city.post();
    // With no key to tell them apart, the edit still changes exactly one row.
    QCOMPARE(rawQuery(f->file("city"), "SELECT City FROM City ORDER BY City"), (QStringList{"Changed", "Same"}));
    QCOMPARE(columnOf(city, "City"), (QStringList{"Same", "Changed"}));
}

// The name follows SQLite's pattern for a super-journal beside its main file, and its content
// names a table file's path.
void TestStoreEngine::leftoverSuperJournals_data()
{
    // A super-journal is removed at connect only when no table file's
    // journal could still name it.
    QTest::addColumn<QString>("journal"); // beside the super-journal, or none
    QTest::addColumn<bool>("removed");
    QTest::newRow("alone") << "" << true;
    QTest::newRow("beside the main file's own journal") << "pellamy.db-journal" << true;
    QTest::newRow("a table file's journal") << "note.dat-journal" << false;
}

void TestStoreEngine::leftoverSuperJournals()
{
    QFETCH(QString, journal);
    QFETCH(bool, removed);
    f->db.disconnect();
    const QString superJournal = f->dir + QStringLiteral("/pellamy.db-mj1A2B3C4D");
    QFile out(superJournal);
    QVERIFY(out.open(QIODevice::WriteOnly));
    // The path ends in a NUL byte, as the names inside a super-journal are stored.
    out.write(QByteArray("/some/dir/note.dat").append('\0'));
    out.close();
    const QString journalPath = f->dir + u'/' + journal;
    if (!journal.isEmpty()) {
        QFile j(journalPath);
        QVERIFY(j.open(QIODevice::WriteOnly)); // empty: SQLite never applies it
    }
    f->db.connect();
    // Removed when alone or beside the main file's own journal; kept when a table file's journal
    // is present.
    QCOMPARE(!QFileInfo::exists(superJournal), removed);
    // Removes what is left so the fixture's cleanup finds the directory as made.
    QFile::remove(superJournal);
    if (!journal.isEmpty())
        QFile::remove(journalPath);
}

// movedAside means the old item is renamed to pellamy.db.damaged and a new main file is made;
// isFile means the connection uses a main file. A folder with content, a database holding a table
// or a damaged database stays where it is, and the connection runs without a main file.
void TestStoreEngine::mainDatabaseFile_data()
{
    QTest::addColumn<QString>("before");  // what is at <dir>/pellamy.db before connecting
    QTest::addColumn<bool>("movedAside"); // to pellamy.db.damaged, as it was
    QTest::addColumn<bool>("isFile");
    QTest::newRow("nothing") << "" << false << true;
    QTest::newRow("an empty file") << "zero" << false << true;
    QTest::newRow("an empty database") << "empty" << false << true;
    QTest::newRow("not a database") << "text" << true << true;
    QTest::newRow("a few bytes") << "short" << true << true;
    QTest::newRow("an empty folder") << "directory" << true << true;
    QTest::newRow("a link to nowhere") << "dangling" << true << true;
    QTest::newRow("a folder holding a file") << "full directory" << false << false;
    QTest::newRow("a database holding a table") << "table" << false << false;
    QTest::newRow("a damaged database") << "damaged" << false << false;
}

void TestStoreEngine::mainDatabaseFile()
{
    QFETCH(QString, before);
    QFETCH(bool, movedAside);
    QFETCH(bool, isFile);
    f->db.disconnect();
    const QString main = f->dir + QStringLiteral("/pellamy.db");
    const QString aside = main + QStringLiteral(".damaged");
    QFile::remove(main);
    const auto write = [&](const QByteArray &bytes) {
        QFile out(main);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(bytes);
    };
    if (before == QLatin1String("directory") || before == QLatin1String("full directory")) {
        QVERIFY(QDir().mkdir(main));
        if (before == QLatin1String("full directory"))
            QVERIFY(QFile::copy(f->file("city"), main + QStringLiteral("/kept.dat")));
    } else if (before == QLatin1String("text")) {
        write(QByteArray("Name,Phone\n").repeated(500));
    } else if (before == QLatin1String("short")) {
        write("SQL");
    } else if (before == QLatin1String("zero")) {
        write({});
    } else if (before == QLatin1String("dangling")) {
        QVERIFY(QFile::link(f->dir + QStringLiteral("/gone"), main));
    } else if (before == QLatin1String("damaged")) {
        // A valid SQLite header followed by filler bytes.
        write(QByteArray("SQLite format 3", 16) + QByteArray(4080, '\xee'));
    } else if (!before.isEmpty()) {
        sqlite3 *h = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(main).constData(), &h), SQLITE_OK);
        if (before == QLatin1String("table"))
            sqlite3_exec(h, "CREATE TABLE Contact (ContactID TEXT); INSERT INTO Contact VALUES ('impostor')", nullptr,
                         nullptr, nullptr);
        sqlite3_close(h);
    }
    // What stood at the path, recorded before connecting, to compare with what was moved aside.
    const bool wasFolder = QFileInfo(main).isDir();
    const bool wasLink = QFileInfo(main).isSymLink();
    const QByteArray mainBytes = fileBytes(main);

    // Two connections on one directory, each writing over two table files.
    Database other;
    other.setDirectory(f->dir);
    for (Database *db : {&f->db, &other}) {
        db->connect();
        QCOMPARE(db->mainDatabaseIsFile(), isFile);
        QCOMPARE(db->mainDatabaseProblem().isEmpty(), isFile);
    }
    if (!isFile)
        QVERIFY2(f->db.mainDatabaseProblem().contains(QDir::toNativeSeparators(main)),
                 qPrintable(f->db.mainDatabaseProblem()));
    // What was moved aside is there as it was; nothing else was moved.
    QCOMPARE(QFileInfo(aside).exists() || QFileInfo(aside).isSymLink(), movedAside);
    QVERIFY(!QFileInfo::exists(aside + QStringLiteral("-2")));
    if (movedAside) {
        QCOMPARE(QFileInfo(aside).isDir(), wasFolder);
        QCOMPARE(QFileInfo(aside).isSymLink(), wasLink);
        QCOMPARE(fileBytes(aside), mainBytes);
    } else {
        QCOMPARE(fileBytes(main), mainBytes);
    }
    if (before == QLatin1String("full directory"))
        QVERIFY(QFileInfo(main + QStringLiteral("/kept.dat")).isFile());

    // Three transactions, by f->db, other and f->db again, for contacts c1, c2 and c3.
    int n = 0;
    for (Database *db : {&f->db, &other, &f->db}) {
        ++n;
        db->startTransaction();
        addRow(*db, "contact", {{"ContactID", QStringLiteral("c%1").arg(n)}});
        // With a main file, a contact and its note commit together in one transaction.
        if (isFile) {
            addRow(*db, "note",
                   {{"NoteID", QStringLiteral("n%1").arg(n)}, {"ContactID", QStringLiteral("c%1").arg(n)}});
            db->commit();
            continue;
        }
        // Without the main file the second table is refused before it is
        // written; the transaction is the caller's to take back.
        const QString error = errorOf([&] {
            addRow(*db, "note",
                   {{"NoteID", QStringLiteral("n%1").arg(n)}, {"ContactID", QStringLiteral("c%1").arg(n)}});
        });
        QVERIFY2(error.contains(QLatin1String("Cannot change table 'note' in the same transaction as table 'contact'")),
                 qPrintable(error));
        QVERIFY(errorOf([&] {
                    db->execute(QStringList{"DELETE FROM Note", "WHERE Note.NoteID = 'x'"});
                }).contains(QLatin1String("Cannot change table 'note'")));
        // The rollback is the caller's to make; afterwards one table per transaction, and writes
        // outside any transaction, still work.
        db->rollback();
        // One table per transaction, and changes outside one, still go.
        db->startTransaction();
        addRow(*db, "contact", {{"ContactID", QStringLiteral("c%1").arg(n)}});
        db->commit();
        addRow(*db, "note", {{"NoteID", QStringLiteral("n%1").arg(n)}, {"ContactID", QStringLiteral("c%1").arg(n)}});
    }
    QueryDataset q(other);
    q.setSql({"SELECT Contact.ContactID FROM Contact JOIN Note ON Note.ContactID = Contact.ContactID",
              "ORDER BY Contact.ContactID"});
    q.open();
    // Either way each of c1, c2 and c3 ends up with its note.
    QCOMPARE(columnOf(q, "ContactID"), (QStringList{"c1", "c2", "c3"}));
    // The main file never holds a table and is no table file.
    if (isFile)
        QCOMPARE(rawQuery(main, "SELECT count(*) FROM sqlite_master"), QStringList{"0"});
    // Table names come from the table files and are unchanged by whatever stood at the main path.
    QCOMPARE(f->db.tableNames(), (QStringList{"category", "city", "contact", "note", "postal", "state"}));
}

void TestStoreEngine::commitOverSeveralTablesWithoutMainFile()
{
    // Whatever path wrote to two table files in one transaction, the commit
    // does not keep one and lose the other when there is no main file.
    f->db.disconnect();
    const QString main = f->dir + QStringLiteral("/pellamy.db");
    QFile::remove(main);
    // A copy of city.dat, a database holding a table, stands at the main path, so it is kept and
    // the connection runs without a main file.
    QVERIFY(QFile::copy(f->file("city"), main));
    f->db.connect();
    QVERIFY(!f->db.mainDatabaseIsFile());
    TableDataset contact(f->db), note(f->db); // attach both files
    contact.setTableName("contact");
    note.setTableName("note");
    contact.open();
    note.open();
    f->db.startTransaction();
    // Raw SQL through the handle writes both attached files in one transaction, bypassing the
    // datasets' check; attached names are the lower-case table names.
    QCOMPARE(sqlite3_exec(f->db.handle(),
                          "INSERT INTO contact.Contact (ContactID) VALUES ('c1');"
                          "INSERT INTO note.Note (NoteID, ContactID) VALUES ('n1', 'c1')",
                          nullptr, nullptr, nullptr),
             SQLITE_OK);
    // The commit finds two tables changed, rolls both back and says so; neither file keeps a row.
    const QString error = errorOf([&] { f->db.commit(); });
    QVERIFY2(error.contains(QLatin1String("several tables")) && error.contains(QLatin1String("rolled back")),
             qPrintable(error));
    QVERIFY(!f->db.inTransaction());
    QCOMPARE(rawQuery(f->file("contact"), "SELECT count(*) FROM Contact"), QStringList{"0"});
    QCOMPARE(rawQuery(f->file("note"), "SELECT count(*) FROM Note"), QStringList{"0"});
}

// city follows CityIdx, other key order, and state is a different table; changes made through one
// dataset must reach the others.
void TestStoreEngine::openTablesSeeOtherChanges()
{
    Database &db = f->db;
    addRow(db, "city", {{"CityID", "c1"}, {"City", "Bath"}});
    addRow(db, "city", {{"CityID", "c2"}, {"City", "cardiff"}});
    addRow(db, "city", {{"CityID", "c3"}, {"City", "Derby"}});
    addRow(db, "state", {{"StateID", "s1"}, {"State", "Ohio"}});
    TableDataset city(db), other(db), state(db);
    city.setTableName("city");
    city.setIndexName("CityIdx");
    other.setTableName("city");
    state.setTableName("state");
    city.open();
    other.open();
    state.open();
    QVERIFY(city.locate("City", "cardiff"));
    QSignalSpy cityRows(&city, &TableDataset::rowsChanged);
    QSignalSpy stateRows(&state, &TableDataset::rowsChanged);

    other.insert();
    other.setFieldText("CityID", "c4");
    other.setFieldText("City", "aberdeen");
    other.post();
    // other's post refreshes city into index order, keeps its cursor on c2 and emits one
    // rowsChanged.
    QCOMPARE(columnOf(city, "City"), (QStringList{"aberdeen", "Bath", "cardiff", "Derby"}));
    QCOMPARE(city.fieldText("CityID"), QStringLiteral("c2"));
    QCOMPARE(cityRows.count(), 1);

    db.execute(QStringList{"DELETE FROM City", "WHERE City.CityID = 'c1'"});
    QCOMPARE(columnOf(city, "City"), (QStringList{"aberdeen", "cardiff", "Derby"}));
    // In key order c2, c3, c4 show as cardiff, Derby, aberdeen.
    QCOMPARE(columnOf(other, "City"), (QStringList{"cardiff", "Derby", "aberdeen"})); // key order
    QCOMPARE(city.fieldText("CityID"), QStringLiteral("c2"));
    QCOMPARE(cityRows.count(), 2);

    other.locate("CityID", "c3");
    other.edit();
    other.setFieldText("City", "Ashford");
    other.post();
    // Editing c3 to Ashford moves it to second place in city, whose current row stays cardiff.
    QCOMPARE(columnOf(city, "City"), (QStringList{"aberdeen", "Ashford", "cardiff"}));
    QCOMPARE(city.fieldText("City"), QStringLiteral("cardiff"));

    // A statement that changes nothing, and changes of other tables, cost nothing.
    const quint64 cityChanges = db.changeCount("city");
    // Three rows added before, then an insert, a delete and an edit: 6 changes.
    QCOMPARE(cityChanges, quint64(3 + 3)); // three rows added before, three changes since
    // A delete that matches no row changes neither the count nor any dataset.
    db.execute(QStringList{"DELETE FROM City", "WHERE City.CityID = 'none'"});
    QCOMPARE(cityRows.count(), 3);
    QCOMPARE(db.changeCount("City"), cityChanges);
    QCOMPARE(stateRows.count(), 0);
    QCOMPARE(db.changeCount("state"), quint64(1)); // its one row added before

    // A rolled back post leaves the other datasets as the file is.
    db.startTransaction();
    other.insert();
    other.setFieldText("CityID", "c5");
    other.setFieldText("City", "Zug");
    other.post();
    // Inside the transaction city already shows the posted c5.
    QCOMPARE(city.recordCount(), 4);
    db.rollback();
    QCOMPARE(columnOf(city, "City"), (QStringList{"aberdeen", "Ashford", "cardiff"}));
    // After the rollback both datasets match the file again without c5, and state saw nothing.
    QCOMPARE(columnOf(other, "City"), (QStringList{"cardiff", "Ashford", "aberdeen"}));
    QCOMPARE(city.fieldText("City"), QStringLiteral("cardiff"));
    QCOMPARE(stateRows.count(), 0);
}

// Rules for the current row after a statement deletes rows: it stays if it survives, else the next
// row, else the one before, else none.
void TestStoreEngine::currentRowAfterOthersChanges_data()
{
    QTest::addColumn<QString>("current");  // key of the current row
    QTest::addColumn<QString>("deleted");  // keys deleted by a statement
    QTest::addColumn<QString>("expected"); // key of the current row afterwards, "" for none
    // Index order: Bath (c1), cardiff (c2), Derby (c3).
    QTest::newRow("other row deleted") << "c2"
                                       << "c1"
                                       << "c2";
    QTest::newRow("current deleted: the next row") << "c2"
                                                   << "c2"
                                                   << "c3";
    QTest::newRow("last deleted: the one before") << "c3"
                                                  << "c3"
                                                  << "c2";
    QTest::newRow("first deleted: the new first") << "c1"
                                                  << "c1"
                                                  << "c2";
    QTest::newRow("all deleted") << "c2"
                                 << "all"
                                 << "";
}

void TestStoreEngine::currentRowAfterOthersChanges()
{
    QFETCH(QString, current);
    QFETCH(QString, deleted);
    QFETCH(QString, expected);
    Database &db = f->db;
    addRow(db, "city", {{"CityID", "c1"}, {"City", "Bath"}});
    addRow(db, "city", {{"CityID", "c2"}, {"City", "cardiff"}});
    addRow(db, "city", {{"CityID", "c3"}, {"City", "Derby"}});
    TableDataset city(db);
    city.setTableName("city");
    city.setIndexName("CityIdx");
    city.open();
    QVERIFY(city.locate("CityID", current));
    QSignalSpy moved(&city, &TableDataset::currentChanged);
    db.execute(deleted == QLatin1String("all")
                   ? QStringLiteral("DELETE FROM City")
                   : QStringLiteral("DELETE FROM City WHERE City.CityID = '%1'").arg(deleted));
    // E.g. with c2 current at number 1 and c2 deleted, c3 becomes current at number 1.
    QCOMPARE(city.fieldText("CityID"), expected);
    QCOMPARE(city.isEmpty(), expected.isEmpty());
    // An empty dataset reports row number -1.
    QCOMPARE(city.recNo(), expected.isEmpty() ? -1 : int(columnOf(city, "CityID").indexOf(expected)));
    // Even when the current row survives, its number may change, e.g. c2 going from 1 to 0 after
    // c1 is deleted, and that counts as a move.
    QCOMPARE(moved.count(), 1); // in every case another row, or the same at another number
}

void TestStoreEngine::linksAndRangesKeepFilteringOnRefresh()
{
    Database &db = f->db;
    for (const char *c : {"c1", "c2", "c3"})
        addRow(db, "contact", {{"ContactID", c}, {"LastName", QStringLiteral("of %1").arg(c)}});
    addRow(db, "note", {{"NoteID", "n1"}, {"ContactID", "c1"}});
    TableDataset contact(db), note(db), one(db), writer(db), noteWriter(db);
    contact.setTableName("contact");
    note.setTableName("note");
    note.setIndexName("ContactIdx");
    note.setMaster(&contact, "ContactID");
    one.setTableName("contact");
    one.setRange("ContactID", "c2");
    writer.setTableName("contact");
    noteWriter.setTableName("note");
    for (TableDataset *t : {&contact, &note, &one, &writer, &noteWriter})
        t->open();

    // Notes posted through a separate dataset: n2 for c1, n3 for c2.
    for (const auto &[id, of] : {std::pair{"n2", "c1"}, {"n3", "c2"}}) {
        noteWriter.insert();
        noteWriter.setFieldText("NoteID", id);
        noteWriter.setFieldText("ContactID", of);
        noteWriter.post();
    }
    // The detail refreshes and keeps its link: only c1's notes, not n3.
    QCOMPARE(columnOf(note, "NoteID"), (QStringList{"n1", "n2"}));

    QVERIFY(writer.locate("ContactID", "c2"));
    writer.edit();
    writer.setFieldText("LastName", "changed");
    writer.post();
    writer.insert();
    writer.setFieldText("ContactID", "c4");
    writer.post();
    // The ranged dataset refreshes yet still shows only c2, now with its new name.
    QCOMPARE(columnOf(one, "LastName"), QStringList{"changed"});
    QCOMPARE(columnOf(contact, "ContactID"), (QStringList{"c1", "c2", "c3", "c4"}));
    // The master refreshes to include c4 while staying on c1.
    QCOMPARE(contact.fieldText("ContactID"), QStringLiteral("c1"));

    // The master's current row goes: the detail follows the master's new row.
    db.execute(QStringList{"DELETE FROM Contact", "WHERE Contact.ContactID = 'c1'"});
    // Deleting the master's current row moves it to c2, and the detail follows with c2's note n3.
    QCOMPARE(contact.fieldText("ContactID"), QStringLiteral("c2"));
    QCOMPARE(columnOf(note, "NoteID"), QStringList{"n3"});
    QVERIFY(one.locate("ContactID", "c2"));
    db.execute(QStringList{"DELETE FROM Contact", "WHERE Contact.ContactID = 'c2'"});
    // Deleting the only row in the range leaves that dataset empty.
    QVERIFY(one.isEmpty());
}

// One dataset is editing and another inserting while changes arrive through a third and a
// statement.
void TestStoreEngine::refreshKeepsEditBufferAndSignalsOnce()
{
    Database &db = f->db;
    addRow(db, "city", {{"CityID", "c1"}, {"City", "Bath"}});
    addRow(db, "city", {{"CityID", "c2"}, {"City", "Derby"}});
    TableDataset editing(db), inserting(db), other(db);
    for (TableDataset *t : {&editing, &inserting, &other}) {
        t->setTableName("city");
        t->setIndexName("CityIdx");
        t->open();
    }
    QVERIFY(editing.locate("CityID", "c2"));
    editing.edit();
    editing.setFieldText("City", "Typed");
    inserting.insert();
    inserting.setFieldText("CityID", "c9");
    inserting.setFieldText("City", "New");

    QSignalSpy rows(&editing, &TableDataset::rowsChanged);
    editing.disableControls();
    other.insert();
    other.setFieldText("CityID", "c3");
    other.setFieldText("City", "Aberdeen");
    other.post();
    db.execute(QStringList{"DELETE FROM City", "WHERE City.CityID = 'c1'"});
    // While controls are disabled, the two changes emit nothing.
    QCOMPARE(rows.count(), 0);
    editing.enableControls();
    // Enabling emits one rowsChanged for both changes.
    QCOMPARE(rows.count(), 1); // attached views refresh once

    for (TableDataset *t : {&editing, &inserting})
        QVERIFY(t->state() != TableDataset::State::Browse);
    // The refresh keeps both edit buffers and states.
    QCOMPARE(editing.fieldText("City"), QStringLiteral("Typed"));
    QCOMPARE(inserting.fieldText("City"), QStringLiteral("New"));
    // c2's row was not changed by the others, so the post-as-read check passes and both posts go
    // through.
    editing.post();
    inserting.post();
    QCOMPARE(rawQuery(f->file("city"), "SELECT CityID || '|' || City FROM City ORDER BY CityID"),
             (QStringList{"c2|Typed", "c3|Aberdeen", "c9|New"}));
    // By CityIdx: Aberdeen, New, Typed.
    QCOMPARE(columnOf(other, "City"), (QStringList{"Aberdeen", "New", "Typed"}));
    QCOMPARE(columnOf(editing, "City"), columnOf(other, "City"));
}

// A TableDataset bookmark follows its row through reordering, whether the change comes from this
// dataset or from another.
void TestStoreEngine::bookmarksFollowTheirRow()
{
    Database &db = f->db;
    addRow(db, "city", {{"CityID", "c1"}, {"City", "Bath"}});
    addRow(db, "city", {{"CityID", "c2"}, {"City", "Derby"}});
    TableDataset city(db), other(db);
    city.setTableName("city");
    city.setIndexName("CityIdx");
    other.setTableName("city");
    city.open();
    other.open();
    QVERIFY(city.locate("City", "Derby"));
    const store::Bookmark derby = city.bookmark();
    city.first();
    const store::Bookmark bath = city.bookmark();

    // Posts and inserts that move rows, here and through another dataset.
    city.insert();
    city.setFieldText("CityID", "c3");
    city.setFieldText("City", "Aberdeen");
    city.post();
    other.locate("CityID", "c1");
    other.edit();
    other.setFieldText("City", "Exeter");
    other.post();
    // After the insert and the edit of Bath to Exeter, the rows by CityIdx read Aberdeen, Derby,
    // Exeter.
    QCOMPARE(columnOf(city, "City"), (QStringList{"Aberdeen", "Derby", "Exeter"}));
    city.gotoBookmark(derby);
    QCOMPARE(city.fieldText("CityID"), QStringLiteral("c2"));
    city.gotoBookmark(bath);
    // The bookmark taken on Bath leads to c1, now Exeter.
    QCOMPARE(city.fieldText("City"), QStringLiteral("Exeter"));

    // A deleted row's bookmark fails and leaves the cursor.
    db.execute(QStringList{"DELETE FROM City", "WHERE City.CityID = 'c2'"});
    QVERIFY(!city.bookmarkValid(derby));
    QVERIFY(city.bookmarkValid(bath));
    QVERIFY(errorOf([&] { city.gotoBookmark(derby); }).contains("no longer exists"));
    // A failed goto leaves the cursor on c1; a default-built bookmark fails the same way.
    QCOMPARE(city.fieldText("CityID"), QStringLiteral("c1"));
    QVERIFY(errorOf([&] { city.gotoBookmark(store::Bookmark()); }).contains("no longer exists"));

    // A query's bookmarks hold for the result they were taken from.
    QueryDataset q(db);
    q.setSql({"SELECT City.CityID FROM City", "ORDER BY City.CityID"});
    q.open();
    q.last();
    const store::Bookmark last = q.bookmark();
    q.first();
    q.gotoBookmark(last);
    QCOMPARE(q.fieldText("CityID"), QStringLiteral("c3"));
    // Bookmarks for the same row compare equal, and different rows compare unequal.
    QCOMPARE(q.bookmarkAt(0), q.bookmarkAt(0));
    QVERIFY(!(q.bookmarkAt(0) == last));
    q.close();
    q.open();
    // A query's bookmarks stop holding once it is reopened, and no other dataset accepts them.
    QVERIFY(!q.bookmarkValid(last));
    QVERIFY(errorOf([&] { q.gotoBookmark(last); }).contains("no longer exists"));
    QVERIFY(!city.bookmarkValid(last)); // nor in another dataset
}

// The test list comes from the class's slot declarations, so the two functions defined below run
// as well.
QTEST_GUILESS_MAIN(TestStoreEngine)
#include "test_store_engine.moc"

void TestStoreEngine::appendedRowsShowOnceAtTheEnd()
{
    // RowAppender takes the table and field names in any case and checks widths as datasets do.
    Database &db = f->db;
    addRow(db, "city", {{"CityID", "c1"}, {"City", "Bath"}});
    TableDataset city(db);
    city.setTableName("city");
    city.setIndexName("CityIdx");
    city.open();
    QSignalSpy rows(&city, &TableDataset::rowsChanged);

    db.startTransaction();
    {
        store::RowAppender out(db, "CITY");
        const int id = out.fieldIndex("cityid"), name = out.fieldIndex("City");
        QCOMPARE(out.fieldSize(name), 30);
        out.setText(id, "c2");
        // Trailing blanks are cut, as in datasets.
        out.setText(name, "aberdeen  ");
        QVERIFY(out.append());
        // A taken key writes nothing and keeps the values for another key.
        out.setText(id, "c1");
        out.setText(name, "Cardiff");
        // A taken key makes append return false and write nothing; the values stay, so c3 goes in
        // with Cardiff.
        QVERIFY(!out.append());
        out.setText(id, "c3");
        QVERIFY(out.append());
        // After a successful append the values are cleared, so c4 gets a NULL name.
        out.setText(id, "c4"); // nothing else set: the text is NULL
        QVERIFY(out.append());
        // Too long: refused before anything is written, naming the column.
        const QString error = errorOf([&] { out.setText(name, QString(31, u'x')); });
        QVERIFY2(error.contains("City.City"), qPrintable(error));
        QVERIFY(errorOf([&] { (void)out.fieldIndex("Nope"); }).contains("Nope"));
        QCOMPARE(rows.count(), 0);
        // Open datasets see nothing until finish, which refreshes them with a single rowsChanged;
        // append after finish throws.
        QCOMPARE(city.recordCount(), 1);
        out.finish();
        QCOMPARE(rows.count(), 1);
        QVERIFY(errorOf([&] { (void)out.append(); }).contains("finished"));
    }
    QCOMPARE(rows.count(), 1);
    // By CityIdx the NULL comes first, then aberdeen, Bath and Cardiff.
    QCOMPARE(columnOf(city, "City"), (QStringList{"<null>", "aberdeen", "Bath", "Cardiff"}));
    // Appends inside a transaction are rolled back like any other change.
    db.rollback();
    QCOMPARE(columnOf(city, "City"), QStringList{"Bath"});

    // Exclusive use keeps appends out too.
    city.close();
    db.acquireExclusive("city");
    // The appender is refused at construction while the table is held exclusively.
    QVERIFY(errorOf([&] { store::RowAppender out(db, "city"); }).contains("exclusive use"));
    db.releaseExclusive("city");
}

void TestStoreEngine::appendedValuesAsStored()
{
    // One appender writes row after row, reusing what the last row left:
    // each value must come out as its own stored form, byte for byte.
    const QString emoji = QStringLiteral("\U0001F600");
    // Larger than any earlier value, so the row after a short one has to take the full length.
    const QString bigNote = QString(200 * 1024, u'n') + QStringLiteral("\u00e9");
    struct Row {
        QString description, note;
        QDate date;
    };
    // Row 4 holds 100 characters, each of two UTF-16 halves (200 QChars), which still fits
    // Description's 100; 101 such characters are refused below.
    const Row rows[] = {
        {QString(100, u'd'), QStringLiteral("first note"), QDate(2024, 3, 15)},
        {QStringLiteral("ab"), QStringLiteral("x"), QDate(2024, 3, 16)}, // shorter than the last
        {QStringLiteral("Zo\u00eb \u00c5ngstr\u00f6m  "), QStringLiteral("\u4e2d\u6587 note"), QDate()},
        {QStringLiteral("plain"), QStringLiteral("  kept as given  "), QDate(2024, 3, 15)},
        {emoji.repeated(100), bigNote, QDate(2024, 3, 15)},                 // 100 characters of two halves each
        {QStringLiteral("   "), QStringLiteral("   "), QDate(2024, 3, 15)}, // blank: NULL
        {QStringLiteral("after") + QChar(0xD800), QStringLiteral("b"), QDate(2001, 1, 2)}, // a lone half
        {QStringLiteral("  lead"), QString(), QDate(2001, 1, 2)},
    };
    {
        store::RowAppender out(f->db, "note");
        const int id = out.fieldIndex("NoteID"), description = out.fieldIndex("Description"),
                  note = out.fieldIndex("Note"), date = out.fieldIndex("NoteDate");
        for (std::size_t i = 0; i < std::size(rows); ++i) {
            out.setText(id, QStringLiteral("n%1").arg(i));
            out.setText(description, rows[i].description);
            out.setText(note, rows[i].note);
            out.setDate(date, rows[i].date);
            QVERIFY(out.append());
        }
        QVERIFY(errorOf([&] { out.setText(description, emoji.repeated(101)); }).contains("Note.Description"));
        out.finish();
    }
    // Compares bytes as hex, so any change of encoding shows, while NULL stays "<null>".
    auto bytes = [](const char *column) {
        return QStringLiteral("CASE WHEN %1 IS NULL THEN '<null>' ELSE hex(%1) END").arg(QLatin1String(column));
    };
    const QStringList stored = rawQuery(f->file("note"),
                                        QStringLiteral("SELECT NoteID, %1, %2, ifnull(NoteDate, '<null>') "
                                                       "FROM Note ORDER BY NoteID")
                                            .arg(bytes("Description"), bytes("Note")));
    // Every row was appended and none was lost.
    QCOMPARE(stored.size(), qsizetype(std::size(rows)));
    // Upper-case hex of the UTF-8 bytes, matching SQLite's hex(); an empty text stands for NULL.
    auto hex = [](const QString &s) {
        return s.isEmpty() ? QStringLiteral("<null>") : QString::fromLatin1(s.toUtf8().toHex().toUpper());
    };
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const Row &r = rows[i];
        QString description = r.description;
        // Description loses trailing blanks only, so "  lead" keeps its leading ones.
        while (description.endsWith(u' '))
            description.chop(1);
        // Note is stored as given unless it is blank or empty, which become NULL.
        const QString note = r.note.trimmed().isEmpty() ? QString() : r.note;
        // Key, description bytes, note bytes and ISO date, joined in the same order as the query's
        // columns.
        const QString expected = QStringList{QStringLiteral("n%1").arg(i), hex(description), hex(note),
                                             r.date.isValid() ? r.date.toString(Qt::ISODate) : QStringLiteral("<null>")}
                                     .join(u'|');
        QCOMPARE(stored.at(qsizetype(i)), expected);
    }
}
