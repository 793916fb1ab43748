#pragma once
// What the tests' CardDAV servers share: a server program started on
// 127.0.0.1 with a free port and a temporary folder, waited for until it
// answers and stopped when the object goes (or with the test process, when a
// test aborts), and a small blocking HTTP client for the tests' own requests.
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

struct ServerReply {
    int status = 0; // 0: no answer
    QByteArray body;
    QByteArray etag;
};
using ServerHeaders = QList<QPair<QByteArray, QByteArray>>;

// One request; a body without a Content-Type header is sent as XML.
ServerReply serverRequest(const QByteArray &method, const QUrl &url, const QByteArray &body = {},
                          const ServerHeaders &headers = {});

// The body of an extended MKCOL that makes an address book with this name.
QByteArray addressBookMkcol(const QString &displayName);

class DavServerProcess {
public:
    DavServerProcess() = default;
    ~DavServerProcess();
    DavServerProcess(const DavServerProcess &) = delete;
    DavServerProcess &operator=(const DavServerProcess &) = delete;

    // Takes a free port on 127.0.0.1 for the program's arguments to name.
    bool choosePort(QString *error);
    // Starts `program` (called `name` in messages) and waits up to
    // `answerWithinMs` until its port answers. Its output goes to `logFile`
    // when one is named, else its errors to the test's.
    bool launch(const QString &name, const QString &program, const QStringList &arguments, int answerWithinMs,
                const QString &logFile, QString *error);
    void stop();

    const QTemporaryDir &dir() const { return dir_; }
    int port() const { return port_; }
    QUrl baseUrl() const; // "http://127.0.0.1:PORT/"

private:
    QTemporaryDir dir_;
    QProcess process_;
    int port_ = 0;
};
