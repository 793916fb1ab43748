#pragma once
// The WebDAV and CardDAV XML the client reads and writes: a multistatus
// answer read into plain values (only the properties the client asks for,
// and only those a propstat reports with a 2xx status), and the request
// bodies.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace cardsync::dav {

struct Response {
    QStringList hrefs; // as written (usually one)
    int status = 0;    // the response's own status, 0 when it has propstats
    // From propstats with a 2xx status:
    bool hasEtag = false;
    QString etag;
    QString displayName;
    bool isCollection = false;
    bool isAddressBook = false;
    QString principal;   // current-user-principal
    QStringList homeSet; // addressbook-home-set
    QStringList reports; // supported-report-set, "namespace name"
    QString syncToken;   // the sync-token property
    bool hasAddressData = false;
    QByteArray addressData; // the card, UTF-8
};

struct Multistatus {
    QList<Response> responses;
    std::optional<QString> syncToken;
};

// Reads a multistatus answer. Throws nothing: on failure returns nothing and
// sets `error` to why.
std::optional<Multistatus> parseMultistatus(const QByteArray &xml, QString *error);

// The precondition or postcondition a DAV:error body names ("valid-sync-token"),
// or empty.
QString errorCondition(const QByteArray &xml);

// "HTTP/1.1 404 Not Found" -> 404; 0 when it cannot be read.
int statusCode(QStringView line);

QByteArray escape(const QString &text);

QByteArray propfindBody(const QStringList &davProps, const QStringList &cardProps);
QByteArray syncCollectionBody(const QString &token);
QByteArray multigetBody(const QStringList &hrefs);
// Every card of an address book with its ETag.
QByteArray queryAllBody();

} // namespace cardsync::dav
