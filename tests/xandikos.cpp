/*
 * Finds the xandikos program on the search path and launches it through the shared server process
 * on a chosen loopback port, keeping its data and log in that process's folder; address books are
 * made by MKCOL requests.
 */
#include "xandikos.h"

#include <QStandardPaths>

bool XandikosServer::installed()
{
    return !QStandardPaths::findExecutable(QStringLiteral("xandikos")).isEmpty();
}

bool XandikosServer::start(QString *error)
{
    // The port must be chosen first, since launch passes it to xandikos after -p.
    if (!server_.choosePort(error))
        return false;
    return server_.launch(QStringLiteral("Xandikos"), QStandardPaths::findExecutable(QStringLiteral("xandikos")),
                          {QStringLiteral("--defaults"), QStringLiteral("-d"),
                           server_.dir().filePath(QStringLiteral("data")), QStringLiteral("-l"),
                           QStringLiteral("127.0.0.1"), QStringLiteral("-p"), QString::number(server_.port())},
                          30000, server_.dir().filePath(QStringLiteral("log")), error);
}

QUrl XandikosServer::makeAddressBook(const QString &name, const QString &displayName)
{
    const QUrl url = baseUrl().resolved(QUrl(QStringLiteral("/user/contacts/%1/").arg(name)));
    // Only status 201 counts as made; any other status returns an empty QUrl.
    return http("MKCOL", url, addressBookMkcol(displayName)).status == 201 ? url : QUrl();
}
