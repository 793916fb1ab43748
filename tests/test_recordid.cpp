/*
 * Tests RecordIdGenerator, which makes eight-character IDs from kRecordIdAlphabet. As the tests
 * read them, the first three characters stamp the hour, the next two the second within the hour,
 * and the last three a tick combining a counter with hundredths of a second. The counter starts at
 * minutes since midnight on the first call and wraps after 3843. Time comes from a FakeClock
 * installed through ScopedClock, so each test sets the moment by assigning to now before calling
 * next.
 */
#include "store/recordid.h"
#include "support/fakeclock.h"

#include <QtTest>

using store::RecordIdGenerator;

namespace {
QDateTime at(int y, int mo, int d, int h, int mi, int s, int ms)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms));
}
// A generator whose clock reads whatever `now` holds.
struct ClockedKeys {
    // Declaration order matters: the clock exists before it is installed, and the generator is
    // built while it is installed; destruction runs the other way.
    FakeClock clock;
    // A reference into the clock, so assigning now changes what the generator reads.
    QDateTime &now = clock.moment;
    ScopedClock installed{clock};
    RecordIdGenerator gen;
};
} // namespace

class TestRecordId : public QObject {
    Q_OBJECT
private slots:
    void workedExample();
    void epochIsAllZero();
    void counterStartsAtMinutesSinceMidnight_data();
    void counterStartsAtMinutesSinceMidnight();
    void counterWrapsAfter3843();
    void hourStampWrapsIn2028();
    void secondStampHasTwoDigits();
    void sameHundredthDiffersOnlyInTick();
    void alwaysEightAlphabetCharacters();
    void processWideGeneratorUsesItsClock();
};

void TestRecordId::workedExample()
{
    ClockedKeys c;
    c.now = at(2024, 3, 15, 14, 37, 52, 468);
    // The same moment called twice gives IDs that differ only in their last character.
    QCOMPARE(c.gen.next(), QStringLiteral("rI6aeNE9"));
    // 14:37 is 14*60+37 = 877 minutes since midnight.
    QCOMPARE(c.gen.counter(), 877);
    QCOMPARE(c.gen.next(), QStringLiteral("rI6aeNEA"));
    c.now = at(2024, 3, 15, 14, 37, 53, 5);
    QCOMPARE(c.gen.next(), QStringLiteral("rI6af0EB"));
}

void TestRecordId::epochIsAllZero()
{
    ClockedKeys c;
    // The moment the generator counts from gives the all-zero ID.
    c.now = at(2000, 11, 1, 0, 0, 0, 0);
    QCOMPARE(c.gen.next(), QStringLiteral("00000000"));
}

void TestRecordId::counterStartsAtMinutesSinceMidnight_data()
{
    QTest::addColumn<int>("hour");
    QTest::addColumn<int>("minute");
    QTest::addColumn<int>("counter");
    QTest::newRow("midnight") << 0 << 0 << 0;
    // 23*60+59 = 1439, the highest starting counter.
    QTest::newRow("23:59") << 23 << 59 << 1439;
    QTest::newRow("14:37") << 14 << 37 << 877;
}

void TestRecordId::counterStartsAtMinutesSinceMidnight()
{
    QFETCH(int, hour);
    QFETCH(int, minute);
    QFETCH(int, counter);
    ClockedKeys c;
    c.now = at(2024, 1, 1, hour, minute, 0, 0);
    // started stays false until the first next call sets the counter.
    QVERIFY(!c.gen.started());
    c.gen.next();
    QVERIFY(c.gen.started());
    QCOMPARE(c.gen.counter(), counter);
}

void TestRecordId::counterWrapsAfter3843()
{
    ClockedKeys c;
    c.now = at(2024, 1, 1, 23, 59, 0, 0);
    c.gen.next(); // 1439
    while (c.gen.counter() < 3843)
        c.gen.next();
    QCOMPARE(c.gen.counter(), 3843);
    // 1439 + 2404 = 3843: tick part is 3843 = "0zz" at 0 hundredths.
    QCOMPARE(c.gen.next().right(3), QStringLiteral("000"));
    QCOMPARE(c.gen.counter(), 0);
    c.gen.next();
    QCOMPARE(c.gen.counter(), 1);
}

