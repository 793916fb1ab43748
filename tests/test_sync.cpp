// The sync run against an address book server held in memory: two-sided
// changes, merges and conflicts, cards written back with only the mapped
// properties changed, 412 answers, failed requests and runs stopped at every
// step.
#include "memoryserver.h"
#include "support/storetesting.h"

#include "exchange/exchange.h"
#include "store/engine.h"
#include "store/schema.h"
#include "sync/cardmodel.h"
#include "sync/merge.h"
#include "sync/sync.h"
#include "sync/syncstate.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

using namespace exchange;
using namespace cardsync;

namespace {

// "Field=value|Field=value" into fields.
ContactRecord rec(const QString &text)
{
    // Each part is split at its first '=', so a value may itself contain '='. Every field whose
    // name matches takes the value. An unknown name stops the whole run through qFatal, so a
    // misspelt field in a test row cannot quietly leave a field empty. Empty parts, from "||" or a
    // trailing '|', are skipped.
    ContactRecord r;
    for (const QString &part : text.split(u'|', Qt::SkipEmptyParts)) {
        const QString name = part.section(u'=', 0, 0), value = part.section(u'=', 1);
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

// The inverse of rec(). Non-empty fields are written in Field order, so two records with equal
// values print the same text whatever order the input used. An emptied field and an absent one
// print alike.
QString show(const std::array<QString, FieldCount> &fields)
{
    QStringList parts;
    for (int f = 0; f < FieldCount; ++f)
        if (!fields[std::size_t(f)].isEmpty())
            parts << fieldName(Field(f)) + u'=' + fields[std::size_t(f)];
    return parts.join(u'|');
}

// The list is taken by value and sorted before joining, so comparisons of whole address books do
// not depend on the order in which the database or the server hands out contacts.
QString sorted(QStringList list)
{
    list.sort();
    return list.join(QStringLiteral(" / "));
}

QByteArray crlf(const char *text)
{
    // Lets card literals be written with bare \n. A literal that already held \r\n would come out
    // as \r\r\n, so the texts passed here use \n only.
    return QByteArray(text).replace("\n", "\r\n");
}

// A card as a phone writes it.
QByteArray phoneCard(const QByteArray &uid, const QByteArray &body)
{
    // The body's LF line ends become CRLF, like the rest of the card. The body must end with \n so
    // that END:VCARD starts a line of its own.
    return "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:" + uid + "\r\n" + QByteArray(body).replace("\n", "\r\n") +
           "END:VCARD\r\n";
}

// One test's world: a temporary directory with the database files, an open connection to them, and
// the in-memory server. The members are built in declaration order, so tmp exists before the
// constructor uses its path. They are destroyed in reverse, so db goes before its directory is
// removed.
class Env {
public:
    QTemporaryDir tmp;
    store::Database db;
    MemoryServer server;

    Env()
    {
        // The database files are created in the directory before the connection is pointed at them
        // and opened.
        store::createDatabase(tmp.path());
        db.setDirectory(tmp.path());
        db.connect();
    }

    // Goes through the same import path as any other import and returns the id that importRecords
    // reports for the one record.
    QString add(const QString &fields) { return importRecords(db, {rec(fields)}).firstContactId; }
    // Every contact is scanned and the last name is compared in C++. The first match wins, and an
    // empty string means none was found, so the tests keep last names unique.
    QString idOf(const QString &lastName)
    {
        store::QueryCursor q(db, {QStringLiteral("SELECT ContactID, LastName FROM Contact")});
        while (q.next())
            if (QString::fromUtf8(q.utf8(1)) == lastName)
                return QString::fromUtf8(q.utf8(0));
        return {};
    }
    // The contact table is narrowed to the one contact's id, and the field is set by its column
    // name and posted. A failed QVERIFY here returns only from this helper; the test records the
    // failure and goes on.
    void edit(const QString &lastName, const QString &field, const QString &value)
    {
        store::TableDataset ds(db);
        ds.setTableName(QStringLiteral("contact"));
        ds.setRange(QStringLiteral("ContactID"), idOf(lastName));
        ds.open();
        QVERIFY(!ds.isEmpty());
        ds.edit();
        ds.setFieldText(field, value);
        ds.post();
    }
    // The contact's notes are deleted before the contact itself, so no note row is left with a
    // ContactID that no longer exists.
    void remove(const QString &lastName)
    {
        const QString id = idOf(lastName);
        QVERIFY(!id.isEmpty());
        db.execute(QStringLiteral("DELETE FROM Note WHERE ContactID = '%1'").arg(id));
        db.execute(QStringLiteral("DELETE FROM Contact WHERE ContactID = '%1'").arg(id));
    }
    // Every contact read from the database, printed by show() and sorted, for comparison with
    // remote() or with expected text.
    QString local()
    {
        QStringList out;
        for (const ContactRecord &r : readDatabase(db))
            out << show(r.fields);
        return sorted(out);
    }
    // Each server card is parsed by CardModel and its record passed through cutFields before
    // printing, so the server's side is printed the same way as local().
    QString remote()
    {
        QStringList out;
        for (const auto &c : std::as_const(server.cards))
            out << show(cutFields(CardModel::parse(c.data).record()));
        return sorted(out);
    }
    // Descriptions and texts of the notes of a contact.
    QStringList notes(const QString &lastName)
    {
        // ORDER BY NoteID keeps the notes in the order they were written. The contact id is
        // filtered in C++. Each entry reads "Description:text", with the note turned into plain
        // text by noteToPlain and trimmed.
        QStringList out;
        store::QueryCursor q(db, {QStringLiteral("SELECT ContactID, Description, Note FROM Note ORDER BY NoteID")});
        const QString id = idOf(lastName);
        while (q.next())
            if (QString::fromUtf8(q.utf8(0)) == id)
                out << QString::fromUtf8(q.utf8(1)) + u':' + noteToPlain(QString::fromUtf8(q.utf8(2))).trimmed();
        return out;
    }
    // A run with no progress callback, as most tests use it.
    SyncSummary sync() { return synchronize(db, server); }
    // The number of cards recorded in the sync state: one per linked contact and card.
    int stateRows()
    {
        SyncState s(db, false);
        return int(s.cards().size());
    }
};

const QString kAlice = QStringLiteral("LastName=Smith|FirstName=Alice|Email=a@x.org|Home=111");

QString alice(const QString &email, const QString &home = QStringLiteral("111"))
{
    return QStringLiteral("LastName=Smith|FirstName=Alice|Email=%1|Home=%2").arg(email, home);
}

// The text of a contact as show() writes it, fields in column order.
QString shown(const QString &fields)
{
    // Normalises the field order of an expectation to column order, so expected text can name its
    // fields in any order.
    return show(rec(fields).fields);
}

} // namespace

// Every slot builds its own Env, so no test sees another's database, server or sync state.
class TestSync : public QObject {
    Q_OBJECT

private slots:
    // The summary text: one line each for received and sent counts and for conflicts, then
    // "Skipped: N" followed by one indented "href: reason" line per skipped card.
    void summaryLines()
    {
        SyncSummary s;
        s.receivedNew = 1;
        s.receivedChanged = 2;
        s.receivedDeleted = 3;
        s.sentNew = 4;
        s.sentChanged = 5;
        s.sentDeleted = 6;
        s.conflicts = 7;
        s.skipped = {{QStringLiteral("/ab/x.vcf"), QStringLiteral("the card cannot be read")}};
        QCOMPARE(s.lines(),
                 QStringList({QStringLiteral("Received: 1 new, 2 changed, 3 deleted"),
                              QStringLiteral("Sent: 4 new, 5 changed, 6 deleted"), QStringLiteral("Conflicts: 7"),
                              QStringLiteral("Skipped: 1"), QStringLiteral("  /ab/x.vcf: the card cannot be read")}));
    }

    void accountStored()
    {
        Env env;
        // A fresh database has no stored account, and sync.dat does not exist until an account is
        // stored.
        QVERIFY(!storedAccount(env.db));
        QVERIFY(!QFile::exists(env.tmp.filePath(QStringLiteral("sync.dat"))));
        Account a{QUrl(QStringLiteral("http://127.0.0.1:5232/")), QStringLiteral("ann"),
                  QUrl(QStringLiteral("http://127.0.0.1:5232/ann/book/")), QString()};
        // The stored account reads back equal to what was written.
        storeAccount(env.db, a);
        QCOMPARE(storedAccount(env.db), std::optional<Account>(a));
        // The state of the account's address book stays while it is the same
        // one, and starts afresh for another.
        env.add(kAlice);
        env.sync();
        QCOMPARE(env.stateRows(), 1);
        // Only the user changes, and the address book is the same, so the one recorded card stays.
        a.user = QStringLiteral("bob");
        storeAccount(env.db, a);
        QCOMPARE(env.stateRows(), 1);
        // Another address book clears the state; the old book's cards mean nothing for it.
        a.addressBook = QUrl(QStringLiteral("http://127.0.0.1:5232/ann/other/"));
        storeAccount(env.db, a);
        QCOMPARE(env.stateRows(), 0);
        QCOMPARE(storedAccount(env.db)->addressBook, a.addressBook);
        // Nothing secret in the file, and the six tables are as they were.
        QVERIFY(!env.db.attachedTables().contains(QStringLiteral("sync")));
        // The state file opens as a sound SQLite file on its own.
        QCOMPARE(storetesting::rawQuery(env.tmp.filePath(QStringLiteral("sync.dat")), "PRAGMA integrity_check"),
                 QStringList{"ok"});
        // The repair of every table file takes it as one of them.
        QVERIFY(env.db.tableNames().contains(QStringLiteral("sync")));
        for (const QString &table : env.db.tableNames())
            env.db.repairTable(table);
        // Back on the first book with an empty state: the sync must link the local Alice with her
        // card still on the server. A duplicate would leave two state rows.
        a.addressBook = QUrl(QStringLiteral("http://127.0.0.1:5232/ann/book/"));
        storeAccount(env.db, a);
        env.sync();
        QCOMPARE(env.db.indexNames(QStringLiteral("sync")), QStringList{QStringLiteral("SyncContactIdx")});
        env.db.optimizeTable(QStringLiteral("sync"), QStringLiteral("SyncContactIdx"));
        QCOMPARE(env.stateRows(), 1);
        // After that linking, a further run finds nothing to do.
        QCOMPARE(env.sync().lines(), SyncSummary().lines());
    }

    // Each row gives the action here, the action on the server, the contacts expected on both
    // sides afterwards, the conflict count and Alice's notes.
    void twoSided_data()
    {
        QTest::addColumn<QString>("localAction");
        QTest::addColumn<QString>("serverAction");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<int>("conflicts");
        QTest::addColumn<QStringList>("aliceNotes");

        const QString bob = QStringLiteral("LastName=Brown|FirstName=Bob|Cell=555");
        const QString ann = QStringLiteral("LastName=Jones|FirstName=Ann|Work=777");
        // Empty actions do nothing on that side.
        QTest::newRow("nothing") << ""
                                 << "" << QStringList{alice("a@x.org")} << 0 << QStringList();
        QTest::newRow("new here") << "new"
                                  << "" << QStringList{alice("a@x.org"), ann} << 0 << QStringList();
        QTest::newRow("new there") << ""
                                   << "new" << QStringList{alice("a@x.org"), bob} << 0 << QStringList();
        QTest::newRow("new on both") << "new"
                                     << "new" << QStringList{alice("a@x.org"), ann, bob} << 0 << QStringList();
        QTest::newRow("changed here") << "email"
                                      << "" << QStringList{alice("b@x.org")} << 0 << QStringList();
        QTest::newRow("changed there") << ""
                                       << "email" << QStringList{alice("c@x.org")} << 0 << QStringList();
        QTest::newRow("different fields")
            << "email"
            << "home" << QStringList{alice("b@x.org", QStringLiteral("222"))} << 0 << QStringList();
        QTest::newRow("same field") << "email"
                                    << "email" << QStringList{alice("c@x.org")} << 1
                                    << QStringList{
                                           QStringLiteral("Sync conflict:Changed here and on the server at the same "
                                                          "time; the server's value was kept. The value here was:\n"
                                                          "Email: b@x.org")};
        // Both sides reached the same value, so there is nothing to choose between and no
        // conflict.
        QTest::newRow("same change") << "email c"
                                     << "email" << QStringList{alice("c@x.org")} << 0 << QStringList();
        QTest::newRow("deleted here") << "delete"
                                      << "" << QStringList() << 0 << QStringList();
        QTest::newRow("deleted there") << ""
                                       << "delete" << QStringList() << 0 << QStringList();
        QTest::newRow("deleted on both") << "delete"
                                         << "delete" << QStringList() << 0 << QStringList();
        // A deletion on one side loses to a change on the other: the contact stays on both sides
        // with the changed value.
        QTest::newRow("deleted here, changed there") << "delete"
                                                     << "email" << QStringList{alice("c@x.org")} << 0 << QStringList();
        QTest::newRow("changed here, deleted there") << "email"
                                                     << "delete" << QStringList{alice("b@x.org")} << 0 << QStringList();
    }

    void twoSided()
    {
        QFETCH(QString, localAction);
        QFETCH(QString, serverAction);
        QFETCH(QStringList, expected);
        QFETCH(int, conflicts);
        QFETCH(QStringList, aliceNotes);

        // The first sync puts Alice on the server. hrefOf finds her card for the server-side
        // actions.
        Env env;
        env.add(kAlice);
        env.sync();
        QCOMPARE(env.remote(), shown(kAlice));
        const QString href = env.server.hrefOf("Alice");
        QVERIFY(!href.isEmpty());

        // Local actions; an empty or unknown action leaves the database as it is.
        if (localAction == QLatin1String("new"))
            env.add(QStringLiteral("LastName=Jones|FirstName=Ann|Work=777"));
        else if (localAction == QLatin1String("email"))
            env.edit(QStringLiteral("Smith"), QStringLiteral("Email"), QStringLiteral("b@x.org"));
        else if (localAction == QLatin1String("email c"))
            env.edit(QStringLiteral("Smith"), QStringLiteral("Email"), QStringLiteral("c@x.org"));
        else if (localAction == QLatin1String("delete"))
            env.remove(QStringLiteral("Smith"));

        // Server actions go through the phone helpers, as another client would make them. Bob's
        // NOTE checks that a card's note arrives as an imported note.
        if (serverAction == QLatin1String("new"))
            env.server.phonePut(QStringLiteral("/ab/bob.vcf"),
                                phoneCard("bob-1",
                                          "N:Brown;Bob;;;\nFN:Bob Brown\nTEL;TYPE=CELL:555\nNOTE:met at the fair\n"));
        else if (serverAction == QLatin1String("email"))
            env.server.phoneEdit(href, "EMAIL", "EMAIL;TYPE=INTERNET:c@x.org");
        else if (serverAction == QLatin1String("home"))
            env.server.phoneEdit(href, "TEL;TYPE=HOME", "TEL;TYPE=HOME:222");
        else if (serverAction == QLatin1String("delete"))
            env.server.phoneDelete(href);

        // Both sides must hold exactly the expected contacts, compared in show() form.
        const SyncSummary s = env.sync();
        QStringList want;
        for (const QString &e : expected)
            want << shown(e);
        QCOMPARE(env.local(), sorted(want));
        QCOMPARE(env.remote(), sorted(want));
        QCOMPARE(s.conflicts, conflicts);
        // Alice's notes are checked only in rows where contacts remain.
        if (!expected.isEmpty())
            QCOMPARE(env.notes(QStringLiteral("Smith")), aliceNotes);
        if (serverAction == QLatin1String("new"))
            QCOMPARE(env.notes(QStringLiteral("Brown")), QStringList{QStringLiteral("Imported note:met at the fair")});
        // The state keeps one row per contact left, so deletions on either side drop their rows.
        QCOMPARE(env.stateRows(), int(expected.size()));

        // Both sides agree now: the next run costs one request and changes nothing.
        env.server.log.clear();
        const SyncSummary again = env.sync();
        QCOMPARE(again.lines(), SyncSummary().lines());
        QCOMPARE(env.server.log, QStringList{QStringLiteral("changes")});
        // Nor does a run against a server without sync tokens.
        env.server.tokens = false;
        QCOMPARE(env.sync().lines(), SyncSummary().lines());
        QCOMPARE(env.local(), sorted(want));
    }

    void propertiesKeptAsTheyCame()
    {
        Env env;
        const QByteArray card = crlf(
            "BEGIN:VCARD\n"
            "VERSION:3.0\n"
            "PRODID:-//Phone//EN\n"
            "UID:phone-1\n"
            "N:Doe;Jane;Q.;Dr.;PhD\n"
            "FN:Dr. Jane Q. Doe\n"
            "ORG:Acme;Research\n"
            "BDAY:1980-02-29\n"
            "PHOTO;ENCODING=b;TYPE=JPEG:/9j/4AAQSkZJRgABAQEASABIAAD/2wBDAP//////////////////////\n"
            " ////////////////////////////////////////////////////////////wAALCAABAAEBAREA\n"
            "TEL;TYPE=HOME,VOICE;TYPE=pref:111\n"
            "TEL;TYPE=HOME:112\n"
            "item1.TEL:333\n"
            "item1.X-ABLabel:Lake house\n"
            "EMAIL;TYPE=WORK:jane@acme.example\n"
            "EMAIL;TYPE=HOME:jane@home.example\n"
            "ADR;TYPE=HOME:;;1 Main St;Springfield;IL;62701;USA\n"
            "ADR;TYPE=WORK:;;9 Lab Rd;Shelbyville;IL;62565;USA\n"
            "NOTE:Allergic to cats\\, likes dogs\n"
            "CATEGORIES:Friends,Chess\n"
            "X-SOCIALPROFILE;TYPE=twitter:x-apple:janedoe\n"
            "END:VCARD\n");
        // A card with properties the contact has no field for, a picture, several numbers,
        // addresses and e-mails, and a group label.
        env.server.phonePut(QStringLiteral("/ab/jane.vcf"), card);
        QCOMPARE(env.sync().receivedNew, 1);
        // How the card maps: the first ADR and the first EMAIL fill the address and e-mail fields,
        // the preferred home number goes to Home, the grouped untyped number to Work and the
        // second home number to Cell. Only the first CATEGORIES value is kept. The note's escaped
        // comma arrives unescaped.
        QCOMPARE(env.local(),
                 shown(QStringLiteral("BusinessName=Acme|LastName=Doe|FirstName=Jane|Address1=1 Main St|"
                                      "City=Springfield|State=IL|PostalCode=62701|"
                                      "Email=jane@acme.example|Home=111|Work=333|Cell=112|Category=Friends")));
        QCOMPARE(env.notes(QStringLiteral("Doe")),
                 QStringList{QStringLiteral("Imported note:Allergic to cats, likes dogs")});

        // Only the number changed here is written back. (The second home
        // number took the cell column, after the number of no type.)
        env.edit(QStringLiteral("Doe"), QStringLiteral("Cell"), QStringLiteral("113"));
        // The card sent back is the one received, byte for byte, but for the single changed line.
        QCOMPARE(env.sync().sentChanged, 1);
        QCOMPARE(env.server.cards.value(QStringLiteral("/ab/jane.vcf")).data,
                 QByteArray(card).replace("TEL;TYPE=HOME:112", "TEL;TYPE=HOME:113"));

        // A change of every mapped field keeps every other property and parameter.
        for (auto [field, value] : {std::pair{"FirstName", "Janet"},
                                    {"BusinessName", "Acme Labs"},
                                    {"Address1", "2 Elm St"},
                                    {"Email", "janet@acme.example"},
                                    {"Work", "334"},
                                    {"Web", "https://janet.example/a,b"},
                                    {"Fax", "999"},
                                    {"LastName", "Roe"}})
            env.edit(QStringLiteral("Doe"), QString::fromLatin1(field), QString::fromLatin1(value));
        const SyncSummary s = env.sync();
        QCOMPARE(s.sentChanged, 1);
        const QByteArray sent = env.server.cards.value(QStringLiteral("/ab/jane.vcf")).data;
        // These properties have no field or were not touched, and must come back byte for byte,
        // parameters and folding included.
        for (const char *kept :
             {"PRODID:-//Phone//EN\r\n", "UID:phone-1\r\n", "BDAY:1980-02-29\r\n",
              "PHOTO;ENCODING=b;TYPE=JPEG:/9j/4AAQSkZJRgABAQEASABIAAD/2wBDAP//////////////////////\r\n"
              " ////////////////////////////////////////////////////////////wAALCAABAAEBAREA\r\n",
              "TEL;TYPE=HOME,VOICE;TYPE=pref:111\r\n", "item1.X-ABLabel:Lake house\r\n",
              "EMAIL;TYPE=HOME:jane@home.example\r\n", "ADR;TYPE=WORK:;;9 Lab Rd;Shelbyville;IL;62565;USA\r\n",
              "NOTE:Allergic to cats\\, likes dogs\r\n", "CATEGORIES:Friends,Chess\r\n",
              "X-SOCIALPROFILE;TYPE=twitter:x-apple:janedoe\r\n"})
            QVERIFY2(sent.contains(kept), kept);
        // N keeps its middle name, prefix and suffix, while FN is rebuilt from first and last name
        // only. ORG keeps its second component. The comma in the URL is sent as %2C, and a fax
        // number the card lacked is added as a new TEL line.
        for (const char *changed :
             {"N:Roe;Janet;Q.;Dr.;PhD\r\n", "FN:Janet Roe\r\n", "ORG:Acme Labs;Research\r\n",
              "ADR;TYPE=HOME:;;2 Elm St;Springfield;IL;62701;USA\r\n", "item1.TEL:334\r\n",
              "EMAIL;TYPE=WORK:janet@acme.example\r\n", "URL:https://janet.example/a%2Cb\r\n", "TEL;TYPE=FAX:999\r\n"})
            QVERIFY2(sent.contains(changed), changed);
        // The card reads back as the contact here.
        QCOMPARE(env.remote(), env.local());
        QCOMPARE(env.sync().lines(), SyncSummary().lines());
    }

    // The card model on its own: one field changed in cards of each version
    // and writer's habits; the rewritten card reads back with the change and
    // keeps every other line as it was written.
    void rewriteOneField_data()
    {
        // Each row gives a card, the field to change, its new value, and text the rewritten card
        // must contain.
        QTest::addColumn<QByteArray>("card");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QByteArray>("written"); // the line(s) that replace or join the card's

        // A 2.1 quoted-printable Latin-1 name is written back as a plain N line in UTF-8, without
        // its CHARSET and ENCODING parameters.
        QTest::newRow("2.1 quoted-printable name")
            << crlf("BEGIN:VCARD\nVERSION:2.1\nN;CHARSET=ISO-8859-1;ENCODING=QUOTED-PRINTABLE:M=FCller;J=FCrgen\n"
                    "TEL;HOME:111\nEND:VCARD\n")
            << "FirstName" << QStringLiteral("Jörg") << QByteArray("N:Müller;Jörg\r\n");
        // A number kept as a tel: URI stays a URI with its parameters; only the number changes.
        QTest::newRow("4.0 number as uri")
            << crlf("BEGIN:VCARD\nVERSION:4.0\nFN:Ann\nN:Lee;Ann;;;\n"
                    "TEL;VALUE=uri;TYPE=cell:tel:+1-555-0100\nEND:VCARD\n")
            << "Cell" << QStringLiteral("+1-555-0199") << QByteArray("TEL;VALUE=uri;TYPE=cell:tel:+1-555-0199\r\n");
        // A number the card lacks is added just before END:VCARD, with a lowercase type and
        // VALUE=text.
        QTest::newRow("4.0 new number") << crlf("BEGIN:VCARD\nVERSION:4.0\nFN:Ann\nN:Lee;Ann;;;\nEND:VCARD\n") << "Fax"
                                        << QStringLiteral("999")
                                        << QByteArray("TEL;TYPE=fax;VALUE=text:999\r\nEND:VCARD");
        // The address is folded across two lines and its street holds an escaped newline. Only the
        // city component is replaced; the line is written unfolded and the escape is kept.
        QTest::newRow("folded address, city only")
            << crlf("BEGIN:VCARD\nVERSION:3.0\nN:Lee;Ann;;;\nADR;TYPE=HOME:;Apt 4;1 Main Street\\nBuilding B;Spring\n"
                    " field;IL;62701;USA\nEND:VCARD\n")
            << "City" << QStringLiteral("Chicago")
            << QByteArray("ADR;TYPE=HOME:;Apt 4;1 Main Street\\nBuilding B;Chicago;IL;62701;USA\r\n");
        // Emptying the only e-mail removes its line entirely, so N is followed directly by
        // END:VCARD.
        QTest::newRow("emptied e-mail") << crlf("BEGIN:VCARD\nVERSION:3.0\nN:Lee;Ann;;;\nEMAIL;TYPE=pref:ann@x.org\n"
                                                "END:VCARD\n")
                                        << "Email" << QString() << QByteArray("N:Lee;Ann;;;\r\nEND:VCARD");
        // A card with lone CR line ends: the rewritten line ends in CRLF, and keeps its group
        // prefix and lowercase parameter name.
        QTest::newRow("grouped, lone CR line ends")
            << QByteArray("BEGIN:VCARD\rVERSION:3.0\rN:Lee;Ann;;;\r"
                          "item2.EMAIL;type=INTERNET:ann@x.org\r"
                          "item2.X-ABLabel:_$!<Other>!$_\rEND:VCARD\r")
            << "Email" << QStringLiteral("ann@y.org") << QByteArray("item2.EMAIL;type=INTERNET:ann@y.org\r\n");
    }

    void rewriteOneField()
    {
        QFETCH(QByteArray, card);
        QFETCH(QString, field);
        QFETCH(QString, value);
        QFETCH(QByteArray, written);
        // The card is parsed once; its record gives the starting values of every field.
        const CardModel m = CardModel::parse(card);
        QVERIFY(m.isContact());
        FieldValues values;
        std::array<bool, FieldCount> changed{};
        // FieldCount serves as "not found", so a misspelt field name in a row fails at the QVERIFY
        // below.
        Field f = FieldCount;
        for (int i = 0; i < FieldCount; ++i) {
            values[std::size_t(i)] = m.record().fields[std::size_t(i)];
            if (fieldName(Field(i)) == field)
                f = Field(i);
        }
        QVERIFY(f != FieldCount);
        // Only the chosen field gets a new value and a changed flag; all others keep what the card
        // gave.
        values[std::size_t(f)] = value;
        changed[std::size_t(f)] = true;
        const QByteArray out = m.rewritten(values, changed);
        QVERIFY2(out.contains(written), out.constData());
        // Parsing the output must give the new value for the changed field and the old value for
        // every other field.
        const CardModel back = CardModel::parse(out);
        for (int i = 0; i < FieldCount; ++i)
            QCOMPARE(back.record().fields[std::size_t(i)], values[std::size_t(i)]);
        // Every line of the card but the changed property is still there.
        for (const QByteArray &line : QByteArray(card).replace("\r\n", "\n").replace('\r', '\n').split('\n')) {
            // The property name is the text before the first ':' and then before the first ';',
            // group prefix included, e.g. "item2.EMAIL" or "ADR".
            const QByteArray name = line.left(line.indexOf(':')).split(';').first();
            // Empty lines, continuation lines and the changed property's own line are skipped. In
            // the address row, "ADR;" is in the written text, so both the ADR line and its "
            // field;..." continuation are passed over.
            if (line.isEmpty() || line.startsWith(' ') || written.contains(name + ';') || written.contains(name + ':'))
                continue;
            // The emptied e-mail leaves no line behind and is absent from the written text, so it
            // is skipped by name.
            if (name == "EMAIL" && value.isEmpty())
                continue;
            // Every other original line must appear verbatim in the output.
            QVERIFY2(out.contains(line), line.constData());
        }
    }

    void cutValuesNotSentBackCut()
    {
        Env env;
        const QString longOrg =
            QString(QStringLiteral("Very Long Company Name ")).repeated(5).trimmed(); // 114 characters
        env.server.phonePut(QStringLiteral("/ab/long.vcf"),
                            phoneCard("long-1", "N:Long;Lee;;;\nORG:" + longOrg.toUtf8() + "\nEMAIL:lee@x.org\n"));
        // The local business name holds only the first 75 characters of the long ORG.
        env.sync();
        QCOMPARE(env.local(), shown(QStringLiteral("BusinessName=") + cutToColumn(longOrg, 75) +
                                    QStringLiteral("|LastName=Long|FirstName=Lee|Email=lee@x.org")));
        // Only Email changes here. The ORG line goes back at full length, not as the cut local
        // value, because BusinessName was not changed.
        env.edit(QStringLiteral("Long"), QStringLiteral("Email"), QStringLiteral("lee@y.org"));
        QCOMPARE(env.sync().sentChanged, 1);
        QByteArray sent = env.server.cards.value(QStringLiteral("/ab/long.vcf")).data;
        QVERIFY(sent.contains("ORG:" + longOrg.toUtf8() + "\r\n"));
        QVERIFY(sent.contains("EMAIL:lee@y.org\r\n"));
        // A change of the value itself is sent as it is here.
        env.edit(QStringLiteral("Long"), QStringLiteral("BusinessName"), QStringLiteral("Short Co"));
        env.sync();
        sent = env.server.cards.value(QStringLiteral("/ab/long.vcf")).data;
        QVERIFY(sent.contains("ORG:Short Co\r\n"));
        QVERIFY(!sent.contains("Very Long"));
    }

    void lookupsMatchedWithoutCase()
    {
        Env env;
        // The local side holds "Paris" and "Friends"; the card holds "paris" and "FRIENDS".
        env.add(QStringLiteral("LastName=Here|City=Paris|Category=Friends"));
        env.server.phonePut(QStringLiteral("/ab/there.vcf"),
                            phoneCard("there-1", "N:There;Tom;;;\nADR:;;;paris;;;\nCATEGORIES:FRIENDS\n"));
        env.sync();
        // The City table still holds one row, so the card's city was matched to the existing entry
        // rather than added again.
        store::QueryCursor q(env.db, {QStringLiteral("SELECT count(*) FROM City")});
        QVERIFY(q.next());
        QCOMPARE(QString::fromUtf8(q.utf8(0)), QStringLiteral("1"));
        // The case of the list's text is no change of the card.
        env.server.log.clear();
        QCOMPARE(env.sync().lines(), SyncSummary().lines());
        QCOMPARE(env.server.log, QStringList{QStringLiteral("changes")});
    }

    void firstSyncLinksEqualContacts()
    {
        // No sync state yet, with an equal contact on both sides. BDAY has no mapped field, so it
        // does not make the two differ.
        Env env;
        env.add(kAlice);
        env.server.phonePut(QStringLiteral("/ab/alice.vcf"),
                            phoneCard("alice-1",
                                      "N:Smith;Alice;;;\nEMAIL:a@x.org\nTEL;TYPE=HOME:111\nBDAY:1990-01-01\n"));
        // The two are linked rather than copied: nothing new is received or sent, and the server
        // keeps one card.
        const SyncSummary s = env.sync();
        QCOMPARE(s.receivedNew, 0);
        QCOMPARE(s.sentNew, 0);
        QCOMPARE(env.local(), shown(kAlice));
        QCOMPARE(env.server.cards.size(), 1);
    }

    // A contact.dat put back from a backup that had no sync.dat (or from one
    // taken before the last sync): the cards recorded no longer match its
    // contacts. The next sync deletes nothing on the server for the contacts
    // the backup lacks; they come back here instead.
    void contactsReplacedBehindTheState_data()
    {
        QTest::addColumn<bool>("backupBeforeFirstSync");
        QTest::newRow("backup before any sync") << true;
        QTest::newRow("backup between two syncs") << false;
    }
    void contactsReplacedBehindTheState()
    {
        QFETCH(bool, backupBeforeFirstSync);
        Env env;
        env.add(kAlice);
        const QString contactFile = env.tmp.filePath(QStringLiteral("contact.dat"));
        const QString backup = env.tmp.filePath(QStringLiteral("contact.backup"));
        // A backup taken before the first sync holds only Alice. The other case backs up after two
        // syncs, when Alice and Bob are linked, and Carol arrives only later.
        if (backupBeforeFirstSync)
            QVERIFY(QFile::copy(contactFile, backup));
        env.server.phonePut(QStringLiteral("/ab/bob.vcf"), phoneCard("bob-1", "N:Jones;Bob;;;\nTEL;TYPE=CELL:222\n"));
        env.sync();
        if (!backupBeforeFirstSync) {
            env.sync();
            QVERIFY(QFile::copy(contactFile, backup));
            env.server.phonePut(QStringLiteral("/ab/carol.vcf"),
                                phoneCard("carol-1", "N:Brown;Carol;;;\nTEL;TYPE=WORK:333\n"));
            env.sync();
        }
        const QString everyone = env.local();
        QCOMPARE(env.remote(), everyone);
        const int cards = int(env.server.cards.size());

        // The connection is closed while the contact file is replaced by the backup, then opened
        // again on the restored file.
        env.db.disconnect();
        QVERIFY(QFile::remove(contactFile));
        QVERIFY(QFile::copy(backup, contactFile));
        env.db.connect();
        // The restored file lacks contacts that the state still records as linked.
        QVERIFY(env.local() != everyone);

        const SyncSummary s = env.sync();
        // Those contacts are not taken as deleted here: no card is removed, and the missing
        // contacts are received again.
        QCOMPARE(s.sentDeleted, 0);
        QCOMPARE(int(env.server.cards.size()), cards);
        QCOMPARE(env.local(), everyone);
        QCOMPARE(env.remote(), everyone);
        QCOMPARE(env.sync().lines(), SyncSummary().lines());
    }

    void preconditionFailedDuringSync()
    {
        Env env;
        env.add(kAlice);
        env.sync();
        const QString href = env.server.hrefOf("Alice");
        env.edit(QStringLiteral("Smith"), QStringLiteral("Email"), QStringLiteral("b@x.org"));
        // The phone changes the card between our listing and our send.
        bool changed = false;
        // before runs ahead of each request. On the first update it changes the card's home number
        // as the phone would, so our send targets a card newer than the one listed. The changed
        // flag makes that happen only once.
        env.server.before = [&](const QString &request) {
            if (request.startsWith(QLatin1String("update")) && !changed) {
                changed = true;
                env.server.phoneEdit(href, "TEL;TYPE=HOME", "TEL;TYPE=HOME:222");
            }
        };
        const SyncSummary s = env.sync();
        QVERIFY(changed);
        // The refused update is followed by a second one after the newer card was read, so both
        // changes end up merged, with no conflict and nothing skipped.
        QCOMPARE(env.local(), shown(alice(QStringLiteral("b@x.org"), QStringLiteral("222"))));
        QCOMPARE(env.remote(), env.local());
        QCOMPARE(s.conflicts, 0);
        QVERIFY(s.skipped.isEmpty());
        QCOMPARE(env.server.log.filter(QStringLiteral("update")).size(), 2);

        // A deletion refused the same way: the server's change keeps the card.
        env.server.before = [&](const QString &request) {
            if (request.startsWith(QLatin1String("remove")))
                env.server.phoneEdit(href, "TEL;TYPE=HOME", "TEL;TYPE=HOME:333");
        };
        env.remove(QStringLiteral("Smith"));
        env.sync();
        env.server.before = {};
        QCOMPARE(env.local(), shown(alice(QStringLiteral("b@x.org"), QStringLiteral("333"))));
        QCOMPARE(env.remote(), env.local());
    }

    void unreadableCardsSkipped()
    {
        Env env;
        // Text that is no vCard, and a card with an address but no name; both are expected to be
        // skipped.
        env.server.phonePut(QStringLiteral("/ab/bad.vcf"), "this is no card");
        env.server.phonePut(QStringLiteral("/ab/empty.vcf"), phoneCard("empty-1", "ADR:;;1 Main St;;;;\n"));
        env.server.phonePut(QStringLiteral("/ab/good.vcf"), phoneCard("good-1", "N:Good;Gus;;;\n"));
        const SyncSummary s = env.sync();
        // Only the named card is received. The test expects bad.vcf first in the skipped list and
        // empty.vcf's line last in the summary.
        QCOMPARE(s.receivedNew, 1);
        QCOMPARE(s.skipped.size(), 2);
        QCOMPARE(s.skipped[0].first, QStringLiteral("/ab/bad.vcf"));
        QVERIFY(s.lines().contains(QStringLiteral("Skipped: 2")));
        QVERIFY(s.lines().last().startsWith(QLatin1String("  /ab/empty.vcf: the card cannot be read")));
        // Nothing of them is deleted or sent.
        QCOMPARE(env.server.cards.size(), 3);
    }

    void failedRequestChangesNothing_data()
    {
        QTest::addColumn<QString>("failing");
        // The failure comes either at the change listing or at the fetch of changed cards.
        QTest::newRow("listing") << "changes";
        QTest::newRow("fetch") << "fetch";
    }

    void failedRequestChangesNothing()
    {
        QFETCH(QString, failing);
        Env env;
        env.add(kAlice);
        env.sync();
        env.server.phoneEdit(env.server.hrefOf("Alice"), "EMAIL", "EMAIL:c@x.org");
        env.server.phonePut(QStringLiteral("/ab/bob.vcf"), phoneCard("bob-1", "N:Brown;Bob;;;\n"));
        // sync.dat's bytes before the run, to show that a failed run writes nothing into the
        // state.
        const QByteArray stateBefore = [&] {
            QFile f(env.tmp.filePath(QStringLiteral("sync.dat")));
            f.open(QIODevice::ReadOnly);
            return f.readAll();
        }();
        const QString localBefore = env.local();
        // Every request whose name starts with the failing one throws, as a network failure would.
        env.server.before = [&](const QString &request) {
            if (request.startsWith(failing))
                throw SyncError(SyncError::Network, QStringLiteral("connection refused"));
        };
        try {
            env.sync();
            QFAIL("the sync did not fail");
        } catch (const SyncError &e) {
            QCOMPARE(e.kind(), SyncError::Network);
        }
        // After the failure the contacts and the state file are exactly as before, and no table is
        // left attached to the connection.
        QCOMPARE(env.local(), localBefore);
        QFile f(env.tmp.filePath(QStringLiteral("sync.dat")));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), stateBefore);
        QVERIFY(env.db.attachedTables().isEmpty());
    }

