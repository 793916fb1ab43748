// vCard and CSV reading and writing, and the import into a database.
#include "exchange/exchange.h"
#include "store/engine.h"
#include "store/recordid.h"
#include "store/schema.h"

#include "editing/rtf.h"
#include "editing/rtfplain.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QStringEncoder>
#include <QTextDocument>
#include <QTemporaryDir>
#include <QTest>

using namespace exchange;

Q_DECLARE_METATYPE(exchange::ContactRecord)

namespace {

// "Field=value|Field=value" with "notes=a;b" into a record.
ContactRecord rec(const QString &text)
{
    ContactRecord r;
    for (const QString &part : text.split(QLatin1Char('|'), Qt::SkipEmptyParts)) {
        const QString name = part.section(QLatin1Char('='), 0, 0);
        const QString value = part.section(QLatin1Char('='), 1);
        if (name == QLatin1String("notes")) {
            r.notes = value.split(QLatin1Char(';'));
            continue;
        }
        bool found = false;
        for (int f = 0; f < FieldCount; ++f)
            if (fieldName(Field(f)) == name) {
                r.fields[std::size_t(f)] = value;
                found = true;
            }
        if (!found)
            qFatal("unknown field %s", qPrintable(name));
    }
    return r;
}

QString show(const ContactRecord &r)
{
    QStringList parts;
    for (int f = 0; f < FieldCount; ++f)
        if (!r.fields[std::size_t(f)].isEmpty())
            parts << fieldName(Field(f)) + QLatin1Char('=') + r.fields[std::size_t(f)];
    if (!r.notes.isEmpty())
        parts << QStringLiteral("notes=") + r.notes.join(QLatin1Char(';'));
    return parts.join(QLatin1Char('|'));
}

QByteArray crlf(const char *text) { return QByteArray(text).replace("\n", "\r\n"); }

// A device that takes `room` bytes, then fails as a full disk does: a write
// that does not fit is taken in part, the next one fails with the cause.
class FillingDevice : public QIODevice {
public:
    explicit FillingDevice(qint64 room) : room_(room) { open(QIODevice::WriteOnly); }
    qint64 taken = 0;

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *, qint64 len) override
    {
        if (taken >= room_) {
            setErrorString(QStringLiteral("No space left on device"));
            return -1;
        }
        const qint64 n = std::min(len, room_ - taken);
        taken += n;
        return n;
    }

private:
    qint64 room_;
};

int count(store::Database &db, const char *table)
{
    store::TableDataset t(db);
    t.setTableName(QString::fromLatin1(table));
    t.open();
    return t.recordCount();
}

} // namespace

class TestExchange : public QObject {
    Q_OBJECT

private slots:
    void vcardFields_data();
    void vcardFields();
    void csvHeaders_data();
    void csvHeaders();
    void roundTrip_data();
    void roundTrip();
    void cutsDuplicatesAndLookups();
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

private:
    QTemporaryDir tmp_;
    int dbCount_ = 0;
    QString newDatabase()
    {
        const QString dir = tmp_.filePath(QStringLiteral("db%1").arg(++dbCount_));
        store::createDatabase(dir);
        return dir;
    }
};

void TestExchange::vcardFields_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("expected"); // the one contact read, as show() gives it

    QTest::newRow("2.1 quoted-printable with soft break, bare types")
        << crlf("BEGIN:VCARD\nVERSION:2.1\nN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:M=C3=BCller;J=\n=C3=BCrgen\n"
                "TEL;CELL:0170\nTEL;HOME;VOICE:030\nTEL;WORK;FAX:031\nTEL;PAGER:032\n"
                "NOTE;QUOTED-PRINTABLE:eins=0D=0Azwei\nEND:VCARD\n")
        << QStringLiteral("LastName=Müller|FirstName=Jürgen|Home=030|Cell=0170|Fax=031|Pager=032|notes=eins\r\nzwei");
    QTest::newRow("2.1 photo with unindented base64 lines")
        << crlf("BEGIN:VCARD\nVERSION:2.1\nN:Lee;Ann\nPHOTO;ENCODING=BASE64;TYPE=JPEG:/9j/4AAQSkZJRgABAQEASABIAAD\n"
                "2wBDAAYEBQYFBAYGBQYHBwYIChAKCgkJChQODwwQFxQYGBcU\nFhYaHSUfGhsjHBYWICwgIyYnKSopGR8tMC0oMCUoKSj=\n\n"
                "TEL;CELL:0170\nEND:VCARD\n")
        << QStringLiteral("LastName=Lee|FirstName=Ann|Cell=0170");
    QTest::newRow("2.1 Shift_JIS charset")
        << QByteArray("BEGIN:VCARD\r\nVERSION:2.1\r\nN;CHARSET=SHIFT_JIS:") + QByteArray("\x8e\x52\x93\x63")
               + QByteArray(";\x91\xbe\x98\x59\r\nEND:VCARD\r\n")
        << QStringLiteral("LastName=山田|FirstName=太郎");
    QTest::newRow("2.1 ISO-8859-2 in quoted-printable")
        << crlf("BEGIN:VCARD\nVERSION:2.1\nN;CHARSET=ISO-8859-2;ENCODING=QUOTED-PRINTABLE:=A3=F3d=BC;Jan\nEND:VCARD\n")
        << QStringLiteral("LastName=Łódź|FirstName=Jan");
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
    QTest::newRow("4.0 PREF numbers, tel URI, LF only")
        << QByteArray("BEGIN:VCARD\nVERSION:4.0\nFN:Grace Hopper\nEMAIL;PREF=3:c@x.org\nEMAIL;PREF=1:a@x.org\n"
                      "TEL;VALUE=uri;TYPE=\"cell,voice\":tel:+1-555\nEND:VCARD\n")
        << QStringLiteral("LastName=Hopper|FirstName=Grace|Email=a@x.org|Cell=+1-555");
    QTest::newRow("no N: FN split at its last blank; CR only")
        << QByteArray("BEGIN:VCARD\rVERSION:3.0\rFN:Mary Ann  Smith\rEND:VCARD\r")
        << QStringLiteral("LastName=Smith|FirstName=Mary Ann");
    QTest::newRow("a business only: FN is the company")
        << crlf("BEGIN:VCARD\nVERSION:3.0\nFN:Acme\nORG:Acme\nN:;;;;\nEND:VCARD\n")
        << QStringLiteral("BusinessName=Acme");
    QTest::newRow("UTF-8 with BOM")
        << QByteArray("\xEF\xBB\xBF") + crlf("BEGIN:VCARD\nVERSION:3.0\nN:Ça;Zoë;;;\nEND:VCARD\n")
        << QStringLiteral("LastName=Ça|FirstName=Zoë");
    QTest::newRow("not UTF-8: Windows-1252")
        << crlf("BEGIN:VCARD\nVERSION:3.0\nN:M\xfcller;\x80uro;;;\nEND:VCARD\n")
        << QStringLiteral("LastName=Müller|FirstName=€uro");
    const QString utf16Text = QStringLiteral("BEGIN:VCARD\r\nVERSION:3.0\r\nN:Šimić;Ana;;;\r\nEND:VCARD\r\n");
    QStringEncoder le(QStringEncoder::Utf16LE), be(QStringEncoder::Utf16BE);
    QTest::newRow("UTF-16 LE without BOM") << QByteArray(le(utf16Text))
                                           << QStringLiteral("LastName=Šimić|FirstName=Ana");
    QTest::newRow("UTF-16 with a CHARSET on a plain value")
        << QByteArray(le(QStringLiteral("BEGIN:VCARD\r\nVERSION:2.1\r\nN;CHARSET=SHIFT_JIS:山田;太郎\r\nEND:VCARD\r\n")))
        << QStringLiteral("LastName=山田|FirstName=太郎");
    QTest::newRow("UTF-16 BE with BOM") << QByteArray("\xFE\xFF") + QByteArray(be(utf16Text))
                                        << QStringLiteral("LastName=Šimić|FirstName=Ana");
}

