// vCard and CSV reading and writing, and the import into a database.
#include "support/fakeclock.h"
#include "exchange/exchange.h"
#include "store/engine.h"
#include "store/recordid.h"
#include "store/schema.h"

#include "richtext/rtf.h"
#include "richtext/rtfplain.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStringEncoder>
#include <QTextDocument>
#include <QTemporaryDir>
#include <QTest>

using namespace exchange;

// Tests reading contacts from vCard, CSV and LDIF bytes, writing them back out, and importing them
// into a store::Database, mostly as Qt Test data-driven rows. The helper rec builds a
// ContactRecord from a compact "Field=value|Field=value" string, and show renders a record back
// into that form, so each expected outcome is one comparable string. Most tests get a fresh
// database directory from newDatabase, which numbers directories inside one temporary directory
// shared by every test. Import tests check the ImportSummary counts and text, and check that a
// failure or cancel leaves no rows behind, using the table counts from count. Because init makes
// every warning fail the test, a test that expects a warning must ignore it first. The metatype
// declaration lets ContactRecord travel through QVariant.
Q_DECLARE_METATYPE(exchange::ContactRecord)

namespace {

// "Field=value|Field=value" with "notes=a;b" into a record.
ContactRecord rec(const QString &text)
{
    // Starts empty, so any field the text does not name stays an empty string, and show leaves it
    // out.
    ContactRecord r;
    // SkipEmptyParts drops the empty pieces, so a trailing '|' or a doubled "||" adds nothing.
    for (const QString &part : text.split(QLatin1Char('|'), Qt::SkipEmptyParts)) {
        // The name is the text before the first '='. The value is everything after it, further '='
        // signs included: "LastName==SUM(A1)" gives the name "LastName" and the value "=SUM(A1)".
        const QString name = part.section(QLatin1Char('='), 0, 0);
        const QString value = part.section(QLatin1Char('='), 1);
        if (name == QLatin1String("notes")) {
            // Notes are split on ';', so a note holding ';' cannot be written through rec. Tests
            // that need one set notes directly, as roundTrip does with its long note.
            r.notes = value.split(QLatin1Char(';'));
            continue;
        }
        bool found = false;
        // Checks the name against fieldName of every Field index. The match is exact and
        // case-sensitive, so "lastname" would not be found.
        for (int f = 0; f < FieldCount; ++f)
            if (fieldName(Field(f)) == name) {
                r.fields[std::size_t(f)] = value;
                found = true;
            }
        // An unknown name aborts the whole test run through qFatal, so a misspelt field in a test
        // string cannot quietly drop a value.
        if (!found)
            qFatal("unknown field %s", qPrintable(name));
    }
    return r;
}

// Emits fields in Field index order, not in the order rec was given them. That is why every
// expected string lists BusinessName before LastName. Empty fields are left out, so an empty
// record shows as "".
QString show(const ContactRecord &r)
{
    QStringList parts;
    for (int f = 0; f < FieldCount; ++f)
        if (!r.fields[std::size_t(f)].isEmpty())
            parts << fieldName(Field(f)) + QLatin1Char('=') + r.fields[std::size_t(f)];
    // Notes come last, joined by ';'. A note that holds ';' looks the same as two notes, which is
    // harmless here because both sides of every comparison go through show.
    if (!r.notes.isEmpty())
        parts << QStringLiteral("notes=") + r.notes.join(QLatin1Char(';'));
    return parts.join(QLatin1Char('|'));
}

// Turns every "\n" into "\r\n". A lone "\r" in the text is left as it is, which the lone-CR rows
// of badLinesLeaveTheCard depend on.
QByteArray crlf(const char *text)
{
    return QByteArray(text).replace("\n", "\r\n");
}

// A device that takes `room` bytes, then fails as a full disk does: a write
// that does not fit is taken in part, the next one fails with the cause.
class FillingDevice : public QIODevice {
public:
    // The device opens itself write-only on construction, so a writer can be handed it directly
    // without the caller opening it.
    explicit FillingDevice(qint64 room) : room_(room) { open(QIODevice::WriteOnly); }
    // Running total of the bytes accepted. fullDeviceIsNamed checks that it stops at exactly the
    // room given.
    qint64 taken = 0;

protected:
    // Reading is refused, because the device only ever takes output.
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *, qint64 len) override
    {
        // Once the room is used up, every further write fails with an error string. The exporter
        // is expected to pass that string on unchanged.
        if (taken >= room_) {
            setErrorString(QStringLiteral("No space left on device"));
            return -1;
        }
        // A write that does not fit is accepted only in part. With room 4000 and 3900 taken, a
        // 300-byte write takes 100 and taken becomes 4000; the next call then fails.
        const qint64 n = std::min(len, room_ - taken);
        taken += n;
        return n;
    }

private:
    // Total capacity in bytes, set once and never changed.
    qint64 room_;
};

// Opens the named table and returns its row count. Tests use it to prove that rows were written to
// the contact, city, category and note tables, or were rolled back from them.
int count(store::Database &db, const char *table)
{
    store::TableDataset t(db);
    t.setTableName(QString::fromLatin1(table));
    t.open();
    return t.recordCount();
}

} // namespace

// QtTest runs each private slot as a test and feeds it every row of the slot with the same name
// and a _data suffix. init runs before each test, and each test can build as many fresh databases
// as it needs through newDatabase.
class TestExchange : public QObject {
    Q_OBJECT

private slots:
    void init();
    void vcardFields_data();
    void vcardFields();
    void csvHeaders_data();
    void csvHeaders();
    void roundTrip_data();
    void roundTrip();
    void cutsDuplicatesAndLookups();
    void fileImportMatchesListImport();
    void damagedFilesImportNothing();
    void hostileFiles_data();
    void hostileFiles();
    void exportsAreWellFormed();
    void repeatedKeysAreSkipped();
    void exportOfChosenContacts();
    void failedFileImportStopsReading();
    void chosenEncodingTellsTheKind();
    void notesOfControlCharactersAreEmpty();
    void formatFromNameAndFilter_data();
    void formatFromNameAndFilter();
    void badLinesLeaveTheCard_data();
    void badLinesLeaveTheCard();
    void telephoneTypes_data();
    void telephoneTypes();
    void placingNumbers_data();
    void placingNumbers();
    void quotedPrintableWithoutCharset_data();
    void quotedPrintableWithoutCharset();
    void duplicatesEqualInEveryField();
    void strayByteOfUtf16();
    void ownCardsKeepAddressesWhole();
    void notePlainTextAsTheDocumentGivesIt_data();
    void notePlainTextAsTheDocumentGivesIt();
    void onlyRegularFilesAreRead();
    void fullDeviceIsNamed();
    void noteStoredAsTheDocumentWritesIt_data();
    void noteStoredAsTheDocumentWritesIt();
    void csvTitleTableIsSound();
    void localisedCsvHeaders_data();
    void localisedCsvHeaders();
    void csvColumnMapping();
    void csvMapText_data();
    void csvMapText();
    void ldifEntries_data();
    void ldifEntries();
    void ldifKind_data();
    void ldifKind();
    void ldifIsWellFormed();

private:
    // One temporary directory for the whole run. It is removed with the object, taking every test
    // database with it.
    QTemporaryDir tmp_;
    // Counts the databases created so far, so each gets its own directory name.
    int dbCount_ = 0;
    // The counter is raised before formatting, so the first directory is "db1", then "db2", and so
    // on. The caller still has to call setDirectory and connect on its own Database.
    QString newDatabase()
    {
        const QString dir = tmp_.filePath(QStringLiteral("db%1").arg(++dbCount_));
        store::createDatabase(dir);
        return dir;
    }
};

// Each row is the raw bytes of a file holding exactly one card, together with the show() string
// that card must read as. There is one row per encoding, version or quirk.
void TestExchange::vcardFields_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("expected"); // the one contact read, as show() gives it

    // The "=" at the end of a line is a soft break that joins the given name across two physical
    // lines. The bare 2.1 types sort the numbers into columns, with WORK;FAX going to Fax rather
    // than Work. The note's encoded line end is kept as CR LF inside the note.
    QTest::newRow("2.1 quoted-printable with soft break, bare types")
        << crlf("BEGIN:VCARD\nVERSION:2.1\nN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:M=C3=BCller;J=\n=C3=BCrgen\n"
                "TEL;CELL:0170\nTEL;HOME;VOICE:030\nTEL;WORK;FAX:031\nTEL;PAGER:032\n"
                "NOTE;QUOTED-PRINTABLE:eins=0D=0Azwei\nEND:VCARD\n")
        << QStringLiteral("LastName=Müller|FirstName=Jürgen|Home=030|Cell=0170|Fax=031|Pager=032|notes=eins\r\nzwei");
    // The base64 photo lines are not indented, and an empty line ends them. The reader must not
    // take them for properties, and no photo appears in the result.
    QTest::newRow("2.1 photo with unindented base64 lines")
        << crlf("BEGIN:VCARD\nVERSION:2.1\nN:Lee;Ann\nPHOTO;ENCODING=BASE64;TYPE=JPEG:/9j/4AAQSkZJRgABAQEASABIAAD\n"
                "2wBDAAYEBQYFBAYGBQYHBwYIChAKCgkJChQODwwQFxQYGBcU\nFhYaHSUfGhsjHBYWICwgIyYnKSopGR8tMC0oMCUoKSj=\n\n"
                "TEL;CELL:0170\nEND:VCARD\n")
        << QStringLiteral("LastName=Lee|FirstName=Ann|Cell=0170");
    // The name bytes are in the charset the property names, not UTF-8. Only the CHARSET parameter
    // tells the reader how to decode them.
    QTest::newRow("2.1 Shift_JIS charset")
        << QByteArray("BEGIN:VCARD\r\nVERSION:2.1\r\nN;CHARSET=SHIFT_JIS:") + QByteArray("\x8e\x52\x93\x63") +
               QByteArray(";\x91\xbe\x98\x59\r\nEND:VCARD\r\n")
        << QStringLiteral("LastName=山田|FirstName=太郎");
    // Quoted-printable bytes are decoded first, then mapped through the named single-byte charset.
    QTest::newRow("2.1 ISO-8859-2 in quoted-printable")
        << crlf("BEGIN:VCARD\nVERSION:2.1\nN;CHARSET=ISO-8859-2;ENCODING=QUOTED-PRINTABLE:=A3=F3d=BC;Jan\nEND:VCARD\n")
        << QStringLiteral("LastName=Łódź|FirstName=Jan");
    // A version 3.0 card with most of the syntax at once. \; stays in the last name and \' keeps
    // its backslash. ORG's first part becomes the business name. The WORK,PREF address wins over
    // the earlier grouped HOME one. The folded " 22" completes the postal code. The street "2 New
    // St\nRear" splits into Address1 "2 New St" and Address2 "Rear, Floor 3". The PREF e-mail
    // wins, the first URL is kept, and the first category keeps its escaped comma. Two NOTE lines
    // make two notes.
    QTest::newRow("3.0 folding, escapes, preferred address and e-mail, groups")
        << crlf("BEGIN:VCARD\nVERSION:3.0\nN:O\\'Brien\\;x;Pat;;;\nFN:Pat O'Brien\n"
                "ORG:Acme\\, Inc.;Sales\nitem1.ADR;TYPE=HOME:;;1 Old Rd;Oldtown;;1;\n"
                "ADR;TYPE=WORK,PREF:;Floor 3;2 New St\\nRear;Newtown;NT;\n 22;US\n"
                "EMAIL:a@x.org\nEMAIL;TYPE=INTERNET,PREF:b@x.org\nURL:http://x.org/\nURL:http://y.org/\n"
                "CATEGORIES:Work\\,Play,Other\nTEL:111\nTEL;TYPE=VOICE:222\nTEL;TYPE=CELL:333\n"
                "NOTE:a\\nb\\\\c\nNOTE:second\nEND:VCARD\n")
        << QStringLiteral("BusinessName=Acme, Inc.|LastName=O\\'Brien;x|FirstName=Pat|Address1=2 New St|"
                          "Address2=Rear, Floor 3|City=Newtown|State=NT|PostalCode=22|Email=b@x.org|"
                          "Web=http://x.org/|Home=111|Work=222|Cell=333|Category=Work,Play|notes=a\nb\\c;second");
    // PREF=1 beats PREF=3 even though it comes second. The "tel:" scheme is dropped from the URI
    // value. With no N, the name is taken from FN.
    QTest::newRow("4.0 PREF numbers, tel URI, LF only")
        << QByteArray("BEGIN:VCARD\nVERSION:4.0\nFN:Grace Hopper\nEMAIL;PREF=3:c@x.org\nEMAIL;PREF=1:a@x.org\n"
                      "TEL;VALUE=uri;TYPE=\"cell,voice\":tel:+1-555\nEND:VCARD\n")
        << QStringLiteral("LastName=Hopper|FirstName=Grace|Email=a@x.org|Cell=+1-555");
    // Without N, FN is split at its last blank: "Mary Ann  Smith" gives FirstName "Mary Ann", with
    // the extra blank dropped, and LastName "Smith". Bare CRs end the lines.
    QTest::newRow("no N: FN split at its last blank; CR only")
        << QByteArray("BEGIN:VCARD\rVERSION:3.0\rFN:Mary Ann  Smith\rEND:VCARD\r")
        << QStringLiteral("LastName=Smith|FirstName=Mary Ann");
    // N is empty and FN equals ORG, so the card stays a business with no personal name.
    QTest::newRow("a business only: FN is the company")
        << crlf("BEGIN:VCARD\nVERSION:3.0\nFN:Acme\nORG:Acme\nN:;;;;\nEND:VCARD\n")
        << QStringLiteral("BusinessName=Acme");
    // The UTF-8 byte order mark is dropped before the first property is read.
    QTest::newRow("UTF-8 with BOM") << QByteArray("\xEF\xBB\xBF") +
                                           crlf("BEGIN:VCARD\nVERSION:3.0\nN:Ça;Zoë;;;\nEND:VCARD\n")
                                    << QStringLiteral("LastName=Ça|FirstName=Zoë");
    // These bytes are not valid UTF-8, so the whole file is read as Windows-1252, as the expected
    // names show.
    QTest::newRow("not UTF-8: Windows-1252") << crlf("BEGIN:VCARD\nVERSION:3.0\nN:M\xfcller;\x80uro;;;\nEND:VCARD\n")
                                             << QStringLiteral("LastName=Müller|FirstName=€uro");
    // The same text serves both UTF-16 rows that follow, encoded once little-endian and once
    // big-endian.
    const QString utf16Text = QStringLiteral("BEGIN:VCARD\r\nVERSION:3.0\r\nN:Šimić;Ana;;;\r\nEND:VCARD\r\n");
    QStringEncoder le(QStringEncoder::Utf16LE), be(QStringEncoder::Utf16BE);
    // There is no byte order mark, so the byte order has to be found from the data itself.
    QTest::newRow("UTF-16 LE without BOM")
        << QByteArray(le(utf16Text)) << QStringLiteral("LastName=Šimić|FirstName=Ana");
    // The file is already UTF-16 text, so the CHARSET named on the plain value does not decode it
    // a second time.
    QTest::newRow("UTF-16 with a CHARSET on a plain value")
        << QByteArray(
               le(QStringLiteral("BEGIN:VCARD\r\nVERSION:2.1\r\nN;CHARSET=SHIFT_JIS:山田;太郎\r\nEND:VCARD\r\n")))
        << QStringLiteral("LastName=山田|FirstName=太郎");
    QTest::newRow("UTF-16 BE with BOM") << QByteArray("\xFE\xFF") + QByteArray(be(utf16Text))
                                        << QStringLiteral("LastName=Šimić|FirstName=Ana");
}

