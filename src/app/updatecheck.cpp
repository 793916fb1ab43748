/*
 * Parses and validates the update description and fetches it over HTTPS. parseUpdateDescription
 * checks size, NUL bytes and UTF-8, then scans settings-style lines, collecting Version, Page and
 * Notes only inside a single [Update] section, and finally validates them with isVersionNumber and
 * checkHttpsAddress. compareVersions orders versions group by group, with groupValue dropping
 * leading zeros. NetworkUpdateFetcher drives one QNetworkReply at a time: start() drops any
 * earlier fetch, readSome() collects bytes up to a cap, done() checks error, status and scheme
 * before emitting finished(), and every failure goes through fail(), which aborts before emitting
 * failed().
 */
#include "app/updatecheck.h"

#include "app/appinfo.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTimer>

namespace app {

namespace {

// A version group without its leading zeros ("" for zero).
QString groupValue(const QString &group)
{
    // "007" gives "7" and "000" gives the empty string, so zero compares as the shortest value.
    qsizetype i = 0;
    while (i < group.size() && group[i] == QLatin1Char('0'))
        ++i;
    return group.mid(i);
}

} // namespace

bool isVersionNumber(const QString &text)
{
    // Compiled once; the first group is required and each dot must be followed by digits, so "1.",
    // ".1" and "1..2" fail.
    static const QRegularExpression pattern(QStringLiteral("^[0-9]{1,9}(\\.[0-9]{1,9}){0,7}$"));
    return pattern.match(text).hasMatch();
}

int compareVersions(const QString &a, const QString &b)
{
    const QStringList ga = a.split(QLatin1Char('.'));
    const QStringList gb = b.split(QLatin1Char('.'));
    // A missing group counts as an empty string, the same as zero, so "1.1" equals "1.1.0".
    for (qsizetype i = 0; i < qMax(ga.size(), gb.size()); ++i) {
        // Whole numbers of any length: the longer is larger, equal lengths
        // compare digit by digit.
        const QString x = i < ga.size() ? groupValue(ga[i]) : QString();
        const QString y = i < gb.size() ? groupValue(gb[i]) : QString();
        // With zeros stripped, "10" against "9" gives 1 by length before any digit is compared.
        if (x.size() != y.size())
            return x.size() < y.size() ? -1 : 1;
        const int c = x.compare(y);
        if (c != 0)
            return c < 0 ? -1 : 1;
    }
    return 0;
}

QString checkHttpsAddress(const QString &text, QUrl &url)
{
    // url is assigned even when a check below fails, so callers must go by the returned string,
    // not by url.
    url = QUrl(text.trimmed(), QUrl::StrictMode);
    if (text.trimmed().isEmpty() || !url.isValid() || url.isRelative())
        return QStringLiteral("\"%1\" is not a valid web address.").arg(text.trimmed());
    if (url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0)
        return QStringLiteral("\"%1\" is not a secure (https) address.").arg(text.trimmed());
    if (url.host().isEmpty())
        return QStringLiteral("\"%1\" names no server.").arg(text.trimmed());
    return QString();
}

bool parseUpdateDescription(const QByteArray &raw, UpdateDescription &out, QString &error)
{
    // Size is tested before decoding, so oversize input is refused without being scanned.
    if (raw.size() > kMaxDescriptionSize) {
        error = QStringLiteral("It is larger than %1 KiB.").arg(kMaxDescriptionSize / 1024);
        return false;
    }
    if (raw.contains('\0')) {
        error = QStringLiteral("It is not a text.");
        return false;
    }
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8.decode(raw);
    if (utf8.hasError()) {
        error = QStringLiteral("It is not UTF-8 text.");
        return false;
    }

    bool inUpdate = false;
    bool sawUpdate = false;
    bool haveVersion = false, havePage = false, haveNotes = false;
    QString version, page, notes;
    // Splitting on newline alone also handles CRLF text, because trimmed() drops the trailing
    // carriage return.
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (qsizetype n = 0; n < lines.size(); ++n) {
        const QString line = lines[n].trimmed();
        // Line numbers in messages count from 1 and include blank and comment lines.
        const QString where = QStringLiteral("Line %1").arg(n + 1);
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            if (!line.endsWith(QLatin1Char(']'))) {
                error = where + QStringLiteral(" opens a section but does not close it.");
                return false;
            }
            // Every section header resets inUpdate, so keys after a later [Other] are skipped; the
            // name is trimmed and compared without case, so "[ update ]" matches.
            inUpdate = line.mid(1, line.size() - 2).trimmed().compare(QLatin1String("Update"), Qt::CaseInsensitive) ==
                       0;
            if (inUpdate && sawUpdate) {
                error = where + QStringLiteral(" opens the section [Update] a second time.");
                return false;
            }
            sawUpdate = sawUpdate || inUpdate;
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // eq of 0 is an empty key ("=x") and -1 no equals sign; both are errors even outside
        // [Update], so the whole text must be well formed.
        if (eq <= 0) {
            error = where + QStringLiteral(" is neither a section, a comment nor a key=value pair.");
            return false;
        }
        if (!inUpdate)
            continue;
        const QString key = line.left(eq).trimmed().toLower();
        const QString value = line.mid(eq + 1).trimmed();
        // On a duplicate, sets error quoting the key as written, e.g. "VERSION", and returns
        // false.
        auto take = [&](bool &have, QString &into) {
            if (have) {
                error = where + QStringLiteral(" gives \"%1\" a second time.").arg(line.left(eq).trimmed());
                return false;
            }
            have = true;
            into = value;
            return true;
        };
        // Keys matching none of these three are ignored.
        if (key == QLatin1String("version") && !take(haveVersion, version))
            return false;
        if (key == QLatin1String("page") && !take(havePage, page))
            return false;
        if (key == QLatin1String("notes") && !take(haveNotes, notes))
            return false;
    }

    if (!sawUpdate) {
        error = QStringLiteral("It has no [Update] section.");
        return false;
    }
    if (!haveVersion || !isVersionNumber(version)) {
        // A bad version is quoted only up to 40 characters.
        error = haveVersion ? QStringLiteral("\"%1\" is not a version number.").arg(version.left(40))
                            : QStringLiteral("It gives no Version.");
        return false;
    }
    if (!havePage) {
        error = QStringLiteral("It gives no Page.");
        return false;
    }
    QUrl pageUrl;
    const QString pageError = checkHttpsAddress(page, pageUrl);
    if (!pageError.isEmpty()) {
        error = QStringLiteral("The download page ") + pageError.left(200);
        return false;
    }
    // 1200 characters of notes become the first 1000 plus "...".
    if (notes.size() > kMaxNotesLength)
        notes = notes.left(kMaxNotesLength) + QStringLiteral("...");
    // out is written only on success; every failure leaves it as it was.
    out.version = version;
    out.page = pageUrl;
    out.notes = notes;
    return true;
}

NetworkUpdateFetcher::NetworkUpdateFetcher(qint64 maxBytes, int timeoutMs, QObject *parent)
    : UpdateFetcher(parent), maxBytes_(maxBytes), timeoutMs_(timeoutMs), manager_(new QNetworkAccessManager(this)),
      deadline_(new QTimer(this))
{
    deadline_->setSingleShot(true);
    // Seconds round up: 20000 ms gives 20, 1500 ms gives 2.
    connect(deadline_, &QTimer::timeout, this, [this] {
        fail(QStringLiteral("The server did not answer within %1 seconds.").arg((timeoutMs_ + 999) / 1000));
    });
}

NetworkUpdateFetcher::~NetworkUpdateFetcher()
{
    abort();
}

void NetworkUpdateFetcher::start(const QUrl &url)
{
    // Any running fetch is dropped without a signal, keeping one answer per start.
    abort();
    url_ = url;
    data_.clear();
    QNetworkRequest request(url);
    // Redirects from https to http are refused here; done() also compares the final scheme with
    // url_.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(5);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("Pellamy/") + kVersionText);
    reply_ = manager_->get(request);
    // A declared Content-Length above maxBytes_ fails before any body is read; without one,
    // readSome() enforces the cap.
    connect(reply_, &QNetworkReply::metaDataChanged, this, [this] {
        const QVariant length = reply_->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > maxBytes_)
            fail(QStringLiteral("The update description is larger than %1 KiB.").arg(maxBytes_ / 1024));
    });
    connect(reply_, &QNetworkReply::readyRead, this, &NetworkUpdateFetcher::readSome);
    connect(reply_, &QNetworkReply::finished, this, &NetworkUpdateFetcher::done);
    // The single-shot deadline covers the whole fetch, redirects and body included.
    deadline_->start(timeoutMs_);
}

