#pragma once
// The local date and time as the program reads them: record keys, note
// dates, default file names, the import's date and the status bar clock. A
// seam (see util/seam.h), so that tests can fix the moment.
#include "util/seam.h"

#include <QDate>
#include <QDateTime>

class Clock {
public:
    virtual ~Clock() = default;
    // The local date and time.
    virtual QDateTime now() = 0;
    QDate today() { return now().date(); }
};

// The clock installed; by default the system's.
Clock &localClock();
// Installs a clock (not owned); nullptr restores the system's.
void setLocalClock(Clock *clock);
// Whether the system's own clock is installed (a caller that reads the time
// very often may then take its own shortcuts to it).
bool systemClockInstalled();

using ScopedClock = ScopedSeam<Clock, localClock, setLocalClock>;
