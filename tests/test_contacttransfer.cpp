// Contacts in from files and out to devices as the program and the tool do
// it: every sample file of tests/data/contacts, whole and damaged, imports
// to a summary or a clear error and leaves sound table files; the column
// rules; the import's date from the clock; exports to a device or a file
// that fails part-way.
#include "exchange/contacttransfer.h"
#include "sample.h"
#include "store/engine.h"
#include "store/schema.h"
#include "support/failingdevice.h"
#include "support/fakeclock.h"
#include "support/storetesting.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <optional>

using exchange::ContactTransfer;
using exchange::CsvMapping;
using exchange::ExchangeError;
using exchange::Format;
using exchange::ImportSummary;
using exchange::MappingError;

namespace {

// A new, connected database in its own folder.
struct Fixture {
    // Declared before db, so the database is destroyed while the folder and its files still exist.
    QTemporaryDir dir;
    store::Database db;
    // The schema is created in the folder first; only then is the database pointed at it and
    // connected.
    Fixture()
    {
        store::createDatabase(dir.path());
        db.setDirectory(dir.path());
        db.connect();
    }
    // Counts the rows straight from the contact table file, past the store layer, so the count
    // shows what was really written.
    int contacts()
    {
        return storetesting::rawQuery(tableFile("contact"), "SELECT COUNT(*) FROM Contact").value(0).toInt();
    }
    QString tableFile(const QString &table) const { return dir.filePath(table + QStringLiteral(".dat")); }
    // "ok" for every table file, else the file and what the check found.
    QStringList integrity() const
    {
        // SQLite's integrity_check returns the single row 'ok' for a sound file. Any other result
        // is listed with its file name, so an empty list means every .dat file passed.
        QStringList problems;
        for (const QString &f : QDir(dir.path()).entryList({QStringLiteral("*.dat")}, QDir::Files)) {
            const QStringList found = storetesting::rawQuery(dir.filePath(f), "PRAGMA integrity_check");
            if (found != QStringList{QStringLiteral("ok")})
                problems << f + QStringLiteral(": ") + found.join(u';');
        }
        return problems;
    }
};

// How an import ended: the summary, or the error's message.
struct Outcome {
    // On success summary is set. When an ExchangeError is caught, error holds its message and
    // summary stays empty.
    std::optional<ImportSummary> summary;
    QString error;
};

// Imports `data` as the tool does with no options: columns as their titles
// say, encoding detected.
Outcome importAsTool(store::Database &db, const QByteArray &data)
{
    Outcome o;
    try {
        // The mapping is worked out first, because import takes it as an argument. An empty
        // encoding string is passed both times.
        const CsvMapping mapping = ContactTransfer::mapColumns(data, QString());
        o.summary = ContactTransfer(db).import(data, QString(), mapping);
    } catch (const ExchangeError &e) {
        o.error = e.message();
    }
    return o;
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    // qFatal ends the whole run, not just the slot. QVERIFY cannot be used here, because its
    // failure path returns nothing from a function that returns a value.
    if (!f.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(path));
    return f.readAll();
}

} // namespace

class TestContactTransfer : public QObject {
    Q_OBJECT
private slots:
    void everySampleFileImports_data();
    void everySampleFileImports();
    void damagedSampleFilesFailCleanly_data();
    void damagedSampleFilesFailCleanly();
    void columnRules_data();
    void columnRules();
    void importDatesNotesByTheClock();
    void readFileRefusesWhatIsNoContactsFile();
    void exportFiltersNameTheFormats();
    void exportStopsWhereTheDeviceFails_data();
    void exportStopsWhereTheDeviceFails();
    void exportToFileReplacesOnlyWhenWritten();
};

void TestContactTransfer::everySampleFileImports_data()
{
    QTest::addColumn<QString>("path");
    const QDir data(QStringLiteral(CONTACTS_DATA_DIR));
    const QStringList files = data.entryList(QDir::Files, QDir::Name);
    // An empty folder fails instead of giving zero rows, so a wrong CONTACTS_DATA_DIR cannot make
    // the test pass with nothing checked.
    QVERIFY2(!files.isEmpty(), qPrintable(data.path()));
    for (const QString &f : files)
        QTest::newRow(qPrintable(f)) << data.filePath(f);
}