    // A first sync longer than one batch whose later fetch fails keeps the
    // batches merged before it (with no token yet); the next run brings the
    // rest, each card once.
    void failedLaterBatchKeepsEarlierOnes()
    {
        Env env;
        // More cards than one batch fetches, so the run needs several fetch requests.
        const int count = 4500;
        for (int i = 0; i < count; ++i)
            env.server.phonePut(QStringLiteral("/ab/c%1.vcf").arg(i),
                                phoneCard("c" + QByteArray::number(i), "N:Last" + QByteArray::number(i) + ";Ann;;;\n"));
        int fetches = 0;
        // The first fetch succeeds and the second throws, so exactly one batch's worth is merged
        // before the failure.
        env.server.before = [&](const QString &request) {
            if (request.startsWith(QLatin1String("fetch")) && ++fetches == 2)
                throw SyncError(SyncError::Network, QStringLiteral("connection refused"));
        };
        try {
            env.sync();
            QFAIL("the sync did not fail");
        } catch (const SyncError &e) {
            QCOMPARE(e.kind(), SyncError::Network);
        }
        // Part of the cards were merged and recorded, and each recorded card has its contact.
        const int kept = env.stateRows();
        QVERIFY(kept > 0 && kept < count);
        QCOMPARE(int(readDatabase(env.db).size()), kept);
        // No token was stored, so the next run lists the whole address book again.
        QVERIFY(SyncState(env.db, false).token().isEmpty());

        env.server.before = nullptr;
        const SyncSummary s = env.sync();
        // The next run receives only the cards not yet recorded. Those already merged are not
        // imported a second time, and the totals reach exactly count.
        QCOMPARE(s.receivedNew, count - kept);
        QCOMPARE(int(readDatabase(env.db).size()), count);
        QCOMPARE(env.stateRows(), count);
        QCOMPARE(env.local(), env.remote());
    }