// The same check for every row: nothing skipped, exactly one contact, and that contact as show()
// gives it.
void TestExchange::vcardFields()
{
    QFETCH(QByteArray, data);
    QFETCH(QString, expected);
    const ReadResult r = readContacts(data);
    QCOMPARE(r.skipped.size(), 0);
    QCOMPARE(r.contacts.size(), 1);
    QCOMPARE(show(r.contacts.first()), expected);
}

// Each row holds a header row and one data row, in the column names of a different address book.
void TestExchange::csvHeaders_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("expected");

    // Numbered "Type"/"Value" column pairs. The starred system group is dropped and the first real
    // group, Friends, becomes the category. Of the ":::"-joined e-mails only the first is kept.
    // Mobile goes to Cell and Work Fax to Fax. The quoted street with a line break fills Address1
    // and Address2.
    QTest::newRow("Google")
        << QByteArray("Name,Given Name,Family Name,Group Membership,E-mail 1 - Type,E-mail 1 - Value,"
                      "Phone 1 - Type,Phone 1 - Value,Phone 2 - Type,Phone 2 - Value,Address 1 - Street,"
                      "Address 1 - City,Address 1 - Region,Address 1 - Postal Code,Organization 1 - Name,"
                      "Website 1 - Value,Notes\r\n"
                      "Ann Lee,Ann,Lee,* myContacts ::: Friends,* Home,ann@x.org ::: ann2@x.org,Mobile,0170,"
                      "Work Fax,0300,\"1 Main St\nApt 2\",Springfield,IL,62701,Lee Co,http://lee.example,hello\r\n")
        << QStringLiteral("BusinessName=Lee Co|LastName=Lee|FirstName=Ann|Address1=1 Main St|Address2=Apt 2|"
                          "City=Springfield|State=IL|PostalCode=62701|Email=ann@x.org|Web=http://lee.example|"
                          "Cell=0170|Fax=0300|Category=Friends|notes=hello");
    // Separator is ';', every field is quoted, and non-UTF-8 bytes are read as Windows-1252. The
    // split literal "Gr\xe4" "f" stops the hex escape from also swallowing the 'f'. Only the first
    // of the categories "Kunden;Privat" is kept.
    QTest::newRow("Outlook, semicolons, Windows-1252")
        << QByteArray("\"First Name\";\"Middle Name\";\"Last Name\";\"Company\";\"Business Street\";\"Business City\";"
                      "\"Business State\";\"Business Postal Code\";\"Business Fax\";\"Business Phone\";"
                      "\"Home Phone\";\"Mobile Phone\";\"Pager\";\"E-mail Address\";\"Web Page\";\"Categories\"\r\n"
                      "\"J\xfcrgen\";\"\";\"Gr\xe4"
                      "f\";\"GmbH\";\"Weg 1\";\"K\xf6ln\";\"NRW\";\"50667\";\"9\";\"1\";"
                      "\"2\";\"3\";\"4\";\"j@x.de\";\"x.de\";\"Kunden;Privat\"\r\n")
        << QStringLiteral("BusinessName=GmbH|LastName=Gräf|FirstName=Jürgen|Address1=Weg 1|City=Köln|State=NRW|"
                          "PostalCode=50667|Email=j@x.de|Web=x.de|Home=2|Work=1|Cell=3|Fax=9|Pager=4|Category=Kunden");
    // Display Name is the only name column, so it is split at its last blank into first and last
    // name.
    QTest::newRow("display name only") << QByteArray("Display Name,Primary Email\r\nMary Ann Smith,m@x.org\r\n")
                                       << QStringLiteral("LastName=Smith|FirstName=Mary Ann|Email=m@x.org");
    // Separator is a tab. Work 1, Home 2, Fax 3, Pager 4 and Mobile 5 land in their own columns,
    // and Display Name goes unused because first and last names are given.
    QTest::newRow("Thunderbird, tab separated")
        << QByteArray(
               "First Name\tLast Name\tDisplay Name\tPrimary Email\tWork Phone\tHome Phone\tFax Number\t"
               "Pager Number\tMobile Number\tHome Address\tHome Address 2\tHome City\tHome State\t"
               "Home ZipCode\tOrganization\tWeb Page 1\r\n"
               "Kim\tPark\tKim Park\tk@x.org\t1\t2\t3\t4\t5\t9 Elm\tUnit 4\tSeoul\tSE\t04524\tPark Ltd\tp.kr\r\n")
        << QStringLiteral("BusinessName=Park Ltd|LastName=Park|FirstName=Kim|Address1=9 Elm|Address2=Unit 4|City=Seoul|"
                          "State=SE|PostalCode=04524|Email=k@x.org|Web=p.kr|Home=2|Work=1|Cell=5|Fax=3|Pager=4");
}

// Only the contact is checked here. Skipped lines are not counted for these rows.
void TestExchange::csvHeaders()
{
    QFETCH(QByteArray, data);
    QFETCH(QString, expected);
    const ReadResult r = readContacts(data);
    QCOMPARE(r.contacts.size(), 1);
    QCOMPARE(show(r.contacts.first()), expected);
}

// One row for each of the four formats the writer can produce.
void TestExchange::roundTrip_data()
{
    QTest::addColumn<int>("format");
    QTest::newRow("vCard 3.0") << int(Format::VCard3);
    QTest::newRow("vCard 4.0") << int(Format::VCard4);
    QTest::newRow("CSV") << int(Format::Csv);
    QTest::newRow("LDIF") << int(Format::Ldif);
}

// Writes stored contacts in one format, imports that output into a second database, and checks
// that the records and, except for CSV, the exact bytes survive.
void TestExchange::roundTrip()
{
    QFETCH(int, format);
    // The repeated text holds a semicolon, a backslash, a line break and characters beyond ASCII,
    // so the note needs escaping and folding in every format. trimmed() removes the final blank
    // left by the last repeat.
    const QString longNote = QStringLiteral("Grüße, Ünïcödé; \\ back\nslash ").repeated(12).trimmed();
    // Records that stress quoting: a business name with a comma, a semicolon and quotes, values
    // that begin like spreadsheet formulas, a CJK business name, and a contact that holds only an
    // address.
    const QList<ContactRecord> source = {
        rec(QStringLiteral("BusinessName=Acme, Inc; \"Q\"|LastName=Ørsted|FirstName=Hans Christian|"
                           "Address1=1 Long Road|Address2=Unit 2|City=København|State=Hovedstaden|PostalCode=1050|"
                           "Email=h@x.dk|Web=http://x.dk/a,b|Home=1|Work=2|Cell=3|Fax=4|Pager=5|Category=Physics")),
        rec(QStringLiteral("LastName==SUM(A1)|FirstName=@cmd|Category='=x")),
        rec(QStringLiteral("BusinessName=山田商事|Email=yamada@example.jp")),
        // Only an address: the card's formatted name is the address, not a name.
        rec(QStringLiteral("Email=solo@x.org|Category=R&D; Sales|Web=file://srv\\new\\notes")),
    };
    ContactRecord withNotes = rec(QStringLiteral("LastName=Noted|FirstName=Nora"));
    withNotes.notes = {QStringLiteral("short"), longNote};

    // The source is imported and read back first. Comparisons are then made against what the
    // database stored, not against the literal records.
    store::Database db;
    db.setDirectory(newDatabase());
    db.connect();
    QList<ContactRecord> all = source;
    all << withNotes;
    importRecords(db, all);
    const QList<ContactRecord> first = readDatabase(db);
    QCOMPARE(first.size(), 5);
    const QByteArray data = write(first, Format(format));

    store::Database db2;
    db2.setDirectory(newDatabase());
    db2.connect();
    // All five must come back as new contacts: none may be taken for a duplicate or skipped.
    const ImportSummary s = importData(db2, data);
    QCOMPARE(s.imported, 5);
    QVERIFY(s.skipped.isEmpty());
    QList<ContactRecord> second = readDatabase(db2);
    if (Format(format) == Format::Csv) // the CSV carries the grid's columns, not the notes
        for (ContactRecord &r : second)
            QVERIFY(r.notes.isEmpty());
    // Compared by index, so both databases must return the contacts in the same order.
    for (qsizetype i = 0; i < first.size(); ++i) {
        ContactRecord expected = first[i];
        if (Format(format) == Format::Csv)
            expected.notes.clear();
        QCOMPARE(show(second[i]), show(expected));
    }
    QCOMPARE(write(second, Format(format)).size() > 0, true);
    // Writing the re-imported records must give the very same bytes, so a second trip changes
    // nothing. CSV is left out of this comparison.
    if (Format(format) != Format::Csv)
        QCOMPARE(write(second, Format(format)), data);
}

// Covers three things: duplicates within one import, values cut to their column width, and lookup
// values (cities, categories) shared across case.
void TestExchange::cutsDuplicatesAndLookups()
{
    store::Database db;
    db.setDirectory(newDatabase());
    db.connect();
    // 40 characters, 10 more than the last-name column stores.
    const QString longName = QStringLiteral("X").repeated(40);
    // The second record differs from the first only in case and in a trailing blank on the
    // category, so it counts as a duplicate. The third carries an over-long last name and an
    // 11-digit postal code.
    ImportSummary s = importRecords(
        db, {rec(QStringLiteral("LastName=Lee|FirstName=Ann|Email=a@x.org|City=Paris|Category=Friends")),
             rec(QStringLiteral(
                 "LastName=LEE|FirstName=ann|Email=A@X.ORG|City=paris|Category=FRIENDS ")), // duplicate in the file
             rec(QStringLiteral("LastName=%1|PostalCode=12345678901|City=PARIS|Category=friends").arg(longName))});
    QCOMPARE(s.imported, 2);
    QCOMPARE(s.duplicates, 1);
    QCOMPARE(s.newLookups, 3); // Paris, Friends, the cut postal code
    // Cuts are listed in field order: Last Name first, then Postal Code.
    QCOMPARE(s.cuts.size(), 2);
    QCOMPARE(s.cuts[0].field, QStringLiteral("Last Name"));
    QCOMPARE(s.cuts[0].value, longName);
    QCOMPARE(s.cuts[1].field, QStringLiteral("Postal Code"));
    QCOMPARE(s.cuts[1].value, QStringLiteral("12345678901"));
    QVERIFY(s.text().contains(QStringLiteral("Cut fields: 2")));
    QVERIFY(s.text().contains(longName));
    // "PARIS" and "friends" matched the entries made for the first record, so each lookup table
    // holds one row.
    QCOMPARE(count(db, "city"), 1);
    QCOMPARE(count(db, "category"), 1);
    const QList<ContactRecord> rows = readDatabase(db);
    QCOMPARE(rows.size(), 2);
    // rows[1] is the third record: its last name is cut to the first 30 characters and its postal
    // code to 10 digits.
    QCOMPARE(rows[1][LastName], longName.left(30));
    QCOMPARE(rows[1][PostalCode], QStringLiteral("1234567890"));
    QCOMPARE(rows[1][City], QStringLiteral("Paris")); // the existing entry, matched without regard to case

    // A column holds characters: ones outside the basic plane count once.
    const QString wide = QStringLiteral("\U0001F600").repeated(30);
    s = importRecords(db, {rec(QStringLiteral("LastName=%1|FirstName=Fits").arg(wide)),
                           rec(QStringLiteral("LastName=%1|FirstName=Cut").arg(wide + QStringLiteral("\U0001F600")))});
    QCOMPARE(s.imported, 2);
    QCOMPARE(s.cuts.size(), 1);
    // A cut names its contact as "Last, First", with the last name given before cutting.
    QCOMPARE(s.cuts[0].contact, wide + QStringLiteral("\U0001F600, Cut"));
    for (const ContactRecord &r : readDatabase(db))
        if (r[FirstName] == QLatin1String("Fits") || r[FirstName] == QLatin1String("Cut"))
            QCOMPARE(r[LastName], wide);

    // A second import of an existing contact is a duplicate.
    s = importRecords(db,
                      {rec(QStringLiteral("LastName=lee|FirstName=ANN|Email=a@x.org|City=PARIS|Category=friends"))});
    QCOMPARE(s.imported, 0);
    QCOMPARE(s.duplicates, 1);
    // No contact was created, so there is no first id to return.
    QVERIFY(s.firstContactId.isEmpty());
}

