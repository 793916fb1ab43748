#pragma once
// Whether the desktop offers a system tray. A window may only hide itself
// into the tray when there is one; without it the user would have no way back
// to the running program. The answer goes through this seam (see
// util/seam.h) so that tests can run with and without a tray.
#include "util/seam.h"

namespace app {

class SystemTrayProbe {
public:
    virtual ~SystemTrayProbe() = default;
    virtual bool available() = 0;
};

// The probe installed; by default the desktop's answer
// (QSystemTrayIcon::isSystemTrayAvailable()).
SystemTrayProbe &systemTrayProbe();
// Installs a probe (not owned); nullptr restores the desktop's.
void setSystemTrayProbe(SystemTrayProbe *probe);
inline bool systemTrayAvailable()
{
    return systemTrayProbe().available();
}

using ScopedSystemTrayProbe = ScopedSeam<SystemTrayProbe, systemTrayProbe, setSystemTrayProbe>;

} // namespace app
