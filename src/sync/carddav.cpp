/*
 * Speaks CardDAV to one address book over Qt networking, one blocking request at a time: sendOnce
 * runs a single exchange in a local event loop with size, time and TLS limits, send follows
 * redirects by hand, and throwForStatus turns HTTP statuses into SyncError kinds. changesSince
 * lists what changed, through the sync-collection report from a token, or a full listing by query
 * report or ETag PROPFIND. everyCard keeps card data in prefetched_, which fetch uses before
 * asking for the rest in multiget batches, so fetch belongs after changesSince. create, update and
 * remove write with If-Match or If-None-Match, and discover walks from the given address to its
 * address books.
 */
#include "sync/carddav.h"

#include "sync/carddav_xml.h"

#include <QCryptographicHash>
#include <QEventLoop>
#include <QFile>
#include <QHostAddress>
#include <QMutexLocker>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QThread>
#include <QTimer>

namespace cardsync {

namespace {

// The report name as syncSupport looks for it in each response's list of supported reports.
const QString kSyncReport = QStringLiteral("DAV: sync-collection");

bool isLoopback(const QUrl &url)
{
    const QString host = url.host().toLower();
    return host == QLatin1String("localhost") || QHostAddress(host).isLoopback();
}

bool sameOrigin(const QUrl &a, const QUrl &b)
{
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
           a.host().compare(b.host(), Qt::CaseInsensitive) == 0 &&
           a.port(a.scheme() == QLatin1String("https") ? 443 : 80) ==
               b.port(b.scheme() == QLatin1String("https") ? 443 : 80);
}

// A collection's URL with its path ending in "/".
QUrl asCollection(QUrl url)
{
    // The encoded path is kept, so escapes such as "%20" survive the round trip. Example:
    // "/dav/book" becomes "/dav/book/", and "/dav/book/" stays as it is.
    QString path = url.path(QUrl::FullyEncoded);
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    url.setPath(path, QUrl::TolerantMode);
    // Query and fragment are dropped so that two forms of one collection compare equal.
    url.setQuery(QString());
    url.setFragment(QString());
    return url;
}

// Only exact multiples get a unit: 2097152 gives "2 MB", 3072 gives "3 KB", and 1536 gives "1536
// bytes".
QString bytesText(qint64 n)
{
    if (n >= (qint64(1) << 20) && n % (qint64(1) << 20) == 0)
        return QStringLiteral("%1 MB").arg(n >> 20);
    if (n >= 1024 && n % 1024 == 0)
        return QStringLiteral("%1 KB").arg(n >> 10);
    return QStringLiteral("%1 bytes").arg(n);
}

// User info is removed so that no user name or password ends up in an error message.
QString display(const QUrl &url)
{
    return url.toDisplayString(QUrl::RemoveUserInfo);
}

// The multistatus an answer holds; an answer that holds none is a Malformed
// error naming its address.
dav::Multistatus readMultistatus(const DavReply &reply)
{
    // The parser fills in why on failure; with no reason given, the message says it is not a
    // WebDAV answer.
    QString why;
    std::optional<dav::Multistatus> ms = dav::parseMultistatus(reply.body, &why);
    if (!ms)
        throw SyncError(SyncError::Malformed,
                        QStringLiteral("The answer from %1 could not be read: %2")
                            .arg(display(reply.url), why.isEmpty() ? QStringLiteral("it is not a WebDAV answer") : why),
                        reply.url);
    return std::move(*ms);
}

// A path of letters, digits, "-", "_", "." and "~" between single slashes,
// with no "." or ".." segment and no trailing slash: one that resolving and
// decoding leave as it is.
bool isPlainPath(QStringView path)
{
    // An empty path, a relative path or one ending in "/" is rejected before the scan.
    if (path.isEmpty() || path.front() != u'/' || path.back() == u'/')
        return false;
    qsizetype segmentStart = 1;
    // The loop runs one step past the end and treats that step as a "/", so the last segment is
    // checked like the others. Example: "/a/b.vcf" passes, "/a//b" fails on its empty segment, and
    // "/a/%40" fails on "%".
    for (qsizetype i = 1; i <= path.size(); ++i) {
        const char16_t c = i < path.size() ? path[i].unicode() : u'/';
        if (c == u'/') {
            const QStringView segment = path.sliced(segmentStart, i - segmentStart);
            if (segment.isEmpty() || segment == u"." || segment == u"..")
                return false;
            segmentStart = i + 1;
        } else if (!((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-' ||
                     c == u'_' || c == u'.' || c == u'~')) {
            return false;
        }
    }
    return true;
}

// A path compared as the server means it: decoded, so "%40" and "@" match.
QString decodedPath(const QString &href)
{
    // The text is decoded as UTF-8 bytes, so "/x/%40a" and "/x/@a" give the same string; the
    // result serves only for comparison.
    return QUrl::fromPercentEncoding(href.toUtf8());
}

} // namespace

// The chosen book is kept in collection form, with a trailing slash and no query. With no book
// chosen, book_ stays empty, and changesSince and fetch throw Local.
CardDavClient::CardDavClient(const Account &account, const QString &password, const CardDavOptions &options)
    : account_(account), password_(password), options_(options)
{
    if (!account_.addressBook.isEmpty())
        book_ = asCollection(account_.addressBook);
}

// Calls come from one thread at a time, so the manager's thread is using it
// no longer when another thread deletes it.
CardDavClient::~CardDavClient() = default;

// May run on another thread while sendOnce waits. The flag is read before and after each exchange.
// The abort is queued to run on the reply's own thread, and the mutex keeps sendOnce from clearing
// current_ between the read and the queueing.
void CardDavClient::cancel()
{
    cancelled_ = true;
    QMutexLocker lock(&currentMutex_);
    if (QNetworkReply *reply = current_.data())
        QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
}

// Used only from sendOnce, so any thread that sends gets a manager created on that thread.
QNetworkAccessManager &CardDavClient::manager()
{
    // The manager belongs to the thread that uses it; a call from another
    // thread gets a manager of its own (the old one's thread is done with it).
    if (manager_ && managerThread_ != QThread::currentThread())
        manager_.reset();
    if (!manager_) {
        manager_ = std::make_unique<QNetworkAccessManager>();
        // Redirects stay manual so that send can check each target. Replies are not auto-deleted
        // because sendOnce owns each one through a unique_ptr.
        manager_->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
        manager_->setAutoDeleteReplies(false);
        managerThread_ = QThread::currentThread();
    }
    return *manager_;
}

bool CardDavClient::mayAuthenticate(const QUrl &url) const
{
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("https") && !(scheme == QLatin1String("http") && isLoopback(url)))
        return false;
    return sameOrigin(url, account_.url) || (!book_.isEmpty() && sameOrigin(url, book_));
}

// One exchange with no redirect followed. It blocks until the reply finishes, the deadline passes,
// the body grows too large or cancel aborts it, and it throws a SyncError for every failure that
// produces no HTTP status.
DavReply CardDavClient::sendOnce(const DavRequest &request, const QUrl &url)
{
    if (cancelled_)
        throw SyncError(SyncError::Cancelled, QStringLiteral("The synchronization was cancelled."), url);

    // Credentials go in the Authorization header, never in the address.
    QUrl target = url;
    // Clears any user name and password in the address, so they are never sent in the request
    // line.
    target.setUserInfo(QString());
    QNetworkRequest req(target);
    // Qt's transfer timeout aborts when no bytes move for that long; the deadline timer below
    // bounds the whole exchange.
    req.setTransferTimeout(options_.timeoutMs);
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // No cache and no cookie jar take part, so each answer comes fresh from the server and nothing
    // is kept between requests.
    req.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    req.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    req.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    req.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    req.setHeader(QNetworkRequest::UserAgentHeader, QByteArrayLiteral("Pellamy"));
    // A server on this machine sends its answers as they are: compressing
    // them costs both sides time and saves nothing on the loopback.
    if (isLoopback(url))
        req.setRawHeader("Accept-Encoding", "identity");
    // The request's own headers come after the defaults and replace any of the same name.
    for (const auto &[name, value] : request.headers)
        req.setRawHeader(name, value);
    // An XML body gets this type unless the caller set one, as the PUTs in create and update do
    // for vCards.
    if (!request.body.isEmpty() && !req.hasRawHeader("Content-Type"))
        req.setRawHeader("Content-Type", "application/xml; charset=utf-8");
    // Basic credentials are added only where mayAuthenticate allows, and only when there is a user
    // name or a password to send.
    if (mayAuthenticate(url) && (!account_.user.isEmpty() || !password_.isEmpty()))
        req.setRawHeader("Authorization",
                         "Basic " + (account_.user + QLatin1Char(':') + password_).toUtf8().toBase64());
    // The CA file is read again for each https request and added to the system's trusted CAs
    // rather than replacing them.
    if (url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0) {
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        if (!account_.caFile.isEmpty()) {
            QFile f(account_.caFile);
            QList<QSslCertificate> certs;
            // A file of 4 MB or more, one that cannot be opened, or one with no PEM certificate
            // all give a Tls error before anything is sent.
            if (f.open(QIODevice::ReadOnly) && f.size() < (qint64(4) << 20))
                certs = QSslCertificate::fromData(f.readAll(), QSsl::Pem);
            if (certs.isEmpty())
                throw SyncError(SyncError::Tls,
                                QStringLiteral("The certificate file \"%1\" holds no certificate that can be read.")
                                    .arg(account_.caFile),
                                url);
            ssl.addCaCertificates(certs);
        }
        req.setSslConfiguration(ssl);
    }

    ++requests_;
    QNetworkAccessManager &nam = manager();
    // The reply is owned here and deleted when sendOnce returns or throws.
    std::unique_ptr<QNetworkReply> reply(nam.sendCustomRequest(req, request.method, request.body));
    {
        // While this pointer is set, cancel can abort the exchange from another thread.
        QMutexLocker lock(&currentMutex_);
        current_ = reply.get();
    }
    // Clears current_ on every way out of sendOnce, thrown errors included. Declared after reply,
    // it is destroyed first, so cancel never sees a reply that has been deleted.
    struct Forget {
        CardDavClient *self;
        ~Forget()
        {
            QMutexLocker lock(&self->currentMutex_);
            self->current_ = nullptr;
        }
    } forget{this};

    // A request with no limit of its own gets maxOtherBytes.
    const qint64 limit = request.maxBytes > 0 ? request.maxBytes : options_.maxOtherBytes;
    QByteArray body;
    bool tooLarge = false, timedOut = false;
    QList<QSslError> sslErrors;
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    // The deadline covers the whole exchange. Aborting makes the reply finish, which ends the
    // loop. The reply as context object drops the connection when the reply goes.
    QObject::connect(&deadline, &QTimer::timeout, reply.get(), [&] {
        timedOut = true;
        reply->abort();
    });
    QObject::connect(reply.get(), &QNetworkReply::readyRead, reply.get(), [&] {
        if (tooLarge)
            return;
        // Checked before each read, so the body never grows past the limit. Example: with a 1 MB
        // limit, 900 KB held and 200 KB waiting, the reply is aborted and nothing more is kept.
        if (body.size() + reply->bytesAvailable() > limit) {
            tooLarge = true;
            reply->abort();
            return;
        }
        body += reply->readAll();
    });
    // A Content-Length above the limit aborts as soon as the headers arrive, before any of the
    // body is read.
    QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, reply.get(), [&] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > limit && !tooLarge) {
            tooLarge = true;
            reply->abort();
        }
    });
    // The errors are only recorded; since none are ignored, the handshake fails and they explain
    // why.
    QObject::connect(reply.get(), &QNetworkReply::sslErrors, reply.get(),
                     [&](const QList<QSslError> &errors) { sslErrors = errors; });
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    deadline.start(options_.deadlineMs);
    // The reply may already be finished, in which case finished was emitted before the connection
    // and the loop would never quit.
    if (!reply->isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    deadline.stop();
    // Bytes still buffered when finished arrives are checked against the same limit; after an
    // abort the reply is closed and nothing is read.
    if (!tooLarge && reply->isOpen()) {
        if (body.size() + reply->bytesAvailable() > limit)
            tooLarge = true;
        else
            body += reply->readAll();
    }

    // Cancellation is checked before anything else, so an exchange that cancel aborted reports
    // Cancelled and not a network failure.
    if (cancelled_)
        throw SyncError(SyncError::Cancelled, QStringLiteral("The synchronization was cancelled."), url);
    if (tooLarge)
        throw SyncError(SyncError::TooLarge,
                        QStringLiteral("The answer from %1 is larger than %2.").arg(display(url), bytesText(limit)),
                        url);

    const QNetworkReply::NetworkError error = reply->error();
    const QVariant statusValue = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // No status means no HTTP answer arrived; the deadline, a time-out or an abort gives "did not
    // answer in time", TLS trouble gives Tls, and anything else gives Network.
    if (!statusValue.isValid()) {
        if (timedOut || error == QNetworkReply::OperationCanceledError || error == QNetworkReply::TimeoutError)
            throw SyncError(SyncError::Network,
                            QStringLiteral("The server at %1 did not answer in time.").arg(display(url)), url);
        if (!sslErrors.isEmpty() || error == QNetworkReply::SslHandshakeFailedError) {
            QStringList why;
            for (const QSslError &e : std::as_const(sslErrors))
                why << e.errorString();
            if (why.isEmpty())
                why << reply->errorString();
            throw SyncError(SyncError::Tls,
                            QStringLiteral("The secure connection to %1 failed: %2")
                                .arg(display(url), why.join(QStringLiteral("; "))),
                            url);
        }
        throw SyncError(SyncError::Network,
                        QStringLiteral("Could not reach %1: %2").arg(display(url), reply->errorString()), url);
    }
    // The headers came but the deadline passed while the body was still arriving.
    if (timedOut)
        throw SyncError(SyncError::Network,
                        QStringLiteral("The server at %1 did not answer in time.").arg(display(url)), url);
    // A status arrived, but the transfer was aborted or timed out partway through the body.
    if (error == QNetworkReply::OperationCanceledError || error == QNetworkReply::TimeoutError)
        throw SyncError(SyncError::Network, QStringLiteral("The server at %1 stopped answering.").arg(display(url)),
                        url);

    DavReply out;
    out.status = statusValue.toInt();
    out.url = url;
    out.body = std::move(body);
    out.etag = reply->rawHeader("ETag");
    out.contentType = reply->rawHeader("Content-Type");
    // For a 3xx the reply's url becomes the Location resolved against the request's address, which
    // send then follows; a relative Location works too.
    if (out.status >= 300 && out.status < 400)
        out.url = url.resolved(QUrl::fromEncoded(reply->rawHeader("Location")));
    return out;
}