// Damaged input must fail or be skipped without leaving half an import in the database.
void TestExchange::damagedFilesImportNothing()
{
    store::Database db;
    db.setDirectory(newDatabase());
    db.connect();
    // A quote left open in a CSV: the file cannot be read.
    try {
        importData(db, QByteArray("Last Name,City\r\nA,Rome\r\nB,\"Oslo\r\nC,Bern\r\n"));
        QFAIL("the damaged file was imported");
    } catch (const ExchangeError &e) {
        QCOMPARE(e.line(), 3);
    }
    // A header that names no field is reported at its own line.
    try {
        readContacts(QByteArray("\r\n\r\nfoo,bar\r\n1,2\r\n"));
        QFAIL("the file without fields was read");
    } catch (const ExchangeError &e) {
        QCOMPARE(e.line(), 3);
    }
    // An engine failure in the middle: everything written before it goes back.
    QList<ContactRecord> many;
    for (int i = 1; i <= 5; ++i) {
        ContactRecord r = rec(QStringLiteral("LastName=N%1|City=C%1|notes=n").arg(i));
        // Giving each record line i * 10 lets the error line show which record was being written
        // when the engine failed.
        r.line = i * 10;
        many << r;
    }
    try {
        importRecords(db, many, [](int done, int) {
            if (done == 3)
                throw store::EngineError(QStringLiteral("disk full"));
            return true;
        });
        QFAIL("the failure was not reported");
    } catch (const ExchangeError &e) {
        QCOMPARE(e.line(), 30);
        QVERIFY(e.message().contains(QStringLiteral("disk full")));
    }
    // No transaction is left open, and the contact, city and note tables are all empty, so the
    // rollback removed everything.
    QVERIFY(!db.inTransaction());
    for (const char *table : {"contact", "city", "note"})
        QCOMPARE(count(db, table), 0);
    // Cancelled part-way: the same.
    try {
        // Returning false when done reaches 4 cancels the import. That throws ImportCancelled and
        // rolls back in the same way.
        importRecords(db, many, [](int done, int) { return done < 4; });
        QFAIL("the cancel was not reported");
    } catch (const ImportCancelled &) {
    }
    QVERIFY(!db.inTransaction());
    for (const char *table : {"contact", "city", "note"})
        QCOMPARE(count(db, table), 0);
    // Bad cards are skipped and counted; the others still come in.
    const ImportSummary s =
        importData(db, crlf("BEGIN:VCARD\nVERSION:3.0\nN:Good;One;;;\nEND:VCARD\nBEGIN:VCARD\nVERSION:3.0\nnonsense\n"
                            "END:VCARD\nBEGIN:VCARD\nN:Cut;Short\nBEGIN:VCARD\nVERSION:3.0\nN:Good;Two;;;\nEND:VCARD\n"
                            "BEGIN:VCARD\nVERSION:3.0\nEND:VCARD\n"));
    QCOMPARE(s.imported, 2);
    QCOMPARE(s.skipped.size(), 3);
    QCOMPARE(s.skipped[0].line, 5);
    QCOMPARE(s.skipped[1].line, 9);
    QCOMPARE(s.skipped[2].line, 15);
}

// Files made to be slow, large or broken: each reads in one pass to the
// contacts they hold (a hang shows as the test's time-out).
void TestExchange::hostileFiles_data()
{
    // Each row gives the bytes, how many contacts and skipped entries to expect, and show() of the
    // first contact.
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("contacts");
    QTest::addColumn<int>("skipped");
    QTest::addColumn<QString>("first"); // show() of the first contact

    const int n = 300000; // quadratic work on this takes far longer than the time-out
    // A property head of 300000 ";X" parameters, followed by 300000 soft breaks of "a=". The
    // joined value is 300000 'a's.
    QTest::newRow("soft breaks after a long head")
        << QByteArray("BEGIN:VCARD\r\nVERSION:2.1\r\nN") + QByteArray(";X").repeated(n) +
               QByteArray(";QUOTED-PRINTABLE:") + QByteArray("a=\r\n").repeated(n) + QByteArray("\r\nEND:VCARD\r\n")
        << 1 << 0 << QStringLiteral("LastName=") + QString(n, QLatin1Char('a'));
    // 3 << 20 'y's are given, but the last name read holds 1 << 20 of them, with the first name
    // still found after it.
    QTest::newRow("a huge last name before the first name")
        << QByteArray("BEGIN:VCARD\r\nVERSION:3.0\r\nN:") + QByteArray(3 << 20, 'y') +
               QByteArray(";Ann;;;\r\nEND:VCARD\r\n")
        << 1 << 0
        << QStringLiteral("LastName=") + QString(1 << 20, QLatin1Char('y')) + QStringLiteral("|FirstName=Ann");
    // The header has 300001 columns ("Last Name" and 300000 Notes), while each of the 300000 rows
    // holds one value. Every row becomes a contact.
    QTest::newRow("many columns over short rows") << QByteArray("Last Name") + QByteArray(",Notes").repeated(n) +
                                                         QByteArray("\r\n") + QByteArray("a\r\n").repeated(n)
                                                  << n << 0 << QStringLiteral("LastName=a");
    // 300000 continuation lines. Each drops its leading blank and adds one 'a' to the cn value.
    QTest::newRow("LDIF value continued on many lines")
        << QByteArray("dn: cn=a\ncn: ") + QByteArray("\n a").repeated(n) + QByteArray("\n") << 1 << 0
        << QStringLiteral("LastName=") + QString(n, QLatin1Char('a'));
}

// Skipped entries are checked even when no contact is expected. Only then is show() of the first
// contact compared.
void TestExchange::hostileFiles()
{
    QFETCH(QByteArray, data);
    QFETCH(int, contacts);
    QFETCH(int, skipped);
    QFETCH(QString, first);
    const ReadResult r = readContacts(data);
    QCOMPARE(r.contacts.size(), contacts);
    QCOMPARE(r.skipped.size(), skipped);
    if (contacts > 0)
        QCOMPARE(show(r.contacts.first()), first);
}

// Checks the shape of the written vCard and CSV output as well as its content.
void TestExchange::exportsAreWellFormed()
{
    ContactRecord r = rec(QStringLiteral("LastName=Ünïcödé|FirstName=Über"));
    // 80 CJK characters, each three bytes in UTF-8, force the note to fold over several lines.
    r.notes << QStringLiteral("日本語のテキスト").repeated(10);
    for (int version : {3, 4}) {
        const QByteArray data = writeVCard({r}, version);
        // Splitting on '\n' leaves each line with its '\r'. The 76-byte limit therefore includes
        // that CR.
        for (const QByteArray &line : data.split('\n')) {
            QVERIFY(line.isEmpty() || line.endsWith('\r'));
            QVERIFY2(line.size() <= 76, line.constData());
            // Decoding and re-encoding a line gives the same bytes only if no UTF-8 sequence was
            // cut at a fold.
            QVERIFY(QString::fromUtf8(line).toUtf8() == line); // no character cut in two
        }
        QCOMPARE(show(readVCard(data).contacts.value(0)), show(r));
    }
    const QByteArray csv = writeCsv({rec(QStringLiteral("LastName=a\nb|FirstName=\"q\""))});
    // The CSV starts with a UTF-8 byte order mark and a fixed header order.
    QVERIFY(csv.startsWith("\xEF\xBB\xBF"
                           "Business Name,Last Name,First Name,"));
    // After the header line, the row starts with an empty business name. The value with a line
    // break is quoted, and the quotes around q are doubled inside a quoted field.
    QVERIFY(csv.contains("\r\n,\"a\nb\",\"\"\"q\"\"\","));
}

void TestExchange::fileImportMatchesListImport()
{
    // A file is read on a thread of its own, which hands the records over in
    // batches with their fields cut and their duplicate keys made: the
    // outcome is that of importing the records it holds one by one.
    QByteArray data;
    // 700 cards over 300 distinct contents (c = i % 300), so 300 are imported and 400 are
    // duplicates. Every third content has a note, which gives 100 notes.
    for (int i = 0; i < 700; ++i) {
        const int c = i % 300; // the cards from the 301st on repeat earlier ones
        // When c is a multiple of 7 the last name is 40 characters or more and gets cut. When c is
        // a multiple of 5 the postal code gains six digits (for c = 0: "10000123456", 11
        // characters) and is cut too.
        const QByteArray last = c % 7 == 0 ? QByteArray("Long").repeated(10) + QByteArray::number(c)
                                           : "Last" + QByteArray::number(c);
        // Odd i writes the last name in capitals. Card 5 ("LAST5") and card 305 ("Last5") must
        // still match as duplicates.
        data += "BEGIN:VCARD\r\nVERSION:3.0\r\nN:" + (i % 2 ? last.toUpper() : last) + ";First" +
                QByteArray::number(c % 11) + "\r\nADR:;;" + QByteArray::number(c) + " Main Street;City" +
                QByteArray::number(c % 13) + ";;" + QByteArray::number(10000 + c % 17) + (c % 5 == 0 ? "123456" : "") +
                ";\r\nTEL;TYPE=HOME:555-" + QByteArray::number(c) + "\r\n" +
                (c % 3 == 0 ? "NOTE:Note " + QByteArray::number(c) + "\\nline two\r\n" : "") + "END:VCARD\r\n";
    }
    store::Database fromFile, fromList;
    fromFile.setDirectory(newDatabase());
    fromFile.connect();
    fromList.setDirectory(newDatabase());
    fromList.connect();
    const ImportSummary a = importData(fromFile, data);
    const ImportSummary b = importRecords(fromList, readVCard(data).contacts);
    QCOMPARE(a.imported, 300);
    QCOMPARE(a.duplicates, 400);
    QCOMPARE(a.notes, 100);
    QVERIFY(!a.cuts.isEmpty());
    QCOMPARE(a.imported, b.imported);
    QCOMPARE(a.duplicates, b.duplicates);
    QCOMPARE(a.notes, b.notes);
    QCOMPARE(a.newLookups, b.newLookups);
    // The summary text must list the same duplicates and cuts, in file order, on both paths.
    QCOMPARE(a.text(), b.text()); // every duplicate and cut, in the file's order
    // Both row lists are sorted before comparing, so only the stored contents must agree, not the
    // order of the rows.
    auto shown = [](const QList<ContactRecord> &rows) {
        QStringList out;
        for (const ContactRecord &r : rows)
            out << show(r);
        out.sort();
        return out;
    };
    QCOMPARE(shown(readDatabase(fromFile)), shown(readDatabase(fromList)));
}

// Every warning fails the current test. A test that expects a warning has to call
// QTest::ignoreMessage before it is raised.
void TestExchange::init()
{
    // Fonts and text documents under any application say nothing.
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
}

// Built twice: with a GUI application, as the program runs the exchange, and
// with a bare core application, as the tools run it.
#ifdef EXCHANGE_TEST_CORE_APPLICATION
QTEST_GUILESS_MAIN(TestExchange)
#else
QTEST_MAIN(TestExchange)
#endif
void TestExchange::repeatedKeysAreSkipped()
{
    // Keys made in quick succession can repeat ones already stored: here a
    // stopped clock and a restarted counter hand out the same keys again.
    store::RecordIdGenerator &ids = store::recordIdGenerator();
    // The clock stays fixed for the whole test. ScopedClock installs it for this scope only.
    FakeClock stopped(QDateTime(QDate(2026, 5, 4), QTime(10, 20, 30, 400)));
    const ScopedClock installed(stopped);
    // Resets the shared id generator on the way out, so later tests do not start from this test's
    // counter.
    auto restore = qScopeGuard([&ids] { ids.reset(); });
    store::Database db;
    db.setDirectory(newDatabase());
    db.connect();
    QList<ContactRecord> first, second;
    for (int i = 0; i < 50; ++i) {
        first << rec(QStringLiteral("LastName=A%1|City=Town%1|notes=n").arg(i));
        second << rec(QStringLiteral("LastName=B%1|City=Village%1|notes=n").arg(i));
    }
    // Restarting the counter before each import makes the second import produce the same keys as
    // the first.
    ids.reset();
    QCOMPARE(importRecords(db, first).imported, 50);
    ids.reset();
    const ImportSummary s = importRecords(db, second);
    QCOMPARE(s.imported, 50);
    // 50 new cities: the Village names are new, even though their keys repeat the Town ones.
    QCOMPARE(s.newLookups, 50);
    QCOMPARE(count(db, "contact"), 100);
    QCOMPARE(count(db, "city"), 100);
    QCOMPARE(count(db, "note"), 100);
    const QList<ContactRecord> rows = readDatabase(db);
    QCOMPARE(rows.size(), 100);
    // A Town or Village taken under a repeated key would give a contact the other group's city.
    // This check catches that.
    for (const ContactRecord &r : rows) // each contact kept its own city
        QCOMPARE(r[City],
                 (r[LastName][0] == u'A' ? QStringLiteral("Town") : QStringLiteral("Village")) + r[LastName].mid(1));
}

