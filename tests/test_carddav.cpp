// The CardDAV client against a real server (Radicale, started here) and
// against a small hostile server in this test.
#include "radicale.h"
#include "sync/carddav.h"
#include "sync/carddav_xml.h"

#include <QElapsedTimer>
#include <QSet>
#include <QProcess>
#include <QSslKey>
#include <QSslServer>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTcpSocket>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <functional>
#include <type_traits>

using namespace cardsync;

Q_DECLARE_METATYPE(cardsync::SyncError::Kind)

namespace {

// One HTTP request as the fake server read it.
struct Seen {
    QByteArray method, path, body;
    QHash<QByteArray, QByteArray> headers; // lower-case names
};

// A server on 127.0.0.1 that answers each request with what `answer` returns
// (raw HTTP bytes; an empty answer: never answer). Runs on the test's thread:
// the client's local event loop serves it while it waits.
template <class Server> class FakeServerOn : public Server {
public:
    std::function<QByteArray(const Seen &)> answer;
    QList<Seen> seen;
    // Sent in pieces, one every `trickleMs`, when set.
    int trickleMs = 0;
    int connections = 0;

    FakeServerOn()
    {
        // Connections come once they are set up (for TLS: after the
        // handshake).
        QObject::connect(this, &QTcpServer::pendingConnectionAvailable, this, [this] {
            while (QTcpSocket *s = this->nextPendingConnection()) {
                s->setParent(this);
                ++connections;
                QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] { onData(s); });
                onData(s);
            }
        });
        this->listen(QHostAddress::LocalHost, 0);
    }
    QUrl url(const QString &path = QStringLiteral("/")) const
    {
        return QUrl(QStringLiteral("%1://127.0.0.1:%2%3")
                        .arg(std::is_same_v<Server, QSslServer> ? "https" : "http")
                        .arg(this->serverPort())
                        .arg(path));
    }

private:
    QHash<QTcpSocket *, QByteArray> buffers_;
    void onData(QTcpSocket *s)
    {
        QByteArray &buf = buffers_[s];
        buf += s->readAll();
        for (;;) {
            const qsizetype end = buf.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            Seen req;
            const QList<QByteArray> lines = buf.left(end).split('\n');
            const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
            req.method = first.value(0);
            req.path = first.value(1);
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const qsizetype colon = lines[i].indexOf(':');
                if (colon > 0)
                    req.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
            }
            const qsizetype length = req.headers.value("content-length").toLongLong();
            if (buf.size() < end + 4 + length)
                return;
            req.body = buf.mid(end + 4, length);
            buf.remove(0, end + 4 + length);
            seen << req;
            const QByteArray out = answer(req);
            if (out.isEmpty())
                continue;
            if (trickleMs <= 0) {
                s->write(out);
                continue;
            }
            auto *timer = new QTimer(s);
            auto rest = std::make_shared<QByteArray>(out);
            QObject::connect(timer, &QTimer::timeout, s, [s, timer, rest] {
                s->write(rest->left(16));
                rest->remove(0, 16);
                if (rest->isEmpty())
                    timer->stop();
            });
            timer->start(trickleMs);
        }
    }
};

using FakeServer = FakeServerOn<QTcpServer>;
using TlsFakeServer = FakeServerOn<QSslServer>;

QByteArray httpAnswer(int status, const QByteArray &body, const QList<QByteArray> &headers = {})
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) +
                     " X\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n";
    if (!body.isEmpty())
        out += "Content-Type: application/xml; charset=utf-8\r\n";
    for (const QByteArray &h : headers)
        out += h + "\r\n";
    return out + "\r\n" + body;
}

QByteArray multistatus(const QByteArray &responses, const QByteArray &extra = {})
{
    return "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:carddav\">" +
           responses + extra + "</d:multistatus>";
}

QByteArray etagResponse(const QByteArray &href, const QByteArray &etag)
{
    return "<d:response><d:href>" + href + "</d:href><d:propstat><d:prop><d:getetag>" + etag +
           "</d:getetag></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>";
}

QByteArray cardResponse(const QByteArray &href, const QByteArray &card)
{
    return "<d:response><d:href>" + href +
           "</d:href><d:propstat><d:prop><d:getetag>\"1\"</d:getetag>"
           "<c:address-data>" +
           card +
           "</c:address-data></d:prop><d:status>HTTP/1.1 200 OK</d:status>"
           "</d:propstat></d:response>";
}

Account accountFor(const QUrl &url, const QUrl &book = {})
{
    Account a;
    a.url = url;
    a.user = QStringLiteral("alice");
    a.addressBook = book;
    return a;
}

QStringList hrefsOf(const QList<CardRef> &refs)
{
    QStringList out;
    for (const CardRef &r : refs)
        out << r.href;
    out.sort();
    return out;
}

} // namespace

class TestCardDav : public QObject {
    Q_OBJECT

    RadicaleServer radicale_;
    QUrl book_;
    int books_ = 0;

