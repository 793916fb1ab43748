#include "app/systemtray.h"

#include <QSystemTrayIcon>

namespace app {

namespace {
std::function<bool()> &probe()
{
    static std::function<bool()> p;
    return p;
}
} // namespace

bool systemTrayAvailable()
{
    return probe() ? probe()() : QSystemTrayIcon::isSystemTrayAvailable();
}

void setSystemTrayProbe(std::function<bool()> p)
{
    probe() = std::move(p);
}

} // namespace app
