#include "radicale.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

RadicaleServer::RadicaleServer()
{
    users_ << qMakePair(user(), password());
}

RadicaleServer::~RadicaleServer()
{
    stop();
}

QString RadicaleServer::storageDir() const
{
    return dir_.filePath(QStringLiteral("storage"));
}

void RadicaleServer::setUser(const QString &name, const QString &pass)
{
    users_.removeIf([&](const auto &u) { return u.first == name; });
    users_ << qMakePair(name, pass);
    QFile f(dir_.filePath(QStringLiteral("users")));
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        for (const auto &[n, p] : std::as_const(users_))
            f.write((n + QLatin1Char(':') + p + QLatin1Char('\n')).toUtf8());
}

bool RadicaleServer::start(QString *error)
{
    if (!dir_.isValid()) {
        *error = QStringLiteral("no temporary folder");
        return false;
    }
    // Radicale comes with the system's Python, whatever python3 is first on
    // the PATH.
    QString python = QStringLiteral("/usr/bin/python3");
    if (!QFile::exists(python))
        python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    {
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost, 0)) {
            *error = QStringLiteral("no free port");
            return false;
        }
        port_ = probe.serverPort();
    }
    setUser(user(), password());
    const QString config = QStringLiteral("[server]\nhosts = 127.0.0.1:%1\n"
                                          "[auth]\ntype = htpasswd\nhtpasswd_filename = %2\n"
                                          "htpasswd_encryption = plain\ndelay = 0\n"
                                          "[rights]\ntype = owner_only\n"
                                          "[storage]\nfilesystem_folder = %3\n"
                                          "[web]\ntype = none\n"
                                          "[logging]\nlevel = error\n")
                               .arg(port_)
                               .arg(dir_.filePath(QStringLiteral("users")), storageDir());
    QFile f(dir_.filePath(QStringLiteral("config")));
    if (!f.open(QIODevice::WriteOnly) || f.write(config.toUtf8()) < 0) {
        *error = QStringLiteral("cannot write the configuration");
        return false;
    }
    f.close();
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.setStandardOutputFile(QProcess::nullDevice());
    process_.start(python,
                   {QStringLiteral("-m"), QStringLiteral("radicale"), QStringLiteral("--config"), f.fileName()});
    if (!process_.waitForStarted(10000)) {
        *error = QStringLiteral("Radicale did not start: %1").arg(process_.errorString());
        return false;
    }
    const QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired()) {
        if (process_.state() != QProcess::Running) {
            *error = QStringLiteral("Radicale ended at once (is the radicale package installed?)");
            return false;
        }
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port_);
        if (socket.waitForConnected(200))
            return true;
        QThread::msleep(50);
    }
    *error = QStringLiteral("Radicale did not answer on port %1").arg(port_);
    stop();
    return false;
}

void RadicaleServer::stop()
{
    if (process_.state() == QProcess::NotRunning)
        return;
    process_.terminate();
    if (!process_.waitForFinished(5000)) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

QUrl RadicaleServer::baseUrl() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port_));
}

RadicaleServer::Reply RadicaleServer::http(const QByteArray &method, const QUrl &url, const QByteArray &body,
                                           const QList<QPair<QByteArray, QByteArray>> &headers,
                                           const QString &asUser) const
{
    const QString name = asUser.isEmpty() ? user() : asUser;
    QString pass;
    for (const auto &[n, p] : users_)
        if (n == name)
            pass = p;
    QNetworkAccessManager nam;
    QNetworkRequest req(url);
    req.setTransferTimeout(30000);
    req.setRawHeader("Authorization", "Basic " + (name + QLatin1Char(':') + pass).toUtf8().toBase64());
    for (const auto &[k, v] : headers)
        req.setRawHeader(k, v);
    if (!body.isEmpty() && !req.hasRawHeader("Content-Type"))
        req.setRawHeader("Content-Type", "application/xml; charset=utf-8");
    QNetworkReply *reply = nam.sendCustomRequest(req, method, body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (!reply->isFinished())
        loop.exec();
    Reply out;
    out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    out.body = reply->readAll();
    out.etag = reply->rawHeader("ETag");
    delete reply;
    return out;
}

QUrl RadicaleServer::makeAddressBook(const QString &name, const QString &displayName, const QString &asUser)
{
    const QUrl url = baseUrl().resolved(QUrl(QStringLiteral("/%1/%2/").arg(asUser.isEmpty() ? user() : asUser, name)));
    const QByteArray body = "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
                            "<d:mkcol xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:carddav\"><d:set><d:prop>"
                            "<d:resourcetype><d:collection/><c:addressbook/></d:resourcetype>"
                            "<d:displayname>" +
                            displayName.toHtmlEscaped().toUtf8() + "</d:displayname></d:prop></d:set></d:mkcol>";
    const Reply r = http("MKCOL", url, body, {}, asUser);
    return r.status == 201 ? url : QUrl();
}

QByteArray RadicaleServer::putCard(const QUrl &url, const QByteArray &card)
{
    const Reply r = http("PUT", url, card, {{"Content-Type", "text/vcard; charset=utf-8"}});
    return r.status >= 200 && r.status < 300 ? (r.etag.isEmpty() ? QByteArray("?") : r.etag) : QByteArray();
}

bool RadicaleServer::remove(const QUrl &url)
{
    const int s = http("DELETE", url).status;
    return s >= 200 && s < 300;
}

QByteArray testCard(const QString &uid, const QString &fullName, const QByteArray &extra)
{
    return "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:" + uid.toUtf8() + "\r\nFN:" + fullName.toUtf8() +
           "\r\nN:" + fullName.toUtf8() + ";;;;\r\n" + extra + "END:VCARD\r\n";
}
