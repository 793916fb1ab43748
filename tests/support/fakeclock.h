#pragma once
// A clock that reads a set moment, optionally moving on by a step after each
// reading.
#include "util/clock.h"

class FakeClock : public Clock {
public:
    explicit FakeClock(QDateTime moment = QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7)), qint64 stepMSecs = 0);
    QDateTime now() override;
    // The moment the next reading gives.
    QDateTime moment;
    qint64 stepMSecs;
    int readings = 0;
};
