/*
 * Tells the time from two clocks: a wall-clock reading taken once at first use, and the monotonic
 * ticks that have passed since. Later changes of the wall clock therefore do not move Now. A Value
 * counts nanoseconds from the start of 2000 UTC; the conversions to Unix seconds and calendar
 * fields round down, so a moment before 2000 falls in the second that contains it.
 */
#include "Tarnwell/Sys/Time/Time.h"

#include <ctime>

#include "Tarnwell/Sys/Platform/Clock.h"

namespace Tarnwell {
namespace Time {

namespace {

constexpr std::int64_t kNsPerSecond = 1000000000;

struct ClockState {
    std::uint64_t anchorTicks;
    Value anchorValue;
    double nsPerTick, msPerTick, sPerTick;
};

ClockState MakeClockState() {
    ClockState s;
    s.anchorTicks = Platform::MonotonicTicks();
    std::int64_t seconds;
    std::int32_t micro;
    Platform::WallClock(&seconds, &micro);
    s.anchorValue = seconds * kNsPerSecond + std::int64_t(micro) * 1000 - kUnixTo2000Seconds * kNsPerSecond;
    std::uint32_t numerator, denominator;
    Platform::MonotonicTimebase(&numerator, &denominator);
    s.nsPerTick = double(numerator) / double(denominator);
    s.msPerTick = s.nsPerTick * 0.000001;
    s.sPerTick = s.nsPerTick * 0.000000001;
    return s;
}

// Set once on first use; a function-local static does not depend on the
// order in which other files' statics are constructed.
const ClockState& State() {
    static const ClockState state = MakeClockState();
    return state;
}

// Truncates toward zero, keeping the full unsigned range above 2^63.
std::uint64_t ToUnsigned(double product) {
    constexpr double kTwo63 = 9223372036854775808.0;
    if (product <= 0) return 0;
    if (product >= kTwo63) return std::uint64_t(product - kTwo63) | (std::uint64_t(1) << 63);
    return std::uint64_t(product);
}

// Plain division rounds toward zero: -1 / 1000000000 is 0, while the floor is -1.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Fields of a broken-down time counted as seconds, to compare two readings.
std::int64_t CalendarSeconds(std::tm t) { return std::int64_t(timegm(&t)); }

}  // namespace

Value Now() {
    // State comes first: on the first call it sets anchorTicks, and a tick count read before it
    // would make the unsigned difference wrap.
    const ClockState& s = State();
    double elapsed = double(Platform::MonotonicTicks() - s.anchorTicks) * s.nsPerTick;
    return s.anchorValue + std::int64_t(elapsed);
}

std::uint64_t GetRawTicks() { return Platform::MonotonicTicks(); }
std::uint64_t GetTickNs() { return ToUnsigned(double(GetRawTicks()) * State().nsPerTick); }
std::uint32_t GetTickMs() { return std::uint32_t(ToUnsigned(double(GetRawTicks()) * State().msPerTick)); }
std::uint32_t GetTickSeconds() { return std::uint32_t(ToUnsigned(double(GetRawTicks()) * State().sPerTick)); }

std::uint32_t TickDiff(std::uint32_t start, std::uint32_t now) {
    return now >= start ? now - start : (0xFFFFFFFFu - start) + now;
}

void ToCalendar(Value value, Calendar* out) {
    std::int64_t ns = value % kNsPerSecond;
    if (ns < 0) ns += kNsPerSecond;
    // Dates outside the signed 32-bit range of Unix seconds are held at its nearer end.
    std::time_t t = std::time_t(ToUnixSeconds32(value));
    std::tm b;
    gmtime_r(&t, &b);
    out->year = b.tm_year + 1900;
    out->month = b.tm_mon + 1;
    out->day = b.tm_mday;
    out->hour = b.tm_hour;
    out->minute = b.tm_min;
    out->second = b.tm_sec;
    out->nanosecond = std::int32_t(ns);
    out->weekday = b.tm_wday;
    out->dayOfYear = b.tm_yday;
}

Value GetLocalOffset() {
    tzset();  // the zone in force now, also after TZ changed
    std::time_t now = std::time(nullptr);
    std::tm utc, local;
    gmtime_r(&now, &utc);
    localtime_r(&now, &local);
    // Both readings are of one moment: 14:00 local against 12:00 UTC gives 7200 s. Daylight saving
    // is included.
    return (CalendarSeconds(local) - CalendarSeconds(utc)) * kNsPerSecond;
}

// Uses the offset in force now, not the one at value's own date.
Value ToLocal(Value value) { return value + GetLocalOffset(); }

std::int64_t ToUnixSeconds(Value value) { return FloorDiv(value, kNsPerSecond) + kUnixTo2000Seconds; }

std::int32_t ToUnixSeconds32(Value value) {
    std::int64_t s = ToUnixSeconds(value);
    if (s < INT32_MIN) return INT32_MIN;
    if (s > INT32_MAX) return INT32_MAX;
    return std::int32_t(s);
}

Value FromUnixSeconds(std::int64_t seconds) {
    // Beyond these bounds the product below would leave 64 bits: 10170056836 - 946684800 is
    // 9223372036, and one second more, times 10^9, passes 2^63 - 1.
    if (seconds <= -8276687237ll) return kValueMin;
    if (seconds > 10170056836ll) return kValueMax;
    return (seconds - kUnixTo2000Seconds) * kNsPerSecond;
}

}  // namespace Time
}  // namespace Tarnwell
