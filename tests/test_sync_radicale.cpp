// The sync run through the real CardDAV client against Radicale: two-sided
// changes, and a sync process killed with SIGKILL at random moments then run
// again.
#include "radicale.h"

#include "exchange/exchange.h"
#include "store/engine.h"
#include "store/schema.h"
#include "sync/cardmodel.h"
#include "sync/sync.h"

#include <QDir>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <sqlite3.h>

using namespace exchange;
using namespace cardsync;

namespace {

// Builds a record from "Name=value|Name=value" text: each part is split at its first '=' (section
// 1 runs to the end, so a value may itself hold '='), names are matched against every field name,
// unknown names are dropped, and a repeated name keeps its last value.
ContactRecord rec(const QString &text)
{
    ContactRecord r;
    for (const QString &part : text.split(u'|', Qt::SkipEmptyParts)) {
        const QString name = part.section(u'=', 0, 0), value = part.section(u'=', 1);
        for (int f = 0; f < FieldCount; ++f)
            if (fieldName(Field(f)) == name)
                r.fields[std::size_t(f)] = value;
    }
    return r;
}

// Inverse of rec: only non-empty fields are written, in field index order, so records compare
// equal whatever empty fields they carry, e.g. LastName=Smith and FirstName=Alice give
// "LastName=Smith|FirstName=Alice".
QString show(const std::array<QString, FieldCount> &fields)
{
    QStringList parts;
    for (int f = 0; f < FieldCount; ++f)
        if (!fields[std::size_t(f)].isEmpty())
            parts << fieldName(Field(f)) + u'=' + fields[std::size_t(f)];
    return parts.join(u'|');
}

// The integrity check of a table file, opened for writing as the program
// opens it (a journal a killed process left is rolled back first).
QString integrity(const QString &file)
{
    sqlite3 *h = nullptr;
    // Kept if the file cannot be opened at all.
    QString result = QStringLiteral("cannot be checked");
    if (sqlite3_open_v2(QFile::encodeName(file).constData(), &h, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(h, "PRAGMA integrity_check", -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
            result = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)));
        else
            result = QString::fromUtf8(sqlite3_errmsg(h));
        sqlite3_finalize(st);
    }
    // Outside the if because SQLite can hand back a handle even when the open fails, and that
    // handle must still be closed; closing a null handle does nothing.
    sqlite3_close(h);
    return result;
}

} // namespace

class TestSyncRadicale : public QObject {
    Q_OBJECT

    RadicaleServer radicale_;
    // Numbers each Side's address book (book1, book2, …) so every data row and test starts with an
    // empty book on the shared server.
    int books_ = 0;

    // One local end of a sync: its own table files in a temporary directory and an account bound
    // to its own address book.
    struct Side {
        QTemporaryDir tmp;
        store::Database db;
        Account account;
        QUrl book;
    };

    // The schema is created before connecting; the account carries the server base URL, the user
    // and this side's book.
    std::unique_ptr<Side> side()
    {
        auto s = std::make_unique<Side>();
        store::createDatabase(s->tmp.path());
        s->db.setDirectory(s->tmp.path());
        s->db.connect();
        const QString name = QStringLiteral("book%1").arg(++books_);
        s->book = radicale_.makeAddressBook(name, name);
        s->account = {radicale_.baseUrl(), radicale_.user(), s->book, QString()};
        return s;
    }

    // A fresh client for every run, so no state carries over from the previous sync.
    SyncSummary sync(Side &s)
    {
        const auto server = openAddressBook(s.account, radicale_.password());
        return synchronize(s.db, *server);
    }

