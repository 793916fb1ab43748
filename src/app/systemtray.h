#pragma once
// Whether the desktop offers a system tray. A window may only hide itself
// into the tray when there is one; without it the user would have no way back
// to the running program. The answer goes through this seam so that tests
// can run with and without a tray.
#include <functional>

namespace app {

// The desktop's answer (QSystemTrayIcon::isSystemTrayAvailable()) unless a
// probe is installed.
bool systemTrayAvailable();
// Installs a probe; an empty one restores the desktop's answer.
void setSystemTrayProbe(std::function<bool()> probe);

} // namespace app
