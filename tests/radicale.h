#pragma once
// A Radicale CardDAV server for tests: started on 127.0.0.1 with a free
// port, a temporary storage folder and a plain htpasswd user, stopped when
// the object goes. One per test executable (start it in initTestCase).
//
// http() is a small blocking HTTP client for the tests' own requests (making
// address books, changing cards as another device would).
#include "davserver.h"

class RadicaleServer {
public:
    RadicaleServer();
    RadicaleServer(const RadicaleServer &) = delete;
    RadicaleServer &operator=(const RadicaleServer &) = delete;

    // Starts the server and waits until it answers; false with `error` set
    // when it could not (Radicale missing, or it did not come up).
    bool start(QString *error);
    void stop() { server_.stop(); }

    QUrl baseUrl() const { return server_.baseUrl(); } // "http://127.0.0.1:PORT/"
    int port() const { return server_.port(); }
    QString user() const { return QStringLiteral("alice"); }
    QString password() const { return QStringLiteral("secret"); }
    QString storageDir() const;
    // Adds (or changes) a user of the server.
    void setUser(const QString &user, const QString &password);

    using Reply = ServerReply;
    // One request as `user` (the default user when empty).
    Reply http(const QByteArray &method, const QUrl &url, const QByteArray &body = {},
               const QList<QPair<QByteArray, QByteArray>> &headers = {}, const QString &user = {}) const;

    // Makes an address book /USER/NAME/ with a display name; its URL, or an
    // empty one on failure.
    QUrl makeAddressBook(const QString &name, const QString &displayName, const QString &user = {});
    // Puts a card as another client would; returns its ETag (empty on failure).
    QByteArray putCard(const QUrl &url, const QByteArray &card);
    // Deletes a collection or card.
    bool remove(const QUrl &url);

private:
    DavServerProcess server_;
    QList<QPair<QString, QString>> users_;
};

// A small vCard 3.0 with this UID and full name.
QByteArray testCard(const QString &uid, const QString &fullName, const QByteArray &extra = {});
