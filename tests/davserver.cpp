/*
 * Holds the shared CardDAV test plumbing. serverRequest sends one HTTP request through a local
 * QNetworkAccessManager, runs a QEventLoop until the reply finishes, and copies out the status,
 * body and ETag. DavServerProcess is meant to be used in order: choosePort picks a free local
 * port, the caller builds the program's arguments around it, and launch starts the program and
 * polls that port until it accepts a connection or the deadline passes. stop sends a terminate and
 * then a kill, and the destructor calls it.
 */
#include "davserver.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <signal.h>
#include <sys/prctl.h>

ServerReply serverRequest(const QByteArray &method, const QUrl &url, const QByteArray &body,
                          const ServerHeaders &headers)
{
    QNetworkAccessManager nam;
    QNetworkRequest req(url);
    // A server that stops answering ends the request with an error after 30 s instead of blocking
    // the test for ever.
    req.setTransferTimeout(30000);
    for (const auto &[k, v] : headers)
        req.setRawHeader(k, v);
    if (!body.isEmpty() && !req.hasRawHeader("Content-Type"))
        req.setRawHeader("Content-Type", "application/xml; charset=utf-8");
    QNetworkReply *reply = nam.sendCustomRequest(req, method, body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // If the reply had already finished before the connect, exec would wait for a signal that
    // never comes.
    if (!reply->isFinished())
        loop.exec();
    ServerReply out;
    // A request with no HTTP answer, such as a refused connection or a timeout, has no status
    // attribute, so toInt gives 0.
    out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    out.body = reply->readAll();
    out.etag = reply->rawHeader("ETag");
    delete reply;
    return out;
}

QByteArray addressBookMkcol(const QString &displayName)
{
    // The name is escaped so that markup characters cannot break the XML; for example, "A&B" goes
    // out as "A&amp;B".
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
           "<d:mkcol xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:carddav\"><d:set><d:prop>"
           "<d:resourcetype><d:collection/><c:addressbook/></d:resourcetype>"
           "<d:displayname>" +
           displayName.toHtmlEscaped().toUtf8() + "</d:displayname></d:prop></d:set></d:mkcol>";
}

DavServerProcess::~DavServerProcess()
{
    stop();
}

bool DavServerProcess::choosePort(QString *error)
{
    if (!dir_.isValid()) {
        *error = QStringLiteral("no temporary folder");
        return false;
    }
    // Listening on port 0 lets the system pick a free port. The probe closes when it goes out of
    // scope, so the server program can then bind that number.
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0)) {
        *error = QStringLiteral("no free port");
        return false;
    }
    port_ = probe.serverPort();
    return true;
}

bool DavServerProcess::launch(const QString &name, const QString &program, const QStringList &arguments,
                              int answerWithinMs, const QString &logFile, QString *error)
{
    // A test that aborts leaves no server behind.
    process_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    // Without a log file, the program's standard output is discarded and its error channel goes to
    // the test's.
    if (logFile.isEmpty()) {
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.setStandardOutputFile(QProcess::nullDevice());
    } else {
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.setStandardOutputFile(logFile);
    }
    process_.start(program, arguments);
    if (!process_.waitForStarted(10000)) {
        *error = QStringLiteral("%1 did not start: %2").arg(name, process_.errorString());
        return false;
    }
    // Each round waits up to 200 ms for a connection and then sleeps 50 ms. A program that exits
    // during the wait is reported at once, without waiting out the deadline.
    const QDeadlineTimer deadline(answerWithinMs);
    while (!deadline.hasExpired()) {
        if (process_.state() != QProcess::Running) {
            *error = QStringLiteral("%1 ended at once (is the %2 package installed?)").arg(name, name.toLower());
            return false;
        }
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port_);
        if (socket.waitForConnected(200))
            return true;
        QThread::msleep(50);
    }
    *error = QStringLiteral("%1 did not answer on port %2").arg(name).arg(port_);
    // A program that runs but never answers is stopped here, so a failed launch leaves no process
    // behind.
    stop();
    return false;
}

void DavServerProcess::stop()
{
    // This check makes stop a no-op for a program that never started or has already ended, as when
    // the destructor runs after an earlier stop.
    if (process_.state() == QProcess::NotRunning)
        return;
    process_.terminate();
    // The program gets 5 s to exit on the terminate signal before it is killed.
    if (!process_.waitForFinished(5000)) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

QUrl DavServerProcess::baseUrl() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port_));
}
