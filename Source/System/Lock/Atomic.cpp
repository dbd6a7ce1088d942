/*
 * Counts references atomically. Both helpers return the value after the change, so a single
 * Release sees zero and deletes the object.
 */
#include "Tarnwell/Sys/Lock/Atomic.h"

#include "Tarnwell/Sys/Lock/RefCounted.h"

namespace Tarnwell {
namespace Lock {

std::int32_t AtomicIncrement(std::atomic<std::int32_t>* address) {
    return address->fetch_add(1, std::memory_order_acq_rel) + 1;
}

std::int32_t AtomicDecrement(std::atomic<std::int32_t>* address) {
    return address->fetch_sub(1, std::memory_order_acq_rel) - 1;
}

std::int32_t RefCounted::AddRef() { return AtomicIncrement(&m_count); }

std::int32_t RefCounted::Release() {
    // Kept in a local, since m_count is gone after the delete.
    const std::int32_t count = AtomicDecrement(&m_count);
    if (count == 0) delete this;
    return count;
}

}  // namespace Lock
}  // namespace Tarnwell