void TestExchange::exportOfChosenContacts()
{
    store::Database db;
    db.setDirectory(newDatabase());
    db.connect();
    // Three contacts. Berg is left out of the chosen ids below.
    importRecords(db, {rec(QStringLiteral("LastName=Ames|City=Oslo|notes=first")),
                       rec(QStringLiteral("LastName=Berg|Address2=Flat 2|Category=Work")),
                       rec(QStringLiteral("LastName=Cole|Email=c@x.org"))});
    QStringList chosen;
    for (const ContactRecord &r : readDatabase(db))
        if (r[LastName] != QLatin1String("Berg"))
            chosen << r[LastName];
    // The keys of Ames and Cole.
    store::TableDataset t(db);
    t.setTableName(QStringLiteral("contact"));
    t.open();
    QStringList ids;
    // Collects the ContactID of each contact row whose last name was chosen, so ids holds Ames and
    // Cole.
    for (int row = 0; row < t.recordCount(); ++row)
        if (chosen.contains(t.text(row, t.fieldIndex(QStringLiteral("LastName")))))
            ids << t.text(row, t.fieldIndex(QStringLiteral("ContactID")));
    t.close();
    // Only the listed contacts come back, notes included, in the order Ames, Cole.
    const QList<ContactRecord> some = readDatabase(db, ids);
    QCOMPARE(some.size(), 2);
    QCOMPARE(some[0][LastName], QStringLiteral("Ames"));
    QCOMPARE(some[0].notes, QStringList{QStringLiteral("first")});
    QCOMPARE(some[1][LastName], QStringLiteral("Cole"));
    // Streamed to a device: the same bytes as the records written at once.
    for (Format format : {Format::VCard3, Format::VCard4, Format::Csv, Format::Ldif}) {
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        // exportDatabase returns how many contacts it wrote, and its bytes must match the records
        // written in one call. An empty id list exports all three.
        QCOMPARE(exportDatabase(db, ids, format, buffer), 2);
        QCOMPARE(buffer.data(), write(some, format));
        QBuffer all;
        all.open(QIODevice::WriteOnly);
        QCOMPARE(exportDatabase(db, {}, format, all), 3);
        QCOMPARE(all.data(), write(readDatabase(db), format));
    }
    // A device that cannot be written is an error, not an empty export.
    QBuffer closed;
    // Writing to the unopened buffer raises a Qt warning. It is ignored here, because init would
    // otherwise fail the test on it.
    QTest::ignoreMessage(QtWarningMsg, "QIODevice::write (QBuffer): device not open");
    QVERIFY_THROWS_EXCEPTION(ExchangeError, exportDatabase(db, {}, Format::Csv, closed));
}

// A file much larger than what is read ahead, so the reading thread is still running when the
// write side fails.
void TestExchange::failedFileImportStopsReading()
{
    // A file far larger than what is read ahead: the reading must stop when
    // the writing fails or is cancelled, and nothing stays written.
    QByteArray file;
    for (int i = 1; i <= 5000; ++i)
        file += QStringLiteral("BEGIN:VCARD\r\nVERSION:3.0\r\nN:N%1;F;;;\r\nADR:;;;Town%1;;;\r\nEND:VCARD\r\n")
                    .arg(i)
                    .toUtf8();
    store::Database db;
    db.setDirectory(newDatabase());
    db.connect();
    try {
        importData(db, file, {}, [](int done, int) {
            if (done == 1200)
                throw store::EngineError(QStringLiteral("disk full"));
            return true;
        });
        QFAIL("the failure was not reported");
    } catch (const ExchangeError &e) {
        QCOMPARE(e.line(), 1199 * 5 + 1); // the card being written
    }
    try {
        // Cancelled once 3000 are done. The rollback must leave nothing behind here either.
        importData(db, file, {}, [](int done, int) { return done < 3000; });
        QFAIL("the cancel was not reported");
    } catch (const ImportCancelled &) {
    }
    QVERIFY(!db.inTransaction());
    for (const char *table : {"contact", "city"})
        QCOMPARE(count(db, table), 0);
    // After both failures the same database still takes the full file: 5000 contacts with 5000
    // distinct towns.
    const ImportSummary s = importData(db, file);
    QCOMPARE(s.imported, 5000);
    QCOMPARE(count(db, "city"), 5000);
}

void TestExchange::chosenEncodingTellsTheKind()
{
    // UTF-16 without a byte order mark and with few zero bytes (Cyrillic):
    // only the chosen encoding shows that it is a vCard.
    const QString card = QStringLiteral("BEGIN:VCARD\r\nVERSION:3.0\r\nN:%1;%2;;;\r\nEND:VCARD\r\n")
                             .arg(QStringLiteral("Достоевский").repeated(20), QStringLiteral("Фёдор"));
    // Cyrillic letters encode with a non-zero high byte, so the byte pattern by itself does not
    // show UTF-16.
    QStringEncoder utf16(QStringEncoder::Utf16BE);
    const QByteArray data = utf16.encode(card);
    // Without an encoding the kind is guessed as CSV. Naming UTF-16BE lets the vCard start be
    // seen.
    QCOMPARE(detectKind(data), FileKind::Csv);
    QCOMPARE(detectKind(data, QStringLiteral("UTF-16BE")), FileKind::VCard);
    const ReadResult r = readContacts(data, QStringLiteral("UTF-16BE"));
    QCOMPARE(r.contacts.size(), 1);
    QCOMPARE(r.contacts.first()[FirstName], QStringLiteral("Фёдор"));
}

// A note made only of control characters is dropped, and control characters are removed from the
// other notes.
void TestExchange::notesOfControlCharactersAreEmpty()
{
    store::Database db;
    db.setDirectory(newDatabase());
    db.connect();
    ContactRecord r = rec(QStringLiteral("LastName=Ames"));
    r.notes << QStringLiteral("\x1a\x01") << QStringLiteral("keep\x07 this\nline");
    const ImportSummary s = importRecords(db, {r});
    // Only one of the two notes was stored.
    QCOMPARE(s.notes, 1);
    // The BEL is removed while the line break stays.
    QCOMPARE(readDatabase(db).first().notes, QStringList{QStringLiteral("keep this\nline")});
}

// The extension decides when it names a format, whatever the filter says. The filter decides when
// the extension is missing or unknown, and VCard3 is used when neither helps.
void TestExchange::formatFromNameAndFilter_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<int>("format");
    const QString v3 = QStringLiteral("vCard 3.0 (*.vcf)"), v4 = QStringLiteral("vCard 4.0 (*.vcf)"),
                  csv = QStringLiteral("CSV (*.csv)");
    // The extension matches regardless of case, so ".CSV" still means CSV over a vCard filter.
    QTest::newRow("csv name, vCard filter") << "/t/out.CSV" << v3 << int(Format::Csv);
    QTest::newRow("vcf name, CSV filter") << "/t/out.vcf" << csv << int(Format::VCard3);
    // A .vcf name only says vCard; the 4.0 filter then picks the version.
    QTest::newRow("vcf name, 4.0 filter") << "/t/out.vcf" << v4 << int(Format::VCard4);
    QTest::newRow("vcard name, no filter") << "/t/out.vcard" << QString() << int(Format::VCard3);
    QTest::newRow("no extension, CSV filter") << "/t/out" << csv << int(Format::Csv);
    QTest::newRow("other extension, 4.0 filter") << "/t/out.txt" << v4 << int(Format::VCard4);
    QTest::newRow("no extension, no filter") << "/t/out" << QString() << int(Format::VCard3);
    // ".LDIF" and ".ldi" both mean LDIF.
    QTest::newRow("ldif name, vCard filter") << "/t/out.LDIF" << v3 << int(Format::Ldif);
    QTest::newRow("ldi name, no filter") << "/t/out.ldi" << QString() << int(Format::Ldif);
    QTest::newRow("no extension, LDIF filter") << "/t/out" << QStringLiteral("LDIF (*.ldif)") << int(Format::Ldif);
    QTest::newRow("csv name, LDIF filter") << "/t/out.csv" << QStringLiteral("LDIF (*.ldif)") << int(Format::Csv);
}

void TestExchange::formatFromNameAndFilter()
{
    QFETCH(QString, path);
    QFETCH(QString, filter);
    QFETCH(int, format);
    // Compared as int so the data column can hold a plain number.
    QCOMPARE(int(formatFor(path, filter)), format);
}

// A line that cannot be read is left out and reported; the card keeps the rest.
void TestExchange::badLinesLeaveTheCard_data()
{
    // Each row gives the card bytes, the one contact expected (or "" for none), and the lines
    // reported as left out.
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("expected");    // show() of the one contact read, "" for none
    QTest::addColumn<QList<int>>("badLines"); // the lines reported as left out

    QTest::newRow("a property without a colon")
        << crlf("BEGIN:VCARD\nVERSION:2.1\nN:Doe;Jo\nFN\nTEL;HOME:111\nEND:VCARD\n")
        << QStringLiteral("LastName=Doe|FirstName=Jo|Home=111") << QList<int>{4};
    // "\r\r\n" counts as one line end, so the indented photo lines still continue the PHOTO
    // property.
    QTest::newRow("CR CR LF throughout, a folded photo among them")
        << QByteArray("BEGIN:VCARD\r\r\nVERSION:3.0\r\r\nN:Roe;Al;;;\r\r\nPHOTO;ENCODING=b;TYPE=JPEG:/9j/4AAQSkZJ\r\r\n"
                      " RgABAQEASABIAAD\r\r\n 2wBDAAYEBQYF\r\r\nTEL;TYPE=CELL:0170\r\r\nNOTE:one\r\r\nEND:VCARD\r\r\n")
        << QStringLiteral("LastName=Roe|FirstName=Al|Cell=0170|notes=one") << QList<int>{};
    // With CR CR LF line ends, the unindented 2.1 photo must still end at the blank line, before
    // TEL.
    QTest::newRow("CR CR LF in a 2.1 card with an unindented photo")
        << QByteArray("BEGIN:VCARD\r\r\nVERSION:2.1\r\r\nN:Roe;Bo\r\r\nPHOTO;ENCODING=BASE64;TYPE=JPEG:/9j/4AAQ\r\r\n"
                      "SkZJRgABAQEASABIAAD\r\r\n\r\r\nTEL;WORK:030\r\r\nEND:VCARD\r\r\n")
        << QStringLiteral("LastName=Roe|FirstName=Bo|Work=030") << QList<int>{};
    // A lone CR does not end the line. In the note it becomes a line break. The TEL grouped with a
    // custom label has no type, so it goes to Home.
    QTest::newRow("a lone CR inside a value")
        << crlf("BEGIN:VCARD\nVERSION:3.0\nN:Poe;Ed;;;\nitem1.X-ABLABEL:custom\r3\nitem1.TEL:555\nNOTE:first\rsecond\n"
                "END:VCARD\n")
        << QStringLiteral("LastName=Poe|FirstName=Ed|Home=555|notes=first\nsecond") << QList<int>{};
    QTest::newRow("a raw line break inside a label")
        << crlf("BEGIN:VCARD\nVERSION:2.1\nN:Wolf;Ute\nLABEL;HOME:Hauptstr. 1\n21255 Bad Vilbel\n"
                "ADR;HOME:;;Hauptstr. 1;Bad Vilbel;;21255;\nEMAIL:u@x.de\nEND:VCARD\n")
        << QStringLiteral(
               "LastName=Wolf|FirstName=Ute|Address1=Hauptstr. 1|City=Bad Vilbel|PostalCode=21255|Email=u@x.de")
        << QList<int>{5};
    // There is no name, so the whole card is skipped. The test checks that the reason contains 5,
    // the number of the "broken" line, and no separate line is reported for it.
    QTest::newRow("nothing but an address and a note")
        << crlf("BEGIN:VCARD\nVERSION:3.0\nADR:;;1 Way;Town;;;\nNOTE:n\nbroken\nEND:VCARD\n") << QString()
        << QList<int>{};
}

