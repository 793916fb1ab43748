#include "store/recordid.h"

namespace store {

namespace {
constexpr int kBase = 62;
constexpr int kBase2 = kBase * kBase;          // 3844
constexpr int kBase3 = kBase2 * kBase;         // 238328
const QDate kEpoch(2000, 11, 1);

void putDigits(char *out, int value, int width)
{
    for (int i = width - 1; i >= 0; --i) {
        out[i] = kRecordIdAlphabet[value % kBase];
        value /= kBase;
    }
}
} // namespace

RecordIdGenerator::RecordIdGenerator(Clock clock) : clock_(std::move(clock)) {}

void RecordIdGenerator::setClock(Clock clock) { clock_ = std::move(clock); }

void RecordIdGenerator::reset()
{
    counter_ = 0;
    started_ = false;
}

QString RecordIdGenerator::next()
{
    const QDateTime now = clock_ ? clock_() : QDateTime::currentDateTime();
    const QTime t = now.time();
    const int hour = t.hour(), minute = t.minute(), second = t.second(), msec = t.msec();

    if (!started_) {
        counter_ = hour * 60 + minute;
        started_ = true;
    } else {
        ++counter_;
    }
    if (counter_ >= kBase2)
        counter_ = 0;

    const qint64 days = kEpoch.daysTo(now.date());
    // Outside the range the stamp can express (before the epoch, or after the
    // second wrap in 2055) the hour stamp is folded into range so the key
    // always has three valid digits.
    qint64 h = days * 24 + hour;
    if (h >= kBase3)
        h -= kBase3;
    h %= kBase3;
    if (h < 0)
        h += kBase3;

    int s = minute * 60 + second;
    if (s >= kBase2)
        s -= kBase2;

    int tick = (msec / 10) * kBase2 / 2 + counter_;
    if (tick >= kBase3)
        tick -= kBase3;

    char buf[8];
    putDigits(buf, int(h), 3);
    putDigits(buf + 3, s, 2);
    putDigits(buf + 5, tick, 3);
    return QString::fromLatin1(buf, 8);
}

RecordIdGenerator &recordIdGenerator()
{
    static RecordIdGenerator generator;
    return generator;
}

QString NewRecordId() { return recordIdGenerator().next(); }

} // namespace store
