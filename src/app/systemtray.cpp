/*
 * Routes the tray question through a replaceable probe that defaults to a file-local probe asking
 * Qt.
 */
#include "app/systemtray.h"

#include <QSystemTrayIcon>

namespace app {

namespace {
class DesktopTray : public SystemTrayProbe {
public:
    bool available() override { return QSystemTrayIcon::isSystemTrayAvailable(); }
};

DesktopTray g_desktop;
SystemTrayProbe *g_probe = &g_desktop;
} // namespace

SystemTrayProbe &systemTrayProbe()
{
    return *g_probe;
}
void setSystemTrayProbe(SystemTrayProbe *probe)
{
    // Null reinstates the default, so g_probe is never null.
    g_probe = probe ? probe : &g_desktop;
}

} // namespace app