void TestExchange::badLinesLeaveTheCard()
{
    QFETCH(QByteArray, data);
    QFETCH(QString, expected);
    QFETCH(QList<int>, badLines);
    const ReadResult r = readContacts(data);
    QList<int> lines;
    int records = 0;
    // Line entries are collected by number. Every other kind counts as a whole record skipped.
    for (const Skipped &k : r.skipped) {
        if (k.kind == Skipped::Line)
            lines << k.line;
        else
            ++records;
    }
    QCOMPARE(lines, badLines);
    if (expected.isEmpty()) {
        QCOMPARE(r.contacts.size(), 0);
        QCOMPARE(records, 1);
        QCOMPARE(r.skipped.first().line, 1);
        QVERIFY2(r.skipped.first().reason.contains(QStringLiteral("5")), qPrintable(r.skipped.first().reason));
        return;
    }
    QCOMPARE(records, 0);
    QCOMPARE(r.contacts.size(), 1);
    QCOMPARE(show(r.contacts.first()), expected);
    // The summary names each line left out.
    store::Database db;
    db.setDirectory(newDatabase());
    db.connect();
    // Importing the same bytes must bring in the one contact and name each left-out line in the
    // summary text.
    const ImportSummary s = importData(db, data);
    QCOMPARE(s.imported, 1);
    for (int line : badLines)
        QVERIFY2(s.text().contains(QStringLiteral("line %1 left out").arg(line)), qPrintable(s.text()));
}

void TestExchange::telephoneTypes_data()
{
    // Each row gives TEL lines for one card and the number columns they must fill.
    QTest::addColumn<QByteArray>("tels"); // TEL lines of a card
    QTest::addColumn<QString>("expected");

    // TYPE parameters given more than once are combined, so FAX plus WORK still means Fax.
    QTest::newRow("repeated TYPE")
        << QByteArray("TEL;TYPE=FAX;TYPE=WORK:1\nTEL;TYPE=HOME;TYPE=VOICE:2\nTEL;TYPE=CELL;TYPE=pref:3")
        << QStringLiteral("Home=2|Cell=3|Fax=1");
    // Parameter names and types match regardless of case.
    QTest::newRow("lower case") << QByteArray("tel;type=work;type=fax:1\ntel;type=home:2\ntel;type=cell:3")
                                << QStringLiteral("Home=2|Cell=3|Fax=1");
    // A comma list, quoted or not, works like repeated TYPEs.
    QTest::newRow("one list") << QByteArray("TEL;TYPE=WORK,FAX:1\nTEL;TYPE=\"home,voice\":2\nTEL;TYPE=Cell,Voice:3")
                              << QStringLiteral("Home=2|Cell=3|Fax=1");
    QTest::newRow("2.1 bare types") << QByteArray("TEL;WORK;FAX:1\nTEL;HOME;VOICE:2\nTEL;CELL:3\nTEL;PAGER:4")
                                    << QStringLiteral("Home=2|Cell=3|Fax=1|Pager=4");
    // IPHONE is an unknown type and is ignored next to CELL and VOICE.
    QTest::newRow("mixed forms")
        << QByteArray("TEL;TYPE=WORK;FAX:1\nTEL;Type=Home,pref;VOICE:2\nTEL;type=IPHONE;type=CELL;type=VOICE:3")
        << QStringLiteral("Home=2|Cell=3|Fax=1");
    // Typed numbers are placed first, then untyped and unknown-typed ones fill the free voice
    // columns in order. 9 takes Cell and 8 finds no column left.
    QTest::newRow("untyped after typed") << QByteArray("TEL:9\nTEL;TYPE=HOME:2\nTEL;TYPE=X-MAIN:8\nTEL;TYPE=WORK:1")
                                         << QStringLiteral("Home=2|Work=1|Cell=9");
    // The PREF cell number 3 takes Cell, and the other cell number 7 moves to the free Work
    // column.
    QTest::newRow("preferred first within a type")
        << QByteArray("TEL;TYPE=CELL:7\nTEL;TYPE=CELL,PREF:3\nTEL;TYPE=HOME:2")
        << QStringLiteral("Home=2|Work=7|Cell=3");
    // A second fax is never put in a voice column, even one typed HOME, so it is lost.
    QTest::newRow("a second fax finds no voice column")
        << QByteArray("TEL;TYPE=FAX:1\nTEL;TYPE=HOME,FAX:5") << QStringLiteral("Fax=1");
}

void TestExchange::telephoneTypes()
{
    QFETCH(QByteArray, tels);
    QFETCH(QString, expected);
    // replace changes the fetched copy of tels in place, so each TEL line gets CR LF before the
    // card is assembled.
    const QByteArray card = "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Tel;Ty;;;\r\n" + tels.replace("\n", "\r\n") +
                            "\r\nEND:VCARD\r\n";
    const ReadResult r = readContacts(card);
    QCOMPARE(r.contacts.size(), 1);
    QCOMPARE(show(r.contacts.first()), QStringLiteral("LastName=Tel|FirstName=Ty|") + expected);
}

void TestExchange::placingNumbers_data()
{
    // Each row gives a CSV file and its one expected contact.
    QTest::addColumn<QByteArray>("csv");
    QTest::addColumn<QString>("expected");
    // Numbered phones with a type column each (as an address book writes them).
    const QByteArray head = "Last Name,Phone 1 - Type,Phone 1 - Value,Phone 2 - Type,Phone 2 - Value,"
                            "Phone 3 - Type,Phone 3 - Value\r\n";
    // "Main" is not a known type, so 100 waits until Home (200) and Cell (300) are placed, then
    // takes Work.
    QTest::newRow("an unknown type before Home") << head + "Lee,Main,100,Home,200,Mobile,300\r\n"
                                                 << QStringLiteral("LastName=Lee|Home=200|Work=100|Cell=300");
    // An empty type and "Other" both count as untyped, and fill Home, Work and Cell in order.
    QTest::newRow("untyped numbers fill Home, Work, Cell") << head + "Lee,,100,Other,200,Mobile,300\r\n"
                                                           << QStringLiteral("LastName=Lee|Home=100|Work=200|Cell=300");
    // The Home Fax takes Fax, the Work Fax finds it taken and is lost, and the pager goes to
    // Pager.
    QTest::newRow("faxes and pagers never in voice columns") << head + "Lee,Home Fax,1,Work Fax,2,Pager,3\r\n"
                                                             << QStringLiteral("LastName=Lee|Fax=1|Pager=3");
    // The starred mobile number 2 takes Cell ahead of the first one. The unstarred mobile then
    // moves to Home.
    QTest::newRow("the starred one first") << head + "Lee,Mobile,1,* Mobile,2,Work,3\r\n"
                                           << QStringLiteral("LastName=Lee|Home=1|Work=3|Cell=2");
    // The dedicated Home Phone column keeps 500, so the numbered "Main" 100 goes to Work.
    QTest::newRow("a column of its own stays") << QByteArray("Last Name,Home Phone,Phone 1 - Type,Phone 1 - Value\r\n"
                                                             "Lee,500,Main,100\r\n")
                                               << QStringLiteral("LastName=Lee|Home=500|Work=100");
}

void TestExchange::placingNumbers()
{
    QFETCH(QByteArray, csv);
    QFETCH(QString, expected);
    const ReadResult r = readContacts(csv);
    QCOMPARE(r.contacts.size(), 1);
    QCOMPARE(show(r.contacts.first()), expected);

    // The rule on its own: numbers already placed stay, the rest is returned.
    ContactRecord rr;
    // Home is already filled before placing starts, and it must stay 0.
    rr[Home] = QStringLiteral("0");
    // Each entry gives the number, its type flags and a third member. "4", with 1 there, takes Fax
    // ahead of "3", which comes earlier with 100.
    const QList<PhoneNumber> lost = placePhones({{QStringLiteral("1"), 0, 100},
                                                 {QStringLiteral("2"), PhoneType::Home, 100},
                                                 {QStringLiteral("3"), PhoneType::Fax, 100},
                                                 {QStringLiteral("4"), PhoneType::Fax | PhoneType::Work, 1},
                                                 {QStringLiteral("5"), PhoneType::Cell, 100},
                                                 {QStringLiteral("6"), 0, 100}},
                                                rr);
    // "1" is untyped and takes Work, the first empty voice column. "5" takes Cell.
    QCOMPARE(show(rr), QStringLiteral("Home=0|Work=1|Cell=5|Fax=4"));
    QCOMPARE(lost.size(), 3); // 6 (no empty voice column), 2 (Home taken, none empty), 3 (Fax taken)
}

void TestExchange::quotedPrintableWithoutCharset_data()
{
    // Each row gives the card bytes, the encoding chosen by the user ("" for none), and the last
    // name expected.
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("encoding");
    QTest::addColumn<QString>("last");
    // "%1" is a plain placeholder, swapped in with QByteArray::replace. Each row puts its own
    // encoded last name there.
    const QByteArray card = crlf("BEGIN:VCARD\nVERSION:2.1\nN;ENCODING=QUOTED-PRINTABLE:%1;Jan\nEND:VCARD\n");
    QTest::newRow("not UTF-8: Windows-1252")
        << QByteArray(card).replace("%1", "Iksi=F1ski") << QString() << QStringLiteral("Iksiñski");
    // The same bytes as the row above. The chosen encoding replaces the Windows-1252 fallback.
    QTest::newRow("not UTF-8: the chosen encoding")
        << QByteArray(card).replace("%1", "Iksi=F1ski") << QStringLiteral("ISO-8859-2") << QStringLiteral("Iksiński");
    QTest::newRow("valid UTF-8") << QByteArray(card).replace("%1", "Iksi=C5=84ski") << QString()
                                 << QStringLiteral("Iksiński");
    // The card names UTF-8, but the decoded bytes are not valid UTF-8, so they fall back to
    // Windows-1252.
    QTest::newRow("UTF-8 named but not UTF-8")
        << QByteArray(card).replace("ENCODING", "CHARSET=UTF-8;ENCODING").replace("%1", "M=FCller") << QString()
        << QStringLiteral("Müller");
    // The first name holds raw non-UTF-8 bytes too. It must decode without replacement characters.
    QTest::newRow("in a Windows-1252 file")
        << QByteArray(card).replace("%1", "Iksi=F1ski").replace("Jan", "J\xe9r\xf4me") << QString()
        << QStringLiteral("Iksiñski");
}

void TestExchange::quotedPrintableWithoutCharset()
{
    QFETCH(QByteArray, data);
    QFETCH(QString, encoding);
    QFETCH(QString, last);
    const ReadResult r = readContacts(data, encoding);
    QCOMPARE(r.contacts.size(), 1);
    QCOMPARE(r.contacts.first()[LastName], last);
    // A replacement character would show that some byte of the first name could not be decoded.
    QVERIFY(!r.contacts.first()[FirstName].contains(QChar(QChar::ReplacementCharacter)));
}

// A record is a duplicate only when it equals a stored or earlier record in every field and note,
// ignoring case and surrounding blanks.
void TestExchange::duplicatesEqualInEveryField()
{
    store::Database db;
    db.setDirectory(newDatabase());
    db.connect();
    ContactRecord noted = rec(QStringLiteral("LastName=Lee|FirstName=Ann|Email=a@x.org|City=Paris"));
    noted.notes << QStringLiteral("met at the fair");
    // A different city, an extra phone and a note each make a record distinct. Only the last one,
    // which differs only in case and blanks, is a duplicate.
    ImportSummary s = importRecords(
        db, {rec(QStringLiteral("LastName=Lee|FirstName=Ann|Email=a@x.org|City=Paris")),
             rec(QStringLiteral("LastName=Lee|FirstName=Ann|Email=a@x.org|City=Lyon")),         // another address
             rec(QStringLiteral("LastName=Lee|FirstName=Ann|Email=a@x.org|City=Paris|Cell=1")), // another phone
             noted,                                                                             // a note
             rec(QStringLiteral("LastName= LEE |FirstName=ann|Email=A@X.org|City=PARIS"))});    // the first again
    QCOMPARE(s.imported, 4);
    QCOMPARE(s.duplicates, 1);
    // One note row, from the noted record alone.
    QCOMPARE(count(db, "note"), 1);

    // Against the stored contacts, notes included, and named in the summary.
    ContactRecord again = noted;
    again.line = 7;
    // The stored note again, in capitals and with blanks around it, so this copy matches the
    // stored noted contact.
    again.notes = QStringList{QStringLiteral("  MET AT THE FAIR ")};
    ContactRecord otherNote = noted;
    otherNote.notes = QStringList{QStringLiteral("met at the station")};
    // Acme has a city but no personal name.
    ContactRecord business = rec(QStringLiteral("BusinessName=Acme|City=Lyon"));
    // again is a duplicate of the stored contact, while otherNote differs in its note and is
    // imported.
    s = importRecords(db, {again, otherNote});
    QCOMPARE(s.imported, 1);
    QCOMPARE(s.duplicates, 1);
    QCOMPARE(s.duplicateContacts.size(), 1);
    QCOMPARE(s.duplicateContacts.first().line, 7);
    // The summary names the duplicate by its line and as "Last, First".
    QCOMPARE(s.duplicateContacts.first().contact, QStringLiteral("Lee, Ann"));
    QVERIFY2(s.text().contains(QStringLiteral("duplicate at line 7: Lee, Ann")), qPrintable(s.text()));

    // The short form lists a few and says how many more there are.
    QList<ContactRecord> many;
    for (int i = 0; i < 15; ++i) {
        ContactRecord r = business;
        r.line = i + 1;
        many << r;
    }
    // The first of the 15 copies is new. The other 14 are duplicates of it.
    s = importRecords(db, many);
    QCOMPARE(s.duplicates, 14);
    QCOMPARE(s.text().count(QStringLiteral("duplicate at line")), 14);
    // text(10) lists ten of the duplicates and adds a line for the remaining 4.
    QCOMPARE(s.text(10).count(QStringLiteral("duplicate at line")), 10);
    QVERIFY(s.text(10).contains(QStringLiteral("... and 4 more")));
}