void TestExchange::vcardFields()
{
    QFETCH(QByteArray, data);
    QFETCH(QString, expected);
    const ReadResult r = readContacts(data);
    QCOMPARE(r.skipped.size(), 0);
    QCOMPARE(r.contacts.size(), 1);
    QCOMPARE(show(r.contacts.first()), expected);
}

void TestExchange::csvHeaders_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("expected");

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
    QTest::newRow("Outlook, semicolons, Windows-1252")
        << QByteArray("\"First Name\";\"Middle Name\";\"Last Name\";\"Company\";\"Business Street\";\"Business City\";"
                      "\"Business State\";\"Business Postal Code\";\"Business Fax\";\"Business Phone\";"
                      "\"Home Phone\";\"Mobile Phone\";\"Pager\";\"E-mail Address\";\"Web Page\";\"Categories\"\r\n"
                      "\"J\xfcrgen\";\"\";\"Gr\xe4""f\";\"GmbH\";\"Weg 1\";\"K\xf6ln\";\"NRW\";\"50667\";\"9\";\"1\";"
                      "\"2\";\"3\";\"4\";\"j@x.de\";\"x.de\";\"Kunden;Privat\"\r\n")
        << QStringLiteral("BusinessName=GmbH|LastName=Gräf|FirstName=Jürgen|Address1=Weg 1|City=Köln|State=NRW|"
                          "PostalCode=50667|Email=j@x.de|Web=x.de|Home=2|Work=1|Cell=3|Fax=9|Pager=4|Category=Kunden");
    QTest::newRow("display name only")
        << QByteArray("Display Name,Primary Email\r\nMary Ann Smith,m@x.org\r\n")
        << QStringLiteral("LastName=Smith|FirstName=Mary Ann|Email=m@x.org");
    QTest::newRow("Thunderbird, tab separated")
        << QByteArray("First Name\tLast Name\tDisplay Name\tPrimary Email\tWork Phone\tHome Phone\tFax Number\t"
                      "Pager Number\tMobile Number\tHome Address\tHome Address 2\tHome City\tHome State\t"
                      "Home ZipCode\tOrganization\tWeb Page 1\r\n"
                      "Kim\tPark\tKim Park\tk@x.org\t1\t2\t3\t4\t5\t9 Elm\tUnit 4\tSeoul\tSE\t04524\tPark Ltd\tp.kr\r\n")
        << QStringLiteral("BusinessName=Park Ltd|LastName=Park|FirstName=Kim|Address1=9 Elm|Address2=Unit 4|City=Seoul|"
                          "State=SE|PostalCode=04524|Email=k@x.org|Web=p.kr|Home=2|Work=1|Cell=5|Fax=3|Pager=4");
}

void TestExchange::csvHeaders()
{
    QFETCH(QByteArray, data);
    QFETCH(QString, expected);
    const ReadResult r = readContacts(data);
    QCOMPARE(r.contacts.size(), 1);
    QCOMPARE(show(r.contacts.first()), expected);
}

void TestExchange::roundTrip_data()
{
    QTest::addColumn<int>("format");
    QTest::newRow("vCard 3.0") << int(Format::VCard3);
    QTest::newRow("vCard 4.0") << int(Format::VCard4);
    QTest::newRow("CSV") << int(Format::Csv);
}