// Follows 301, 302, 307 and 308 with the same method, body and headers. At most maxRedirects
// redirects are followed: with 3, the fourth redirect in a row throws Malformed. For any other
// status the reply is returned as it is, url included.
DavReply CardDavClient::send(DavRequest request)
{
    QUrl url = request.url;
    for (int hop = 0;; ++hop) {
        DavReply reply = sendOnce(request, url);
        const bool redirect = reply.status == 301 || reply.status == 302 || reply.status == 307 || reply.status == 308;
        if (!redirect)
            return reply;
        const QUrl target = reply.url;
        if (hop >= options_.maxRedirects)
            throw SyncError(SyncError::Malformed,
                            QStringLiteral("The server at %1 redirects too many times.").arg(display(request.url)),
                            url);
        if (!target.isValid() || target.host().isEmpty())
            throw SyncError(
                SyncError::Malformed,
                QStringLiteral("The server at %1 redirects to an address that cannot be used.").arg(display(url)), url);
        const QString scheme = target.scheme().toLower();
        const bool https = scheme == QLatin1String("https");
        const bool loopback = scheme == QLatin1String("http") && isLoopback(url) && isLoopback(target) &&
                              url.host().compare(target.host(), Qt::CaseInsensitive) == 0;
        if (!https && !loopback)
            throw SyncError(SyncError::Malformed,
                            QStringLiteral("The server at %1 redirects to %2, which is not a secure (https) address; "
                                           "the redirect was not followed.")
                                .arg(display(url), display(target)),
                            url);
        // A target on another origin is followed, but mayAuthenticate keeps the password from
        // going there.
        url = target;
    }
}