void TestExchange::strayByteOfUtf16()
{
    QStringEncoder le(QStringEncoder::Utf16LE);
    // UTF-16LE with its byte order mark, plus one odd byte at the end that cannot form a
    // character.
    const QByteArray csv = QByteArray("\xFF\xFE") + QByteArray(le(QStringLiteral("Last Name,City\r\nLee,Oslo\r\n"))) +
                           'x';
    const QByteArray vcf = QByteArray("\xFF\xFE") +
                           QByteArray(le(QStringLiteral("BEGIN:VCARD\r\nVERSION:3.0\r\nN:Lee;;;;\r\nEND:VCARD\r\n"))) +
                           'x';
    // The same check for CSV and vCard: the contact is read, and the odd byte is reported once as
    // Skipped::Bytes.
    for (const QByteArray &data : {csv, vcf}) {
        const ReadResult r = readContacts(data);
        QCOMPARE(r.contacts.size(), 1);
        QCOMPARE(r.contacts.first()[LastName], QStringLiteral("Lee"));
        QCOMPARE(r.skipped.size(), 1);
        QCOMPARE(r.skipped.first().kind, Skipped::Bytes);
        // decodeText drops the odd byte instead of turning it into a replacement character.
        QVERIFY(!decodeText(data).contains(QChar(QChar::ReplacementCharacter)));
    }
    // Without the last byte the UTF-16 text has an even length, so no stray byte remains.
    QCOMPARE(strayBytes(csv.chopped(1)), 0);
    QCOMPARE(strayBytes(QByteArray("abc")), 0);
    // Three bytes taken as UTF-16BE form one whole unit with one byte left over.
    QCOMPARE(strayBytes(QByteArray("abc"), QStringLiteral("UTF-16BE")), 1);
}

void TestExchange::ownCardsKeepAddressesWhole()
{
    // Multi-line addresses, and web addresses holding ',' ';' and an escaped comma, in the
    // writer's own cards.
    const QList<ContactRecord> source = {
        rec(QStringLiteral("LastName=A|Address1=Haus 3\nHof links|Address2=Etage 2|Web=http://x.org/?a=1,2;b")),
        rec(QStringLiteral("LastName=B|Address1=1 Way|Address2=Flat 2\nRear")),
        rec(QStringLiteral("LastName=C|Address2=only\nsecond")),
        rec(QStringLiteral("LastName=D|Address1=1 Way|Address2=Flat 2|Web=http://x.org/%2C")),
    };
    for (int version : {3, 4}) {
        const QByteArray data = writeVCard(source, version);
        // A written URL line contains neither ',' nor ';', so a reader that splits on them still
        // gets the whole address.
        for (const QByteArray &line : data.split('\n'))
            if (line.startsWith("URL:")) // every reader takes the address whole
                QVERIFY2(!line.contains(',') && !line.contains(';'), line.constData());
        const ReadResult r = readVCard(data);
        QCOMPARE(r.contacts.size(), source.size());
        // The first three records come back unchanged.
        for (qsizetype i = 0; i < 3; ++i)
            QCOMPARE(show(r.contacts[i]), show(source[i]));
        // The written "%2C" is read back as a plain comma.
        QCOMPARE(r.contacts[3][Web], QStringLiteral("http://x.org/,")); // the same address
    }
    // Another writer's street: the first line, then the rest.
    const ReadResult r = readVCard(
        crlf("BEGIN:VCARD\nVERSION:3.0\nN:E;;;;\nADR:;;1 Way\\nBack\\nDoor;;;;\nEND:VCARD\n"));
    QCOMPARE(show(r.contacts.value(0)), QStringLiteral("LastName=E|Address1=1 Way|Address2=Back, Door"));
}

void TestExchange::notePlainTextAsTheDocumentGivesIt_data()
{
    // Each row is an RTF note: one per .rtf file in the data directory, followed by handwritten
    // cases.
    QTest::addColumn<QString>("rtf");
    const QDir notes(QStringLiteral(NOTES_DATA_DIR));
    for (const QString &name : notes.entryList({QStringLiteral("*.rtf")}, QDir::Files)) {
        QFile f(notes.filePath(name));
        QVERIFY(f.open(QIODevice::ReadOnly));
        // Read as Latin-1, one character per byte, so the RTF reaches the parser byte for byte.
        QTest::newRow(qPrintable(name)) << QString::fromLatin1(f.readAll());
    }
    QTextDocument doc;
    // Tabs, an empty line, a no-break space, braces, a backslash and characters beyond the basic
    // plane, written through the document's own RTF.
    doc.setPlainText(QStringLiteral("one\ttab\n\nthree \u00A0nbsp { brace } \\ back\nÜnïcödé 日本 \U0001F600"));
    QTest::newRow("our own writing") << editing::storedText(doc);
    QTest::newRow("code pages and fallbacks") << QStringLiteral(
        "{\\rtf1\\ansi\\ansicpg1251\\deff0{\\fonttbl{\\f0\\fnil Arial;}{\\f1\\fcharset128 MS Mincho;}}"
        "\\pard \\'c0\\'e1 {\\f1 \\'8e\\'52}\\uc2\\u26085\\'93\\'fa x\\line y\\par\\par\\par z"
        "{\\*\\unknown hidden}{\\field{\\*\\fldinst HYPERLINK \"http://x\"}{\\fldrslt link}}"
        "\\emdash\\~\\tab\\bullet{\\pict 0102}\\bin3 {}}after\\par}");
    // Cut off inside a group and inside a hex escape.
    QTest::newRow("damaged") << QStringLiteral("{\\rtf1 open {\\b bold \\'4");
    QTest::newRow("text before the group") << QStringLiteral("  {\\rtf1 a\\par}");
    QTest::newRow("only paragraphs") << QStringLiteral("{\\rtf1\\par\\par}");
}

// For every RTF note, including damaged ones, the plain text must match what a QTextDocument shows
// after loading the same note.
void TestExchange::notePlainTextAsTheDocumentGivesIt()
{
    QFETCH(QString, rtf);
    QTextDocument doc;
    editing::setStoredText(&doc, rtf);
    QCOMPARE(editing::rtfToPlainText(rtf), doc.toPlainText());
}

void TestExchange::onlyRegularFilesAreRead()
{
    // Only regular files are read. A device, a directory and a missing file are all refused with
    // ExchangeError.
    QVERIFY_THROWS_EXCEPTION(ExchangeError, readContactsFile(QStringLiteral("/dev/zero")));
    QVERIFY_THROWS_EXCEPTION(ExchangeError, readContactsFile(tmp_.path()));
    QVERIFY_THROWS_EXCEPTION(ExchangeError, readContactsFile(tmp_.filePath(QStringLiteral("missing.vcf"))));
    QFile big(tmp_.filePath(QStringLiteral("big.vcf")));
    QVERIFY(big.open(QIODevice::WriteOnly));
    // One byte over kMaxImportFileSize, so the limit itself, not the disk, decides.
    QVERIFY(big.resize(kMaxImportFileSize + 1)); // sparse: takes no room
    big.close();
    try {
        readContactsFile(big.fileName());
        QFAIL("a file over the limit was read");
    } catch (const ExchangeError &e) {
        QVERIFY2(e.message().contains(QStringLiteral("too large")), qPrintable(e.message()));
    }
    QFile small(tmp_.filePath(QStringLiteral("small.vcf")));
    QVERIFY(small.open(QIODevice::WriteOnly));
    small.write("BEGIN:VCARD\r\n");
    small.close();
    // A regular file within the limit comes back byte for byte.
    QCOMPARE(readContactsFile(small.fileName()), QByteArray("BEGIN:VCARD\r\n"));
}

void TestExchange::fullDeviceIsNamed()
{
    store::Database db;
    db.setDirectory(newDatabase());
    db.connect();
    QList<ContactRecord> many;
    // 50 contacts, each with a 200-character street. The export is sure to need more than 4000
    // bytes.
    for (int i = 0; i < 50; ++i)
        many << rec(QStringLiteral("LastName=N%1|Address1=%2").arg(i).arg(QString(200, QLatin1Char('x'))));
    importRecords(db, many);
    FillingDevice device(4000);
    try {
        exportDatabase(db, {}, Format::VCard3, device);
        QFAIL("the export to a full device succeeded");
    } catch (const ExchangeError &e) {
        // The error message is exactly the device's error string.
        QCOMPARE(e.message(), QStringLiteral("No space left on device"));
    }
    // Writing continued until the device was full, then stopped.
    QCOMPARE(device.taken, 4000);
}

void TestExchange::noteStoredAsTheDocumentWritesIt_data()
{
    // Each row is a plain note covering one case of line ends, special characters or broken
    // UTF-16.
    QTest::addColumn<QString>("plain");
    // Each half is used on its own, so the strings below hold unpaired surrogates.
    const QChar highAlone(0xD83D), lowAlone(0xDE00);
    QTest::newRow("empty") << QString();
    QTest::newRow("one line") << QStringLiteral("Called about the order.");
    QTest::newRow("lines, empty ones, a last line end") << QStringLiteral("a\n\nb\n");
    QTest::newRow("only line ends") << QStringLiteral("\n\n");
    QTest::newRow("escapes and tabs") << QStringLiteral("{x} \\ y\tz");
    QTest::newRow("beyond ASCII") << QStringLiteral("Grüße \u00A0 € 日本 \U0001F600 ÿ");
    QTest::newRow("CR LF") << QStringLiteral("eins\r\nzwei");
    QTest::newRow("CR LF at the end") << QStringLiteral("eins\r\n");
    QTest::newRow("lone CR") << QStringLiteral("eins\rzwei");
    QTest::newRow("CR at the end") << QStringLiteral("eins\r");
    // "\r\r\n" and "\n\r" each mix two kinds of line end.
    QTest::newRow("CR CR LF, LF CR") << QStringLiteral("a\r\r\nb\n\rc");
    QTest::newRow("line separator") << QStringLiteral("a\u2028b");
    QTest::newRow("paragraph separator") << QStringLiteral("a\u2029b\u2029");
    QTest::newRow("frame marks") << QStringLiteral("a\uFDD0b\uFDD1c");
    QTest::newRow("object placeholder") << QStringLiteral("a\uFFFCb");
    QTest::newRow("control characters") << QStringLiteral("a\x01"
                                                          "b\x1f\x7f\x0b\x0c"
                                                          "c");
    QTest::newRow("a line of control characters only") << QStringLiteral("a\n\x01\x02\nb");
    QTest::newRow("a NUL") << QString(QStringLiteral("a%1b")).arg(QChar(0));
    QTest::newRow("surrogate pair") << QStringLiteral("x\U0001F600y");
    QTest::newRow("lone high surrogate") << QStringLiteral("x%1y").arg(highAlone);
    QTest::newRow("lone low surrogate") << QStringLiteral("x%1y").arg(lowAlone);
    // The low half comes before the high one, and another lone high half follows the line end.
    QTest::newRow("halves swapped, at a line end") << QStringLiteral("x%1%2\n%1").arg(lowAlone, highAlone);
    QTest::newRow("everything at once")
        << QStringLiteral("{\\}\t\r\n\u2028\u2029\uFDD0\uFFFC\x01\u00A0\u00FF\u0100%1\r").arg(highAlone);
}

// The text the document writes for the note is the reference: both plainTextToRtf and noteToStored
// must produce it exactly.
void TestExchange::noteStoredAsTheDocumentWritesIt()
{
    QFETCH(QString, plain);
    QTextDocument doc;
    doc.setPlainText(plain);
    const QString expected = editing::storedText(doc);
    QCOMPARE(editing::plainTextToRtf(plain), expected);
    QCOMPARE(noteToStored(plain), expected);
    // Reading the stored note back is compared with what a document shows after loading it, not
    // with the original text.
    QTextDocument back; // what the stored note shows
    editing::setStoredText(&back, expected);
    QCOMPARE(noteToPlain(noteToStored(plain)), back.toPlainText());
}

void TestExchange::csvTitleTableIsSound()
{
    // Every title stands for one target only, and every section is known.
    const QStringList problems = csvHeaderTableProblems();
    // On failure, every problem the table check found is printed, one per line.
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
}