void TestExchange::roundTrip()
{
    QFETCH(int, format);
    const QString longNote = QStringLiteral("Grüße, Ünïcödé; \\ back\nslash ").repeated(12).trimmed();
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
    const ImportSummary s = importData(db2, data);
    QCOMPARE(s.imported, 5);
    QVERIFY(s.skipped.isEmpty());
    QList<ContactRecord> second = readDatabase(db2);
    if (Format(format) == Format::Csv) // the CSV carries the grid's columns, not the notes
        for (ContactRecord &r : second)
            QVERIFY(r.notes.isEmpty());
    for (qsizetype i = 0; i < first.size(); ++i) {
        ContactRecord expected = first[i];
        if (Format(format) == Format::Csv)
            expected.notes.clear();
        QCOMPARE(show(second[i]), show(expected));
    }
    QCOMPARE(write(second, Format(format)).size() > 0, true);
    if (Format(format) != Format::Csv)
        QCOMPARE(write(second, Format(format)), data);
}

void TestExchange::cutsDuplicatesAndLookups()
{
    store::Database db;
    db.setDirectory(newDatabase());
    db.connect();
    const QString longName = QStringLiteral("X").repeated(40);
    ImportSummary s = importRecords(
        db, {rec(QStringLiteral("LastName=Lee|FirstName=Ann|Email=a@x.org|City=Paris|Category=Friends")),
             rec(QStringLiteral("LastName=LEE|FirstName=ann|Email=A@X.ORG|City=paris|Category=FRIENDS ")), // duplicate in the file
             rec(QStringLiteral("LastName=%1|PostalCode=12345678901|City=PARIS|Category=friends").arg(longName))});
    QCOMPARE(s.imported, 2);
    QCOMPARE(s.duplicates, 1);
    QCOMPARE(s.newLookups, 3); // Paris, Friends, the cut postal code
    QCOMPARE(s.cuts.size(), 2);
    QCOMPARE(s.cuts[0].field, QStringLiteral("Last Name"));
    QCOMPARE(s.cuts[0].value, longName);
    QCOMPARE(s.cuts[1].field, QStringLiteral("Postal Code"));
    QCOMPARE(s.cuts[1].value, QStringLiteral("12345678901"));
    QVERIFY(s.text().contains(QStringLiteral("Cut fields: 2")));
    QVERIFY(s.text().contains(longName));
    QCOMPARE(count(db, "city"), 1);
    QCOMPARE(count(db, "category"), 1);
    const QList<ContactRecord> rows = readDatabase(db);
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows[1][LastName], longName.left(30));
    QCOMPARE(rows[1][PostalCode], QStringLiteral("1234567890"));
    QCOMPARE(rows[1][City], QStringLiteral("Paris")); // the existing entry, matched without regard to case

    // A column holds characters: ones outside the basic plane count once.
    const QString wide = QStringLiteral("\U0001F600").repeated(30);
    s = importRecords(db, {rec(QStringLiteral("LastName=%1|FirstName=Fits").arg(wide)),
                           rec(QStringLiteral("LastName=%1|FirstName=Cut").arg(wide + QStringLiteral("\U0001F600")))});
    QCOMPARE(s.imported, 2);
    QCOMPARE(s.cuts.size(), 1);
    QCOMPARE(s.cuts[0].contact, wide + QStringLiteral("\U0001F600, Cut"));
    for (const ContactRecord &r : readDatabase(db))
        if (r[FirstName] == QLatin1String("Fits") || r[FirstName] == QLatin1String("Cut"))
            QCOMPARE(r[LastName], wide);

    // A second import of an existing contact is a duplicate.
    s = importRecords(db, {rec(QStringLiteral("LastName=lee|FirstName=ANN|Email=a@x.org|City=PARIS|Category=friends"))});
    QCOMPARE(s.imported, 0);
    QCOMPARE(s.duplicates, 1);
    QVERIFY(s.firstContactId.isEmpty());
}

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
    QVERIFY(!db.inTransaction());
    for (const char *table : {"contact", "city", "note"})
        QCOMPARE(count(db, table), 0);
    // Cancelled part-way: the same.
    try {
        importRecords(db, many, [](int done, int) { return done < 4; });
        QFAIL("the cancel was not reported");
    } catch (const ImportCancelled &) {
    }
    QVERIFY(!db.inTransaction());
    for (const char *table : {"contact", "city", "note"})
        QCOMPARE(count(db, table), 0);
    // Bad cards are skipped and counted; the others still come in.
    const ImportSummary s = importData(
        db, crlf("BEGIN:VCARD\nVERSION:3.0\nN:Good;One;;;\nEND:VCARD\nBEGIN:VCARD\nVERSION:3.0\nnonsense\n"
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
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("contacts");
    QTest::addColumn<int>("skipped");
    QTest::addColumn<QString>("first"); // show() of the first contact

    const int n = 300000; // quadratic work on this takes far longer than the time-out
    QTest::newRow("soft breaks after a long head")
        << QByteArray("BEGIN:VCARD\r\nVERSION:2.1\r\nN") + QByteArray(";X").repeated(n)
               + QByteArray(";QUOTED-PRINTABLE:") + QByteArray("a=\r\n").repeated(n) + QByteArray("\r\nEND:VCARD\r\n")
        << 1 << 0 << QStringLiteral("LastName=") + QString(n, QLatin1Char('a'));
    QTest::newRow("a huge last name before the first name")
        << QByteArray("BEGIN:VCARD\r\nVERSION:3.0\r\nN:") + QByteArray(3 << 20, 'y') + QByteArray(";Ann;;;\r\nEND:VCARD\r\n")
        << 1 << 0 << QStringLiteral("LastName=") + QString(1 << 20, QLatin1Char('y')) + QStringLiteral("|FirstName=Ann");
    QTest::newRow("many columns over short rows")
        << QByteArray("Last Name") + QByteArray(",Notes").repeated(n) + QByteArray("\r\n") + QByteArray("a\r\n").repeated(n)
        << n << 0 << QStringLiteral("LastName=a");
}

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

void TestExchange::exportsAreWellFormed()
{
    ContactRecord r = rec(QStringLiteral("LastName=Ünïcödé|FirstName=Über"));
    r.notes << QStringLiteral("日本語のテキスト").repeated(10);
    for (int version : {3, 4}) {
        const QByteArray data = writeVCard({r}, version);
        for (const QByteArray &line : data.split('\n')) {
            QVERIFY(line.isEmpty() || line.endsWith('\r'));
            QVERIFY2(line.size() <= 76, line.constData());
            QVERIFY(QString::fromUtf8(line).toUtf8() == line); // no character cut in two
        }
        QCOMPARE(show(readVCard(data).contacts.value(0)), show(r));
    }
    const QByteArray csv = writeCsv({rec(QStringLiteral("LastName=a\nb|FirstName=\"q\""))});
    QVERIFY(csv.startsWith("\xEF\xBB\xBF" "Business Name,Last Name,First Name,"));
    QVERIFY(csv.contains("\r\n,\"a\nb\",\"\"\"q\"\"\","));
}

QTEST_MAIN(TestExchange)
void TestExchange::repeatedKeysAreSkipped()
{
    // Keys made in quick succession can repeat ones already stored: here a
    // stopped clock and a restarted counter hand out the same keys again.
    store::RecordIdGenerator &ids = store::recordIdGenerator();
    const QDateTime stopped(QDate(2026, 5, 4), QTime(10, 20, 30, 400));
    ids.setClock([stopped] { return stopped; });
    auto restore = qScopeGuard([&ids] {
        ids.setClock({});
        ids.reset();
    });
    store::Database db;
    db.setDirectory(newDatabase());
    db.connect();
    QList<ContactRecord> first, second;
    for (int i = 0; i < 50; ++i) {
        first << rec(QStringLiteral("LastName=A%1|City=Town%1|notes=n").arg(i));
        second << rec(QStringLiteral("LastName=B%1|City=Village%1|notes=n").arg(i));
    }
    ids.reset();
    QCOMPARE(importRecords(db, first).imported, 50);
    ids.reset();
    const ImportSummary s = importRecords(db, second);
    QCOMPARE(s.imported, 50);
    QCOMPARE(s.newLookups, 50);
    QCOMPARE(count(db, "contact"), 100);
    QCOMPARE(count(db, "city"), 100);
    QCOMPARE(count(db, "note"), 100);
    const QList<ContactRecord> rows = readDatabase(db);
    QCOMPARE(rows.size(), 100);
    for (const ContactRecord &r : rows) // each contact kept its own city
        QCOMPARE(r[City], (r[LastName][0] == u'A' ? QStringLiteral("Town") : QStringLiteral("Village")) + r[LastName].mid(1));
}

void TestExchange::exportOfChosenContacts()
{
    store::Database db;
    db.setDirectory(newDatabase());
    db.connect();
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
    for (int row = 0; row < t.recordCount(); ++row)
        if (chosen.contains(t.text(row, t.fieldIndex(QStringLiteral("LastName")))))
            ids << t.text(row, t.fieldIndex(QStringLiteral("ContactID")));
    t.close();
    const QList<ContactRecord> some = readDatabase(db, ids);
    QCOMPARE(some.size(), 2);
    QCOMPARE(some[0][LastName], QStringLiteral("Ames"));
    QCOMPARE(some[0].notes, QStringList{QStringLiteral("first")});
    QCOMPARE(some[1][LastName], QStringLiteral("Cole"));
    // Streamed to a device: the same bytes as the records written at once.
    for (Format format : {Format::VCard3, Format::VCard4, Format::Csv}) {
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        QCOMPARE(exportDatabase(db, ids, format, buffer), 2);
        QCOMPARE(buffer.data(), write(some, format));
        QBuffer all;
        all.open(QIODevice::WriteOnly);
        QCOMPARE(exportDatabase(db, {}, format, all), 3);
        QCOMPARE(all.data(), write(readDatabase(db), format));
    }
    // A device that cannot be written is an error, not an empty export.
    QBuffer closed;
    QVERIFY_THROWS_EXCEPTION(ExchangeError, exportDatabase(db, {}, Format::Csv, closed));
}

void TestExchange::failedFileImportStopsReading()
{
    // A file far larger than what is read ahead: the reading must stop when
    // the writing fails or is cancelled, and nothing stays written.
    QByteArray file;
    for (int i = 1; i <= 5000; ++i)
        file += QStringLiteral("BEGIN:VCARD\r\nVERSION:3.0\r\nN:N%1;F;;;\r\nADR:;;;Town%1;;;\r\nEND:VCARD\r\n").arg(i).toUtf8();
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
        importData(db, file, {}, [](int done, int) { return done < 3000; });
        QFAIL("the cancel was not reported");
    } catch (const ImportCancelled &) {
    }
    QVERIFY(!db.inTransaction());
    for (const char *table : {"contact", "city"})
        QCOMPARE(count(db, table), 0);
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
    QStringEncoder utf16(QStringEncoder::Utf16BE);
    const QByteArray data = utf16.encode(card);
    QCOMPARE(detectKind(data), FileKind::Csv);
    QCOMPARE(detectKind(data, QStringLiteral("UTF-16BE")), FileKind::VCard);
    const ReadResult r = readContacts(data, QStringLiteral("UTF-16BE"));
    QCOMPARE(r.contacts.size(), 1);
    QCOMPARE(r.contacts.first()[FirstName], QStringLiteral("Фёдор"));
}