void TestContactTransfer::everySampleFileImports()
{
    QFETCH(QString, path);
    Fixture f;
    // The same reader the program uses for a chosen file; its refusals are tested in
    // readFileRefusesWhatIsNoContactsFile.
    const QByteArray data = ContactTransfer::readFile(path);
    // What the reader finds is what the import writes: each contact imported
    // or named as a duplicate.
    int read = 0;
    exchange::readContacts(data, QString(), ContactTransfer::mapColumns(data, QString()),
                           [&read](exchange::ContactRecord &&) { ++read; });
    const Outcome o = importAsTool(f.db, data);
    QVERIFY2(o.summary, qPrintable(o.error));
    QVERIFY(read > 0);
    // Each record the reader yields is counted exactly once, as imported or as duplicate. For
    // example, 12 read with 2 repeats gives 10 imported and 2 duplicates.
    QCOMPARE(o.summary->imported + o.summary->duplicates, read);
    QCOMPARE(f.contacts(), o.summary->imported);
    QVERIFY(!o.summary->text().isEmpty());
    // After a full import every table file must still pass the integrity check.
    QCOMPARE(f.integrity(), QStringList());
    // The same file again: every contact is a duplicate now.
    const Outcome again = importAsTool(f.db, data);
    QVERIFY2(again.summary, qPrintable(again.error));
    QCOMPARE(again.summary->imported, 0);
    // The unchanged count shows that the second pass wrote no rows.
    QCOMPARE(f.contacts(), o.summary->imported);
}

void TestContactTransfer::damagedSampleFilesFailCleanly_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("damage");
    const QDir data(QStringLiteral(CONTACTS_DATA_DIR));
    for (const QString &f : data.entryList(QDir::Files, QDir::Name))
        for (const char *damage : {"cut-third", "cut-half", "cut-odd", "bytes-flipped", "nul-bytes"})
            QTest::addRow("%s %s", qPrintable(f), damage) << data.filePath(f) << QString::fromLatin1(damage);
}

// A file cut short or with bytes changed: a summary of what could be read,
// or an error that says why and leaves the database as it was; never a
// crash, and the table files stay sound.
void TestContactTransfer::damagedSampleFilesFailCleanly()
{
    QFETCH(QString, path);
    QFETCH(QString, damage);
    QByteArray data = readAll(path);
    // The cuts keep the first third or half of the file (integer division), or drop only the last
    // byte. The other two kinds change bytes in place at a fixed stride.
    if (damage == QLatin1String("cut-third"))
        data.truncate(data.size() / 3);
    else if (damage == QLatin1String("cut-half"))
        data.truncate(data.size() / 2);
    else if (damage == QLatin1String("cut-odd"))
        data.truncate(data.size() - 1);
    else if (damage == QLatin1String("bytes-flipped"))
        for (qsizetype i = 5; i < data.size(); i += 11)
            data[i] = char(data.at(i) ^ 0xA5);
    else
        for (qsizetype i = 3; i < data.size(); i += 17)
            data[i] = '\0';
    Fixture f;
    const Outcome o = importAsTool(f.db, data);
    // Either outcome is allowed, but each limits what the database may hold. A summary must match
    // the rows written, and an error must leave the contact table empty.
    if (o.summary) {
        QCOMPARE(f.contacts(), o.summary->imported);
        QVERIFY(!o.summary->text().isEmpty());
    } else {
        QVERIFY(!o.error.trimmed().isEmpty());
        QCOMPARE(f.contacts(), 0);
    }
    QCOMPARE(f.integrity(), QStringList());
}

void TestContactTransfer::columnRules_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("map"); // "<none>" for no map
    QTest::addColumn<int>("reason");  // -1: mapped; else MappingError::Reason
    QTest::addColumn<QStringList>("targets");
    // Three inputs: a vCard, a CSV with one title that names a contact field and one that does
    // not, and a CSV whose titles name no field at all.
    const QByteArray vcard = "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Lee;Ann;;;\r\nEND:VCARD\r\n";
    const QByteArray known = "Last Name,Nickname\r\nLee,Al\r\n";
    const QByteArray unknown = "Spitzname,Wohnort\r\nAl,Bonn\r\n";
    const QString none = QStringLiteral("<none>");
    QTest::newRow("vcard") << vcard << none << -1 << QStringList();
    // A map given for a vCard is refused as NotCsv, and the error carries no columns.
    QTest::newRow("vcard with a map") << vcard << QStringLiteral("N=LastName") << int(MappingError::NotCsv)
                                      << QStringList();
    QTest::newRow("titles") << known << none << -1 << QStringList{"LastName", "(skip)"};
    // A map that is given but empty acts like no map: the titles decide.
    QTest::newRow("empty map") << known << QString() << -1 << QStringList{"LastName", "(skip)"};
    QTest::newRow("map over titles") << known << QStringLiteral("Nickname=FirstName") << -1
                                     << QStringList{"LastName", "FirstName"};
    QTest::newRow("no field") << unknown << none << int(MappingError::NoContactField)
                              << QStringList{"(skip)", "(skip)"};
    // Header names in a map match regardless of case: 'wohnort' names the 'Wohnort' column.
    QTest::newRow("map gives a field") << unknown << QStringLiteral("wohnort=City") << -1
                                       << QStringList{"(skip)", "City"};
    // An unknown header or an unknown target field is BadMap, and the error still carries the
    // columns as read from the titles.
    QTest::newRow("no such header") << unknown << QStringLiteral("Ort=City") << int(MappingError::BadMap)
                                    << QStringList{"(skip)", "(skip)"};
    QTest::newRow("no such field") << unknown << QStringLiteral("Wohnort=Town") << int(MappingError::BadMap)
                                   << QStringList{"(skip)", "(skip)"};
}

