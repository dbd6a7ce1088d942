/*
 * Reads the system's monotonic and wall clocks. Monotonic ticks are already nanoseconds, hence the
 * 1/1 timebase.
 */
#include "Tarnwell/Sys/Platform/Clock.h"

#include <time.h>

namespace Tarnwell {
namespace Platform {

std::uint64_t MonotonicTicks() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    // Widened before multiplying, so the product is computed in 64 bits: 2 s and 5 ns give
    // 2000000005.
    return std::uint64_t(t.tv_sec) * 1000000000u + std::uint64_t(t.tv_nsec);
}

void MonotonicTimebase(std::uint32_t* numerator, std::uint32_t* denominator) {
    *numerator = 1;
    *denominator = 1;
}

void WallClock(std::int64_t* seconds, std::int32_t* microseconds) {
    timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    *seconds = std::int64_t(t.tv_sec);
    *microseconds = std::int32_t(t.tv_nsec / 1000);
}

}  // namespace Platform
}  // namespace Tarnwell