void TestExchange::notesOfControlCharactersAreEmpty()
{
    store::Database db;
    db.setDirectory(newDatabase());
    db.connect();
    ContactRecord r = rec(QStringLiteral("LastName=Ames"));
    r.notes << QStringLiteral("\x1a\x01") << QStringLiteral("keep\x07 this\nline");
    const ImportSummary s = importRecords(db, {r});
    QCOMPARE(s.notes, 1);
    QCOMPARE(readDatabase(db).first().notes, QStringList{QStringLiteral("keep this\nline")});
}

void TestExchange::formatFromNameAndFilter_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<int>("format");
    const QString v3 = QStringLiteral("vCard 3.0 (*.vcf)"), v4 = QStringLiteral("vCard 4.0 (*.vcf)"),
                  csv = QStringLiteral("CSV (*.csv)");
    QTest::newRow("csv name, vCard filter") << "/t/out.CSV" << v3 << int(Format::Csv);
    QTest::newRow("vcf name, CSV filter") << "/t/out.vcf" << csv << int(Format::VCard3);
    QTest::newRow("vcf name, 4.0 filter") << "/t/out.vcf" << v4 << int(Format::VCard4);
    QTest::newRow("vcard name, no filter") << "/t/out.vcard" << QString() << int(Format::VCard3);
    QTest::newRow("no extension, CSV filter") << "/t/out" << csv << int(Format::Csv);
    QTest::newRow("other extension, 4.0 filter") << "/t/out.txt" << v4 << int(Format::VCard4);
    QTest::newRow("no extension, no filter") << "/t/out" << QString() << int(Format::VCard3);
}