void TestRecordId::hourStampWrapsIn2028()
{
    ClockedKeys c;
    c.now = at(2028, 1, 9, 7, 0, 0, 0);
    // Three characters hold 62^3 = 238328 hours, so the stamp after its largest value starts again
    // at "000".
    QCOMPARE(c.gen.next().left(3), QStringLiteral("zzz")); // 238327
    c.now = at(2028, 1, 9, 8, 0, 0, 0);
    QCOMPARE(c.gen.next().left(3), QStringLiteral("000"));
    c.now = at(2028, 1, 9, 9, 0, 0, 0);
    QCOMPARE(c.gen.next().left(3), QStringLiteral("001"));
}

void TestRecordId::secondStampHasTwoDigits()
{
    ClockedKeys c;
    c.now = at(2024, 1, 1, 10, 0, 5, 0);
    // A second stamp below 62 is padded to two characters.
    QCOMPARE(c.gen.next().mid(3, 2), QStringLiteral("05"));
    c.now = at(2024, 1, 1, 10, 59, 59, 0);
    QCOMPARE(c.gen.next().mid(3, 2), QStringLiteral("w3")); // 3599 = 58*62 + 3
}

void TestRecordId::sameHundredthDiffersOnlyInTick()
{
    ClockedKeys c;
    // 120 ms and 129 ms fall in the same hundredth, so only the counter step separates the two
    // ticks.
    c.now = at(2024, 6, 1, 9, 15, 30, 120);
    const QString a = c.gen.next();
    c.now = at(2024, 6, 1, 9, 15, 30, 129);
    const QString b = c.gen.next();
    QCOMPARE(a.left(5), b.left(5));
    QVERIFY(a < b);
    // Reads a tick as a base-62 number using the positions in the alphabet.
    const auto value = [](const QString &tick) {
        int v = 0;
        for (QChar ch : tick)
            v = v * 62 + int(std::string_view(store::kRecordIdAlphabet).find(char(ch.unicode())));
        return v;
    };
    QCOMPARE(value(b.right(3)) - value(a.right(3)), 1);
}

void TestRecordId::alwaysEightAlphabetCharacters()
{
    ClockedKeys c;
    const std::string_view alphabet(store::kRecordIdAlphabet);
    // Across a day with odd milliseconds and past the supported range.
    const QList<QDateTime> times = {at(2026, 12, 13, 23, 59, 59, 999), at(1999, 1, 1, 12, 0, 0, 0),
                                    at(2060, 5, 5, 5, 5, 5, 5), at(2055, 3, 18, 16, 0, 0, 0)};
    for (const QDateTime &t : times) {
        c.now = t;
        const QString id = c.gen.next();
        QCOMPARE(id.size(), 8);
        for (QChar ch : id)
            QVERIFY2(alphabet.find(char(ch.unicode())) != std::string_view::npos, qPrintable(id));
    }
}

void TestRecordId::processWideGeneratorUsesItsClock()
{
    auto &g = store::recordIdGenerator();
    // Reset before and after so the shared generator starts fresh here and is left fresh for later
    // users.
    g.reset();
    {
        FakeClock clock(at(2024, 3, 15, 14, 37, 52, 468));
        const ScopedClock installed(clock);
        // The process-wide function must give the same IDs as the worked example under the same
        // clock.
        QCOMPARE(store::NewRecordId(), QStringLiteral("rI6aeNE9"));
        QCOMPARE(store::NewRecordId(), QStringLiteral("rI6aeNEA"));
    }
    // Once the ScopedClock is gone, the system clock must be back.
    QVERIFY(systemClockInstalled());
    g.reset();
}

QTEST_APPLESS_MAIN(TestRecordId)
#include "test_recordid.moc"
