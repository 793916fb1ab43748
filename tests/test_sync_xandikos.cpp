// The sync against Xandikos, a CardDAV server of another make than the one
// the other tests use, with a phone changing the same address book: cards
// written in each vCard version with photos, groups, X- properties, several
// numbers and addresses, non-ASCII text and odd folds, and the sample cards
// of real phones and address books. Whatever Pellamy does not map comes back
// from a local change exactly as the phone wrote it.
#include "xandikos.h"

#include "exchange/exchange.h"
#include "store/engine.h"
#include "store/schema.h"
#include "sync/carddav.h"
#include "sync/cardmodel.h"
#include "sync/sync.h"

#include <QDir>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

using namespace exchange;
using namespace cardsync;

namespace {

// The card's logical lines, as written (folds, soft breaks and line ends
// kept), with the name of the property each one is.
QList<QPair<QByteArray, QByteArray>> logicalLines(const QByteArray &card)
{
    QList<QPair<QByteArray, QByteArray>> out;
    const QList<QByteArray> lines = card.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QByteArray raw = lines[i];
        if (i + 1 < lines.size())
            raw += '\n';
        if (raw.isEmpty())
            continue;
        const bool continues = !out.isEmpty() && ((raw.startsWith(' ') || raw.startsWith('\t')) ||
                                                  (out.last().second.toUpper().contains("QUOTED-PRINTABLE") &&
                                                   out.last().second.trimmed().endsWith('=')));
        if (continues) {
            out.last().second += raw;
            continue;
        }
        QByteArray name = raw;
        for (const char stop : {':', ';'})
            if (const qsizetype at = name.indexOf(stop); at >= 0)
                name.truncate(at);
        if (const qsizetype dot = name.lastIndexOf('.'); dot >= 0)
            name = name.mid(dot + 1);
        out << qMakePair(name.trimmed().toUpper(), raw);
    }
    return out;
}

// The lines of `before` missing from `after`, as "NAME" entries.
QStringList lostLines(const QByteArray &before, const QByteArray &after)
{
    QStringList out;
    for (const auto &[name, raw] : logicalLines(before))
        if (!after.contains(raw))
            out << QString::fromLatin1(name);
    return out;
}

QByteArray crlf(const QByteArray &text)
{
    QByteArray out = text;
    out.replace("\r\n", "\n");
    out.replace("\n", "\r\n");
    return out;
}

QByteArray folded(const QByteArray &line, const QList<int> &at)
{
    QByteArray out;
    int from = 0;
    for (int cut : at) {
        out += line.mid(from, cut - from) + "\r\n ";
        from = cut;
    }
    return out + line.mid(from) + "\r\n";
}

QByteArray photoLines(int width)
{
    QByteArray data;
    for (int i = 0; i < 600; ++i)
        data += char(i * 7 % 251);
    const QByteArray b64 = data.toBase64();
    QByteArray out;
    for (int i = 0; i < b64.size(); i += width)
        out += (i ? " " : "") + b64.mid(i, width) + "\r\n";
    return out;
}

