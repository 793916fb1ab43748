#pragma once
// A Xandikos CardDAV server for tests: started on 127.0.0.1 with a free port
// and a temporary folder, stopped when the object goes. Xandikos has no
// authentication of its own; it is reached only over loopback, by the test
// that started it. One per test executable (start it in initTestCase).
//
// http() is a small blocking HTTP client for the tests' own requests
// (making address books, changing cards as a phone would).
#include "davserver.h"

class XandikosServer {
public:
    // Whether the xandikos program is there at all.
    static bool installed();
    // Starts the server and waits until it answers; false with `error` set
    // when it could not.
    bool start(QString *error);
    void stop() { server_.stop(); }

    QUrl baseUrl() const { return server_.baseUrl(); } // "http://127.0.0.1:PORT/"
    // The address book the server makes on its first start.
    QUrl defaultAddressBook() const { return baseUrl().resolved(QUrl(QStringLiteral("/user/contacts/addressbook/"))); }

    using Reply = ServerReply;
    Reply http(const QByteArray &method, const QUrl &url, const QByteArray &body = {},
               const ServerHeaders &headers = {}) const
    {
        return serverRequest(method, url, body, headers);
    }

    // Makes an address book in the user's home set; its URL, or an empty one.
    QUrl makeAddressBook(const QString &name, const QString &displayName);

private:
    DavServerProcess server_;
};
