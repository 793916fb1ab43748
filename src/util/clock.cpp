/*
 * Keeps the installed clock as a pointer that starts at, and on nullptr returns to, a system-time
 * clock.
 */
#include "util/clock.h"

namespace {
class SystemClock : public Clock {
public:
    QDateTime now() override { return QDateTime::currentDateTime(); }
};

SystemClock g_system;
Clock *g_clock = &g_system;
} // namespace

Clock &localClock()
{
    return *g_clock;
}
void setLocalClock(Clock *clock)
{
    g_clock = clock ? clock : &g_system;
}
bool systemClockInstalled()
{
    return g_clock == &g_system;
}
