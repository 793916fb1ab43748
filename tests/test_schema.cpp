#include "store/engine.h"
#include "store/schema.h"
#include "support/storetesting.h"

#include <QTemporaryDir>
#include <QtTest>

#include <sqlite3.h>

using store::EngineError;

namespace {

using storetesting::errorOf;
using storetesting::rawQuery;

// The address book's tables as they must be on disk: one line per column
// (file, position, name, declared type, key) and per named index (file,
// "index", name, column, collation).
const QStringList kExpected = {
    "contact|0|ContactID|VARCHAR(8)|key",
    "contact|1|BookID|VARCHAR(8)|",
    "contact|2|BusinessName|VARCHAR(75)|",
    "contact|3|FirstName|VARCHAR(30)|",
    "contact|4|LastName|VARCHAR(30)|",
    "contact|5|Address1|VARCHAR(50)|",
    "contact|6|Address2|VARCHAR(50)|",
    "contact|7|CityID|VARCHAR(8)|",
    "contact|8|StateID|VARCHAR(8)|",
    "contact|9|PostalID|VARCHAR(8)|",
    "contact|10|CategoryID|VARCHAR(8)|",
    "contact|11|Home|VARCHAR(13)|",
    "contact|12|Work|VARCHAR(13)|",
    "contact|13|Cell|VARCHAR(13)|",
    "contact|14|Pager|VARCHAR(13)|",
    "contact|15|Fax|VARCHAR(13)|",
    "contact|16|Email|VARCHAR(50)|",
    "contact|17|Web|VARCHAR(100)|",
    "city|0|CityID|VARCHAR(8)|key",
    "city|1|City|VARCHAR(30)|",
    "city|index|CityIdx|City|NOCASE",
    "state|0|StateID|VARCHAR(8)|key",
    "state|1|State|VARCHAR(30)|",
    "state|index|StateIdx|State|NOCASE",
    "postal|0|PostalID|VARCHAR(8)|key",
    "postal|1|PostalCode|VARCHAR(10)|",
    "postal|index|PostalCodeIdx|PostalCode|NOCASE",
    "category|0|CategoryID|VARCHAR(8)|key",
    "category|1|Category|VARCHAR(40)|",
    "note|0|NoteID|VARCHAR(8)|key",
    "note|1|ContactID|VARCHAR(8)|",
    "note|2|NoteDate|DATE|",
    "note|3|Description|VARCHAR(100)|",
    "note|4|Note|TEXT|",
    "note|index|ContactIdx|ContactID|BINARY",
};

// Runs a statement on one file with the engine's C API; rows as texts
// joined by "|".

// Reads back every table file of a directory in the form of kExpected.
QStringList schemaOnDisk(const QString &dir)
{
    QStringList lines;
    // Files are read in a fixed order matching kExpected, so the lines compare one by one.
    for (const char *file : {"contact", "city", "state", "postal", "category", "note"}) {
        const QString path = dir + u'/' + QLatin1String(file) + QStringLiteral(".dat");
        const QStringList tables = rawQuery(path, "SELECT name FROM sqlite_master WHERE type = 'table'");
        // A file with no table, or with several, gives a single line naming what it holds; that
        // line cannot match kExpected, so it shows in the failure.
        if (tables.size() != 1) {
            lines.append(QStringLiteral("%1|tables|%2").arg(QLatin1String(file), tables.join(u',')));
            continue;
        }
        const QString table = tables.first();
        for (const QString &c : rawQuery(path, "SELECT cid, name, type, pk FROM pragma_table_info(?1)", table)) {
            const QStringList p = c.split(u'|');
            lines.append(QStringLiteral("%1|%2|%3|%4|%5")
                             .arg(QLatin1String(file), p[0], p[1], p[2], p[3] == QLatin1String("1") ? "key" : ""));
        }
        // origin 'c' keeps only indexes made by CREATE INDEX and leaves out those SQLite makes for
        // primary keys and unique constraints; sorting by name keeps the order stable.
        const QStringList indexes =
            rawQuery(path, "SELECT name FROM pragma_index_list(?1) WHERE origin = 'c' ORDER BY name", table);
        for (const QString &index : indexes) {
            // key = 1 drops the rowid entry that index_xinfo adds; name and collation come back
            // joined, e.g. City|NOCASE, which gives city|index|CityIdx|City|NOCASE.
            const QStringList cols = rawQuery(path, "SELECT name, coll FROM pragma_index_xinfo(?1) WHERE key = 1",
                                              index);
            lines.append(QStringLiteral("%1|index|%2|%3").arg(QLatin1String(file), index, cols.join(u',')));
        }
    }
    return lines;
}

} // namespace

class TestSchema : public QObject {
    Q_OBJECT
private slots:
    void createdFilesHoldExactlyTheSchema();
    void describedSchemaMatches();
    void keysAndSizesAreEnforced_data();
    void keysAndSizesAreEnforced();
    void refusesExistingDatabase_data();
    void refusesExistingDatabase();
};