void TestExchange::formatFromNameAndFilter()
{
    QFETCH(QString, path);
    QFETCH(QString, filter);
    QFETCH(int, format);
    QCOMPARE(int(formatFor(path, filter)), format);
}

// A line that cannot be read is left out and reported; the card keeps the rest.
void TestExchange::badLinesLeaveTheCard_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("expected");    // show() of the one contact read, "" for none
    QTest::addColumn<QList<int>>("badLines"); // the lines reported as left out

    QTest::newRow("a property without a colon")
        << crlf("BEGIN:VCARD\nVERSION:2.1\nN:Doe;Jo\nFN\nTEL;HOME:111\nEND:VCARD\n")
        << QStringLiteral("LastName=Doe|FirstName=Jo|Home=111") << QList<int>{4};
    QTest::newRow("CR CR LF throughout, a folded photo among them")
        << QByteArray("BEGIN:VCARD\r\r\nVERSION:3.0\r\r\nN:Roe;Al;;;\r\r\nPHOTO;ENCODING=b;TYPE=JPEG:/9j/4AAQSkZJ\r\r\n"
                      " RgABAQEASABIAAD\r\r\n 2wBDAAYEBQYF\r\r\nTEL;TYPE=CELL:0170\r\r\nNOTE:one\r\r\nEND:VCARD\r\r\n")
        << QStringLiteral("LastName=Roe|FirstName=Al|Cell=0170|notes=one") << QList<int>{};
    QTest::newRow("CR CR LF in a 2.1 card with an unindented photo")
        << QByteArray("BEGIN:VCARD\r\r\nVERSION:2.1\r\r\nN:Roe;Bo\r\r\nPHOTO;ENCODING=BASE64;TYPE=JPEG:/9j/4AAQ\r\r\n"
                      "SkZJRgABAQEASABIAAD\r\r\n\r\r\nTEL;WORK:030\r\r\nEND:VCARD\r\r\n")
        << QStringLiteral("LastName=Roe|FirstName=Bo|Work=030") << QList<int>{};
    QTest::newRow("a lone CR inside a value")
        << crlf("BEGIN:VCARD\nVERSION:3.0\nN:Poe;Ed;;;\nitem1.X-ABLABEL:custom\r3\nitem1.TEL:555\nNOTE:first\rsecond\n"
                "END:VCARD\n")
        << QStringLiteral("LastName=Poe|FirstName=Ed|Home=555|notes=first\nsecond") << QList<int>{};
    QTest::newRow("a raw line break inside a label")
        << crlf("BEGIN:VCARD\nVERSION:2.1\nN:Wolf;Ute\nLABEL;HOME:Hauptstr. 1\n21255 Bad Vilbel\n"
                "ADR;HOME:;;Hauptstr. 1;Bad Vilbel;;21255;\nEMAIL:u@x.de\nEND:VCARD\n")
        << QStringLiteral("LastName=Wolf|FirstName=Ute|Address1=Hauptstr. 1|City=Bad Vilbel|PostalCode=21255|Email=u@x.de")
        << QList<int>{5};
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
    const ImportSummary s = importData(db, data);
    QCOMPARE(s.imported, 1);
    for (int line : badLines)
        QVERIFY2(s.text().contains(QStringLiteral("line %1 left out").arg(line)), qPrintable(s.text()));
}

