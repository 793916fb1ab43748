#include "store/recordid.h"

#include "util/clock.h"

namespace store {

namespace {
constexpr int kBase = 62;
constexpr int kBase2 = kBase * kBase;  // 3844
constexpr int kBase3 = kBase2 * kBase; // 238328
const QDate kEpoch(2000, 11, 1);

void putDigits(char *out, int value, int width)
{
    for (int i = width - 1; i >= 0; --i) {
        out[i] = kRecordIdAlphabet[value % kBase];
        value /= kBase;
    }
}
} // namespace

void RecordIdGenerator::reset()
{
    counter_ = 0;
    started_ = false;
}

std::pair<QDate, QTime> RecordIdGenerator::now()
{
    if (!systemClockInstalled()) {
        const QDateTime t = localClock().now();
        return {t.date(), t.time()};
    }
    // The system's clock, read directly: keys are made in bursts (an import
    // makes thousands), and the local time is worked out once a second.
    const qint64 ms = QDateTime::currentMSecsSinceEpoch();
    const qint64 second = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
    if (second != cachedSecond_) {
        cachedSecond_ = second;
        cachedLocal_ = QDateTime::fromMSecsSinceEpoch(second * 1000);
    }
    // Within the second only the milliseconds differ.
    return {cachedLocal_.date(), cachedLocal_.time().addMSecs(int(ms - second * 1000))};
}

QString RecordIdGenerator::next()
{
    const auto [date, t] = now();
    const int hour = t.hour(), minute = t.minute(), second = t.second(), msec = t.msec();

    if (!started_) {
        counter_ = hour * 60 + minute;
        started_ = true;
    } else {
        ++counter_;
    }
    if (counter_ >= kBase2)
        counter_ = 0;

    const qint64 days = kEpoch.daysTo(date);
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

QString NewRecordId()
{
    return recordIdGenerator().next();
}

} // namespace store
