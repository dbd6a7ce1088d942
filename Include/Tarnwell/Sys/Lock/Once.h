// Run-once guards. Zero-initialised storage (a static `Once x = {};`) is a
// valid guard that has not run, so guards work during static construction.
#pragma once

#include <atomic>
#include <cstdint>

namespace Tarnwell {
namespace Lock {

struct Once {
    std::atomic<std::uint8_t> done;     // set (release) once the function has returned
    std::atomic<std::int32_t> counter;  // the caller that moves it from 0 runs the function

    // Re-arms a guard (`once = Once{};` after a layer's shutdown); only while
    // no thread is inside CallOnce on it.
    Once& operator=(const Once& other) {
        done.store(other.done.load(std::memory_order_relaxed), std::memory_order_release);
        counter.store(other.counter.load(std::memory_order_relaxed), std::memory_order_release);
        return *this;
    }
};

// Runs function(argument) exactly once per guard, also when many threads
// call at once; every caller returns only after the function has finished.
// Losers wait in 1 ms sleeps, never on a kernel object.
void CallOnce(Once* once, void (*function)(void*), void* argument);

}  // namespace Lock
}  // namespace Tarnwell