// Returns for any 2xx and throws for every other status. Callers that need 207 test for it first
// and throw their own error when this returns on some other 2xx.
void CardDavClient::throwForStatus(const DavReply &reply, const DavRequest &request)
{
    const int s = reply.status;
    if (s >= 200 && s < 300)
        return;
    if (s == 401 || s == 403) {
        if (s == 403) {
            // A 403 that names a DAV error condition is a refusal of the request itself, not of
            // the password, so it becomes Server.
            const QString condition = dav::errorCondition(reply.body);
            if (!condition.isEmpty())
                throw SyncError(
                    SyncError::Server,
                    QStringLiteral("The server refused the request to %1 (%2).").arg(display(reply.url), condition),
                    reply.url);
        }
        // reply.url is the address after redirects; if the password was never sent there, the
        // message names both hosts.
        if (!mayAuthenticate(reply.url))
            throw SyncError(SyncError::Auth,
                            QStringLiteral("The server at %1 asks for the password, which is only sent to %2. "
                                           "Give that address instead.")
                                .arg(reply.url.host(), account_.url.host()),
                            reply.url);
        throw SyncError(SyncError::Auth, QStringLiteral("The user name or password was refused."), reply.url);
    }
    if (s == 412)
        throw SyncError(SyncError::Precondition,
                        QStringLiteral("The card at %1 changed on the server meanwhile.").arg(display(reply.url)),
                        reply.url);
    if (s == 404 || s == 410)
        throw SyncError(SyncError::NotFound, QStringLiteral("There is nothing at %1.").arg(display(reply.url)),
                        reply.url);
    // 507 on a PUT means the server has no room left for the card.
    if (s == 507 && request.method == "PUT")
        throw SyncError(SyncError::Server,
                        QStringLiteral("The server has no room for the card at %1.").arg(display(reply.url)),
                        reply.url);
    throw SyncError(SyncError::Server,
                    QStringLiteral("The server answered %1 to %2 %3.")
                        .arg(s)
                        .arg(QString::fromLatin1(request.method), display(reply.url)),
                    reply.url);
}

