/*
 * Turns a stored or typed value into an http, https or mailto address to open. Both functions
 * return an invalid QUrl whenever nothing should open.
 */
#include "editing/webaddress.h"

#include <QRegularExpression>

namespace editing {

QUrl webAddressToOpen(const QString &value)
{
    const QString text = value.trimmed();
    if (text.isEmpty())
        return {};
    const bool hasScheme = text.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
                           text.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
    // A value that names another scheme ("file:", "ftp://", "javascript:")
    // is no web address; a host followed by a port number is.
    static const QRegularExpression otherScheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*:(?![0-9])"));
    if (!hasScheme && otherScheme.match(text).hasMatch())
        return {};
    const QUrl url(hasScheme ? text : QStringLiteral("http://") + text, QUrl::TolerantMode);
    const QString scheme = url.scheme().toLower();
    // Only hosts reached over http or https pass.
    if (!url.isValid() || url.isRelative() || url.host().isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return {};
    return url;
}

QUrl mailAddressToOpen(const QString &value)
{
    // The '@' is looked for in the value as given, blanks included.
    if (value.trimmed().isEmpty() || !value.contains(u'@'))
        return {};
    QUrl url;
    url.setScheme(QStringLiteral("mailto"));
    // DecodedMode takes '%', '?' and '#' as literal characters, so they end up percent-encoded in
    // the path.
    url.setPath(value, QUrl::DecodedMode);
    if (!url.isValid() || url.path().isEmpty())
        return {};
    return url;
}

} // namespace editing
