// A lock of one 32-bit word inside its owner (0 free, 1 held). Waiters sleep
// 1 ms between attempts; it suits short sections and one-time set-up.
#pragma once

#include <atomic>
#include <cstdint>

namespace Tarnwell {
namespace Lock {

struct SpinLock {
    static void Acquire(std::atomic<std::int32_t>* word);
    static bool Release(std::atomic<std::int32_t>* word);  // true when it was held
};

}  // namespace Lock
}  // namespace Tarnwell