// Gives the encoded path of a card inside the book, or an empty string for the book itself, a
// sub-collection path or anything outside it. base is the address the answer came from, for
// relative hrefs.
QString CardDavClient::insideBook(const QString &hrefText, const QUrl &base) const
{
    // The usual answer names a card by an absolute path of plain characters
    // under the book's own: that is the path as it stands, no resolving needed.
    const QString ownPath = book_.path(QUrl::FullyEncoded);
    // Example: with book "/dav/book/", the href "/dav/book/a.vcf" is returned as it stands, while
    // "/dav/book/a%40b.vcf" takes the resolving path below.
    if (hrefText.size() > ownPath.size() && hrefText.startsWith(ownPath) && ownPath.startsWith(QLatin1Char('/')) &&
        isPlainPath(hrefText) && sameOrigin(base, book_))
        return hrefText;
    const QUrl resolved = base.resolved(QUrl::fromEncoded(hrefText.toUtf8()));
    if (!resolved.isValid() || !sameOrigin(resolved, book_))
        return {};
    const QString path = resolved.path(QUrl::FullyEncoded);
    const QString bookPath = book_.path(QUrl::FullyEncoded);
    // Decoded paths are compared, so the "%40" and "@" forms both match, and the book's trailing
    // slash keeps "/dav/book2/x" out of "/dav/book/".
    if (decodedPath(path).startsWith(decodedPath(bookPath)) && decodedPath(path) != decodedPath(bookPath) &&
        !path.endsWith(QLatin1Char('/')))
        return path;
    return {};
}

// An absolute path keeps the book's scheme, host and port; a relative href resolves under the
// book.
QUrl CardDavClient::cardUrl(const QString &href) const
{
    return book_.resolved(QUrl::fromEncoded(href.toUtf8()));
}

// Whether the address book offers the sync report and, when asked, its sync
// token as it is now: one small PROPFIND.
std::pair<bool, QString> CardDavClient::syncSupport(bool withToken)
{
    QStringList props{QStringLiteral("supported-report-set")};
    if (withToken)
        props << QStringLiteral("sync-token");
    // A 2xx other than 207 makes throwForStatus return, and the answer then counts as no sync
    // support.
    DavRequest r{"PROPFIND", book_, dav::propfindBody(props, {}), {{"Depth", "0"}}, options_.maxOtherBytes};
    const DavReply reply = send(r);
    if (reply.status != 207) {
        throwForStatus(reply, r);
        return {false, {}};
    }
    const dav::Multistatus ms = readMultistatus(reply);
    std::pair<bool, QString> out;
    for (const dav::Response &resp : ms.responses) {
        // The report can be listed on any response; the token is taken from the last response that
        // carries one.
        out.first = out.first || resp.reports.contains(kSyncReport);
        if (!resp.syncToken.isEmpty())
            out.second = resp.syncToken;
    }
    return out;
}

