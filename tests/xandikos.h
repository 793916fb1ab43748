#pragma once
// A Xandikos CardDAV server for tests: started on 127.0.0.1 with a free port
// and a temporary folder, stopped when the object goes. Xandikos has no
// authentication of its own; it is reached only over loopback, by the test
// that started it. One per test executable (start it in initTestCase).
//
// http() is a small blocking HTTP client for the tests' own requests
// (making address books, changing cards as a phone would).
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>

class XandikosServer {
public:
    XandikosServer() = default;
    ~XandikosServer();
    XandikosServer(const XandikosServer &) = delete;
    XandikosServer &operator=(const XandikosServer &) = delete;

    // Whether the xandikos program is there at all.
    static bool installed();
    // Starts the server and waits until it answers; false with `error` set
    // when it could not.
    bool start(QString *error);
    void stop();

    QUrl baseUrl() const; // "http://127.0.0.1:PORT/"
    // The address book the server makes on its first start.
    QUrl defaultAddressBook() const { return baseUrl().resolved(QUrl(QStringLiteral("/user/contacts/addressbook/"))); }

    struct Reply {
        int status = 0; // 0: no answer
        QByteArray body;
        QByteArray etag;
    };
    Reply http(const QByteArray &method, const QUrl &url, const QByteArray &body = {},
               const QList<QPair<QByteArray, QByteArray>> &headers = {}) const;

    // Makes an address book in the user's home set; its URL, or an empty one.
    QUrl makeAddressBook(const QString &name, const QString &displayName);

private:
    QTemporaryDir dir_;
    QProcess process_;
    int port_ = 0;
};