// Cards as phones and desktop address books write them.
QByteArray phoneV4()
{
    return crlf("BEGIN:VCARD\n"
                "VERSION:4.0\n"
                "PRODID:-//Example Phone//Contacts 12//EN\n"
                "UID:urn:uuid:4fbe8971-0bc3-424c-9c26-36c3e1eff6b1\n"
                "FN:Zo\xc3\xab \xc3\x85ngstr\xc3\xb6m\n"
                "N:\xc3\x85ngstr\xc3\xb6m;Zo\xc3\xab;;;\n"
                "item1.TEL;TYPE=cell:+46 70 123 45 67\n"
                "item1.X-ABLabel:_$!<Mobile>!$_\n"
                "TEL;VALUE=uri;TYPE=\"work,voice\";PREF=1:tel:+46-8-555-0100\n"
                "TEL;TYPE=home:+46 8 555 0101\n"
                "TEL;TYPE=home:+46 8 555 0102\n"
                "EMAIL;TYPE=home:zoe@example.se\n"
                "EMAIL;TYPE=work:zoe@work.example\n"
                "ADR;TYPE=home:;;Storgatan 1;Stockholm;;111 22;Sweden\n"
                "ADR;TYPE=work;LABEL=\"Kungsgatan 2\\nUppsala\":;;Kungsgatan 2;Uppsala;;753 10;Sweden\n"
                "CATEGORIES:Friends,Sailing,Book club\n"
                "X-SOCIALPROFILE;TYPE=twitter:https://social.example/zoe\n"
                "BDAY:19850412\n"
                "ANNIVERSARY:20100619\n"
                "NOTE:Met at the regatta\\, 2019\n"
                "REV:20240102T030405Z\n") +
           folded("X-LONG-NOTE;LANGUAGE=sv:\xc3\x85ngstr\xc3\xb6m skriver l\xc3\xa5nga rader som viks p\xc3\xa5 "
                  "udda st\xc3\xa4llen mitt i ord och parametrar",
                  {5, 14, 60}) +
           "PHOTO:data:image/jpeg;base64," + photoLines(70).trimmed() + "\r\n" + "END:VCARD\r\n";
}

QByteArray phoneV3()
{
    return crlf("BEGIN:VCARD\n"
                "VERSION:3.0\n"
                "PRODID:-//Example Inc.//Example Phone 17.1//EN\n"
                "N:Ol\xc3\xa1h;Istv\xc3\xa1n;;Dr.;\n"
                "FN:Dr. Istv\xc3\xa1n Ol\xc3\xa1h\n"
                "ORG:Acme Kft.;R&D\n"
                "TITLE:Engineer\n"
                "item1.EMAIL;type=INTERNET;type=pref:istvan@example.hu\n"
                "item1.X-ABLabel:_$!<Other>!$_\n"
                "EMAIL;type=INTERNET;type=WORK:olah@acme.example\n"
                "item2.TEL:+36 1 555 0199\n"
                "item2.X-ABLabel:Lakat\n"
                "TEL;type=CELL;type=VOICE;type=pref:+36 30 555 0100\n"
                "TEL;type=WORK;type=VOICE:+36 1 555 0101\n"
                "item3.ADR;type=HOME;type=pref:;;V\xc3\xa1"
                "ci utca 1;Budapest;;1052;Hungary\n"
                "item3.X-ABADR:hu\n"
                "item4.URL;type=pref:https://example.hu/istvan\n"
                "item4.X-ABLabel:_$!<HomePage>!$_\n"
                "X-ABShowAs:PERSON\n"
                "CATEGORIES:Work,Conference 2023\n"
                "BDAY;value=date:1979-03-01\n"
                "X-ABUID:4C8F2B1D-0E0A-4E5B-9F44-1A2B3C4D5E6F:ABPerson\n"
                "UID:4C8F2B1D-0E0A-4E5B-9F44-1A2B3C4D5E6F\n"
                "PHOTO;ENCODING=b;TYPE=JPEG:") +
           photoLines(74) + "END:VCARD\r\n";
}

QByteArray phoneV21()
{
    return crlf("BEGIN:VCARD\n"
                "VERSION:2.1\n"
                "N;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:=C5=A0koda;Ji=C5=99=C3=AD;;;\n"
                "FN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:Ji=C5=99=C3=AD =C5=A0koda\n"
                "TEL;CELL;PREF:+420 602 555 010\n"
                "TEL;HOME:+420 2 555 0101\n"
                "TEL;WORK;FAX:+420 2 555 0102\n"
                "EMAIL;INTERNET:jiri@example.cz\n"
                "ADR;HOME;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:;;N=C3=A1m=C4=9Bst=C3=AD M=\n"
                "=C3=ADru 7;Praha;;110 00;=C4=8Cesk=C3=A1 republika\n"
                "X-IRMC-LUID:000200000A1B\n"
                "X-ANDROID-CUSTOM:vnd.android.cursor.item/nickname;Jirka;1;;;;;;;;;;;;;\n"
                "PHOTO;ENCODING=BASE64;JPEG:") +
           photoLines(72).replace("\r\n ", "\r\n  ") + "\r\nEND:VCARD\r\n";
}

} // namespace