// An empty token asks for the full listing, and out.complete marks it, so deletions are cleared at
// the end because a full list has nothing to delete.
Changes CardDavClient::syncCollection(const QString &token)
{
    Changes out;
    out.complete = token.isEmpty();
    QString from = token;
    QSet<QString> seen;
    // A server may answer in parts (a 507 for the collection itself): ask
    // again from the token it gave, a bounded number of times.
    for (int part = 0; part < 1000; ++part) {
        // The report is defined for Depth 0 only; the level is in the body.
        DavRequest r{"REPORT", book_, dav::syncCollectionBody(from), {{"Depth", "0"}}, options_.maxListingBytes};
        const DavReply reply = send(r);
        if (reply.status != 207) {
            // Only a token that was sent can be refused. What this call has gathered so far is
            // dropped, and the listing starts again from nothing by the report or, when that is
            // not offered, by PROPFIND.
            if ((reply.status == 403 || reply.status == 409 || reply.status == 400) &&
                dav::errorCondition(reply.body) == QLatin1String("valid-sync-token") && !from.isEmpty()) {
                // The token is too old for the server: take everything again.
                return syncSupport(false).first ? syncCollection(QString()) : etagListing();
            }
            // Any other 2xx falls through to the Malformed error.
            throwForStatus(reply, r);
            throw SyncError(SyncError::Malformed,
                            QStringLiteral("The server answered %1 to a sync report on %2.")
                                .arg(reply.status)
                                .arg(display(reply.url)),
                            reply.url);
        }
        const dav::Multistatus ms = readMultistatus(reply);
        bool truncated = false;
        for (const dav::Response &resp : ms.responses) {
            for (const QString &h : resp.hrefs) {
                const QUrl resolved = reply.url.resolved(QUrl::fromEncoded(h.toUtf8()));
                // A 507 for the book's own href means this answer is one part of a longer list.
                if (resp.status == 507 && decodedPath(resolved.path()) == decodedPath(book_.path()))
                    truncated = true;
            }
            // The first href names the card; answers for the book itself, sub-collections and
            // anything outside the book are skipped.
            const QString href = insideBook(resp.hrefs.value(0), reply.url);
            if (href.isEmpty() || resp.isCollection)
                continue;
            // A later entry replaces an earlier one. Example: a.vcf listed as changed in one part
            // and 404 in the next ends up only in deleted.
            if (resp.status == 404 || resp.status == 410) {
                out.deleted << href;
                seen.remove(href);
                out.changed.removeIf([&](const CardRef &c) { return c.href == href; });
            } else if (resp.status == 0 || (resp.status >= 200 && resp.status < 300)) {
                out.deleted.removeAll(href);
                if (seen.contains(href))
                    out.changed.removeIf([&](const CardRef &c) { return c.href == href; });
                seen.insert(href);
                out.changed << CardRef{href, resp.etag};
            }
        }
        // A later part's token replaces the earlier one, and a missing token leaves it empty.
        out.token = ms.syncToken.value_or(QString());
        // An unchanged token would ask for the same part again, so it ends the loop like a missing
        // one.
        if (!truncated || out.token.isEmpty() || out.token == from)
            break;
        from = out.token;
    }
    if (out.complete)
        out.deleted.clear();
    return out;
}

// A full Depth 1 listing with ETags and no sync token, used when the report is not offered. A card
// listed twice keeps its first ETag.
Changes CardDavClient::etagListing()
{
    DavRequest r{"PROPFIND",
                 book_,
                 dav::propfindBody({QStringLiteral("resourcetype"), QStringLiteral("getetag")}, {}),
                 {{"Depth", "1"}},
                 options_.maxListingBytes};
    const DavReply reply = send(r);
    throwForStatus(reply, r);
    const dav::Multistatus ms = readMultistatus(reply);
    Changes out;
    out.complete = true;
    QSet<QString> seen;
    for (const dav::Response &resp : ms.responses) {
        const QString href = insideBook(resp.hrefs.value(0), reply.url);
        if (href.isEmpty() || resp.isCollection || (resp.status != 0 && (resp.status < 200 || resp.status >= 300)))
            continue;
        if (!seen.contains(href)) {
            seen.insert(href);
            out.changed << CardRef{href, resp.etag};
        }
    }
    return out;
}

// Lists every card with its data in one addressbook-query. The token was read before the query and
// is returned as it is, so changes made in the meantime come up again next time.
Changes CardDavClient::everyCard(const QString &token)
{
    // The token was taken first: what changes while the cards come is
    // listed again next time.
    if (token.isEmpty())
        return syncCollection(QString());
    DavRequest r{"REPORT", book_, dav::queryAllBody(), {{"Depth", "1"}}, options_.maxQueryBytes};
    DavReply reply;
    try {
        // An answer over maxQueryBytes is not an error here: the listing goes by the report, and
        // the cards come by multiget.
        reply = send(r);
    } catch (const SyncError &e) {
        if (e.kind() != SyncError::TooLarge)
            throw;
        return syncCollection(QString());
    }
    if (reply.status != 207)
        return syncCollection(QString()); // no query here: the report and multigets
    const dav::Multistatus ms = readMultistatus(reply);
    // The answer is parsed, so its raw body can be let go.
    reply.body.clear();
    Changes out;
    out.complete = true;
    out.token = token;
    for (const dav::Response &resp : ms.responses) {
        const QString href = insideBook(resp.hrefs.value(0), reply.url);
        if (href.isEmpty() || resp.isCollection || (resp.status != 0 && (resp.status < 200 || resp.status >= 300)))
            continue;
        const QString key = decodedPath(href);
        // A card listed twice is kept once, with the first data seen.
        if (prefetched_.contains(key))
            continue;
        out.changed << CardRef{href, resp.etag};
        // A card missing or too large is left for fetch() to ask for (and
        // report) on its own.
        if (resp.hasAddressData && resp.addressData.size() <= options_.maxCardBytes)
            prefetched_.insert(key, Card{href, resp.etag, resp.addressData});
    }
    return out;
}

