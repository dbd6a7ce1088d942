// Time values: calendar fields, epoch conversions and their clamps, tick arithmetic, the clocks and the local offset.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "Support/TestSupport.h"
#include "Tarnwell/Sys/Time/Time.h"

namespace T = Tarnwell::Time;

namespace {
constexpr std::int64_t kNs = 1000000000;
// Moves Unix seconds to the 2000 epoch of T::Value, so 946684800 becomes 0. The difference must
// stay within 9223372036 seconds either way, or the product overflows 64 bits.
T::Value FromUnix(std::int64_t seconds, std::int64_t ns = 0) { return (seconds - 946684800) * kNs + ns; }
bool SameCalendar(const T::Calendar& a, const T::Calendar& b) {
    return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour && a.minute == b.minute &&
           a.second == b.second && a.nanosecond == b.nanosecond && a.weekday == b.weekday && a.dayOfYear == b.dayOfYear;
}
}  // namespace

TEST(TimeCalendar, KnownValues) {
    struct Case {
        T::Value value;
        // Weekdays count from Sunday as 0 and days of the year from 0: 1 January 2000 is weekday
        // 6, day 0, and 29 February 2012 is day 31 + 28 = 59.
        T::Calendar expected;
        // Serves only as the label in failure output; no formatting function is tested with it.
        const char* http;
    };
    // The value -1 checks rounding toward the past: it belongs to the last second of 1999 with
    // 999999999 nanoseconds, not to second 0 with a negative part.
    const Case cases[] = {
        {0, {2000, 1, 1, 0, 0, 0, 0, 6, 0}, "Sat, 01 Jan 2000 00:00:00 GMT"},
        {-1, {1999, 12, 31, 23, 59, 59, 999999999, 5, 364}, "Fri, 31 Dec 1999 23:59:59 GMT"},
        {FromUnix(1330518896, 42), {2012, 2, 29, 12, 34, 56, 42, 3, 59}, "Wed, 29 Feb 2012 12:34:56 GMT"},
        {FromUnix(0), {1970, 1, 1, 0, 0, 0, 0, 4, 0}, "Thu, 01 Jan 1970 00:00:00 GMT"},
        {FromUnix(2147483647), {2038, 1, 19, 3, 14, 7, 0, 2, 18}, "Tue, 19 Jan 2038 03:14:07 GMT"},
        // Beyond the 32-bit seconds: the clamped second keeps its own nanosecond.
        {FromUnix(2208988800, 123), {2038, 1, 19, 3, 14, 7, 123, 2, 18}, "Tue, 19 Jan 2038 03:14:07 GMT"},
        {FromUnix(-2147483648 - 100), {1901, 12, 13, 20, 45, 52, 0, 5, 346}, "Fri, 13 Dec 1901 20:45:52 GMT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.http);
        T::Calendar got;
        T::ToCalendar(c.value, &got);
        EXPECT_TRUE(SameCalendar(got, c.expected))
            << got.year << "-" << got.month << "-" << got.day << " " << got.hour << ":" << got.minute << ":"
            << got.second << "." << got.nanosecond << " wd " << got.weekday << " yd " << got.dayOfYear;
    }
}

TEST(TimeEpochs, ConversionsAndClamps) {
    EXPECT_EQ(T::ToUnixSeconds(0), 946684800);
    // Division must round down; truncating toward zero would give 946684800 here.
    EXPECT_EQ(T::ToUnixSeconds(-1), 946684799);
    // -3094168448 + 946684800 is exactly -2147483648, the lowest 32-bit second; the next line is
    // one second above it.
    EXPECT_EQ(T::ToUnixSeconds32(-3094168448 * kNs), INT32_MIN);
    EXPECT_EQ(T::ToUnixSeconds32(-3094168447 * kNs), -2147483647);
    // The last nanosecond before the upper limit still yields 2147483646, and one nanosecond more
    // reaches INT32_MAX.
    EXPECT_EQ(T::ToUnixSeconds32(1200798846999999999), 2147483646);
    EXPECT_EQ(T::ToUnixSeconds32(1200798847000000000), INT32_MAX);
    EXPECT_EQ(T::ToUnixSeconds32(T::kValueMax), INT32_MAX);
    // This lies 9223372037 seconds before 2000, too many for 64-bit nanoseconds, so it clamps. One
    // second later still fits and is converted exactly.
    EXPECT_EQ(T::FromUnixSeconds(-8276687237), T::kValueMin);
    EXPECT_EQ(T::FromUnixSeconds(-8276687236), -9223372036 * kNs);
    EXPECT_EQ(T::FromUnixSeconds(10170056836), 9223372036 * kNs);
    EXPECT_EQ(T::FromUnixSeconds(10170056837), T::kValueMax);
}

TEST(TimeTicks, DiffAcrossTheWrap) {
    // When the end is below the start, the result is (0xFFFFFFFF - start) + end, here 0xF + 0x10 =
    // 0x1F. That is one less than plain unsigned subtraction, which would fail this check and the
    // last one.
    EXPECT_EQ(T::TickDiff(0xFFFFFFF0u, 0x10u), 0x1Fu);
    EXPECT_EQ(T::TickDiff(5, 5), 0u);
    EXPECT_EQ(T::TickDiff(5, 105), 100u);
    EXPECT_EQ(T::TickDiff(1, 0), 0xFFFFFFFEu);
}

TEST(TimeTicks, ClocksAgreeAndAdvance) {
    std::uint32_t ms0 = T::GetTickMs();
    std::uint64_t ns0 = T::GetTickNs();
    T::Value v0 = T::Now();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::uint32_t ms = T::TickDiff(ms0, T::GetTickMs());
    // The bounds leave 5 ms below the sleep for clock granularity and much more above it for a
    // busy machine.
    EXPECT_GE(ms, 45u);
    EXPECT_LT(ms, 10000u);
    EXPECT_GE(T::GetTickNs() - ns0, 45000000u);
    T::Value elapsed = T::Now() - v0;
    EXPECT_GE(elapsed, 45 * 1000000);
    EXPECT_LT(elapsed, 10 * kNs);
    // Seconds are read first and nanoseconds after; the extra 1 allows for rounding between the
    // two.
    EXPECT_LE(T::GetTickSeconds(), T::GetTickNs() / kNs + 1);
}

TEST(TimeTicks, NowFollowsTheWallClock) {
    T::Value now = T::Now();
    T::Value wall = FromUnix(std::time(nullptr));
    // std::time gives whole seconds, so up to one second of difference is normal even when both
    // clocks agree.
    EXPECT_LT(std::llabs(now - wall), 3 * kNs);
}

TEST(TimeLocal, OffsetOfTheZoneInForce) {
    {
        TestSupport::ScopedEnv tz("TZ", "UTC-2");  // POSIX: two hours east of UTC
        EXPECT_EQ(T::GetLocalOffset(), 2 * 3600 * kNs);
        EXPECT_EQ(T::ToLocal(0), 2 * 3600 * kNs);
    }
    {
        TestSupport::ScopedEnv tz("TZ", "EST5");
        // POSIX zone strings count hours west of UTC as positive, so "EST5" is an offset of -5
        // hours.
        EXPECT_EQ(T::GetLocalOffset(), -5 * 3600 * kNs);
    }
    {
        TestSupport::ScopedEnv tz("TZ", "NPT-5:45");
        // A zone off the full hour: 5 * 3600 + 45 * 60 = 20700 seconds, which rounding to hours
        // would miss.
        EXPECT_EQ(T::GetLocalOffset(), (5 * 3600 + 45 * 60) * kNs);
    }
    // Runs after the last ScopedEnv has ended, so the C library takes up the zone then in force
    // instead of keeping the test's.
    tzset();
}