void TestSchema::createdFilesHoldExactlyTheSchema()
{
    QTemporaryDir tmp;
    const QString dir = tmp.path() + QStringLiteral("/new/data"); // made with its parents
    store::createDatabase(dir);
    QCOMPARE(schemaOnDisk(dir), kExpected);
    // Exactly the six table files, and no other file beside them.
    QStringList files = QDir(dir).entryList(QDir::Files);
    files.sort();
    QCOMPARE(files, (QStringList{"category.dat", "city.dat", "contact.dat", "note.dat", "postal.dat", "state.dat"}));
    // The file must use the rollback journal in delete mode, not WAL.
    QCOMPARE(rawQuery(dir + "/contact.dat", "PRAGMA journal_mode"), QStringList{"delete"});
}

void TestSchema::describedSchemaMatches()
{
    // schemaTables() is what the adapter and tools read; it must say the same.
    QStringList lines;
    // Size 8 on VARCHAR gives VARCHAR(8), and size 0 leaves the type bare, as with DATE and TEXT;
    // the first column of each table is taken as its key.
    for (const store::TableDef &t : store::schemaTables()) {
        for (std::size_t i = 0; i < t.columns.size(); ++i) {
            const store::ColumnDef &c = t.columns[i];
            const QString type = c.size ? QStringLiteral("%1(%2)").arg(QLatin1String(c.type)).arg(c.size)
                                        : QString::fromLatin1(c.type);
            lines.append(QStringLiteral("%1|%2|%3|%4|%5")
                             .arg(QLatin1String(t.file))
                             .arg(i)
                             .arg(QLatin1String(c.name), type, i == 0 ? "key" : ""));
        }
        // nocase gives NOCASE, and otherwise BINARY, the collation a plain index gets.
        for (const store::IndexDef &x : t.indexes)
            lines.append(QStringLiteral("%1|index|%2|%3|%4")
                             .arg(QLatin1String(t.file), QLatin1String(x.name), QLatin1String(x.column),
                                  x.nocase ? "NOCASE" : "BINARY"));
    }
    QCOMPARE(lines, kExpected);
}

void TestSchema::keysAndSizesAreEnforced_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<bool>("accepted");
    // An 8-character key and a 30-character city, both exactly at their limits.
    QTest::newRow("fits") << "INSERT INTO City VALUES ('12345678', '" + QString(30, u'c') + "')" << true;
    // One character over the city's 30 here, and over the key's 8 in the next row.
    QTest::newRow("city too long") << "INSERT INTO City VALUES ('k', '" + QString(31, u'c') + "')" << false;
    QTest::newRow("key too long") << "INSERT INTO City VALUES ('123456789', 'x')" << false;
    // The test inserts 'dup' first, so this row repeats a key.
    QTest::newRow("duplicate key") << "INSERT INTO City VALUES ('dup', 'x')" << false;
}

void TestSchema::keysAndSizesAreEnforced()
{
    QFETCH(QString, sql);
    QFETCH(bool, accepted);
    QTemporaryDir tmp;
    // Each row starts from a fresh database.
    store::createDatabase(tmp.path());
    sqlite3 *db = nullptr;
    // Opened through SQLite directly instead of the store, so only the file's own constraints
    // judge the statements.
    QCOMPARE(sqlite3_open_v2(QFile::encodeName(tmp.path() + "/city.dat").constData(), &db, SQLITE_OPEN_READWRITE,
                             nullptr),
             SQLITE_OK);
    QCOMPARE(sqlite3_exec(db, "INSERT INTO City VALUES ('dup', 'first')", nullptr, nullptr, nullptr), SQLITE_OK);
    const int rc = sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, nullptr);
    sqlite3_close(db);
    QCOMPARE(rc == SQLITE_OK, accepted);
}

void TestSchema::refusesExistingDatabase_data()
{
    QTest::addColumn<QString>("present"); // file already in the directory
    // Empty means a full database made by createDatabase.
    QTest::newRow("whole database") << "";
    QTest::newRow("one table") << "note.dat";
    // A .dat file that is not part of the schema still counts as a database being there.
    QTest::newRow("another table file") << "old.dat";
}

void TestSchema::refusesExistingDatabase()
{
    QFETCH(QString, present);
    QTemporaryDir tmp;
    const QString dir = tmp.path();
    // A user file that has to survive the refusal.
    QFile readme(dir + "/readme.txt");
    QVERIFY(readme.open(QIODevice::WriteOnly));
    readme.write("mine");
    readme.close();
    if (present.isEmpty()) {
        store::createDatabase(dir);
    } else {
        QFile f(dir + u'/' + present);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("keep me");
    }
    // Names and bytes of everything present, to compare after the second createDatabase.
    QStringList before = QDir(dir).entryList(QDir::Files);
    QMap<QString, QByteArray> contents;
    for (const QString &name : before) {
        QFile f(dir + u'/' + name);
        QVERIFY(f.open(QIODevice::ReadOnly));
        contents[name] = f.readAll();
    }
    const QString err = errorOf([&] { store::createDatabase(dir); });
    QVERIFY2(err.contains("already exists") && err.contains(dir), qPrintable(err));
    // No file is added or removed, and each file's bytes stay the same.
    QCOMPARE(QDir(dir).entryList(QDir::Files), before);
    for (const QString &name : before) {
        QFile f(dir + u'/' + name);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), contents[name]);
    }
}

// Runs without a GUI application object; only files and SQLite are used.
QTEST_GUILESS_MAIN(TestSchema)
#include "test_schema.moc"