    // The server's cards, by href.
    QHash<QString, QByteArray> remoteCards(Side &s)
    {
        // An empty token asks for every card, which gives the full list of hrefs to fetch.
        const auto server = openAddressBook(s.account, radicale_.password());
        QStringList hrefs;
        for (const CardRef &r : server->changesSince({}).changed)
            hrefs << r.href;
        QHash<QString, QByteArray> out;
        for (const Card &c : server->fetch(hrefs).cards)
            out.insert(c.href, c.data);
        return out;
    }
    // Remote and local are reduced to the same sorted " / "-joined text, so the comparison ignores
    // listing order and any card content the record does not map.
    QString remote(Side &s)
    {
        QStringList out;
        for (const QByteArray &c : remoteCards(s))
            out << show(cutFields(CardModel::parse(c).record()));
        out.sort();
        return out.join(QStringLiteral(" / "));
    }
    static QString local(Side &s)
    {
        QStringList out;
        for (const ContactRecord &r : readDatabase(s.db))
            out << show(r.fields);
        out.sort();
        return out.join(QStringLiteral(" / "));
    }
    // Finds the first card whose raw text contains text and resolves its href against the book;
    // returns an invalid URL when none matches.
    QUrl cardUrl(Side &s, const QByteArray &text)
    {
        const QHash<QString, QByteArray> cards = remoteCards(s);
        for (auto it = cards.cbegin(); it != cards.cend(); ++it)
            if (it.value().contains(text))
                return s.book.resolved(QUrl(it.key()));
        return {};
    }
    QByteArray cardText(Side &s, const QByteArray &text)
    {
        for (const QByteArray &c : remoteCards(s))
            if (c.contains(text))
                return c;
        return {};
    }
    static void edit(Side &s, const QString &lastName, const QString &field, const QString &value)
    {
        // Changes the first contact with this LastName through the dataset, as the program would.
        store::TableDataset ds(s.db);
        ds.setTableName(QStringLiteral("contact"));
        ds.open();
        QVERIFY(ds.locate(QStringLiteral("LastName"), lastName));
        ds.edit();
        ds.setFieldText(field, value);
        ds.post();
    }
    static void remove(Side &s, const QString &lastName)
    {
        store::TableDataset ds(s.db);
        ds.setTableName(QStringLiteral("contact"));
        ds.open();
        QVERIFY(ds.locate(QStringLiteral("LastName"), lastName));
        // The ID is read before the dataset is closed, and the row is then deleted with plain SQL.
        const QString id = ds.fieldText(QStringLiteral("ContactID"));
        ds.close();
        s.db.execute(QStringLiteral("DELETE FROM Contact WHERE ContactID = '%1'").arg(id));
    }

private slots:
    void initTestCase()
    {
        QString error;
        // One server for the whole test case; its start error is shown if it fails.
        QVERIFY2(radicale_.start(&error), qPrintable(error));
    }

    // Each row: what changes locally, what changes on the server, the state both sides must reach,
    // and the conflicts reported.
    void twoSided_data()
    {
        QTest::addColumn<QString>("localAction");
        QTest::addColumn<QString>("serverAction");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("conflicts");
        const QString alice = QStringLiteral("LastName=Smith|FirstName=Alice|Email=%1|Home=%2");
        QTest::newRow("new on both") << "new"
                                     << "new"
                                     << QStringLiteral("LastName=Brown|FirstName=Bob|Cell=555 / "
                                                       "LastName=Jones|FirstName=Ann|Work=777 / ") +
                                            alice.arg(QStringLiteral("a@x.org"), QStringLiteral("111"))
                                     << 0;
        QTest::newRow("different fields") << "email"
                                          << "home" << alice.arg(QStringLiteral("b@x.org"), QStringLiteral("222")) << 0;
        QTest::newRow("same field") << "email"
                                    << "email" << alice.arg(QStringLiteral("c@x.org"), QStringLiteral("111")) << 1;
        // A change on one side brings back a contact deleted on the other, with the change kept.
        QTest::newRow("deleted here, changed there")
            << "delete"
            << "email" << alice.arg(QStringLiteral("c@x.org"), QStringLiteral("111")) << 0;
        QTest::newRow("changed here, deleted there")
            << "email"
            << "delete" << alice.arg(QStringLiteral("b@x.org"), QStringLiteral("111")) << 0;
        QTest::newRow("deleted on both") << "delete"
                                         << "delete" << QString() << 0;
    }

