/*
 * Applies run-at-start-up, registration first, so a throwing setRegistered leaves the state, the
 * applied flag and the check mark unchanged.
 */
#include "app/appsettings.h"

#include "app/startupregistration.h"

namespace app {

AppSettings::AppSettings(StartupRegistration &registration) : registration_(registration) {}

void AppSettings::setRunAtStartup(bool on)
{
    registration_.setRegistered(on);
    runAtStartup_ = on;
    runAtStartupApplied_ = true;
    if (onRunAtStartupChanged)
        onRunAtStartupChanged(on);
}

} // namespace app
