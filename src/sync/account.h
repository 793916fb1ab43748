#pragma once
// A CardDAV account: where the address book is and who signs in. The
// password is never part of it: the program keeps it in the desktop's secret
// store (or in memory), the tool reads it from its environment or standard
// input, and nothing writes it to a file of ours.
#include <QString>
#include <QUrl>
#include <stdexcept>

namespace cardsync {

struct Account {
    QUrl url; // the server's address as the user gave it
    QString user;
    QUrl addressBook; // the address book chosen (empty until one is)
    QString caFile;   // an extra CA certificate file (PEM) to trust, or empty
    bool operator==(const Account &) const = default;
};

// Why an address cannot be used, or an empty text when it can: it must be an
// absolute https address; plain http only for localhost, 127.0.0.1 and ::1;
// no password in it.
QString checkServerAddress(const QUrl &url);

// A sync step that failed. Nothing local has changed for the step that
// threw; what an earlier batch committed stays.
class SyncError : public std::runtime_error {
public:
    enum Kind {
        Network,      // no answer, a time-out, a refused connection
        Tls,          // a certificate or TLS failure (never ignored)
        Auth,         // 401 or 403: the user name or password was refused
        Precondition, // 412: the card changed on the server meanwhile
        NotFound,     // 404 where a resource was expected
        Malformed,    // an answer that cannot be read (XML, vCard, a bad redirect)
        TooLarge,     // an answer above its size limit
        Server,       // any other HTTP error
        Cancelled,    // the user cancelled
        Local,        // the local database or sync state
    };
    SyncError(Kind kind, const QString &message, const QUrl &url = {});
    Kind kind() const { return kind_; }
    QString message() const { return message_; }
    QUrl url() const { return url_; }

private:
    Kind kind_;
    QString message_;
    QUrl url_;
};

} // namespace cardsync