void TestContactTransfer::columnRules()
{
    QFETCH(QByteArray, data);
    QFETCH(QString, map);
    QFETCH(int, reason);
    QFETCH(QStringList, targets);
    const std::optional<QString> given = map == QLatin1String("<none>") ? std::nullopt : std::optional<QString>(map);
    auto names = [](const CsvMapping &m) {
        QStringList out;
        for (const exchange::CsvColumn &c : m)
            out << exchange::csvTargetName(c.target);
        return out;
    };
    try {
        const CsvMapping mapping = ContactTransfer::mapColumns(data, QString(), given);
        // Reaching this line means no MappingError was thrown, which only the rows with reason -1
        // expect.
        QCOMPARE(reason, -1);
        QCOMPARE(names(mapping), targets);
    } catch (const MappingError &e) {
        QCOMPARE(int(e.reason()), reason);
        QVERIFY(!e.message().isEmpty());
        // The columns as recognised, for the user to name them.
        QCOMPARE(names(e.columns()), targets);
    }
}

void TestContactTransfer::importDatesNotesByTheClock()
{
    Fixture f;
    // The fake clock is in use only while `installed` lives, so the note's date comes from it and
    // not from the system time.
    FakeClock clock(QDateTime(QDate(2031, 2, 3), QTime(23, 59, 58)));
    const ScopedClock installed(clock);
    const QByteArray data = "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Lee;Ann;;;\r\nNOTE:First call\r\nEND:VCARD\r\n";
    const Outcome o = importAsTool(f.db, data);
    QVERIFY2(o.summary, qPrintable(o.error));
    QCOMPARE(o.summary->notes, 1);
    const QStringList dates = storetesting::rawQuery(f.tableFile("note"), "SELECT NoteDate FROM Note");
    QCOMPARE(dates.size(), 1);
    // Only the day is compared, since the stored NoteDate may carry a time after it.
    QVERIFY2(dates.first().startsWith(QLatin1String("2031-02-03")), qPrintable(dates.first()));
}

void TestContactTransfer::readFileRefusesWhatIsNoContactsFile()
{
    QTemporaryDir dir;
    struct Case {
        QString path;
        const char *says;
    };
    const QString huge = dir.filePath(QStringLiteral("huge.vcf"));
    QVERIFY(QFile(huge).open(QIODevice::WriteOnly));
    // resize grows the new empty file to one byte over the limit without writing its contents.
    QVERIFY(QFile::resize(huge, exchange::kMaxImportFileSize + 1));
    // Each path must throw an ExchangeError whose message contains the phrase. If readFile
    // returns, QFAIL ends the slot. /dev/zero is a device, not a regular file, and reading it
    // never reaches an end.
    for (const Case &c :
         {Case{dir.filePath(QStringLiteral("missing.vcf")), "does not exist"}, Case{dir.path(), "is not a file"},
          Case{QStringLiteral("/dev/zero"), "is not a file"}, Case{huge, "too large"}}) {
        try {
            ContactTransfer::readFile(c.path);
            QFAIL(qPrintable(c.path + QStringLiteral(" was read")));
        } catch (const ExchangeError &e) {
            QVERIFY2(e.message().contains(QLatin1String(c.says)), qPrintable(e.message()));
        }
    }
}

