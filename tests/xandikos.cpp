#include "xandikos.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <signal.h>
#include <sys/prctl.h>

XandikosServer::~XandikosServer()
{
    stop();
}

bool XandikosServer::installed()
{
    return !QStandardPaths::findExecutable(QStringLiteral("xandikos")).isEmpty();
}

bool XandikosServer::start(QString *error)
{
    if (!dir_.isValid()) {
        *error = QStringLiteral("no temporary folder");
        return false;
    }
    {
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost, 0)) {
            *error = QStringLiteral("no free port");
            return false;
        }
        port_ = probe.serverPort();
    }
    // A test that aborts leaves no server behind.
    process_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.setStandardOutputFile(dir_.filePath(QStringLiteral("log")));
    process_.start(QStandardPaths::findExecutable(QStringLiteral("xandikos")),
                   {QStringLiteral("--defaults"), QStringLiteral("-d"), dir_.filePath(QStringLiteral("data")),
                    QStringLiteral("-l"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"), QString::number(port_)});
    if (!process_.waitForStarted(10000)) {
        *error = QStringLiteral("Xandikos did not start: %1").arg(process_.errorString());
        return false;
    }
    const QDeadlineTimer deadline(30000);
    while (!deadline.hasExpired()) {
        if (process_.state() != QProcess::Running) {
            *error = QStringLiteral("Xandikos ended at once (is the xandikos package installed?)");
            return false;
        }
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port_);
        if (socket.waitForConnected(200))
            return true;
        QThread::msleep(50);
    }
    *error = QStringLiteral("Xandikos did not answer on port %1").arg(port_);
    stop();
    return false;
}

void XandikosServer::stop()
{
    if (process_.state() == QProcess::NotRunning)
        return;
    process_.terminate();
    if (!process_.waitForFinished(5000)) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

QUrl XandikosServer::baseUrl() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port_));
}

XandikosServer::Reply XandikosServer::http(const QByteArray &method, const QUrl &url, const QByteArray &body,
                                           const QList<QPair<QByteArray, QByteArray>> &headers) const
{
    QNetworkAccessManager nam;
    QNetworkRequest req(url);
    req.setTransferTimeout(30000);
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

QUrl XandikosServer::makeAddressBook(const QString &name, const QString &displayName)
{
    const QUrl url = baseUrl().resolved(QUrl(QStringLiteral("/user/contacts/%1/").arg(name)));
    const QByteArray body = "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
                            "<d:mkcol xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:carddav\"><d:set><d:prop>"
                            "<d:resourcetype><d:collection/><c:addressbook/></d:resourcetype>"
                            "<d:displayname>" +
                            displayName.toHtmlEscaped().toUtf8() + "</d:displayname></d:prop></d:set></d:mkcol>";
    return http("MKCOL", url, body).status == 201 ? url : QUrl();
}