// The entry point for a listing. prefetched_ is cleared first, so fetch never serves data from an
// earlier listing.
Changes CardDavClient::changesSince(const QString &token)
{
    if (book_.isEmpty())
        throw SyncError(SyncError::Local, QStringLiteral("No address book has been chosen."));
    prefetched_.clear();
    if (!token.isEmpty())
        return syncCollection(token);
    // With no token, one PROPFIND tells whether the report is offered and reads the current token.
    // A server that offers the report but gives no token goes through everyCard to a plain
    // sync-collection.
    const auto [offered, now] = syncSupport(true);
    return offered ? everyCard(now) : etagListing();
}

// Cards that fail one by one go into out.failed; only errors that touch the whole exchange are
// thrown.
void CardDavClient::fetchBatch(const QStringList &hrefs, Fetched &out)
{
    // (No Depth header: a multiget names its cards.)
    DavRequest r{"REPORT", book_, dav::multigetBody(hrefs), {}, options_.maxBatchBytes};
    DavReply reply;
    try {
        reply = send(r);
    } catch (const SyncError &e) {
        if (e.kind() != SyncError::TooLarge)
            throw;
        // A batch over the limit is split in halves until a single card is left, and that card
        // fails alone. Example: 8 cards split into 4 and 4, then 2 and 2, and so on.
        if (hrefs.size() == 1) {
            out.failed << qMakePair(
                hrefs.first(), QStringLiteral("the card is larger than %1").arg(bytesText(options_.maxBatchBytes)));
            return;
        }
        const qsizetype half = hrefs.size() / 2;
        fetchBatch(hrefs.mid(0, half), out);
        fetchBatch(hrefs.mid(half), out);
        return;
    }
    if (reply.status >= 500 && reply.status < 600) {
        // A server may fail a whole report on one card it cannot put in
        // XML (one not in UTF-8, say): halves are asked for until that card
        // is found, and that one is fetched on its own, as it is. A server
        // that fails card after card is failing, not its cards.
        if (hrefs.size() > 1) {
            const qsizetype half = hrefs.size() / 2;
            fetchBatch(hrefs.mid(0, half), out);
            fetchBatch(hrefs.mid(half), out);
            return;
        }
        // The count is reset in each fetch. Once more than kMaxCardsRefused single cards have had
        // a 5xx, the whole fetch throws Server.
        if (++cardsRefused_ > kMaxCardsRefused)
            throwForStatus(reply, r);
        fetchOne(hrefs.first(), out);
        return;
    }
    throwForStatus(reply, r);
    QString why;
    // A 2xx other than 207 holds no multistatus, so every card asked for fails with that status.
    const auto ms = reply.status == 207 ? dav::parseMultistatus(reply.body, &why) : std::nullopt;
    if (!ms) {
        if (why.isEmpty())
            why = QStringLiteral("the server answered %1").arg(reply.status);
        for (const QString &h : hrefs)
            out.failed << qMakePair(h, QStringLiteral("the answer could not be read: %1").arg(why));
        return;
    }
    // Keys are decoded paths, so an href the server spells in another encoding still finds the
    // card that was asked for.
    QHash<QString, QString> asked; // decoded path -> href as asked
    for (const QString &h : hrefs)
        asked.insert(decodedPath(cardUrl(h).path(QUrl::FullyEncoded)), h);
    QSet<QString> done;
    for (const dav::Response &resp : ms->responses) {
        for (const QString &hText : resp.hrefs) {
            const QUrl resolved = reply.url.resolved(QUrl::fromEncoded(hText.toUtf8()));
            const auto it = asked.constFind(decodedPath(resolved.path(QUrl::FullyEncoded)));
            // hrefs that were not asked for are ignored, and a card answered twice counts once.
            if (it == asked.constEnd() || done.contains(it.value()))
                continue;
            const QString &href = it.value();
            if (resp.status == 404 || resp.status == 410) {
                out.failed << qMakePair(href, QStringLiteral("not found"));
            } else if (resp.status != 0 && (resp.status < 200 || resp.status >= 300)) {
                out.failed << qMakePair(href, QStringLiteral("the server answered %1").arg(resp.status));
            } else if (!resp.hasAddressData) {
                out.failed << qMakePair(href, QStringLiteral("the server sent no card"));
            } else if (resp.addressData.size() > options_.maxCardBytes) {
                out.failed << qMakePair(
                    href, QStringLiteral("the card is larger than %1").arg(bytesText(options_.maxCardBytes)));
            } else {
                out.cards << Card{href, resp.etag, resp.addressData};
            }
            done.insert(href);
        }
    }
    // Any card that got no answer is reported as failed rather than dropped.
    for (const QString &h : hrefs)
        if (!done.contains(h))
            out.failed << qMakePair(h, QStringLiteral("the server did not send it"));
}

void CardDavClient::fetchOne(const QString &href, Fetched &out)
{
    // GET answers are read up to maxCardBytes, and the ETag comes from the response header.
    DavRequest r{"GET", cardUrl(href), {}, {{"Accept", "text/vcard"}}, options_.maxCardBytes};
    DavReply reply;
    try {
        reply = send(r);
    } catch (const SyncError &e) {
        if (e.kind() != SyncError::TooLarge)
            throw;
        out.failed << qMakePair(href,
                                QStringLiteral("the card is larger than %1").arg(bytesText(options_.maxCardBytes)));
        return;
    }
    // A refused password ends the fetch; any other bad status fails only this card.
    if (reply.status == 401 || reply.status == 403)
        throwForStatus(reply, r);
    if (reply.status == 404 || reply.status == 410)
        out.failed << qMakePair(href, QStringLiteral("not found"));
    else if (reply.status != 200)
        out.failed << qMakePair(href, QStringLiteral("the server answered %1").arg(reply.status));
    else
        out.cards << Card{href, QString::fromLatin1(reply.etag), reply.body};
}