// Each filter of the export dialog, chosen for a name without a known
// extension, gives its own format; the import's take every kind of file.
void TestContactTransfer::exportFiltersNameTheFormats()
{
    const QStringList filters = ContactTransfer::exportFilters().split(QStringLiteral(";;"));
    // The filters must come in this order, one per format. Each filter alone must pick its format
    // when the name gives no extension.
    const QList<Format> expected = {Format::VCard3, Format::VCard4, Format::Csv, Format::Ldif};
    QCOMPARE(filters.size(), expected.size());
    for (qsizetype i = 0; i < filters.size(); ++i)
        QVERIFY2(exchange::formatFor(QStringLiteral("contacts"), filters[i]) == expected[i], qPrintable(filters[i]));
    const QString import = ContactTransfer::importFilters();
    // Every pattern must be in the first ';;' section of the import filters, the one that takes
    // every kind of file.
    for (const char *pattern : {"*.vcf", "*.vcard", "*.csv", "*.ldif", "*.ldi", "*.txt"})
        QVERIFY2(import.section(QStringLiteral(";;"), 0, 0).contains(QLatin1String(pattern)), pattern);
}

void TestContactTransfer::exportStopsWhereTheDeviceFails_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<QString>("room"); // "none", "one", "half", "all but one", "all"
    // Twenty rows, four formats by five amounts of room, named by the format's integer value.
    for (Format format : {Format::VCard3, Format::VCard4, Format::Csv, Format::Ldif})
        for (const char *room : {"none", "one", "half", "all but one", "all"})
            QTest::addRow("%d %s", int(format), room) << int(format) << QString::fromLatin1(room);
}

void TestContactTransfer::exportStopsWhereTheDeviceFails()
{
    QFETCH(int, format);
    QFETCH(QString, room);
    Fixture f;
    sample::fill(f.db, 40);
    ContactTransfer transfer(f.db);
    QBuffer whole;
    whole.open(QIODevice::WriteOnly);
    // A full export into memory gives the reference bytes and the count of 40 contacts. Each
    // capacity below is taken from the size of those bytes.
    QCOMPARE(transfer.exportTo(whole, {}, Format(format)), 40);
    const QByteArray all = whole.data();
    // For example, a 1000-byte export gives capacities 0, 1, 500, 999 and 1000.
    const qint64 capacity = room == QLatin1String("none")          ? 0
                            : room == QLatin1String("one")         ? 1
                            : room == QLatin1String("half")        ? all.size() / 2
                            : room == QLatin1String("all but one") ? all.size() - 1
                                                                   : all.size();
    // The test expects the device to keep exactly `capacity` bytes and fail the write that goes
    // past them.
    FailingDevice device(capacity);
    device.open(QIODevice::WriteOnly);
    // Only with room for every byte does the export finish, returning the count and writing the
    // same bytes as the reference.
    if (capacity == all.size()) {
        QCOMPARE(transfer.exportTo(device, {}, Format(format)), 40);
        QCOMPARE(device.written(), all);
        return;
    }
    try {
        transfer.exportTo(device, {}, Format(format));
        QFAIL("a failed write was not reported");
    } catch (const ExchangeError &e) {
        QCOMPARE(e.message(), QStringLiteral("No space left on device"));
    }
    // Before it fails, the export writes in the same order as the full run: the device holds
    // exactly the reference's first `capacity` bytes.
    QCOMPARE(device.written(), all.left(capacity));
}

void TestContactTransfer::exportToFileReplacesOnlyWhenWritten()
{
    Fixture f;
    sample::fill(f.db, 3);
    ContactTransfer transfer(f.db);
    QTemporaryDir out;
    const QString path = out.filePath(QStringLiteral("contacts.csv"));
    {
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old contents");
    }
    // exportToFile returns the number of contacts written, 3 here.
    QCOMPARE(transfer.exportToFile(path, {}, Format::Csv), 3);
    QBuffer expected;
    expected.open(QIODevice::WriteOnly);
    transfer.exportTo(expected, {}, Format::Csv);
    // The file must hold, byte for byte, what exportTo writes for the same contacts, with none of
    // the old contents left.
    QCOMPARE(readAll(path), expected.data());
    // A folder that is not there: an error with the cause, and no file.
    const QString nowhere = out.filePath(QStringLiteral("no such folder/contacts.csv"));
    try {
        transfer.exportToFile(nowhere, {}, Format::Csv);
        QFAIL("the export into a missing folder was not reported");
    } catch (const ExchangeError &e) {
        QVERIFY(!e.message().isEmpty());
        QVERIFY2(!e.message().contains(nowhere), qPrintable(e.message())); // the caller names the file
    }
    QVERIFY(!QFileInfo::exists(nowhere));
    // No stray file is left in the folder either: only the first export is there.
    QCOMPARE(QDir(out.path()).entryList(QDir::Files), QStringList{QStringLiteral("contacts.csv")});
}

QTEST_MAIN(TestContactTransfer)
#include "test_contacttransfer.moc"
