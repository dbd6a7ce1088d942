// 32-bit atomic operations on words shared between threads.
#pragma once

#include <atomic>
#include <cstdint>

namespace Tarnwell {
namespace Lock {

// Add +1 or -1 and return the new value.
std::int32_t AtomicIncrement(std::atomic<std::int32_t>* address);
std::int32_t AtomicDecrement(std::atomic<std::int32_t>* address);

}  // namespace Lock
}  // namespace Tarnwell
