// Time values, monotonic tick clocks and calendar conversion.
// A Value is a signed count of nanoseconds since 2000-01-01 00:00:00 UTC.
// After the first clock call, Now() advances with the monotonic clock only,
// so a change of the system clock does not move it.
#pragma once

#include <cstdint>

namespace Tarnwell {
namespace Time {

using Value = std::int64_t;

constexpr std::int64_t kUnixTo2000Seconds = 946684800;
constexpr Value kValueMin = INT64_MIN;
constexpr Value kValueMax = INT64_MAX;

struct Calendar {
    std::int32_t year;        // full year
    std::int32_t month;       // 1-12
    std::int32_t day;         // 1-31
    std::int32_t hour;        // 0-23
    std::int32_t minute;      // 0-59
    std::int32_t second;      // 0-60
    std::int32_t nanosecond;  // 0-999,999,999
    std::int32_t weekday;     // 0 = Sunday
    std::int32_t dayOfYear;   // 0-365
};

Value Now();
std::uint64_t GetRawTicks();
std::uint64_t GetTickNs();
std::uint32_t GetTickMs();  // wraps after about 49.7 days; the usual time-out clock
std::uint32_t GetTickSeconds();
// Ticks elapsed from start to now across a wrap of the 32-bit counter.
std::uint32_t TickDiff(std::uint32_t start, std::uint32_t now);

void ToCalendar(Value value, Calendar* out);  // UTC fields
Value GetLocalOffset();                       // the UTC offset in force now
Value ToLocal(Value value);

std::int64_t ToUnixSeconds(Value value);
std::int32_t ToUnixSeconds32(Value value);
Value FromUnixSeconds(std::int64_t seconds);

}  // namespace Time
}  // namespace Tarnwell
