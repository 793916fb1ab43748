#include "sync/account.h"

#include <QHostAddress>

namespace cardsync {

QString checkServerAddress(const QUrl &url)
{
    if (!url.isValid() || url.isRelative() || url.host().isEmpty())
        return QStringLiteral("\"%1\" is not a server address.").arg(url.toDisplayString());
    // A password in the address would be kept with it (in sync.dat, the
    // settings, a log): it goes only where passwords go.
    if (!url.password().isEmpty())
        return QStringLiteral("The server address must not hold a password; give the password where it is asked for.");
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return {};
    if (scheme == QLatin1String("http")) {
        const QString host = url.host().toLower();
        const QHostAddress address(host);
        if (host == QLatin1String("localhost") || address.isLoopback())
            return {};
        return QStringLiteral("The server address must begin with https:// (plain http is only for this computer).");
    }
    return QStringLiteral("\"%1\" is not an http or https address.").arg(url.toDisplayString());
}

SyncError::SyncError(Kind kind, const QString &message, const QUrl &url)
    : std::runtime_error(message.toStdString()), kind_(kind), message_(message), url_(url)
{
}

} // namespace cardsync