void TestExchange::telephoneTypes_data()
{
    QTest::addColumn<QByteArray>("tels"); // TEL lines of a card
    QTest::addColumn<QString>("expected");

    QTest::newRow("repeated TYPE") << QByteArray("TEL;TYPE=FAX;TYPE=WORK:1\nTEL;TYPE=HOME;TYPE=VOICE:2\nTEL;TYPE=CELL;TYPE=pref:3")
                                   << QStringLiteral("Home=2|Cell=3|Fax=1");
    QTest::newRow("lower case") << QByteArray("tel;type=work;type=fax:1\ntel;type=home:2\ntel;type=cell:3")
                                << QStringLiteral("Home=2|Cell=3|Fax=1");
    QTest::newRow("one list") << QByteArray("TEL;TYPE=WORK,FAX:1\nTEL;TYPE=\"home,voice\":2\nTEL;TYPE=Cell,Voice:3")
                              << QStringLiteral("Home=2|Cell=3|Fax=1");
    QTest::newRow("2.1 bare types") << QByteArray("TEL;WORK;FAX:1\nTEL;HOME;VOICE:2\nTEL;CELL:3\nTEL;PAGER:4")
                                    << QStringLiteral("Home=2|Cell=3|Fax=1|Pager=4");
    QTest::newRow("mixed forms") << QByteArray("TEL;TYPE=WORK;FAX:1\nTEL;Type=Home,pref;VOICE:2\nTEL;type=IPHONE;type=CELL;type=VOICE:3")
                                 << QStringLiteral("Home=2|Cell=3|Fax=1");
    QTest::newRow("untyped after typed") << QByteArray("TEL:9\nTEL;TYPE=HOME:2\nTEL;TYPE=X-MAIN:8\nTEL;TYPE=WORK:1")
                                         << QStringLiteral("Home=2|Work=1|Cell=9");
    QTest::newRow("preferred first within a type")
        << QByteArray("TEL;TYPE=CELL:7\nTEL;TYPE=CELL,PREF:3\nTEL;TYPE=HOME:2") << QStringLiteral("Home=2|Work=7|Cell=3");
    QTest::newRow("a second fax finds no voice column")
        << QByteArray("TEL;TYPE=FAX:1\nTEL;TYPE=HOME,FAX:5") << QStringLiteral("Fax=1");
}

void TestExchange::telephoneTypes()
{
    QFETCH(QByteArray, tels);
    QFETCH(QString, expected);
    const QByteArray card = "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Tel;Ty;;;\r\n" + tels.replace("\n", "\r\n") + "\r\nEND:VCARD\r\n";
    const ReadResult r = readContacts(card);
    QCOMPARE(r.contacts.size(), 1);
    QCOMPARE(show(r.contacts.first()), QStringLiteral("LastName=Tel|FirstName=Ty|") + expected);
}

void TestExchange::placingNumbers_data()
{
    QTest::addColumn<QByteArray>("csv");
    QTest::addColumn<QString>("expected");
    // Numbered phones with a type column each (as an address book writes them).
    const QByteArray head = "Last Name,Phone 1 - Type,Phone 1 - Value,Phone 2 - Type,Phone 2 - Value,"
                            "Phone 3 - Type,Phone 3 - Value\r\n";
    QTest::newRow("an unknown type before Home") << head + "Lee,Main,100,Home,200,Mobile,300\r\n"
                                                 << QStringLiteral("LastName=Lee|Home=200|Work=100|Cell=300");
    QTest::newRow("untyped numbers fill Home, Work, Cell") << head + "Lee,,100,Other,200,Mobile,300\r\n"
                                                           << QStringLiteral("LastName=Lee|Home=100|Work=200|Cell=300");
    QTest::newRow("faxes and pagers never in voice columns") << head + "Lee,Home Fax,1,Work Fax,2,Pager,3\r\n"
                                                             << QStringLiteral("LastName=Lee|Fax=1|Pager=3");
    QTest::newRow("the starred one first") << head + "Lee,Mobile,1,* Mobile,2,Work,3\r\n"
                                           << QStringLiteral("LastName=Lee|Home=1|Work=3|Cell=2");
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
    rr[Home] = QStringLiteral("0");
    const QList<PhoneNumber> lost =
        placePhones({{QStringLiteral("1"), 0, 100}, {QStringLiteral("2"), PhoneType::Home, 100},
                     {QStringLiteral("3"), PhoneType::Fax, 100}, {QStringLiteral("4"), PhoneType::Fax | PhoneType::Work, 1},
                     {QStringLiteral("5"), PhoneType::Cell, 100}, {QStringLiteral("6"), 0, 100}},
                    rr);
    QCOMPARE(show(rr), QStringLiteral("Home=0|Work=1|Cell=5|Fax=4"));
    QCOMPARE(lost.size(), 3); // 6 (no empty voice column), 2 (Home taken, none empty), 3 (Fax taken)
}

void TestExchange::quotedPrintableWithoutCharset_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("encoding");
    QTest::addColumn<QString>("last");
    const QByteArray card = crlf("BEGIN:VCARD\nVERSION:2.1\nN;ENCODING=QUOTED-PRINTABLE:%1;Jan\nEND:VCARD\n");
    QTest::newRow("not UTF-8: Windows-1252") << QByteArray(card).replace("%1", "Iksi=F1ski") << QString()
                                             << QStringLiteral("Iksiñski");
    QTest::newRow("not UTF-8: the chosen encoding") << QByteArray(card).replace("%1", "Iksi=F1ski")
                                                    << QStringLiteral("ISO-8859-2") << QStringLiteral("Iksiński");
    QTest::newRow("valid UTF-8") << QByteArray(card).replace("%1", "Iksi=C5=84ski") << QString()
                                 << QStringLiteral("Iksiński");
    QTest::newRow("UTF-8 named but not UTF-8")
        << QByteArray(card).replace("ENCODING", "CHARSET=UTF-8;ENCODING").replace("%1", "M=FCller") << QString()
        << QStringLiteral("Müller");
    QTest::newRow("in a Windows-1252 file") << QByteArray(card).replace("%1", "Iksi=F1ski").replace("Jan", "J\xe9r\xf4me")
                                            << QString() << QStringLiteral("Iksiñski");
}