    // A run stopped before or after each request (the request failed, or its
    // answer was lost), or by a cancel at each step, then run again: the
    // same outcome as a run that was not stopped, no duplicate on either side.
    void stoppedAtEveryStep()
    {
        // Four contacts are synced, then both sides change. Here: Alice's e-mail, Brown deleted,
        // Clark and Cole added. On the server: Evans's e-mail, Alice's home number (another field,
        // so it merges), Fox deleted, Dave added with a note. The log is cleared so that only the
        // run under test is counted.
        auto setUp = [](Env &env) {
            env.add(kAlice);
            env.add(QStringLiteral("LastName=Brown|FirstName=Bob|Cell=555"));
            env.add(QStringLiteral("LastName=Evans|FirstName=Erin|Email=e@x.org"));
            env.add(QStringLiteral("LastName=Fox|FirstName=Fay|Email=f@x.org"));
            env.sync();
            env.edit(QStringLiteral("Smith"), QStringLiteral("Email"), QStringLiteral("b@x.org"));
            env.remove(QStringLiteral("Brown"));
            env.add(QStringLiteral("LastName=Clark|FirstName=Carl|Work=888"));
            env.add(QStringLiteral("LastName=Cole|FirstName=Cid|Work=889"));
            env.server.phoneEdit(env.server.hrefOf("Evans"), "EMAIL", "EMAIL:e2@x.org");
            env.server.phoneEdit(env.server.hrefOf("Smith"), "TEL;TYPE=HOME", "TEL;TYPE=HOME:222");
            env.server.phoneDelete(env.server.hrefOf("Fox"));
            env.server.phonePut(QStringLiteral("/ab/dave.vcf"), phoneCard("dave-1", "N:Dean;Dave;;;\nNOTE:hi\n"));
            env.server.log.clear();
        };
        // An uninterrupted run gives the wanted result and the number of requests it takes.
        Env reference;
        setUp(reference);
        reference.sync();
        const QString want = reference.local();
        QCOMPARE(reference.remote(), want);
        const int requests = int(reference.server.log.size());
        QVERIFY(requests >= 6);

        // With lost 0 the hook throws before the request reaches the server. With lost 1 it throws
        // after the server has acted on it, as if the answer were lost.
        for (int lost = 0; lost < 2; ++lost) {
            for (int stop = 0; stop < requests; ++stop) {
                Env env;
                setUp(env);
                int seen = 0;
                // seen counts requests, so the throw comes at request number stop, trying each
                // request of the reference run in turn.
                auto fail = [&](const QString &) {
                    if (seen++ == stop)
                        throw SyncError(SyncError::Network, QStringLiteral("stopped"));
                };
                (lost ? env.server.after : env.server.before) = fail;
                bool threw = false;
                try {
                    env.sync();
                } catch (const SyncError &) {
                    threw = true;
                }
                QVERIFY2(threw, qPrintable(QStringLiteral("request %1").arg(stop)));
                // With both hooks cleared, the next run must finish what the stopped one began.
                env.server.before = env.server.after = {};
                env.sync();
                const QString where = QStringLiteral("stopped %1 request %2").arg(lost ? "after" : "before").arg(stop);
                QVERIFY2(env.local() == want, qPrintable(where + QStringLiteral(": ") + env.local()));
                QVERIFY2(env.remote() == want, qPrintable(where + QStringLiteral(": ") + env.remote()));
                // Dave's note is checked to be there once; a duplicate import would show a second
                // entry.
                QCOMPARE(env.notes(QStringLiteral("Dean")), QStringList{QStringLiteral("Imported note:hi")});
                QCOMPARE(env.sync().lines(), SyncSummary().lines());
                // Every database file, contacts and state alike, must still pass SQLite's
                // integrity check.
                for (const QString &file : QDir(env.tmp.path()).entryList({QStringLiteral("*.dat")}))
                    QCOMPARE(storetesting::rawQuery(env.tmp.filePath(file), "PRAGMA integrity_check"),
                             QStringList{"ok"});
            }
        }

        // Cancelled at each step the progress is told of.
        for (int stop = 0;; ++stop) {
            Env env;
            setUp(env);
            int seen = 0;
            bool cancelled = false;
            try {
                synchronize(env.db, env.server, [&](const QString &, int, int) { return seen++ != stop; });
            } catch (const SyncError &e) {
                QCOMPARE(e.kind(), SyncError::Cancelled);
                cancelled = true;
            }
            env.sync();
            QCOMPARE(env.local(), want);
            QCOMPARE(env.remote(), want);
            if (!cancelled)
                break;
            // A cancelled run leaves the server's cancelled flag set.
            QVERIFY(env.server.cancelled);
        }
    }
};

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestSync)
#include "test_sync.moc"