class TestSyncXandikos : public QObject {
    Q_OBJECT

    XandikosServer server_;
    int books_ = 0;

    struct Side {
        QTemporaryDir tmp;
        store::Database db;
        Account account;
        QUrl book;
    };

    std::unique_ptr<Side> side()
    {
        auto s = std::make_unique<Side>();
        store::createDatabase(s->tmp.path());
        s->db.setDirectory(s->tmp.path());
        s->db.connect();
        ++books_;
        s->book = server_.makeAddressBook(QStringLiteral("book%1").arg(books_), QStringLiteral("Book %1").arg(books_));
        s->account = {server_.baseUrl(), QString(), s->book, QString()};
        return s;
    }
    SyncSummary sync(Side &s)
    {
        const auto server = openAddressBook(s.account, QString());
        return synchronize(s.db, *server);
    }
    static QString summary(const SyncSummary &s) { return s.lines().join(u'|'); }
    static QString counts(int rn, int rc, int rd, int sn, int sc, int sd)
    {
        SyncSummary s;
        s.receivedNew = rn, s.receivedChanged = rc, s.receivedDeleted = rd;
        s.sentNew = sn, s.sentChanged = sc, s.sentDeleted = sd;
        return summary(s);
    }
    static void edit(Side &s, const QString &field, const QString &value, const QString &lastName = {})
    {
        store::TableDataset ds(s.db);
        ds.setTableName(QStringLiteral("contact"));
        ds.open();
        if (!lastName.isEmpty())
            QVERIFY(ds.locate(QStringLiteral("LastName"), lastName));
        QVERIFY(!ds.eof());
        ds.edit();
        ds.setFieldText(field, value);
        ds.post();
    }
    // A phone's PUT: a new card (If-None-Match) or a change of the one it
    // last saw (If-Match). The new ETag, or empty.
    QByteArray phonePut(const QUrl &url, const QByteArray &card, const QByteArray &etag = {})
    {
        const auto r = server_.http("PUT", url, card,
                                    {{etag.isEmpty() ? "If-None-Match" : "If-Match", etag.isEmpty() ? "*" : etag},
                                     {"Content-Type", "text/vcard; charset=utf-8"}});
        return r.status >= 200 && r.status < 300 ? r.etag : QByteArray();
    }
    XandikosServer::Reply get(const QUrl &url) { return server_.http("GET", url); }

private slots:
    void initTestCase()
    {
        if (!XandikosServer::installed())
            QSKIP("xandikos is not installed");
        QString error;
        QVERIFY2(server_.start(&error), qPrintable(error));
    }

    void discovery()
    {
        // From the bare server address: the well-known address redirects,
        // the principal names the home set, the home set lists the books.
        const QUrl book = server_.makeAddressBook(QStringLiteral("found"), QStringLiteral("Found Here"));
        const QList<AddressBookInfo> books = discoverAddressBooks({server_.baseUrl(), QString(), {}, QString()},
                                                                  QString());
        QStringList listed;
        for (const AddressBookInfo &b : books)
            listed << b.url.toString() + u'\t' + b.displayName;
        QVERIFY2(listed.contains(book.toString() + QStringLiteral("\tFound Here")), qPrintable(listed.join(u'\n')));
        QVERIFY2(listed.contains(server_.defaultAddressBook().toString() + QStringLiteral("\taddressbook")),
                 qPrintable(listed.join(u'\n')));
        // An address book's own address is taken as it is.
        const QList<AddressBookInfo> one = discoverAddressBooks({book, QString(), {}, QString()}, QString());
        QCOMPARE(one.size(), 1);
        QCOMPARE(one[0].url, book);
    }

