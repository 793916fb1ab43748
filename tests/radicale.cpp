/*
 * Runs Radicale as a child process for tests. start picks a port, writes the users file and a
 * configuration that names that port, the storage folder and the users file, then launches
 * Python's radicale module through DavServerProcess. users_ keeps every name and password in
 * memory, so http can add Basic authorization for any user. setUser rewrites the users file at
 * once. makeAddressBook, putCard and remove are single http calls that turn the status into a URL,
 * an ETag or a bool.
 */
#include "radicale.h"

#include <QFile>
#include <QStandardPaths>

RadicaleServer::RadicaleServer()
{
    // The default user is known from the start, so http can authorize as it; start writes it to
    // the file.
    users_ << qMakePair(user(), password());
}

QString RadicaleServer::storageDir() const
{
    return server_.dir().filePath(QStringLiteral("storage"));
}

void RadicaleServer::setUser(const QString &name, const QString &pass)
{
    // An earlier entry of the same name is dropped so that each user appears once and the new
    // password wins; the file is then rewritten from users_ as a whole, and if it cannot be opened
    // only the in-memory list changes.
    users_.removeIf([&](const auto &u) { return u.first == name; });
    users_ << qMakePair(name, pass);
    QFile f(server_.dir().filePath(QStringLiteral("users")));
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        for (const auto &[n, p] : std::as_const(users_))
            f.write((n + QLatin1Char(':') + p + QLatin1Char('\n')).toUtf8());
}

bool RadicaleServer::start(QString *error)
{
    // Radicale comes with the system's Python, whatever python3 is first on
    // the PATH.
    QString python = QStringLiteral("/usr/bin/python3");
    if (!QFile::exists(python))
        python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    // The port must be chosen first, since the configuration embeds it.
    if (!server_.choosePort(error))
        return false;
    // Writes the users file that the configuration's htpasswd entry points to, before Radicale
    // reads it.
    setUser(user(), password());
    // Plain htpasswd passwords match the plain pairs in users_; owner_only lets each user reach
    // only their own collections.
    const QString config = QStringLiteral("[server]\nhosts = 127.0.0.1:%1\n"
                                          "[auth]\ntype = htpasswd\nhtpasswd_filename = %2\n"
                                          "htpasswd_encryption = plain\ndelay = 0\n"
                                          "[rights]\ntype = owner_only\n"
                                          "[storage]\nfilesystem_folder = %3\n"
                                          "[web]\ntype = none\n"
                                          "[logging]\nlevel = error\n")
                               .arg(server_.port())
                               .arg(server_.dir().filePath(QStringLiteral("users")), storageDir());
    QFile f(server_.dir().filePath(QStringLiteral("config")));
    if (!f.open(QIODevice::WriteOnly) || f.write(config.toUtf8()) < 0) {
        *error = QStringLiteral("cannot write the configuration");
        return false;
    }
    f.close();
    return server_.launch(QStringLiteral("Radicale"), python,
                          {QStringLiteral("-m"), QStringLiteral("radicale"), QStringLiteral("--config"), f.fileName()},
                          20000, {}, error);
}

RadicaleServer::Reply RadicaleServer::http(const QByteArray &method, const QUrl &url, const QByteArray &body,
                                           const QList<QPair<QByteArray, QByteArray>> &headers,
                                           const QString &asUser) const
{
    // An empty asUser means the default user; a name not in users_ is sent with an empty password.
    const QString name = asUser.isEmpty() ? user() : asUser;
    QString pass;
    for (const auto &[n, p] : users_)
        if (n == name)
            pass = p;
    ServerHeaders all = headers;
    // The Authorization header goes after the caller's headers; for example alice and secret give
    // "Basic " plus the Base64 of "alice:secret".
    all.append({"Authorization", "Basic " + (name + QLatin1Char(':') + pass).toUtf8().toBase64()});
    return serverRequest(method, url, body, all);
}

QUrl RadicaleServer::makeAddressBook(const QString &name, const QString &displayName, const QString &asUser)
{
    // For name "work" and the default user this resolves to "/alice/work/" on the base URL; only
    // status 201 counts as made, so an existing collection gives an empty URL.
    const QUrl url = baseUrl().resolved(QUrl(QStringLiteral("/%1/%2/").arg(asUser.isEmpty() ? user() : asUser, name)));
    const Reply r = http("MKCOL", url, addressBookMkcol(displayName), {}, asUser);
    return r.status == 201 ? url : QUrl();
}

QByteArray RadicaleServer::putCard(const QUrl &url, const QByteArray &card)
{
    const Reply r = http("PUT", url, card, {{"Content-Type", "text/vcard; charset=utf-8"}});
    // Any 2xx status is success; a success without an ETag gives "?", so it still differs from the
    // empty array of a failure.
    return r.status >= 200 && r.status < 300 ? (r.etag.isEmpty() ? QByteArray("?") : r.etag) : QByteArray();
}

bool RadicaleServer::remove(const QUrl &url)
{
    const int s = http("DELETE", url).status;
    return s >= 200 && s < 300;
}

QByteArray testCard(const QString &uid, const QString &fullName, const QByteArray &extra)
{
    // Lines end in CRLF; `extra` must bring its own CRLF-ended lines, which go just before END,
    // and the full name also fills N as the family name.
    return "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:" + uid.toUtf8() + "\r\nFN:" + fullName.toUtf8() +
           "\r\nN:" + fullName.toUtf8() + ";;;;\r\n" + extra + "END:VCARD\r\n";
}