void TestExchange::quotedPrintableWithoutCharset()
{
    QFETCH(QByteArray, data);
    QFETCH(QString, encoding);
    QFETCH(QString, last);
    const ReadResult r = readContacts(data, encoding);
    QCOMPARE(r.contacts.size(), 1);
    QCOMPARE(r.contacts.first()[LastName], last);
    QVERIFY(!r.contacts.first()[FirstName].contains(QChar(QChar::ReplacementCharacter)));
}

void TestExchange::duplicatesEqualInEveryField()
{
    store::Database db;
    db.setDirectory(newDatabase());
    db.connect();
    ContactRecord noted = rec(QStringLiteral("LastName=Lee|FirstName=Ann|Email=a@x.org|City=Paris"));
    noted.notes << QStringLiteral("met at the fair");
    ImportSummary s = importRecords(
        db, {rec(QStringLiteral("LastName=Lee|FirstName=Ann|Email=a@x.org|City=Paris")),
             rec(QStringLiteral("LastName=Lee|FirstName=Ann|Email=a@x.org|City=Lyon")),         // another address
             rec(QStringLiteral("LastName=Lee|FirstName=Ann|Email=a@x.org|City=Paris|Cell=1")), // another phone
             noted,                                                                             // a note
             rec(QStringLiteral("LastName= LEE |FirstName=ann|Email=A@X.org|City=PARIS"))});    // the first again
    QCOMPARE(s.imported, 4);
    QCOMPARE(s.duplicates, 1);
    QCOMPARE(count(db, "note"), 1);

    // Against the stored contacts, notes included, and named in the summary.
    ContactRecord again = noted;
    again.line = 7;
    again.notes = QStringList{QStringLiteral("  MET AT THE FAIR ")};
    ContactRecord otherNote = noted;
    otherNote.notes = QStringList{QStringLiteral("met at the station")};
    ContactRecord business = rec(QStringLiteral("BusinessName=Acme|City=Lyon"));
    s = importRecords(db, {again, otherNote});
    QCOMPARE(s.imported, 1);
    QCOMPARE(s.duplicates, 1);
    QCOMPARE(s.duplicateContacts.size(), 1);
    QCOMPARE(s.duplicateContacts.first().line, 7);
    QCOMPARE(s.duplicateContacts.first().contact, QStringLiteral("Lee, Ann"));
    QVERIFY2(s.text().contains(QStringLiteral("duplicate at line 7: Lee, Ann")), qPrintable(s.text()));

    // The short form lists a few and says how many more there are.
    QList<ContactRecord> many;
    for (int i = 0; i < 15; ++i) {
        ContactRecord r = business;
        r.line = i + 1;
        many << r;
    }
    s = importRecords(db, many);
    QCOMPARE(s.duplicates, 14);
    QCOMPARE(s.text().count(QStringLiteral("duplicate at line")), 14);
    QCOMPARE(s.text(10).count(QStringLiteral("duplicate at line")), 10);
    QVERIFY(s.text(10).contains(QStringLiteral("... and 4 more")));
}

void TestExchange::strayByteOfUtf16()
{
    QStringEncoder le(QStringEncoder::Utf16LE);
    const QByteArray csv = QByteArray("\xFF\xFE") + QByteArray(le(QStringLiteral("Last Name,City\r\nLee,Oslo\r\n"))) + 'x';
    const QByteArray vcf = QByteArray("\xFF\xFE")
                           + QByteArray(le(QStringLiteral("BEGIN:VCARD\r\nVERSION:3.0\r\nN:Lee;;;;\r\nEND:VCARD\r\n"))) + 'x';
    for (const QByteArray &data : {csv, vcf}) {
        const ReadResult r = readContacts(data);
        QCOMPARE(r.contacts.size(), 1);
        QCOMPARE(r.contacts.first()[LastName], QStringLiteral("Lee"));
        QCOMPARE(r.skipped.size(), 1);
        QCOMPARE(r.skipped.first().kind, Skipped::Bytes);
        QVERIFY(!decodeText(data).contains(QChar(QChar::ReplacementCharacter)));
    }
    QCOMPARE(strayBytes(csv.chopped(1)), 0);
    QCOMPARE(strayBytes(QByteArray("abc")), 0);
    QCOMPARE(strayBytes(QByteArray("abc"), QStringLiteral("UTF-16BE")), 1);
}

void TestExchange::ownCardsKeepAddressesWhole()
{
    const QList<ContactRecord> source = {
        rec(QStringLiteral("LastName=A|Address1=Haus 3\nHof links|Address2=Etage 2|Web=http://x.org/?a=1,2;b")),
        rec(QStringLiteral("LastName=B|Address1=1 Way|Address2=Flat 2\nRear")),
        rec(QStringLiteral("LastName=C|Address2=only\nsecond")),
        rec(QStringLiteral("LastName=D|Address1=1 Way|Address2=Flat 2|Web=http://x.org/%2C")),
    };
    for (int version : {3, 4}) {
        const QByteArray data = writeVCard(source, version);
        for (const QByteArray &line : data.split('\n'))
            if (line.startsWith("URL:")) // every reader takes the address whole
                QVERIFY2(!line.contains(',') && !line.contains(';'), line.constData());
        const ReadResult r = readVCard(data);
        QCOMPARE(r.contacts.size(), source.size());
        for (qsizetype i = 0; i < 3; ++i)
            QCOMPARE(show(r.contacts[i]), show(source[i]));
        QCOMPARE(r.contacts[3][Web], QStringLiteral("http://x.org/,")); // the same address
    }
    // Another writer's street: the first line, then the rest.
    const ReadResult r = readVCard(crlf("BEGIN:VCARD\nVERSION:3.0\nN:E;;;;\nADR:;;1 Way\\nBack\\nDoor;;;;\nEND:VCARD\n"));
    QCOMPARE(show(r.contacts.value(0)), QStringLiteral("LastName=E|Address1=1 Way|Address2=Back, Door"));
}