    // A fresh address book on the server with these cards (uid -> name).
    QUrl freshBook(const QStringList &uids)
    {
        ++books_;
        const QUrl url = radicale_.makeAddressBook(QStringLiteral("book%1").arg(books_),
                                                   QStringLiteral("Book %1").arg(books_));
        for (const QString &uid : uids)
            if (radicale_.putCard(url.resolved(QUrl(uid + QStringLiteral(".vcf"))), testCard(uid, uid)).isEmpty())
                return {};
        return url;
    }
    CardDavClient client(const QUrl &book, const CardDavOptions &options = {})
    {
        return CardDavClient(accountFor(radicale_.baseUrl(), book), radicale_.password(), options);
    }

private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(radicale_.start(&error), qPrintable(error));
        book_ = radicale_.makeAddressBook(QStringLiteral("contacts"), QStringLiteral("My Contacts"));
        QVERIFY(book_.isValid());
    }

    // --- discovery ---

    void discoversFromTheServerAddress()
    {
        // The bare address: /.well-known/carddav (a redirect on Radicale),
        // the principal, its home and the address books there.
        const QUrl second = radicale_.makeAddressBook(QStringLiteral("office"), QStringLiteral("Office"));
        QVERIFY(second.isValid());
        radicale_.http("MKCOL", radicale_.baseUrl().resolved(QUrl(QStringLiteral("/alice/plain/"))));
        const QList<AddressBookInfo> books = discoverAddressBooks(accountFor(radicale_.baseUrl()),
                                                                  radicale_.password());
        QHash<QString, QString> byUrl;
        for (const AddressBookInfo &b : books)
            byUrl.insert(b.url.toString(), b.displayName);
        QCOMPARE(byUrl.value(book_.toString()), QStringLiteral("My Contacts"));
        QCOMPARE(byUrl.value(second.toString()), QStringLiteral("Office"));
        QVERIFY(!byUrl.contains(radicale_.baseUrl().resolved(QUrl(QStringLiteral("/alice/plain/"))).toString()));
        QVERIFY(radicale_.remove(second));
    }

    void anAddressBookAddressIsTakenAsItIs()
    {
        QUrl noSlash = book_;
        noSlash.setPath(book_.path().chopped(1));
        for (const QUrl &given : {book_, noSlash}) {
            const QList<AddressBookInfo> books = discoverAddressBooks(accountFor(given), radicale_.password());
            QCOMPARE(books.size(), 1);
            QCOMPARE(books[0].url, book_);
            QCOMPARE(books[0].displayName, QStringLiteral("My Contacts"));
        }
    }

    void aWrongPasswordIsRefused()
    {
        for (const QUrl &url : {radicale_.baseUrl(), book_}) {
            try {
                discoverAddressBooks(accountFor(url), QStringLiteral("wrong"));
                QFAIL("discovery with a wrong password succeeded");
            } catch (const SyncError &e) {
                QCOMPARE(e.kind(), SyncError::Auth);
                QVERIFY2(e.message().contains(QLatin1String("user name or password was refused")),
                         qPrintable(e.message()));
            }
        }
        CardDavClient c(accountFor(radicale_.baseUrl(), book_), QStringLiteral("wrong"));
        QVERIFY_THROWS_EXCEPTION(SyncError, c.changesSince({}));
    }

    void aServerThatIsDownIsANetworkError()
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        const QUrl url(QStringLiteral("http://127.0.0.1:%1/").arg(probe.serverPort()));
        probe.close();
        try {
            discoverAddressBooks(accountFor(url), QStringLiteral("x"));
            QFAIL("no error");
        } catch (const SyncError &e) {
            QCOMPARE(e.kind(), SyncError::Network);
        }
    }

    void addressesRefusedBeforeAnyRequest()
    {
        // Plain http only to this computer; no password in an address.
        for (const char *url : {"http://example.com/", "ftp://127.0.0.1/", "http://alice:secret@127.0.0.1:1/"}) {
            try {
                discoverAddressBooks(accountFor(QUrl(QString::fromLatin1(url))), QStringLiteral("x"));
                QFAIL(url);
            } catch (const SyncError &e) {
                QCOMPARE(e.kind(), SyncError::Local);
                QVERIFY(!e.message().contains(QLatin1String("secret")));
            }
        }
    }

    // --- fetching changes ---

    void changesFromSyncReports()
    {
        const QUrl book = freshBook({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
        QVERIFY(book.isValid());
        CardDavClient c = client(book);
        const Changes all = c.changesSince({});
        // A first sync: one look at the address book (its reports and token)
        // and one query for every card.
        QCOMPARE(c.requestCount(), 2);
        QVERIFY(all.complete);
        QCOMPARE(hrefsOf(all.changed),
                 QStringList({book.path() + "a.vcf", book.path() + "b.vcf", book.path() + "c.vcf"}));
        for (const CardRef &r : all.changed)
            QVERIFY(!r.etag.isEmpty());
        QVERIFY(!all.token.isEmpty());

        // Nothing changed: one request, nothing listed.
        const int before = c.requestCount();
        const Changes none = c.changesSince(all.token);
        QCOMPARE(c.requestCount() - before, 1);
        QVERIFY(!none.complete);
        QVERIFY(none.changed.isEmpty());
        QVERIFY(none.deleted.isEmpty());
        QVERIFY(!none.token.isEmpty());

        // Another device adds d, changes a and deletes b.
        QVERIFY(!radicale_.putCard(book.resolved(QUrl("d.vcf")), testCard("d", "d")).isEmpty());
        QVERIFY(!radicale_.putCard(book.resolved(QUrl("a.vcf")), testCard("a", "A changed")).isEmpty());
        QVERIFY(radicale_.remove(book.resolved(QUrl("b.vcf"))));
        const Changes some = c.changesSince(none.token);
        QVERIFY(!some.complete);
        QCOMPARE(hrefsOf(some.changed), QStringList({book.path() + "a.vcf", book.path() + "d.vcf"}));
        QCOMPARE(some.deleted, QStringList{book.path() + "b.vcf"});
        QVERIFY(some.token != none.token);
    }

    void aTokenTheServerRefusesListsEverything()
    {
        const QUrl book = freshBook({QStringLiteral("x1"), QStringLiteral("x2")});
        CardDavClient c = client(book);
        const Changes all = c.changesSince(QStringLiteral("http://radicale.org/ns/sync/bogus"));
        QVERIFY(all.complete);
        QCOMPARE(all.changed.size(), 2);
        QVERIFY(!all.token.isEmpty());
    }

    void fetchesCards_data()
    {
        QTest::addColumn<qint64>("maxQueryBytes");
        QTest::addColumn<bool>("fromToken");
        QTest::addColumn<int>("requests"); // for the fetch
        // A first sync takes every card in one query; fetch() only asks for
        // the card the server does not have.
        QTest::newRow("first sync, one query") << qint64(16 << 20) << false << 1;
        // A query answer too large: the sync report, then multiget batches
        // (8 hrefs in batches of 3).
        QTest::newRow("first sync, query too large") << qint64(100) << false << 3;
        // Later syncs: multiget batches.
        QTest::newRow("from a token") << qint64(16 << 20) << true << 3;
    }
    void fetchesCards()
    {
        QFETCH(qint64, maxQueryBytes);
        QFETCH(bool, fromToken);
        QFETCH(int, requests);
        QStringList uids;
        for (int i = 0; i < 7; ++i)
            uids << QStringLiteral("card%1").arg(i);
        const QUrl book = freshBook(QStringList{QStringLiteral("first")});
        const QString firstToken = client(book).changesSince({}).token;
        QVERIFY(!firstToken.isEmpty());
        QVERIFY(radicale_.remove(book.resolved(QUrl("first.vcf"))));
        for (const QString &uid : uids)
            QVERIFY(!radicale_.putCard(book.resolved(QUrl(uid + ".vcf")), testCard(uid, uid)).isEmpty());
        CardDavOptions options;
        options.batchSize = 3;
        options.maxQueryBytes = maxQueryBytes;
        CardDavClient c = client(book, options);
        const Changes all = c.changesSince(fromToken ? firstToken : QString());
        QCOMPARE(all.complete, !fromToken);
        QCOMPARE(all.changed.size(), 7);
        QCOMPARE(all.deleted, fromToken ? QStringList{book.path() + "first.vcf"} : QStringList());
        QVERIFY(!all.token.isEmpty() && all.token != firstToken);
        QStringList hrefs;
        for (const CardRef &r : all.changed)
            hrefs << r.href;
        hrefs << book.path() + "missing.vcf";
        const int before = c.requestCount();
        const Fetched got = c.fetch(hrefs);
        QCOMPARE(c.requestCount() - before, requests);
        QCOMPARE(got.cards.size(), 7);
        for (const Card &card : got.cards) {
            const QString uid = card.href.section(QLatin1Char('/'), -1).chopped(4);
            QVERIFY(card.data.contains("UID:" + uid.toUtf8()));
            QVERIFY(card.data.contains("FN:" + uid.toUtf8()));
            const auto ref = std::find_if(all.changed.begin(), all.changed.end(),
                                          [&](const CardRef &r) { return r.href == card.href; });
            QVERIFY(ref != all.changed.end());
            QCOMPARE(card.etag, ref->etag);
        }
        QCOMPARE(got.failed.size(), 1);
        QCOMPARE(got.failed[0].first, book.path() + "missing.vcf");
        // Asked again, the cards come from the server.
        const int again = c.requestCount();
        QCOMPARE(c.fetch(hrefs.mid(0, 2)).cards.size(), 2);
        QCOMPARE(c.requestCount() - again, 1);
    }

    void anEtagListingWhereNoSyncReportIsOffered()
    {
        // The fake server offers no sync report: a getetag listing, complete.
        FakeServer fake;
        fake.answer = [&](const Seen &req) {
            if (req.method == "PROPFIND" && req.body.contains("supported-report-set"))
                return httpAnswer(207, multistatus("<d:response><d:href>/ab/</d:href><d:propstat><d:prop>"
                                                   "<d:supported-report-set/></d:prop><d:status>HTTP/1.1 200 OK"
                                                   "</d:status></d:propstat></d:response>"));
            if (req.method == "PROPFIND")
                return httpAnswer(
                    207,
                    multistatus("<d:response><d:href>/ab/</d:href><d:propstat><d:prop>"
                                "<d:resourcetype><d:collection/></d:resourcetype></d:prop>"
                                "<d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>" +
                                etagResponse("/ab/1.vcf", "\"e1\"") +
                                etagResponse("http://127.0.0.1:" + QByteArray::number(fake.serverPort()) + "/ab/2.vcf",
                                             "\"e2\"") +
                                etagResponse("/elsewhere/3.vcf", "\"e3\"") + etagResponse("/ab/../x.vcf", "\"e4\"")));
            return httpAnswer(500, {});
        };
        CardDavClient c(accountFor(fake.url(), fake.url("/ab/")), QStringLiteral("pw"));
        const Changes ch = c.changesSince({});
        QVERIFY(ch.complete);
        QVERIFY(ch.token.isEmpty());
        QCOMPARE(ch.changed, (QList<CardRef>{{"/ab/1.vcf", "\"e1\""}, {"/ab/2.vcf", "\"e2\""}}));
    }

    // --- sending changes ---

    void createUpdateRemove()
    {
        const QUrl book = freshBook({});
        CardDavClient c = client(book);
        const QString href = c.hrefForNewCard(QStringLiteral("new-1"));
        QCOMPARE(href, book.path() + "new-1.vcf");
        const QString etag = c.create(href, testCard("new-1", "New"));
        QVERIFY(!etag.isEmpty());
        // Already there: If-None-Match refuses.
        QVERIFY_THROWS_EXCEPTION(SyncError, c.create(href, testCard("new-1", "Again")));
        try {
            c.create(href, testCard("new-1", "Again"));
        } catch (const SyncError &e) {
            QCOMPARE(e.kind(), SyncError::Precondition);
        }
        // Changed by another device meanwhile: If-Match refuses.
        const QByteArray other = radicale_.putCard(book.resolved(QUrl("new-1.vcf")), testCard("new-1", "Other"));
        QVERIFY(!other.isEmpty() && other != etag.toLatin1());
        try {
            c.update(href, testCard("new-1", "Mine"), etag);
            QFAIL("an update over a changed card succeeded");
        } catch (const SyncError &e) {
            QCOMPARE(e.kind(), SyncError::Precondition);
        }
        const QString etag2 = c.update(href, testCard("new-1", "Mine"), QString::fromLatin1(other));
        QVERIFY(!etag2.isEmpty());
        const Fetched got = c.fetch({href});
        QCOMPARE(got.cards.size(), 1);
        QVERIFY(got.cards[0].data.contains("FN:Mine"));
        try {
            c.remove(href, etag);
            QFAIL("a delete over a changed card succeeded");
        } catch (const SyncError &e) {
            QCOMPARE(e.kind(), SyncError::Precondition);
        }
        c.remove(href, etag2);
        QCOMPARE(radicale_.http("GET", book.resolved(QUrl("new-1.vcf"))).status, 404);
        c.remove(href, etag2); // already gone counts as deleted
    }

    void hrefsForNewCards_data()
    {
        QTest::addColumn<QString>("uid");
        QTest::addColumn<QString>("name"); // a regular expression for the last part
        QTest::newRow("plain") << "0b7e-41f2_x.y"
                               << "0b7e-41f2_x\\.y\\.vcf";
        QTest::newRow("slash") << "a/b"
                               << "ab-[0-9a-f]{16}\\.vcf";
        QTest::newRow("dots") << ".."
                              << "[0-9a-f]{16}\\.vcf";
        QTest::newRow("hidden") << ".x"
                                << "x-[0-9a-f]{16}\\.vcf";
        QTest::newRow("at") << "a@b.org"
                            << "ab\\.org-[0-9a-f]{16}\\.vcf";
        QTest::newRow("long") << QString(300, QLatin1Char('u')) << "u{64}-[0-9a-f]{16}\\.vcf";
        QTest::newRow("empty") << ""
                               << "[0-9a-f]{16}\\.vcf";
    }
    void hrefsForNewCards()
    {
        QFETCH(QString, uid);
        QFETCH(QString, name);
        CardDavClient c = client(book_);
        const QString href = c.hrefForNewCard(uid);
        QVERIFY2(href.startsWith(book_.path()), qPrintable(href));
        const QString last = href.mid(book_.path().size());
        QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(name)).match(last).hasMatch(),
                 qPrintable(last));
        // Two UIDs never share an address.
        QVERIFY(c.hrefForNewCard(uid + QStringLiteral("/")) != href);
    }

    void worksOnAWorkerThreadAndCancelsFromAnother()
    {
        const QUrl book = freshBook({QStringLiteral("w1")});
        CardDavClient c = client(book);
        Changes got;
        QThread *worker = QThread::create([&] { got = c.changesSince({}); });
        worker->start();
        QVERIFY(worker->wait(30000));
        delete worker;
        QCOMPARE(got.changed.size(), 1);

        // A server that never answers; cancel() from this thread ends the
        // call on the worker.
        // (Nobody reads what it is sent while the test waits: the kernel
        // takes the connection and the request.)
        FakeServer silent;
        silent.answer = [](const Seen &) { return QByteArray(); };
        CardDavClient slow(accountFor(silent.url(), silent.url("/ab/")), QStringLiteral("pw"));
        std::optional<SyncError::Kind> kind;
        QThread *caller = QThread::create([&] {
            try {
                slow.changesSince(QStringLiteral("t"));
            } catch (const SyncError &e) {
                kind = e.kind();
            }
        });
        caller->start();
        QTest::qWait(300);
        QElapsedTimer t;
        t.start();
        slow.cancel();
        QVERIFY(caller->wait(10000));
        QVERIFY(t.elapsed() < 5000);
        delete caller;
        QCOMPARE(kind, std::optional(SyncError::Cancelled));
        // And every later call too.
        QVERIFY_THROWS_EXCEPTION(SyncError, slow.changesSince({}));
    }

    // --- bad servers ---

    void badAnswers_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<SyncError::Kind>("kind");
        QTest::addColumn<QString>("says");
        QTest::newRow("malformed XML")
            << httpAnswer(207, "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\"><d:response><d:href>/ab/1")
            << SyncError::Malformed << "could not be read";
        QTest::newRow("not a multistatus")
            << httpAnswer(207, "<html><body>hello</body></html>") << SyncError::Malformed << "could not be read";
        QTest::newRow("entity bomb")
            << httpAnswer(
                   207, "<?xml version=\"1.0\"?><!DOCTYPE d [<!ENTITY a \"aaaaaaaaaa\">"
                        "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
                        "<!ENTITY e \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\"><!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\">]>"
                        "<d:multistatus xmlns:d=\"DAV:\"><d:sync-token>&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;</d:sync-token>"
                        "</d:multistatus>")
            << SyncError::Malformed << "could not be read";
        QTest::newRow("401") << httpAnswer(401, {}, {"WWW-Authenticate: Basic realm=\"x\""}) << SyncError::Auth
                             << "The user name or password was refused";
        QTest::newRow("403") << httpAnswer(403, {}) << SyncError::Auth << "The user name or password was refused";
        QTest::newRow("500") << httpAnswer(500, {}) << SyncError::Server << "500";
        QTest::newRow("huge, announced") << QByteArray(
                                                "HTTP/1.1 207 X\r\nContent-Length: 900000000\r\n\r\n<d:multistatus")
                                         << SyncError::TooLarge << "larger than 64 KB";
        QTest::newRow("huge, unannounced")
            << "HTTP/1.1 207 X\r\nConnection: close\r\n\r\n<d:multistatus xmlns:d=\"DAV:\">" + QByteArray(200000, ' ')
            << SyncError::TooLarge << "larger than 64 KB";
        QTest::newRow("silent") << QByteArray() << SyncError::Network << "did not answer in time";
        QTest::newRow("redirect to another host")
            << httpAnswer(301, {}, {"Location: http://example.invalid/ab/"}) << SyncError::Malformed << "not followed";
        QTest::newRow("redirect to plain http")
            << httpAnswer(307, {}, {"Location: http://localhost/ab/"}) << SyncError::Malformed << "not followed";
        QTest::newRow("redirect nowhere")
            << httpAnswer(302, {}, {"Location: :::"}) << SyncError::Malformed << "redirect";
        QTest::newRow("redirect loop") << httpAnswer(301, {}, {"Location: /ab/"}) << SyncError::Malformed
                                       << "redirects too many times";
        QTest::newRow("redirect to https here")
            << httpAnswer(308, {}, {"Location: https://127.0.0.1:1/ab/"}) << SyncError::Network << "";
    }
    void badAnswers()
    {
        QFETCH(QByteArray, answer);
        QFETCH(SyncError::Kind, kind);
        QFETCH(QString, says);
        FakeServer fake;
        fake.answer = [&](const Seen &) { return answer; };
        CardDavOptions options;
        options.timeoutMs = 300;
        options.maxListingBytes = options.maxOtherBytes = 64 * 1024;
        CardDavClient c(accountFor(fake.url(), fake.url("/ab/")), QStringLiteral("pw"), options);
        QElapsedTimer t;
        t.start();
        try {
            c.changesSince(QStringLiteral("token"));
            QFAIL("no error");
        } catch (const SyncError &e) {
            QVERIFY2(e.message().contains(says), qPrintable(e.message()));
            QCOMPARE(e.kind(), kind);
            if (kind == SyncError::Malformed)
                QCOMPARE(e.url().host(), QStringLiteral("127.0.0.1"));
        }
        QVERIFY(t.elapsed() < 20000);
        // A redirect is followed only to https or the same loopback host:
        // nothing went to the other hosts.
        QVERIFY(fake.seen.size() <= 6);
    }

    void aSlowTrickleMeetsTheDeadline()
    {
        FakeServer fake;
        fake.trickleMs = 100;
        fake.answer = [&](const Seen &) { return httpAnswer(207, multistatus(QByteArray(4000, ' '))); };
        CardDavOptions options;
        options.timeoutMs = 2000; // each piece comes in time...
        options.deadlineMs = 800; // ...but the whole does not
        CardDavClient c(accountFor(fake.url(), fake.url("/ab/")), QStringLiteral("pw"), options);
        try {
            c.changesSince(QStringLiteral("token"));
            QFAIL("no error");
        } catch (const SyncError &e) {
            QCOMPARE(e.kind(), SyncError::Network);
        }
    }

    void thePasswordStaysWithItsHost()
    {
        // The same loopback host on another port is another origin: the
        // redirect is followed, the password not sent there.
        FakeServer other;
        other.answer = [](const Seen &) { return httpAnswer(401, {}, {"WWW-Authenticate: Basic realm=\"x\""}); };
        FakeServer fake;
        fake.answer = [&](const Seen &) { return httpAnswer(301, {}, {"Location: " + other.url("/ab/").toEncoded()}); };
        CardDavClient c(accountFor(fake.url(), fake.url("/ab/")), QStringLiteral("pw"));
        try {
            c.changesSince(QStringLiteral("t"));
            QFAIL("no error");
        } catch (const SyncError &e) {
            QCOMPARE(e.kind(), SyncError::Auth);
            QVERIFY2(e.message().contains(QLatin1String("only sent to")), qPrintable(e.message()));
        }
        QCOMPARE(fake.seen.size(), 1);
        QCOMPARE(fake.seen[0].headers.value("authorization"), "Basic " + QByteArray("alice:pw").toBase64());
        QCOMPARE(other.seen.size(), 1);
        QVERIFY(!other.seen[0].headers.contains("authorization"));
    }

    void preconditionFailedOnPut()
    {
        FakeServer fake;
        fake.answer = [](const Seen &req) { return req.method == "PUT" ? httpAnswer(412, {}) : httpAnswer(500, {}); };
        CardDavClient c(accountFor(fake.url(), fake.url("/ab/")), QStringLiteral("pw"));
        for (const auto &call : std::initializer_list<std::function<void()>>{
                 [&] { c.create(QStringLiteral("/ab/1.vcf"), "x"); },
                 [&] { c.update(QStringLiteral("/ab/1.vcf"), "x", QStringLiteral("\"e\"")); }}) {
            try {
                call();
                QFAIL("no error");
            } catch (const SyncError &e) {
                QCOMPARE(e.kind(), SyncError::Precondition);
            }
        }
        QCOMPARE(fake.seen.size(), 2);
        QCOMPARE(fake.seen[0].headers.value("if-none-match"), "*");
        QCOMPARE(fake.seen[1].headers.value("if-match"), "\"e\"");
        QCOMPARE(fake.seen[1].body, "x");
    }

    void aBadBatchSkipsItsCardsOnly()
    {
        // The first batch cannot be read, the second holds a card too large
        // for its batch: its batch is split until that one card is left.
        const QByteArray big = "BEGIN:VCARD\r\nUID:big\r\nNOTE:" + QByteArray(20000, 'n') + "\r\nEND:VCARD\r\n";
        FakeServer fake;
        int batches = 0;
        fake.answer = [&](const Seen &req) {
            ++batches;
            if (req.body.contains("/ab/1.vcf"))
                return httpAnswer(207, "<d:multistatus xmlns:d=\"DAV:\"><oops>");
            QByteArray responses;
            for (const char *n : {"3", "4", "5"})
                if (req.body.contains("/ab/" + QByteArray(n) + ".vcf"))
                    responses += cardResponse("/ab/" + QByteArray(n) + ".vcf",
                                              n == QByteArray("4") ? big : testCard(n, n));
            return httpAnswer(207, multistatus(responses));
        };
        CardDavOptions options;
        options.batchSize = 2;
        options.maxBatchBytes = 10000;
        CardDavClient c(accountFor(fake.url(), fake.url("/ab/")), QStringLiteral("pw"), options);
        const Fetched got = c.fetch({"/ab/1.vcf", "/ab/2.vcf", "/ab/3.vcf", "/ab/4.vcf", "/ab/5.vcf"});
        QStringList cards;
        for (const Card &card : got.cards)
            cards << card.href;
        QCOMPARE(cards, QStringList({"/ab/3.vcf", "/ab/5.vcf"}));
        QHash<QString, QString> failed;
        for (const auto &[href, why] : got.failed)
            failed.insert(href, why);
        QCOMPARE(failed.size(), 3);
        QVERIFY(failed.value("/ab/1.vcf").startsWith(QLatin1String("the answer could not be read")));
        QVERIFY(failed.value("/ab/2.vcf").startsWith(QLatin1String("the answer could not be read")));
        QVERIFY2(failed.value("/ab/4.vcf").contains(QLatin1String("larger than")),
                 qPrintable(failed.value("/ab/4.vcf")));
        QVERIFY(batches <= 6);
    }

    void serversOfOtherMakes_data()
    {
        // How servers other than the usual one answer the first look at an
        // address book: prefixes of their own, and the report named in
        // supported-report without the report element around it.
        QTest::addColumn<QByteArray>("reportSet");
        QTest::addColumn<bool>("offered");
        QTest::newRow("as the RFC writes it")
            << QByteArray("<d:supported-report-set><d:supported-report><d:report><d:sync-collection/></d:report>"
                          "</d:supported-report></d:supported-report-set>")
            << true;
        QTest::newRow("no report element")
            << QByteArray("<ns0:supported-report-set xmlns:ns0=\"DAV:\" xmlns:ns1=\"urn:ietf:params:xml:ns:carddav\">"
                          "<ns0:supported-report><ns1:addressbook-multiget /></ns0:supported-report>"
                          "<ns0:supported-report><ns0:sync-collection /></ns0:supported-report>"
                          "</ns0:supported-report-set>")
            << true;
        QTest::newRow("other reports only")
            << QByteArray("<d:supported-report-set><d:supported-report><c:addressbook-multiget/></d:supported-report>"
                          "<d:supported-report><d:report><c:addressbook-query/></d:report></d:supported-report>"
                          "</d:supported-report-set>")
            << false;
        QTest::newRow("sync-collection in another namespace")
            << QByteArray("<d:supported-report-set><d:supported-report><x:sync-collection xmlns:x=\"urn:x\"/>"
                          "</d:supported-report></d:supported-report-set>")
            << false;
    }
    void serversOfOtherMakes()
    {
        QFETCH(QByteArray, reportSet);
        QFETCH(bool, offered);
        FakeServer fake;
        fake.answer = [&](const Seen &req) {
            if (req.method == "PROPFIND" && req.body.contains("supported-report-set"))
                return httpAnswer(207, multistatus("<d:response><d:href>/ab/</d:href><d:propstat><d:prop>" + reportSet +
                                                   "<d:sync-token>tok</d:sync-token></d:prop>"
                                                   "<d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>"));
            if (req.method == "REPORT" && req.body.contains("addressbook-query"))
                return httpAnswer(207, multistatus(cardResponse("/ab/1.vcf", testCard("1", "One"))));
            if (req.method == "PROPFIND")
                return httpAnswer(207, multistatus(etagResponse("/ab/1.vcf", "\"e1\"")));
            return httpAnswer(500, {});
        };
        CardDavClient c(accountFor(fake.url(), fake.url("/ab/")), QStringLiteral("pw"));
        const Changes ch = c.changesSince({});
        QCOMPARE(hrefsOf(ch.changed), QStringList{"/ab/1.vcf"});
        // With the sync report the next sync starts from the token.
        QCOMPARE(ch.token, offered ? QStringLiteral("tok") : QString());
    }

    void cardsKeepTheirLineEnds_data()
    {
        // A card's CR LF as the server writes it in the XML: as it is (which
        // an XML reader would turn into LF), as a character reference, in a
        // CDATA section; and a card whose lines end in LF alone.
        QTest::addColumn<QByteArray>("addressData");
        QTest::addColumn<QByteArray>("card");
        const QByteArray card = "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:1\r\nFN:One\r\nNOTE:a\r\n  b\r\nEND:VCARD\r\n";
        QTest::newRow("raw CR LF") << card << card;
        QTest::newRow("&#13;") << QByteArray(card).replace("\r", "&#13;") << card;
        QTest::newRow("CDATA") << "<![CDATA[" + card + "]]>" << card;
        QByteArray lf = card;
        lf.replace("\r", "");
        QTest::newRow("LF alone") << lf << lf;
        QTest::newRow("markup with CR LF")
            << QByteArray("<!-- a\r\ncomment -->") + card.left(13) + "<?pi a\r\nb?>" + card.mid(13) << card;
    }
    void cardsKeepTheirLineEnds()
    {
        QFETCH(QByteArray, addressData);
        QFETCH(QByteArray, card);
        FakeServer fake;
        fake.answer = [&](const Seen &) {
            return httpAnswer(
                207, "<?xml version=\"1.0\"?>\r\n<!DOCTYPE multistatus>\r\n<d:multistatus\r\n  xmlns:d=\"DAV:\"\r\n"
                     "  xmlns:c=\"urn:ietf:params:xml:ns:carddav\">\r\n<d:response><d:href>/ab/1.vcf"
                     "</d:href>\r\n<d:propstat><d:prop><d:getetag>\"1\"</d:getetag><c:address-data\r\n>" +
                         addressData +
                         "</c:address-data></d:prop><d:status>HTTP/1.1 200 OK</d:status>"
                         "</d:propstat></d:response>\r\n</d:multistatus>\r\n");
        };
        CardDavClient c(accountFor(fake.url(), fake.url("/ab/")), QStringLiteral("pw"));
        const Fetched got = c.fetch({"/ab/1.vcf"});
        QVERIFY2(got.failed.isEmpty(), qPrintable(got.failed.value(0).second));
        QCOMPARE(got.cards.size(), 1);
        QCOMPARE(got.cards[0].data, card);
    }

    void aCardTheServerCannotReportIsFetchedAlone()
    {
        // The server fails any report holding card 3 (one it cannot write
        // in XML): the batches are split until card 3 is alone, and that
        // one comes by GET, its bytes as they are.
        const QByteArray latin1 =
            "BEGIN:VCARD\r\nVERSION:2.1\r\nN;CHARSET=ISO-8859-1:M\xfcller;J\xfcrgen\r\nEND:VCARD\r\n";
        FakeServer fake;
        fake.answer = [&](const Seen &req) {
            if (req.method == "GET" && req.path == "/ab/3.vcf")
                return httpAnswer(200, latin1, {"ETag: \"e3\""});
            if (req.method == "GET")
                return httpAnswer(404, {});
            if (req.body.contains("/ab/3.vcf"))
                return httpAnswer(500, "Server got itself in trouble");
            QByteArray responses;
            for (const char *n : {"1", "2", "4", "5", "6"})
                if (req.body.contains("/ab/" + QByteArray(n) + ".vcf"))
                    responses += cardResponse("/ab/" + QByteArray(n) + ".vcf", testCard(n, n));
            return httpAnswer(207, multistatus(responses));
        };
        CardDavOptions options;
        options.batchSize = 4;
        CardDavClient c(accountFor(fake.url(), fake.url("/ab/")), QStringLiteral("pw"), options);
        const Fetched got = c.fetch({"/ab/1.vcf", "/ab/2.vcf", "/ab/3.vcf", "/ab/4.vcf", "/ab/5.vcf", "/ab/6.vcf"});
        QCOMPARE(got.failed.size(), 0);
        QHash<QString, Card> cards;
        for (const Card &card : got.cards)
            cards.insert(card.href, card);
        QCOMPARE(cards.size(), 6);
        QCOMPARE(cards.value("/ab/3.vcf").data, latin1);
        QCOMPARE(cards.value("/ab/3.vcf").etag, QStringLiteral("\"e3\""));
        // 1-4 fails; 1-2 comes; 3-4 fails; 3 fails and comes by GET; 4
        // comes; then 5-6.
        QCOMPARE(fake.seen.size(), 7);
        QCOMPARE(fake.seen[4].method, "GET");
    }

    void aServerFailingEveryCardEndsTheFetch()
    {
        // Card after card failed: the server is failing, and the fetch ends
        // after a bounded number of requests.
        FakeServer fake;
        fake.answer = [&](const Seen &req) {
            return req.method == "GET" ? httpAnswer(500, {}) : httpAnswer(503, "down");
        };
        CardDavOptions options;
        options.batchSize = 1000;
        CardDavClient c(accountFor(fake.url(), fake.url("/ab/")), QStringLiteral("pw"), options);
        QStringList hrefs;
        for (int i = 0; i < 1000; ++i)
            hrefs << QStringLiteral("/ab/%1.vcf").arg(i);
        try {
            c.fetch(hrefs);
            QFAIL("the fetch went on");
        } catch (const SyncError &e) {
            QCOMPARE(e.kind(), SyncError::Server);
            QVERIFY2(e.message().contains(QLatin1String("503")), qPrintable(e.message()));
        }
        QVERIFY2(fake.seen.size() < 200, QByteArray::number(fake.seen.size()).constData());
    }

    void syncReportInParts()
    {
        // A server that truncates its answer (507 for the collection) is
        // asked again from the token it gave.
        FakeServer fake;
        fake.answer = [&](const Seen &req) {
            if (req.body.contains("<d:sync-token>t0</d:sync-token>"))
                return httpAnswer(207, multistatus(etagResponse("/ab/1.vcf", "\"1\"") +
                                                       "<d:response><d:href>/ab/</d:href><d:status>HTTP/1.1 507 X"
                                                       "</d:status></d:response>",
                                                   "<d:sync-token>t1</d:sync-token>"));
            return httpAnswer(207, multistatus(etagResponse("/ab/2.vcf", "\"2\"") +
                                                   "<d:response><d:href>/ab/1.vcf</d:href><d:status>HTTP/1.1 404 X"
                                                   "</d:status></d:response>",
                                               "<d:sync-token>t2</d:sync-token>"));
        };
        CardDavClient c(accountFor(fake.url(), fake.url("/ab/")), QStringLiteral("pw"));
        const Changes ch = c.changesSince(QStringLiteral("t0"));
        QCOMPARE(fake.seen.size(), 2);
        QCOMPARE(fake.connections, 1); // one connection kept for both
        QCOMPARE(fake.seen[0].method, "REPORT");
        QCOMPARE(fake.seen[0].headers.value("depth"), "0");
        QCOMPARE(hrefsOf(ch.changed), QStringList{"/ab/2.vcf"});
        QCOMPARE(ch.deleted, QStringList{"/ab/1.vcf"});
        QCOMPARE(ch.token, QStringLiteral("t2"));
    }

    void tlsErrorsAreNeverIgnored()
    {
        // A certificate made for this run (the server's), and another one.
        const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
        if (openssl.isEmpty())
            QSKIP("openssl is not installed");
        QTemporaryDir dir;
        for (const char *name : {"server", "other"}) {
            QProcess p;
            p.start(openssl,
                    {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                     dir.filePath(name + QStringLiteral(".key")), "-out", dir.filePath(name + QStringLiteral(".crt")),
                     "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
            QVERIFY(p.waitForFinished(30000));
            QCOMPARE(p.exitCode(), 0);
        }
        QFile certFile(dir.filePath("server.crt")), keyFile(dir.filePath("server.key"));
        QVERIFY(certFile.open(QIODevice::ReadOnly) && keyFile.open(QIODevice::ReadOnly));
        TlsFakeServer fake;
        QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
        conf.setLocalCertificate(QSslCertificate(certFile.readAll()));
        conf.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Ec));
        fake.setSslConfiguration(conf);
        fake.answer = [](const Seen &) {
            return httpAnswer(207, multistatus(etagResponse("/ab/1.vcf", "\"1\""), "<d:sync-token>t2</d:sync-token>"));
        };
        struct Case {
            const char *name;
            QString caFile;
            bool works;
        } cases[] = {{"not trusted", {}, false},
                     {"another certificate", dir.filePath("other.crt"), false},
                     {"no certificate in the file", dir.filePath("server.key"), false},
                     {"trusted through the CA file", dir.filePath("server.crt"), true}};
        for (const Case &c : cases) {
            Account account = accountFor(fake.url(), fake.url("/ab/"));
            account.caFile = c.caFile;
            CardDavClient client(account, QStringLiteral("pw"));
            fake.seen.clear();
            try {
                const Changes ch = client.changesSince(QStringLiteral("t1"));
                QVERIFY2(c.works, c.name);
                QCOMPARE(ch.token, QStringLiteral("t2"));
                QCOMPARE(fake.seen.size(), 1);
                QCOMPARE(fake.seen[0].headers.value("authorization"), "Basic " + QByteArray("alice:pw").toBase64());
            } catch (const SyncError &e) {
                QVERIFY2(!c.works, qPrintable(QString::fromLatin1(c.name) + QStringLiteral(": ") + e.message()));
                QCOMPARE(e.kind(), SyncError::Tls);
                QVERIFY(fake.seen.isEmpty());
            }
        }
    }

    void cleanupTestCase() { radicale_.stop(); }
};

QTEST_GUILESS_MAIN(TestCardDav)
#include "test_carddav.moc"
