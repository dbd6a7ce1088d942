// The clocks the core library's time layer reads: CLOCK_MONOTONIC for ticks
// (one tick is one nanosecond) and CLOCK_REALTIME for the wall clock.
#pragma once

#include <cstdint>

namespace Tarnwell {
namespace Platform {

std::uint64_t MonotonicTicks();
// The ratio of nanoseconds to ticks (numerator / denominator).
void MonotonicTimebase(std::uint32_t* numerator, std::uint32_t* denominator);
// Seconds and microseconds since 1970-01-01 UTC.
void WallClock(std::int64_t* seconds, std::int32_t* microseconds);

}  // namespace Platform
}  // namespace Tarnwell