    void syncReportsAreUsed()
    {
        // This server names its reports in supported-report without the
        // report element around them: the sync report is still found, so a
        // later sync asks only for what changed since the token.
        auto s = side();
        QVERIFY(!phonePut(s->book.resolved(QUrl(QStringLiteral("a.vcf"))),
                          crlf("BEGIN:VCARD\nVERSION:3.0\nUID:a\nFN:Ann Lee\nN:Lee;Ann;;;\nEND:VCARD\n"))
                     .isEmpty());
        CardDavClient client(s->account, QString());
        const Changes first = client.changesSince({});
        QVERIFY(first.complete);
        QCOMPARE(first.changed.size(), 1);
        QVERIFY(!first.token.isEmpty());
        const int before = client.requestCount();
        const Changes none = client.changesSince(first.token);
        QCOMPARE(client.requestCount() - before, 1);
        QVERIFY(none.changed.isEmpty());
        QVERIFY(none.deleted.isEmpty());
    }

    void twoWays()
    {
        auto s = side();
        // Addresses a phone chose: "@" encoded, a space, non-ASCII.
        const QUrl ann = s->book.resolved(QUrl::fromEncoded("ann%40example.org.vcf"));
        const QUrl bob = s->book.resolved(QUrl::fromEncoded("bob%20jones.vcf"));
        const QUrl cat = s->book.resolved(QUrl::fromEncoded("ch%C3%A2t.vcf"));
        const QByteArray annCard = crlf("BEGIN:VCARD\nVERSION:4.0\nUID:ann@example.org\nFN:Ann Lee\nN:Lee;Ann;;;\n"
                                        "EMAIL:ann@example.org\nEND:VCARD\n");
        QByteArray annTag = phonePut(ann, annCard);
        QVERIFY(!annTag.isEmpty());
        const QByteArray bobTag = phonePut(bob, crlf("BEGIN:VCARD\nVERSION:3.0\nUID:bob\nFN:Bob Jones\n"
                                                     "N:Jones;Bob;;;\nTEL;TYPE=CELL:555 0100\nEND:VCARD\n"));
        QVERIFY(!bobTag.isEmpty());
        QVERIFY(!phonePut(cat, crlf("BEGIN:VCARD\nVERSION:3.0\nUID:chat\nFN:Ch\xc3\xa2t Noir\nN:Noir;Ch\xc3\xa2t;;;\n"
                                    "END:VCARD\n"))
                     .isEmpty());
        importRecords(s->db, {[] {
                          ContactRecord r;
                          r.fields[LastName] = QStringLiteral("Doe");
                          r.fields[FirstName] = QStringLiteral("Jane");
                          r.fields[Email] = QStringLiteral("jane@example.org");
                          return r;
                      }()});
        QCOMPARE(summary(sync(*s)), counts(3, 0, 0, 1, 0, 0));
        QCOMPARE(summary(sync(*s)), counts(0, 0, 0, 0, 0, 0));

        // The phone changes Ann and deletes Bob; here Cat changes and Jane goes.
        annTag = phonePut(ann, QByteArray(annCard).replace("ann@example.org\r\nEND", "ann@new.example\r\nEND"), annTag);
        QVERIFY(!annTag.isEmpty());
        // A stale ETag is refused the phone as it would be us.
        QVERIFY(phonePut(ann, annCard, bobTag).isEmpty());
        QCOMPARE(server_.http("DELETE", bob, {}, {{"If-Match", bobTag}}).status, 204);
        edit(*s, QStringLiteral("Cell"), QStringLiteral("555 0199"), QStringLiteral("Noir"));
        {
            store::TableDataset ds(s->db);
            ds.setTableName(QStringLiteral("contact"));
            ds.open();
            QVERIFY(ds.locate(QStringLiteral("LastName"), QStringLiteral("Doe")));
            s->db.execute(QStringLiteral("DELETE FROM Contact WHERE ContactID = '%1'")
                              .arg(ds.fieldText(QStringLiteral("ContactID"))));
        }
        QCOMPARE(summary(sync(*s)), counts(0, 1, 1, 0, 1, 1));
        QCOMPARE(summary(sync(*s)), counts(0, 0, 0, 0, 0, 0));
        QStringList here;
        for (const ContactRecord &r : readDatabase(s->db))
            here << r.fields[LastName] + u'/' + r.fields[Email] + u'/' + r.fields[Cell];
        here.sort();
        QCOMPARE(here, (QStringList{QStringLiteral("Lee/ann@new.example/"), QStringLiteral("Noir//555 0199")}));
        QCOMPARE(get(bob).status, 404);
        QVERIFY(get(cat).body.contains("TEL;TYPE=CELL:555 0199\r\n"));
        // The card the phone changed is sent back as it is now.
        edit(*s, QStringLiteral("Home"), QStringLiteral("777"), QStringLiteral("Lee"));
        QCOMPARE(summary(sync(*s)), counts(0, 0, 0, 0, 1, 0));
        const QByteArray annNow = get(ann).body;
        QVERIFY2(annNow.contains("EMAIL:ann@new.example\r\n"), annNow.constData());
        QVERIFY(annNow.contains("777"));
    }