void TestExchange::notePlainTextAsTheDocumentGivesIt_data()
{
    QTest::addColumn<QString>("rtf");
    const QDir notes(QStringLiteral(NOTES_DATA_DIR));
    for (const QString &name : notes.entryList({QStringLiteral("*.rtf")}, QDir::Files)) {
        QFile f(notes.filePath(name));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QTest::newRow(qPrintable(name)) << QString::fromLatin1(f.readAll());
    }
    QTextDocument doc;
    doc.setPlainText(QStringLiteral("one\ttab\n\nthree \u00A0nbsp { brace } \\ back\nÜnïcödé 日本 \U0001F600"));
    QTest::newRow("our own writing") << editing::storedText(doc);
    QTest::newRow("code pages and fallbacks")
        << QStringLiteral("{\\rtf1\\ansi\\ansicpg1251\\deff0{\\fonttbl{\\f0\\fnil Arial;}{\\f1\\fcharset128 MS Mincho;}}"
                          "\\pard \\'c0\\'e1 {\\f1 \\'8e\\'52}\\uc2\\u26085\\'93\\'fa x\\line y\\par\\par\\par z"
                          "{\\*\\unknown hidden}{\\field{\\*\\fldinst HYPERLINK \"http://x\"}{\\fldrslt link}}"
                          "\\emdash\\~\\tab\\bullet{\\pict 0102}\\bin3 {}}after\\par}");
    QTest::newRow("damaged") << QStringLiteral("{\\rtf1 open {\\b bold \\'4");
    QTest::newRow("text before the group") << QStringLiteral("  {\\rtf1 a\\par}");
    QTest::newRow("only paragraphs") << QStringLiteral("{\\rtf1\\par\\par}");
}

void TestExchange::notePlainTextAsTheDocumentGivesIt()
{
    QFETCH(QString, rtf);
    QTextDocument doc;
    editing::setStoredText(&doc, rtf);
    QCOMPARE(editing::rtfToPlainText(rtf), doc.toPlainText());
}

void TestExchange::onlyRegularFilesAreRead()
{
    QVERIFY_THROWS_EXCEPTION(ExchangeError, readContactsFile(QStringLiteral("/dev/zero")));
    QVERIFY_THROWS_EXCEPTION(ExchangeError, readContactsFile(tmp_.path()));
    QVERIFY_THROWS_EXCEPTION(ExchangeError, readContactsFile(tmp_.filePath(QStringLiteral("missing.vcf"))));
    QFile big(tmp_.filePath(QStringLiteral("big.vcf")));
    QVERIFY(big.open(QIODevice::WriteOnly));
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
    QCOMPARE(readContactsFile(small.fileName()), QByteArray("BEGIN:VCARD\r\n"));
}

void TestExchange::fullDeviceIsNamed()
{
    store::Database db;
    db.setDirectory(newDatabase());
    db.connect();
    QList<ContactRecord> many;
    for (int i = 0; i < 50; ++i)
        many << rec(QStringLiteral("LastName=N%1|Address1=%2").arg(i).arg(QString(200, QLatin1Char('x'))));
    importRecords(db, many);
    FillingDevice device(4000);
    try {
        exportDatabase(db, {}, Format::VCard3, device);
        QFAIL("the export to a full device succeeded");
    } catch (const ExchangeError &e) {
        QCOMPARE(e.message(), QStringLiteral("No space left on device"));
    }
    QCOMPARE(device.taken, 4000);
}

void TestExchange::noteStoredAsTheDocumentWritesIt_data()
{
    QTest::addColumn<QString>("plain");
    QTest::addColumn<bool>("direct"); // written without a document
    QTest::newRow("one line") << QStringLiteral("Called about the order.") << true;
    QTest::newRow("lines, empty ones, a last line end") << QStringLiteral("a\n\nb\n") << true;
    QTest::newRow("escapes and tabs") << QStringLiteral("{x} \\ y\tz") << true;
    QTest::newRow("beyond ASCII") << QStringLiteral("Grüße \u00A0 € 日本 \U0001F600 ÿ") << true;
    QTest::newRow("CR LF") << QStringLiteral("eins\r\nzwei") << false;
    QTest::newRow("lone CR") << QStringLiteral("eins\rzwei") << false;
    QTest::newRow("separators") << QStringLiteral("a\u2028b\u2029c") << false;
    QTest::newRow("control characters") << QStringLiteral("a\x01" "b") << false;
}

void TestExchange::noteStoredAsTheDocumentWritesIt()
{
    QFETCH(QString, plain);
    QFETCH(bool, direct);
    QTextDocument doc;
    doc.setPlainText(plain);
    const QString expected = editing::storedText(doc);
    QCOMPARE(noteToStored(plain), expected);
    QCOMPARE(!editing::plainTextToRtf(plain).isEmpty(), direct);
    QTextDocument back; // what the stored note shows
    editing::setStoredText(&back, expected);
    QCOMPARE(noteToPlain(noteToStored(plain)), back.toPlainText());
}

#include "test_exchange.moc"