    void twoSided()
    {
        QFETCH(QString, localAction);
        QFETCH(QString, serverAction);
        QFETCH(QString, expected);
        QFETCH(int, conflicts);
        auto s = side();
        // Seeds Alice and sends her, so both sides share one card before the actions.
        importRecords(s->db, {rec(QStringLiteral("LastName=Smith|FirstName=Alice|Email=a@x.org|Home=111"))});
        QCOMPARE(sync(*s).sentNew, 1);
        const QUrl alice = cardUrl(*s, "Alice");
        QVERIFY(alice.isValid());

        if (localAction == QLatin1String("new"))
            importRecords(s->db, {rec(QStringLiteral("LastName=Jones|FirstName=Ann|Work=777"))});
        else if (localAction == QLatin1String("email"))
            edit(*s, QStringLiteral("Smith"), QStringLiteral("Email"), QStringLiteral("b@x.org"));
        else if (localAction == QLatin1String("delete"))
            remove(*s, QStringLiteral("Smith"));

        if (serverAction == QLatin1String("new")) {
            // Server-side changes go straight to Radicale, bypassing the sync client.
            QVERIFY(!radicale_
                         .putCard(s->book.resolved(QUrl(QStringLiteral("bob.vcf"))),
                                  "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:bob\r\nFN:Bob Brown\r\nN:Brown;Bob;;;\r\n"
                                  "TEL;TYPE=CELL:555\r\nEND:VCARD\r\n")
                         .isEmpty());
        } else if (serverAction == QLatin1String("email") || serverAction == QLatin1String("home")) {
            // The server card is edited as bytes, so this relies on the sync having written Home
            // as "TEL;TYPE=HOME:111".
            QByteArray card = cardText(*s, "Alice");
            if (serverAction == QLatin1String("email"))
                card.replace("a@x.org", "c@x.org");
            else
                card.replace("TEL;TYPE=HOME:111", "TEL;TYPE=HOME:222");
            QVERIFY(!radicale_.putCard(alice, card).isEmpty());
        } else if (serverAction == QLatin1String("delete")) {
            QVERIFY(radicale_.remove(alice));
        }

        const SyncSummary summary = sync(*s);
        QCOMPARE(local(*s), expected);
        QCOMPARE(remote(*s), expected);
        QCOMPARE(summary.conflicts, conflicts);
        QVERIFY(summary.skipped.isEmpty());
        // A third run must report nothing, proving the second one left both sides in agreement.
        const QStringList nothing = SyncSummary().lines();
        QCOMPARE(sync(*s).lines(), nothing);
    }