// Cards prefetched by everyCard are handed out first, each one only once. The rest are asked for
// in batches of batchSize, at least 1. Example: batchSize 50 and 120 cards give batches of 50, 50
// and 20.
Fetched CardDavClient::fetch(const QStringList &hrefs)
{
    cardsRefused_ = 0;
    if (book_.isEmpty())
        throw SyncError(SyncError::Local, QStringLiteral("No address book has been chosen."));
    Fetched out;
    QStringList ask;
    for (const QString &h : hrefs) {
        const auto it = prefetched_.find(decodedPath(cardUrl(h).path(QUrl::FullyEncoded)));
        if (it == prefetched_.end()) {
            ask << h;
            continue;
        }
        out.cards << Card{h, it->etag, it->data};
        prefetched_.erase(it);
    }
    const int n = qMax(1, options_.batchSize);
    for (qsizetype i = 0; i < ask.size(); i += n)
        fetchBatch(ask.mid(i, n), out);
    return out;
}

// Example: "abc-123" gives the book path plus "abc-123.vcf". "a@b" gives "ab-" followed by 16 hex
// digits of the UID's SHA-256. ".x" loses its leading dot and gets the hash. An empty UID gives
// the hash alone.
QString CardDavClient::hrefForNewCard(const QString &uid) const
{
    // A name of letters, digits, "-", "_" and "." is taken as it is; any
    // other (or a long one) keeps its safe letters and adds a hash of the
    // whole, so two UIDs never share an address.
    QString safe;
    bool changed = false;
    for (const QChar c : uid) {
        if ((c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
            (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('-') || c == QLatin1Char('_') ||
            c == QLatin1Char('.')) {
            safe += c;
        } else {
            changed = true;
        }
    }
    if (safe.startsWith(QLatin1Char('.')) || safe.isEmpty())
        changed = true;
    while (safe.startsWith(QLatin1Char('.')))
        safe.remove(0, 1);
    if (safe.size() > 64) {
        safe.truncate(64);
        changed = true;
    }
    if (changed) {
        const QByteArray hash = QCryptographicHash::hash(uid.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
        safe = (safe.isEmpty() ? QString() : safe + QLatin1Char('-')) + QString::fromLatin1(hash);
    }
    // Gives a path under the book, which cardUrl turns into a full address.
    return book_.path(QUrl::FullyEncoded) + safe + QStringLiteral(".vcf");
}

// If-None-Match "*" makes the PUT fail with 412 (Precondition) when a card already exists at that
// href. The ETag returned is empty when the server sends none.
QString CardDavClient::create(const QString &href, const QByteArray &card)
{
    DavRequest r{"PUT",
                 cardUrl(href),
                 card,
                 {{"If-None-Match", "*"}, {"Content-Type", "text/vcard; charset=utf-8"}},
                 options_.maxOtherBytes};
    const DavReply reply = send(r);
    throwForStatus(reply, r);
    return QString::fromLatin1(reply.etag);
}

// With no known ETag, "*" only requires that the card still exists. A 404 or 410 counts as a
// change on the server meanwhile.
QString CardDavClient::update(const QString &href, const QByteArray &card, const QString &etag)
{
    DavRequest r{"PUT",
                 cardUrl(href),
                 card,
                 {{"If-Match", etag.isEmpty() ? QByteArray("*") : etag.toLatin1()},
                  {"Content-Type", "text/vcard; charset=utf-8"}},
                 options_.maxOtherBytes};
    const DavReply reply = send(r);
    if (reply.status == 404 || reply.status == 410)
        throw SyncError(SyncError::Precondition,
                        QStringLiteral("The card at %1 was deleted on the server meanwhile.").arg(display(reply.url)),
                        reply.url);
    throwForStatus(reply, r);
    return QString::fromLatin1(reply.etag);
}

// The delete is conditional only when an ETag is known, and a card already gone counts as removed.
void CardDavClient::remove(const QString &href, const QString &etag)
{
    DavRequest r{"DELETE", cardUrl(href), {}, {}, options_.maxOtherBytes};
    if (!etag.isEmpty())
        r.headers << qMakePair(QByteArray("If-Match"), etag.toLatin1());
    const DavReply reply = send(r);
    if (reply.status == 404 || reply.status == 410)
        return;
    throwForStatus(reply, r);
}

QList<AddressBookInfo> CardDavClient::discover()
{
    if (const QString why = checkServerAddress(account_.url); !why.isEmpty())
        throw SyncError(SyncError::Local, why, account_.url);
    const QUrl given = account_.url;
    QUrl wellKnown = given;
    wellKnown.setPath(QStringLiteral("/.well-known/carddav"));
    wellKnown.setQuery(QString());
    wellKnown.setFragment(QString());
    const bool bare = given.path().isEmpty() || given.path() == QLatin1String("/");
    const QList<QUrl> starts = bare ? QList<QUrl>{wellKnown, given} : QList<QUrl>{given, wellKnown};

    // A 2xx other than 207 becomes Malformed, so every call either gets a parsed multistatus or
    // throws.
    auto propfind = [&](const QUrl &url, const QByteArray &depth, const QByteArray &body,
                        qint64 limit) -> std::pair<DavReply, dav::Multistatus> {
        DavRequest r{"PROPFIND", url, body, {{"Depth", depth}}, limit};
        const DavReply reply = send(r);
        if (reply.status != 207) {
            throwForStatus(reply, r);
            throw SyncError(SyncError::Malformed,
                            QStringLiteral("The answer from %1 could not be read: it is not a WebDAV answer")
                                .arg(display(reply.url)),
                            reply.url);
        }
        return {reply, readMultistatus(reply)};
    };
    const QByteArray startBody = dav::propfindBody({QStringLiteral("resourcetype"), QStringLiteral("displayname"),
                                                    QStringLiteral("current-user-principal")},
                                                   {QStringLiteral("addressbook-home-set")});

    QList<QUrl> homes;
    std::optional<SyncError> firstError;
    for (const QUrl &start : starts) {
        std::pair<DavReply, dav::Multistatus> found;
        try {
            found = propfind(start, "0", startBody, options_.maxOtherBytes);
        } catch (const SyncError &e) {
            // Auth, TLS, network and cancel failures end the discovery;
            // an address that is no WebDAV resource lets the next one try.
            if (e.kind() != SyncError::NotFound && e.kind() != SyncError::Server && e.kind() != SyncError::Malformed)
                throw;
            // The error kept is the first one, unless the given address failed too, so the user
            // sees the error for the address they typed.
            if (!firstError || start == given)
                firstError = e;
            continue;
        }
        const auto &[reply, ms] = found;
        const QUrl here = reply.url;
        dav::Response self;
        // The response for the start itself is matched by decoded path, with or without a trailing
        // slash.
        for (const dav::Response &resp : ms.responses) {
            const QUrl u = here.resolved(QUrl::fromEncoded(resp.hrefs.value(0).toUtf8()));
            if (decodedPath(u.path()) == decodedPath(here.path()) ||
                decodedPath(asCollection(u).path()) == decodedPath(asCollection(here).path()))
                self = resp;
        }
        // A single response with no matching href is taken as the start's own.
        if (self.hrefs.isEmpty() && ms.responses.size() == 1)
            self = ms.responses.first();
        if (self.isAddressBook)
            return {AddressBookInfo{asCollection(here), self.displayName}};
        QStringList homeHrefs = self.homeSet;
        QUrl principalBase = here;
        if (homeHrefs.isEmpty() && !self.principal.isEmpty()) {
            const QUrl principal = here.resolved(QUrl::fromEncoded(self.principal.toUtf8()));
            // Errors on the principal are not caught here and end the discovery.
            const auto [preply, pms] = propfind(principal, "0",
                                                dav::propfindBody({}, {QStringLiteral("addressbook-home-set")}),
                                                options_.maxOtherBytes);
            // Home hrefs are resolved against the principal's final address, after any redirects.
            principalBase = preply.url;
            for (const dav::Response &resp : pms.responses)
                homeHrefs += resp.homeSet;
        }
        for (const QString &h : std::as_const(homeHrefs))
            homes << asCollection(principalBase.resolved(QUrl::fromEncoded(h.toUtf8())));
        // With no home set, the start itself is listed as the home.
        if (homes.isEmpty())
            homes << asCollection(here);
        break;
    }
    if (homes.isEmpty()) {
        if (firstError)
            throw *firstError;
        throw SyncError(SyncError::NotFound, QStringLiteral("No address book was found at %1.").arg(display(given)),
                        given);
    }

    QList<AddressBookInfo> books;
    QSet<QString> seen;
    const QByteArray listBody = dav::propfindBody({QStringLiteral("resourcetype"), QStringLiteral("displayname")}, {});
    for (const QUrl &home : std::as_const(homes)) {
        const auto [reply, ms] = propfind(home, "1", listBody, options_.maxListingBytes);
        for (const dav::Response &resp : ms.responses) {
            if (!resp.isAddressBook)
                continue;
            const QUrl u = asCollection(reply.url.resolved(QUrl::fromEncoded(resp.hrefs.value(0).toUtf8())));
            // A plain-http book is kept only on a loopback host of the listing's own origin.
            if (u.scheme() != QLatin1String("https") && !(isLoopback(u) && sameOrigin(u, reply.url)))
                continue;
            // The full encoded address is the key, so a book listed under two homes appears once.
            const QString key = u.toString(QUrl::FullyEncoded);
            if (seen.contains(key))
                continue;
            seen.insert(key);
            books << AddressBookInfo{u, resp.displayName};
        }
    }
    if (books.isEmpty())
        throw SyncError(SyncError::NotFound, QStringLiteral("No address book was found at %1.").arg(display(given)),
                        given);
    return books;
}

// A client made for this one call and dropped afterwards.
QList<AddressBookInfo> discoverAddressBooks(const Account &account, const QString &password)
{
    CardDavClient client(account, password);
    return client.discover();
}

std::unique_ptr<AddressBookServer> openAddressBook(const Account &account, const QString &password)
{
    // The book's address is checked when one is chosen, and otherwise the server's, so a bad
    // address is reported before the missing book.
    if (const QString why = checkServerAddress(account.addressBook.isEmpty() ? account.url : account.addressBook);
        !why.isEmpty())
        throw SyncError(SyncError::Local, why, account.addressBook);
    if (account.addressBook.isEmpty())
        throw SyncError(SyncError::Local, QStringLiteral("No address book has been chosen."), account.url);
    return std::make_unique<CardDavClient>(account, password);
}

} // namespace cardsync