void NetworkUpdateFetcher::abort()
{
    deadline_->stop();
    if (!reply_)
        return;
    // reply_ is cleared and the reply disconnected first, so signals it emits while aborting
    // cannot reach readSome() or done().
    QNetworkReply *reply = reply_;
    reply_ = nullptr;
    disconnect(reply, nullptr, this, nullptr);
    reply->abort();
    // deleteLater, because abort() can run inside one of this reply's own signal handlers.
    reply->deleteLater();
}

void NetworkUpdateFetcher::readSome()
{
    if (!reply_)
        return;
    // At most one byte past the cap is read: with maxBytes_ 65536 and 65500 held, up to 37 more,
    // and reaching 65537 fails.
    data_ += reply_->read(maxBytes_ + 1 - data_.size());
    if (data_.size() > maxBytes_)
        fail(QStringLiteral("The update description is larger than %1 KiB.").arg(maxBytes_ / 1024));
}

void NetworkUpdateFetcher::done()
{
    if (!reply_)
        return;
    if (reply_->error() != QNetworkReply::NoError) {
        fail(reply_->errorString());
        return;
    }
    const QVariant status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // When the reply carries no status attribute the check is skipped.
    if (status.isValid() && (status.toInt() < 200 || status.toInt() > 299)) {
        fail(QStringLiteral("The server answered with status %1.").arg(status.toInt()));
        return;
    }
    // reply_->url() is the address after redirects.
    if (reply_->url().scheme().compare(url_.scheme(), Qt::CaseInsensitive) != 0) {
        fail(QStringLiteral("The server sent the request on to an address that is not secure."));
        return;
    }
    // Collects bytes that arrived after the last readyRead; this can fail and clear reply_.
    readSome();
    if (!reply_)
        return; // too large
    // Copied before abort() and clear(); the fetcher is idle when finished is emitted, so a slot
    // may call start() again.
    const QByteArray data = data_;
    abort();
    data_.clear();
    emit finished(data);
}

void NetworkUpdateFetcher::fail(const QString &reason)
{
    abort();
    data_.clear();
    emit failed(reason);
}

} // namespace app