// Exports in the user's language, a few columns of each as the address books
// write them (Outlook, Thunderbird, Windows Contacts).
void TestExchange::localisedCsvHeaders_data()
{
    // Each row holds a header row and one data row, with column titles in another language.
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("expected");

    // Both business and home addresses are filled, and the home one is taken whole. The salutation
    // column is ignored, the business fax goes to Fax, and only the first category is kept.
    QTest::newRow("German Outlook")
        << QByteArray(
               "\"Anrede\",\"Vorname\",\"Nachname\",\"Firma\",\"Straße geschäftlich\",\"Ort geschäftlich\","
               "\"Postleitzahl geschäftlich\",\"Straße privat\",\"Straße privat 2\",\"Ort privat\","
               "\"Bundesland/Kanton privat\",\"Postleitzahl privat\",\"Fax geschäftlich\",\"Telefon geschäftlich\","
               "\"Telefon privat\",\"Mobiltelefon\",\"Pager\",\"E-Mail-Adresse\",\"Webseite\",\"Kategorien\","
               "\"Notizen\"\r\n"
               "\"Herr\",\"Jürgen\",\"Gräf\",\"Gräf GmbH\",\"Werkstr. 5\",\"Köln\",\"50667\",\"Am Hang "
               "2\",\"Hinterhaus\","
               "\"Bad Vilbel\",\"Hessen\",\"61118\",\"0221 9\",\"0221 1\",\"06101 2\",\"0170 3\",\"0170 4\","
               "\"j@x.de\",\"x.de\",\"Kunden;Privat\",\"Ruft morgens an\"\r\n")
        << QStringLiteral(
               "BusinessName=Gräf GmbH|LastName=Gräf|FirstName=Jürgen|Address1=Am Hang 2|Address2=Hinterhaus|"
               "City=Bad Vilbel|State=Hessen|PostalCode=61118|Email=j@x.de|Web=x.de|Home=06101 2|Work=0221 1|"
               "Cell=0170 3|Fax=0221 9|Pager=0170 4|Category=Kunden|notes=Ruft morgens an");
    // The home columns are empty, so the business address is taken instead.
    QTest::newRow("German Thunderbird")
        << QByteArray("Vorname,Nachname,Anzeigename,Primäre E-Mail-Adresse,Tel. dienstlich,Tel. privat,Fax-Nummer,"
                      "Mobil-Tel.-Nr.,Privat: Adresse,Privat: Ort,Privat: PLZ,Dienstlich: Adresse,Dienstlich: Ort,"
                      "Organisation,Webseite 1,Notizen\r\n"
                      "Eva,Roth,Eva Roth,eva@x.de,069 1,069 2,069 3,0151 4,,,,Mainzer Landstr. 1,Frankfurt,Roth AG,"
                      "roth.de,\r\n")
        << QStringLiteral("BusinessName=Roth AG|LastName=Roth|FirstName=Eva|Address1=Mainzer Landstr. 1|City=Frankfurt|"
                          "Email=eva@x.de|Web=roth.de|Home=069 2|Work=069 1|Cell=0151 4|Fax=069 3");
    // Separator is ';', with titles that carry accents and brackets.
    QTest::newRow("French Outlook, semicolons")
        << QByteArray(
               "Prénom;Nom;Société;Rue (domicile);Ville (domicile);Code postal (domicile);Téléphone (domicile);"
               "Téléphone (bureau);Tél. mobile;Télécopie (bureau);Adresse de messagerie;Catégories;Notes\r\n"
               "Amélie;Poulain;Café des 2 Moulins;15 rue Lepic;Paris;75018;01 1;01 2;06 3;01 4;a@x.fr;Amis;Note\r\n")
        << QStringLiteral("BusinessName=Café des 2 Moulins|LastName=Poulain|FirstName=Amélie|Address1=15 rue Lepic|"
                          "City=Paris|PostalCode=75018|Email=a@x.fr|Home=01 1|Work=01 2|Cell=06 3|Fax=01 4|"
                          "Category=Amis|notes=Note");
    // Only a business address is given, so it fills the address. "Apellidos" keeps both words as
    // one last name.
    QTest::newRow("Spanish Outlook")
        << QByteArray("Nombre,Apellidos,Organización,Calle del trabajo,Ciudad de trabajo,Código postal del trabajo,"
                      "Teléfono del trabajo,Teléfono móvil,Dirección de correo electrónico,Página web\r\n"
                      "Lucía,García López,Acme SL,Gran Vía 1,Madrid,28013,91 1,600 2,l@x.es,acme.es\r\n")
        << QStringLiteral("BusinessName=Acme SL|LastName=García López|FirstName=Lucía|Address1=Gran Vía 1|City=Madrid|"
                          "PostalCode=28013|Email=l@x.es|Web=acme.es|Work=91 1|Cell=600 2");
    QTest::newRow("Italian Outlook")
        << QByteArray("Nome,Cognome,Società,Via (ab.),Città (ab.),Provincia (ab.),CAP (ab.),Abitazione,Ufficio,"
                      "Cellulare,Cercapersone,Indirizzo posta elettronica\r\n"
                      "Marco,Rossi,Rossi Srl,Via Roma 3,Torino,TO,10121,011 1,011 2,333 3,4,m@x.it\r\n")
        << QStringLiteral("BusinessName=Rossi Srl|LastName=Rossi|FirstName=Marco|Address1=Via Roma 3|City=Torino|"
                          "State=TO|PostalCode=10121|Email=m@x.it|Home=011 1|Work=011 2|Cell=333 3|Pager=4");
    QTest::newRow("Dutch")
        << QByteArray("Voornaam,Achternaam,Bedrijf,Telefoon thuis,Mobiele telefoon,E-mailadres,Notities\r\n"
                      "Sanne,de Vries,Tulp BV,020 1,06 2,s@x.nl,Fietst\r\n")
        << QStringLiteral("BusinessName=Tulp BV|LastName=de Vries|FirstName=Sanne|Email=s@x.nl|Home=020 1|Cell=06 2|"
                          "notes=Fietst");
    QTest::newRow("Polish Thunderbird")
        << QByteArray("Imię,Nazwisko,Wyświetlana nazwa,Podstawowy adres e-mail,Telefon służbowy,Telefon domowy,"
                      "Telefon komórkowy,Adres domowy,Miejscowość,Kod pocztowy,Uwagi\r\n"
                      "Łukasz,Wiśniewski,Łukasz W.,l@x.pl,22 1,22 2,500 3,ul. Długa 4,Gdańsk,80-001,Żeglarz\r\n")
        << QStringLiteral("LastName=Wiśniewski|FirstName=Łukasz|Address1=ul. Długa 4|City=Gdańsk|PostalCode=80-001|"
                          "Email=l@x.pl|Home=22 2|Work=22 1|Cell=500 3|notes=Żeglarz");
    // Home street, city and postal code fill the address, and the mobile number fills Cell.
    QTest::newRow("Portuguese (Brazil) Outlook")
        << QByteArray(
               "Nome,Sobrenome,Empresa,Rua residencial,Cidade do endereço residencial,CEP do endereço residencial,"
               "Telefone residencial,Telefone celular,Endereço de email,Anotações\r\n"
               "João,Silva,Silva Ltda,Rua A 1,São Paulo,01001-000,11 1,11 9,j@x.br,Oi\r\n")
        << QStringLiteral("BusinessName=Silva Ltda|LastName=Silva|FirstName=João|Address1=Rua A 1|City=São Paulo|"
                          "PostalCode=01001-000|Email=j@x.br|Home=11 1|Cell=11 9|notes=Oi");
    // Home and work phones go to their own columns, and the third phone column fills Cell.
    QTest::newRow("Russian Outlook")
        << QByteArray("Имя,Фамилия,Организация,Улица (раб. адрес),Город (раб. адрес),Индекс (раб. адрес),"
                      "Рабочий телефон,Домашний телефон,Телефон переносной,Адрес эл. почты,Заметки\r\n"
                      "Иван,Петров,ООО Ромашка,Тверская 1,Москва,125009,495 1,495 2,916 3,i@x.ru,Друг\r\n")
        << QStringLiteral("BusinessName=ООО Ромашка|LastName=Петров|FirstName=Иван|Address1=Тверская 1|City=Москва|"
                          "PostalCode=125009|Email=i@x.ru|Home=495 2|Work=495 1|Cell=916 3|notes=Друг");
    // The last-name column comes first in the header, before the first name.
    QTest::newRow("Japanese Outlook")
        << QByteArray("姓,名,会社名,自宅 番地,自宅 市区町村,自宅 都道府県,自宅 郵便番号,自宅電話,携帯電話,"
                      "電子メール アドレス,メモ\r\n"
                      "山田,太郎,山田商事,千代田1-1,千代田区,東京都,100-0001,03 1,090 2,t@x.jp,メモです\r\n")
        << QStringLiteral(
               "BusinessName=山田商事|LastName=山田|FirstName=太郎|Address1=千代田1-1|City=千代田区|State=東京都|"
               "PostalCode=100-0001|Email=t@x.jp|Home=03 1|Cell=090 2|notes=メモです");
    // Business address, phones and fax. Only the first of the two categories is kept.
    QTest::newRow("Chinese Outlook")
        << QByteArray("姓,名,单位,商务地址 街道,商务地址 市/县,商务地址 "
                      "邮政编码,商务电话,移动电话,商务传真,电子邮件地址,类别\r\n"
                      "王,小明,华为,长安街1号,北京,100000,010 1,138 2,010 3,w@x.cn,同事;朋友\r\n")
        << QStringLiteral("BusinessName=华为|LastName=王|FirstName=小明|Address1=长安街1号|City=北京|PostalCode=100000|"
                          "Email=w@x.cn|Work=010 1|Cell=138 2|Fax=010 3|Category=同事");
}

// Only the one contact is checked for these rows.
void TestExchange::localisedCsvHeaders()
{
    QFETCH(QByteArray, data);
    QFETCH(QString, expected);
    const ReadResult r = readContacts(data);
    QCOMPARE(r.contacts.size(), 1);
    QCOMPARE(show(r.contacts.first()), expected);
}

void TestExchange::csvColumnMapping()
{
    // Two columns match no known field. Home phone and city belong to the home address, and the
    // street to the business one.
    const QByteArray data("Vorname,Spitzname,Telefon privat,Ort privat,Straße geschäftlich,Geburtstag\r\n"
                          "Anna,Annie,069 1,,Hauptstr. 1,1.1.1990\r\n"
                          ",Bo,069 2,Mainz,,\r\n"
                          "Carla,,,Trier,Bergweg 2,\r\n");
    // inspectCsv reports each column's title, its detected target and sample values, without
    // reading any contacts.
    const CsvLayout layout = inspectCsv(data);
    QCOMPARE(layout.columns.size(), 6);
    QCOMPARE(layout.headerLine, 1);
    // Recognised from the titles; the ones of no known field are skipped.
    const QList<int> detected{FirstName, CsvSkip, Home, City, Address1, CsvSkip};
    for (int i = 0; i < 6; ++i)
        QCOMPARE(layout.columns[i].target, detected[i]);
    QCOMPARE(layout.columns[1].header, QStringLiteral("Spitzname"));
    // Samples hold only the non-empty values, so Bo's empty first name is missing from samples[0].
    QCOMPARE(layout.samples[0], (QStringList{QStringLiteral("Anna"), QStringLiteral("Carla")}));
    QCOMPARE(layout.samples[3], (QStringList{QStringLiteral("Mainz"), QStringLiteral("Trier")}));
    QCOMPARE(layout.samples[5], QStringList{QStringLiteral("1.1.1990")});

    // As detected: the home city and the business street are of two addresses.
    ReadResult r = readCsv(data, {}, layout.columns);
    QCOMPARE(r.contacts.size(), 3);
    QCOMPARE(show(r.contacts[0]), QStringLiteral("FirstName=Anna|Address1=Hauptstr. 1|Home=069 1"));
    QCOMPARE(show(r.contacts[1]), QStringLiteral("City=Mainz|Home=069 2"));
    QCOMPARE(show(r.contacts[2]), QStringLiteral("FirstName=Carla|City=Trier")); // the home address, taken whole

    // Changed: the nickname is the last name, the number a cell phone, the
    // business street skipped; the birthday a note.
    CsvMapping changed = layout.columns;
    // Each setCsvTarget changes the target of one column, working on a copy of the detected
    // mapping.
    setCsvTarget(changed[1], LastName);
    setCsvTarget(changed[2], Cell);
    setCsvTarget(changed[4], CsvSkip);
    setCsvTarget(changed[5], CsvNote);
    r = readCsv(data, {}, changed);
    QCOMPARE(r.contacts.size(), 3);
    // Through the CsvNote target the birthday becomes a note.
    QCOMPARE(show(r.contacts[0]), QStringLiteral("LastName=Annie|FirstName=Anna|Cell=069 1|notes=1.1.1990"));
    QCOMPARE(show(r.contacts[1]), QStringLiteral("LastName=Bo|City=Mainz|Cell=069 2"));

    // A street chosen by hand joins the city of the home address.
    CsvMapping street = layout.columns;
    // After a target is chosen by hand, the column no longer belongs to the business address.
    // detail is 0 and the street joins the home city.
    setCsvTarget(street[4], City);
    setCsvTarget(street[4], Address1);
    QCOMPARE(street[4].detail, 0);
    r = readCsv(data, {}, street);
    QCOMPARE(show(r.contacts[2]), QStringLiteral("FirstName=Carla|Address1=Bergweg 2|City=Trier"));

    // A header of no known field: every column skipped, and the file is
    // refused until a column goes somewhere.
    const QByteArray unknown("Spalte A;Spalte B\r\nx;1\r\ny;2\r\n");
    CsvLayout none = inspectCsv(unknown);
    QCOMPARE(none.columns.size(), 2);
    for (const CsvColumn &c : none.columns)
        QCOMPARE(c.target, int(CsvSkip));
    QVERIFY(!mapsAnyField(none.columns));
    // Without a mapping, reading the file fails because no column leads to a field.
    QVERIFY_THROWS_EXCEPTION(ExchangeError, readContacts(unknown));
    // Notes alone make no contact either.
    setCsvTarget(none.columns[0], CsvNote);
    QVERIFY(!mapsAnyField(none.columns));
    setCsvTarget(none.columns[1], Work);
    QVERIFY(mapsAnyField(none.columns));
    r = readCsv(unknown, {}, none.columns);
    QCOMPARE(r.contacts.size(), 2);
    // Row "y;2": the note column gives "y" and the Work column gives "2".
    QCOMPARE(show(r.contacts[1]), QStringLiteral("Work=2|notes=y"));

    // Imported with the mapping.
    store::Database db;
    db.setDirectory(newDatabase());
    db.connect();
    // The first column now maps to LastName, and the import uses this changed mapping.
    setCsvTarget(none.columns[0], LastName);
    const ImportSummary s = importData(db, unknown, {}, none.columns, {});
    QCOMPARE(s.imported, 2);
    QCOMPARE(show(readDatabase(db).value(1)), QStringLiteral("LastName=y|Work=2"));

    // A phone type column types the number that follows it.
    const QByteArray typed("Name,Art,Nummer,Art,Nummer\r\nKim Lee,Work Fax,1,Mobile,2\r\n");
    CsvMapping phones = inspectCsv(typed).columns;
    // A CsvPhoneType column gives the type for the CsvPhone column that follows it, so "Work Fax"
    // puts 1 in Fax and "Mobile" puts 2 in Cell.
    setCsvTarget(phones[1], CsvPhoneType);
    setCsvTarget(phones[2], CsvPhone);
    setCsvTarget(phones[3], CsvPhoneType);
    setCsvTarget(phones[4], CsvPhone);
    QCOMPARE(show(readCsv(typed, {}, phones).contacts.value(0)),
             QStringLiteral("LastName=Lee|FirstName=Kim|Cell=2|Fax=1"));
}

