#pragma once
// The CardDAV client: one address book on a server, over HTTP(S).
//
// Requests run one at a time on the calling thread (a local event loop over
// the client's network access manager, so it works on a worker thread and in
// a QCoreApplication tool alike) and reuse their connection (keep-alive).
//
// What it trusts:
//  - The password goes only, as Basic authentication, to the origin
//    (scheme, host, port) of the account's address or of its address book,
//    and only over https or to a loopback host over plain http. A redirect to
//    another host is followed without it; one that then asks for it fails
//    with a message naming the host.
//  - Redirects are followed (a few hops at most) only to https or to the
//    same loopback host; others fail as Malformed.
//  - TLS errors are never ignored; Account::caFile adds certificates to the
//    system's.
//  - Every answer has a size limit (a listing, a multiget batch, a card,
//    anything else); reading stops as soon as an answer passes it. Every
//    request has a time-out for a silent server and an overall deadline.
//  - Listing entries outside the address book are ignored; so is anything an
//    answer names that was not asked for.
//  - A first sync (no token) of an address book that offers sync reports
//    takes the address book's sync token, then every card in one
//    addressbook-query, kept for the fetch() that follows; an answer above
//    maxQueryBytes (or a server that refuses the query) falls back to the
//    sync report and multiget batches.
//  - Nothing is retried blindly. A multiget batch too large is split in
//    halves until the one card too large is found (reported as failed); one
//    the server fails (a 5xx) is split likewise, and the one card it fails
//    in a report is fetched by itself with GET, a bounded number of times.
#include "sync/server.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <atomic>
#include <memory>
#include <utility>

class QNetworkAccessManager;
class QNetworkReply;
class QThread;

namespace cardsync {

struct CardDavOptions {
    int timeoutMs = 30000;                     // a server that sends nothing this long
    int deadlineMs = 10 * 60 * 1000;           // one request, from start to end
    qint64 maxListingBytes = qint64(64) << 20; // a PROPFIND or sync-collection answer
    qint64 maxBatchBytes = qint64(64) << 20;   // a multiget answer
    qint64 maxCardBytes = qint64(8) << 20;     // one card
    qint64 maxQueryBytes = qint64(16) << 20;   // every card at once, on a first sync
    qint64 maxOtherBytes = qint64(1) << 20;    // any other answer (PUT, DELETE, errors)
    int batchSize = 200;                       // hrefs per addressbook-multiget
    int maxRedirects = 5;
};

// What one request asked and what came back.
struct DavRequest {
    QByteArray method;
    QUrl url;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
    qint64 maxBytes = 0;
};

struct DavReply {
    int status = 0;
    QUrl url; // after redirects
    QByteArray body;
    QByteArray etag;
    QByteArray contentType;
};

class CardDavClient : public AddressBookServer {
public:
    CardDavClient(const Account &account, const QString &password, const CardDavOptions &options = {});
    ~CardDavClient() override;

    // The address books, as discoverAddressBooks() describes.
    QList<AddressBookInfo> discover();

    Changes changesSince(const QString &token) override;
    Fetched fetch(const QStringList &hrefs) override;
    QString hrefForNewCard(const QString &uid) const override;
    QString create(const QString &href, const QByteArray &card) override;
    QString update(const QString &href, const QByteArray &card, const QString &etag) override;
    void remove(const QString &href, const QString &etag) override;
    void cancel() override;

    // The requests sent so far (redirects count once each), for tests and
    // the benchmark.
    int requestCount() const { return requests_; }

private:
    DavReply send(DavRequest request);
    DavReply sendOnce(const DavRequest &request, const QUrl &url);
    bool mayAuthenticate(const QUrl &url) const;
    QNetworkAccessManager &manager();
    void throwForStatus(const DavReply &reply, const DavRequest &request);
    Changes syncCollection(const QString &token);
    Changes etagListing();
    Changes everyCard(const QString &token);
    std::pair<bool, QString> syncSupport(bool withToken);
    void fetchBatch(const QStringList &hrefs, Fetched &out);
    void fetchOne(const QString &href, Fetched &out);
    QUrl cardUrl(const QString &href) const;
    QString insideBook(const QString &hrefText, const QUrl &base) const;

    Account account_;
    QString password_;
    CardDavOptions options_;
    QUrl book_; // the address book's URL, its path ending in "/"
    std::unique_ptr<QNetworkAccessManager> manager_;
    QThread *managerThread_ = nullptr;
    std::atomic<bool> cancelled_{false};
    QMutex currentMutex_;
    QPointer<QNetworkReply> current_;
    int requests_ = 0;
    // Cards of one fetch() that the server failed in a report; past the
    // limit the server's failure ends the fetch.
    static constexpr int kMaxCardsRefused = 50;
    int cardsRefused_ = 0;
    QHash<QString, Card> prefetched_; // by decoded path: cards a first sync's query brought
};

} // namespace cardsync