    // A sync process killed at random moments, again and again, then run to
    // its end: no card or contact twice, nothing lost, every table file sound.
    void killedDuringSync()
    {
        auto s = side();
        // The seed is logged so the kill points of a failing run can be traced.
        const quint32 seed = QRandomGenerator::global()->generate();
        qInfo("seed %u", seed);
        QRandomGenerator random(seed);
        QList<ContactRecord> here;
        // 120 contacts here and 120 cards there, so the full run must end with 240 on each side.
        for (int i = 0; i < 120; ++i)
            here << rec(QStringLiteral("LastName=Here%1|FirstName=H|Email=h%1@x.org").arg(i));
        importRecords(s->db, here);
        for (int i = 0; i < 120; ++i) {
            const QByteArray card = "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:there-" + QByteArray::number(i) +
                                    "\r\nFN:T There" + QByteArray::number(i) + "\r\nN:There" + QByteArray::number(i) +
                                    ";T;;;\r\nTEL;TYPE=CELL:" + QByteArray::number(1000 + i) + "\r\nEND:VCARD\r\n";
            QVERIFY(!radicale_.putCard(s->book.resolved(QUrl(QStringLiteral("there-%1.vcf").arg(i))), card).isEmpty());
        }
        // Released so the helper process can use the table files.
        s->db.disconnect();

        // Returns -2 if the helper did not start, -1 if it was killed or crashed, otherwise its
        // exit code; killAfterSteps of -1 runs it to its end.
        auto runHelper = [&](int killAfterSteps, int killAfterMs) {
            QProcess p;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            // The password goes through the environment, not the argument list.
            env.insert(QStringLiteral("PELLAMY_SYNC_PASSWORD"), radicale_.password());
            p.setProcessEnvironment(env);
            p.start(QStringLiteral(SYNC_CRASH_HELPER), {s->tmp.path(), s->book.toString(), radicale_.user()});
            if (!p.waitForStarted(10000))
                return -2;
            // Killed a little after its n-th step, so that it dies in the
            // middle of the run however fast the machine is.
            for (int steps = 0; killAfterSteps >= 0 && steps < killAfterSteps;) {
                if (p.canReadLine()) {
                    p.readLine();
                    ++steps;
                } else if (!p.waitForReadyRead(30000)) {
                    break;
                }
            }
            // If the helper finishes within killAfterMs it is not killed, so a round can pass
            // without a kill.
            if (killAfterSteps >= 0 && !p.waitForFinished(killAfterMs)) {
                qInfo("killed %d ms after step %d", killAfterMs, killAfterSteps);
                p.kill(); // SIGKILL
                p.waitForFinished(10000);
                return -1;
            }
            p.waitForFinished(120000);
            if (p.exitCode() != 0)
                qWarning("%s", p.readAllStandardError().constData());
            return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        };
        auto checkFiles = [&] {
            // Every *.dat file left after a round must pass the integrity check.
            for (const QString &file : QDir(s->tmp.path()).entryList({QStringLiteral("*.dat")}))
                QCOMPARE(integrity(s->tmp.filePath(file)), QStringLiteral("ok"));
        };
        int killed = 0;
        for (int round = 0; round < 6; ++round) {
            // bounded(1, 120) picks 1 to 119 steps and bounded(0, 40) a delay of 0 to 39 ms.
            killed += runHelper(int(random.bounded(1, 120)), int(random.bounded(0, 40))) == -1;
            checkFiles();
        }
        // At least one run must really have been interrupted, or the rounds proved nothing.
        QVERIFY(killed > 0);
        QCOMPARE(runHelper(-1, 0), 0);
        checkFiles();
        s->db.connect();
        // 240 on each side means nothing was lost and nothing was copied twice.
        QCOMPARE(readDatabase(s->db).size(), 240);
        QCOMPARE(remoteCards(*s).size(), 240);
        QCOMPARE(remote(*s), local(*s));

        // Changes on both sides, killed again.
        for (int i = 0; i < 20; ++i) {
            edit(*s, QStringLiteral("Here%1").arg(i), QStringLiteral("Email"), QStringLiteral("new%1@x.org").arg(i));
            remove(*s, QStringLiteral("Here%1").arg(100 + i));
            // The "\r\n" after the UID keeps there-1 from also matching there-10.
            QByteArray card = cardText(*s, "UID:there-" + QByteArray::number(i) + "\r\n");
            card.replace("TEL;TYPE=CELL:" + QByteArray::number(1000 + i),
                         "TEL;TYPE=CELL:" + QByteArray::number(2000 + i));
            // Checks that the replace found the number the sync wrote, e.g. 1007 becoming 2007.
            QVERIFY(card.contains(QByteArray::number(2000 + i)));
            QVERIFY(!radicale_.putCard(cardUrl(*s, "UID:there-" + QByteArray::number(i) + "\r\n"), card).isEmpty());
            QVERIFY(radicale_.remove(cardUrl(*s, "UID:there-" + QByteArray::number(100 + i) + "\r\n")));
        }
        s->db.disconnect();
        killed = 0;
        for (int round = 0; round < 4; ++round) {
            // Fewer steps, 1 to 39, because this run has less to do.
            killed += runHelper(int(random.bounded(1, 40)), int(random.bounded(0, 40))) == -1;
            checkFiles();
        }
        QVERIFY(killed > 0);
        QCOMPARE(runHelper(-1, 0), 0);
        checkFiles();
        s->db.connect();
        QCOMPARE(readDatabase(s->db).size(), 200);
        QCOMPARE(remote(*s), local(*s));
        const QString all = local(*s);
        // Spot checks at i = 7; the trailing '|' marks the end of the name field.
        QVERIFY(all.contains(QStringLiteral("Email=new7@x.org")));
        QVERIFY(all.contains(QStringLiteral("Cell=2007")));
        QVERIFY(!all.contains(QStringLiteral("Here107|")));
        QVERIFY(!all.contains(QStringLiteral("There107|")));
        // Every UID appears once, so no contact was created twice under two hrefs.
        QStringList uids;
        for (const QByteArray &c : remoteCards(*s))
            uids << CardModel::parse(c).uid();
        const qsizetype cards = uids.size();
        uids.removeDuplicates();
        QCOMPARE(uids.size(), cards);
        QCOMPARE(sync(*s).lines(), SyncSummary().lines());
    }
};

// Runs the tests without a GUI application; the moc include is needed because the Q_OBJECT class
// is defined in this file.
QTEST_GUILESS_MAIN(TestSyncRadicale)
#include "test_sync_radicale.moc"
