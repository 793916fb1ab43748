#pragma once
// Record keys: 8 characters of base 62 built from the local date, the time of
// day and a process-wide counter. The time is the installed clock's
// (util/clock.h).
#include <QDateTime>
#include <QString>
#include <utility>

namespace store {

class RecordIdGenerator {
public:
    QString next();
    // Back to the state of a fresh run (counter not started).
    void reset();
    int counter() const { return counter_; }
    bool started() const { return started_; }

private:
    // The local date and time of day.
    std::pair<QDate, QTime> now();
    // The local time of the last whole second the system clock gave: the
    // time zone is looked up once a second, not for every key.
    qint64 cachedSecond_ = -1;
    QDateTime cachedLocal_;
    qint32 counter_ = 0;
    bool started_ = false;
};

// Base-62 digits in ascending character-code order.
inline constexpr char kRecordIdAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// The key for a new row, from the process-wide generator.
QString NewRecordId();
// The process-wide generator, so tests can set its clock or reset it.
RecordIdGenerator &recordIdGenerator();

} // namespace store
