/*
 * now counts each reading, returns the moment, then moves it on by stepMSecs; a step of zero keeps
 * it fixed.
 */
#include "support/fakeclock.h"

FakeClock::FakeClock(QDateTime moment, qint64 stepMSecs) : moment(std::move(moment)), stepMSecs(stepMSecs) {}

QDateTime FakeClock::now()
{
    ++readings;
    const QDateTime read = moment;
    moment = moment.addMSecs(stepMSecs);
    return read;
}
