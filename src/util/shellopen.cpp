/*
 * Keeps the opener pointer, which starts at a desktop opener and is swapped by setShell.
 * openAddress checks the address with isOpenableAddress first, so any installed opener only ever
 * receives absolute http, https or mailto addresses.
 */
#include "util/shellopen.h"

#include <QDesktopServices>

namespace app {

namespace {
class DesktopShell : public ShellOpener {
public:
    bool open(const QUrl &url) override { return QDesktopServices::openUrl(url); }
};

DesktopShell g_desktop;
ShellOpener *g_shell = &g_desktop;
} // namespace

ShellOpener &shell()
{
    return *g_shell;
}
void setShell(ShellOpener *opener)
{
    g_shell = opener ? opener : &g_desktop;
}

bool isOpenableAddress(const QUrl &url)
{
    if (!url.isValid() || url.isRelative())
        return false;
    const QString scheme = url.scheme().toLower();
    // A mailto address has no host, so its path (the mail address) must be non-empty instead; a
    // bare "mailto:" is refused.
    if (scheme == QLatin1String("mailto"))
        return !url.path().isEmpty();
    return (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
}

bool openAddress(const QUrl &url)
{
    return isOpenableAddress(url) && shell().open(url);
}

} // namespace app