// Each row gives a mapping text and either the resulting target names or "error:" followed by the
// message.
void TestExchange::csvMapText_data()
{
    QTest::addColumn<QString>("spec");
    QTest::addColumn<QString>("targets"); // the column targets by name, or the error
    // Columns the text does not name keep their detected target, so E-Mail stays Email.
    QTest::newRow("names") << "Spalte A=LastName;Spalte B=City"
                           << "LastName,City,Email";
    // Header names match regardless of case and surrounding blanks. Field names may be written as
    // titles, such as "postal code".
    QTest::newRow("titles, any case, blanks") << " spalte a = last name ; SPALTE B=postal code"
                                              << "LastName,PostalCode,Email";
    // An empty target, "(skip)" and "skip" all mean CsvSkip.
    QTest::newRow("skip three ways") << "Spalte A=;Spalte B=(skip);E-Mail=skip"
                                     << "(skip),(skip),(skip)";
    QTest::newRow("notes and phones") << "Spalte A=Notes;Spalte B=Phone"
                                      << "Note,Phone,Email";
    QTest::newRow("unknown header") << "Spalte C=City"
                                    << "error:the file has no column \"Spalte C\"";
    QTest::newRow("unknown field") << "Spalte A=Nickname"
                                   << "error:\"Nickname\" is not a field";
    QTest::newRow("no equals sign") << "Spalte A"
                                    << "error:\"Spalte A\" is not Header=Field";
}

void TestExchange::csvMapText()
{
    QFETCH(QString, spec);
    QFETCH(QString, targets);
    // A fresh three-column mapping for every row.
    CsvMapping m = inspectCsv(QByteArray("Spalte A,Spalte B,E-Mail\r\n1,2,3\r\n")).columns;
    try {
        applyCsvMap(m, spec);
    } catch (const ExchangeError &e) {
        // The "error:" prefix lets messages and target lists share one data column.
        QCOMPARE(QStringLiteral("error:") + e.message(), targets);
        return;
    }
    QStringList names;
    for (const CsvColumn &c : m)
        names << csvTargetName(c.target);
    QCOMPARE(names.join(QLatin1Char(',')), targets);
}

// Entries as mail clients write them.
void TestExchange::ldifEntries_data()
{
    // Each row gives the LDIF bytes, the contacts expected (one show() string per line), and the
    // lines skipped.
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("contacts");   // show() of each, one a line
    QTest::addColumn<QList<int>>("skipped"); // lines

    // "::" values are base64 and decoded. A folded line continues after its leading blank, so "Gm"
    // and "bH" join. The description is joined across its fold before decoding. objectclass and
    // modifytimestamp add nothing. The split literal keeps "\xa4" from swallowing the 'f'.
    QTest::newRow("Thunderbird, base64 and folded lines")
        << QByteArray("dn: cn=J\xc3\xbcrgen Gr\xc3\xa4"
                      "f,mail=j@x.de\n"
                      "objectclass: top\nobjectclass: person\nobjectclass: inetOrgPerson\n"
                      "objectclass: mozillaAbPersonAlpha\n"
                      "givenName:: SsO8cmdlbg==\nsn:: R3LDpGY=\ncn:: SsO8cmdlbiBHcsOkZg==\nmail: j@x.de\n"
                      "telephoneNumber: 0221 1\nhomePhone: 06101 2\nmobile: 0170 3\nfacsimiletelephonenumber: 0221 9\n"
                      "pager: 4\nmozillaHomeStreet: Am Hang 2\nmozillaHomeLocalityName: Bad Vilbel\n"
                      "mozillaHomeState: Hessen\nmozillaHomePostalCode: 61118\no: Gr\xc3\xa4"
                      "f Gm\n bH\n"
                      "mozillaWorkUrl: http://x.de\ndescription:: Wm\n VpbGUgZWlucwpaZWlsZSB6d2Vp\n"
                      "modifytimestamp: 0Z\n\n")
        << QStringLiteral("BusinessName=Gräf GmbH|LastName=Gräf|FirstName=Jürgen|Address1=Am Hang 2|City=Bad Vilbel|"
                          "State=Hessen|PostalCode=61118|Email=j@x.de|Web=http://x.de|Home=06101 2|Work=0221 1|"
                          "Cell=0170 3|Fax=0221 9|Pager=4|notes=Zeile eins\nZeile zwei")
        << QList<int>();
    // Comment lines are skipped, including a continued comment, and so is the version line. The
    // address given by street, l, st and postalCode is kept whole, and the later home street and
    // home city are not mixed into it.
    QTest::newRow("version, comments, CRLF, street before home street")
        << QByteArray(
               "# exported\r\n# with a continued\r\n  comment\r\nversion: 1\r\n\r\n"
               "dn: cn=Ann Lee\r\ncn: Ann Lee\r\nstreet: 1 Main St\r\nmozillaWorkStreet2: Suite 4\r\nl: Springfield\r\n"
               "st: IL\r\npostalCode: 62701\r\nhomeStreet: 9 Elm\r\nmozillaHomeLocalityName: Shelbyville\r\n"
               "homeurl: http://ann.example\r\n\r\n")
        << QStringLiteral("LastName=Lee|FirstName=Ann|Address1=1 Main St|Address2=Suite 4|City=Springfield|State=IL|"
                          "PostalCode=62701|Web=http://ann.example")
        << QList<int>();
    QTest::newRow("CR CR LF, a line without a colon, a value by address")
        << QByteArray("dn: cn=Bo\r\r\ncn: Bo\r\r\nmail: bo@x.org\r\r\nthis line has no colon\r\r\n"
                      "description:< file:///etc/passwd\r\r\njpegPhoto:: ***\r\r\ntelephoneNumber: "
                      "1\r\r\ntelephoneNumber: 2\r\r\n\r\r\n")
        << QStringLiteral("LastName=Bo|Email=bo@x.org|Home=2|Work=1") << QList<int>{4, 5};
    QTest::newRow("lists, changes and empty entries are not contacts")
        << QByteArray("dn: cn=Friends\nobjectclass: top\nobjectclass: groupOfNames\ncn: Friends\n"
                      "member: cn=Bo,mail=bo@x.org\n\n"
                      "dn: cn=Gone\nchangetype: delete\n\n"
                      "dn: cn=Nobody\nobjectclass: person\n\n"
                      "dn: cn=Kept\nchangetype: add\ncn: Kept Here\n\n"
                      "dn: cn=Bad\ncn:: ***\no: Bad base64 Ltd\n")
        << QStringLiteral("LastName=Here|FirstName=Kept\nBusinessName=Bad base64 Ltd") << QList<int>{1, 7, 10, 18};
    // The dn holds a raw Latin-1 byte, and the base64 values decode as Latin-1 too. cn equals o,
    // so this is a business only, with two notes and a category.
    QTest::newRow("business only, Latin-1 in base64, several notes")
        << QByteArray("dn: o=Caf\xe9\nobjectclass: organization\no:: Q2Fm6Q==\ncn:: Q2Fm6Q==\ndescription: one\n"
                      "description: two\nbusinessCategory: Food\n")
        << QStringLiteral("BusinessName=Café|Category=Food|notes=one;two") << QList<int>();
}

void TestExchange::ldifEntries()
{
    QFETCH(QByteArray, data);
    QFETCH(QString, contacts);
    QFETCH(QList<int>, skipped);
    // Every row must also be recognised as LDIF before it is read.
    QCOMPARE(detectKind(data), FileKind::Ldif);
    const ReadResult r = readContacts(data);
    QStringList shown;
    for (const ContactRecord &c : r.contacts)
        shown << show(c);
    QCOMPARE(shown.join(QLatin1Char('\n')), contacts);
    QList<int> lines;
    for (const Skipped &k : r.skipped)
        lines << k.line;
    QCOMPARE(lines, skipped);
}

// Each row gives the bytes and the file kind they must be detected as.
void TestExchange::ldifKind_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("kind");
    QTest::newRow("version line") << QByteArray("version: 1\n\ndn: cn=a\ncn: a\n") << int(FileKind::Ldif);
    QTest::newRow("entry, any case") << QByteArray("DN: cn=a\ncn: a\n") << int(FileKind::Ldif);
    // The byte order mark and the comment lines, one of them continued, come before the first dn.
    QTest::newRow("after comments") << QByteArray("\xEF\xBB\xBF# one\n  more\n\ndn: cn=a\n") << int(FileKind::Ldif);
    // A CSV whose first title is "dn" is still CSV.
    QTest::newRow("CSV with a dn column") << QByteArray("dn,cn\r\nx,y\r\n") << int(FileKind::Csv);
    QTest::newRow("vCard") << QByteArray("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:a\r\nEND:VCARD\r\n") << int(FileKind::VCard);
}

void TestExchange::ldifKind()
{
    QFETCH(QByteArray, data);
    QFETCH(int, kind);
    QCOMPARE(int(detectKind(data)), kind);
}

// Checks the written LDIF's line shape, its entry names and its round trip through readLdif.
void TestExchange::ldifIsWellFormed()
{
    ContactRecord a = rec(
        QStringLiteral("LastName=Lee|FirstName=Ann, Jr.|Email=ann@x.org|Address1=1 Main St\nBack door"));
    // A long CJK note that must fold, and a note starting with a blank that must be encoded to
    // keep it.
    a.notes << QStringLiteral("日本語のテキスト").repeated(10) << QStringLiteral(" leading blank");
    const ContactRecord b = rec(QStringLiteral("LastName=Lee|FirstName=Ann, Jr.|Email=ann@x.org|Work=2"));
    // No name. The street starts with ':' and the city with '<', both of which must be encoded in
    // LDIF.
    const ContactRecord c = rec(QStringLiteral("Cell=+1 555|Address1=:colon first|City=<angle"));
    const QByteArray data = writeLdif({a, b, c});
    QVERIFY(data.startsWith("version: 1\r\n\r\ndn: "));
    QStringList dns;
    for (const QByteArray &line : data.split('\n')) {
        QVERIFY(line.isEmpty() || line.endsWith('\r'));
        QVERIFY2(line.size() <= 77, line.constData()); // 76 and the CR
        for (char ch : line)
            QVERIFY2(uchar(ch) < 0x80, line.constData()); // anything else in base64
        if (line.startsWith("dn: "))
            dns << QString::fromLatin1(line.trimmed());
    }
    // The names of the entries are escaped and unique.
    QCOMPARE(dns, (QStringList{QStringLiteral("dn: cn=Ann\\, Jr. Lee,mail=ann@x.org"),
                               QStringLiteral("dn: cn=Ann\\, Jr. Lee (2),mail=ann@x.org"),
                               QStringLiteral("dn: cn=+1 555").replace(QLatin1String("+"), QLatin1String("\\+"))}));
    const ReadResult r = readLdif(data);
    QCOMPARE(r.skipped.size(), 0);
    QCOMPARE(r.contacts.size(), 3);
    ContactRecord trimmed = a;
    // The leading blank of the second note does not survive reading, so the expectation is trimmed
    // to match.
    trimmed.notes[1] = trimmed.notes[1].trimmed();
    QCOMPARE(show(r.contacts[0]), show(trimmed));
    QCOMPARE(show(r.contacts[1]), show(b));
    QCOMPARE(show(r.contacts[2]), show(c));
}

#include "test_exchange.moc"