    void aPhoneChangingTheCardMidSync()
    {
        // The phone changes the card between the look for changes and the
        // send: the server refuses the send (412), the card is fetched,
        // merged and sent again, and both changes stay.
        auto s = side();
        const QUrl url = s->book.resolved(QUrl::fromEncoded("mid%20sync.vcf"));
        QByteArray card = crlf("BEGIN:VCARD\nVERSION:3.0\nUID:mid\nFN:Mia Dahl\nN:Dahl;Mia;;;\n"
                               "EMAIL:mia@example.org\nX-KEEP:phone\nEND:VCARD\n");
        QByteArray tag = phonePut(url, card);
        QVERIFY(!tag.isEmpty());
        QCOMPARE(summary(sync(*s)), counts(1, 0, 0, 0, 0, 0));
        edit(*s, QStringLiteral("Email"), QStringLiteral("mia@new.example"));
        bool changed = false;
        const auto server = openAddressBook(s->account, QString());
        const SyncSummary got = synchronize(s->db, *server, [&](const QString &step, int, int) {
            if (step.startsWith(QLatin1String("Sending")) && !changed) {
                changed = true;
                tag = phonePut(url,
                               QByteArray(card).replace("X-KEEP:phone\r\n", "X-KEEP:phone\r\nTEL;TYPE=HOME:42\r\n"),
                               tag);
            }
            return true;
        });
        QVERIFY(changed);
        QVERIFY(!tag.isEmpty());
        QCOMPARE(summary(got), counts(0, 1, 0, 0, 1, 0));
        const QByteArray now = get(url).body;
        QVERIFY2(now.contains("EMAIL:mia@new.example\r\n") && now.contains("TEL;TYPE=HOME:42\r\n") &&
                     now.contains("X-KEEP:phone\r\n"),
                 now.constData());
        QCOMPARE(readDatabase(s->db).value(0).fields[Home], QStringLiteral("42"));
        QCOMPARE(summary(sync(*s)), counts(0, 0, 0, 0, 0, 0));

        // The client alone: a stale ETag is refused as changed meanwhile.
        CardDavClient client(s->account, QString());
        for (auto send : {std::function<void()>([&] { client.update(url.path(), card, QString::fromLatin1(tag)); }),
                          std::function<void()>([&] { client.remove(url.path(), QString::fromLatin1(tag)); }),
                          std::function<void()>([&] { client.create(url.path(), card); })}) {
            try {
                send();
                QFAIL("a stale change went through");
            } catch (const SyncError &e) {
                QCOMPARE(e.kind(), SyncError::Precondition);
            }
        }
    }

    // A card a phone wrote, changed there in something Pellamy does not
    // map, then changed here: every line but those of the field changed
    // comes back byte for byte.
    void unmappedPropertiesSurvive_data()
    {
        QTest::addColumn<QByteArray>("card");
        QTest::newRow("phone, vCard 4.0") << phoneV4();
        QTest::newRow("phone, vCard 3.0") << phoneV3();
        QTest::newRow("old phone, vCard 2.1") << phoneV21();
        const QDir samples(QStringLiteral(CONTACTS_DATA_DIR));
        for (const QString &name : samples.entryList({QStringLiteral("*.vcf")}, QDir::Files, QDir::Name)) {
            QFile f(samples.filePath(name));
            QVERIFY(f.open(QIODevice::ReadOnly));
            QByteArray data = f.readAll();
            if (data.startsWith("\xff\xfe") || data.startsWith("\xfe\xff")) {
                // A phone sends UTF-8 whatever the file held.
                QStringDecoder utf16(QStringDecoder::Utf16);
                data = QString(utf16.decode(data)).toUtf8();
            }
            // One card to a resource.
            int n = 0;
            for (qsizetype at = data.indexOf("BEGIN:VCARD"); at >= 0; ++n) {
                const qsizetype next = data.indexOf("BEGIN:VCARD", at + 1);
                QTest::addRow("%s #%d", qPrintable(name), n + 1) << data.mid(at, next < 0 ? -1 : next - at);
                at = next;
            }
        }
    }

    void unmappedPropertiesSurvive()
    {
        QFETCH(QByteArray, card);
        auto s = side();
        const QUrl url = s->book.resolved(QUrl::fromEncoded("phone%20card%401.vcf"));
        QByteArray tag = phonePut(url, card);
        QVERIFY(!tag.isEmpty());
        QCOMPARE(summary(sync(*s)), counts(1, 0, 0, 0, 0, 0));

        // The phone adds a property of its own.
        QByteArray phone = card;
        phone.insert(phone.lastIndexOf("END:VCARD"), "X-PHONE-EDIT;TYPE=x:1\r\n");
        tag = phonePut(url, phone, tag);
        QVERIFY(!tag.isEmpty());
        {
            // (The contact's fields are as they were: nothing counts as
            // changed here.)
            const SyncSummary taken = sync(*s);
            QCOMPARE(taken.sentChanged, 0);
            QVERIFY(taken.skipped.isEmpty());
        }

        // A mapped field changed here: only its line differs.
        edit(*s, QStringLiteral("Email"), QStringLiteral("changed@example.org"));
        QCOMPARE(summary(sync(*s)), counts(0, 0, 0, 0, 1, 0));
        XandikosServer::Reply now = get(url);
        QCOMPARE(now.status, 200);
        QVERIFY2(now.body.contains(":changed@example.org\r\n"), now.body.constData());
        QVERIFY2(lostLines(phone, now.body).size() <= 1, qPrintable(lostLines(phone, now.body).join(u' ')));
        for (const QString &lost : lostLines(phone, now.body))
            QCOMPARE(lost, QStringLiteral("EMAIL"));
        QVERIFY(now.body.contains("X-PHONE-EDIT;TYPE=x:1\r\n"));

        // The name changed here: N and FN are rewritten, the rest stays.
        const QByteArray before = now.body;
        edit(*s, QStringLiteral("LastName"), QStringLiteral("Renamed"));
        QCOMPARE(summary(sync(*s)), counts(0, 0, 0, 0, 1, 0));
        now = get(url);
        for (const QString &lost : lostLines(before, now.body))
            QVERIFY2(lost == QLatin1String("N") || lost == QLatin1String("FN"), qPrintable(lost));
        QCOMPARE(summary(sync(*s)), counts(0, 0, 0, 0, 0, 0));
        QCOMPARE(readDatabase(s->db).value(0).fields[LastName], QStringLiteral("Renamed"));

        // The phone deletes it, as it last saw it.
        QCOMPARE(server_.http("DELETE", url, {}, {{"If-Match", now.etag}}).status, 204);
        QCOMPARE(summary(sync(*s)), counts(0, 0, 1, 0, 0, 0));
        QVERIFY(readDatabase(s->db).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestSyncXandikos)
#include "test_sync_xandikos.moc"
