#include "Tarnwell/Sys/Lock/Atomic.h"

#include "Tarnwell/Sys/Lock/RefCounted.h"
#include "Tarnwell/Sys/Lock/SpinLock.h"
#include "Tarnwell/Sys/Thread/Thread.h"

namespace Tarnwell {
namespace Lock {

std::int32_t AtomicIncrement(std::atomic<std::int32_t>* address) {
    return address->fetch_add(1, std::memory_order_acq_rel) + 1;
}

std::int32_t AtomicDecrement(std::atomic<std::int32_t>* address) {
    return address->fetch_sub(1, std::memory_order_acq_rel) - 1;
}

bool CompareAndSwap(std::int32_t oldValue, std::int32_t newValue, std::atomic<std::int32_t>* address) {
    return address->compare_exchange_strong(oldValue, newValue, std::memory_order_acq_rel);
}

void SpinLock::Acquire(std::atomic<std::int32_t>* word) {
    while (!CompareAndSwap(0, 1, word)) Thread::Sleep(1);
}

bool SpinLock::Release(std::atomic<std::int32_t>* word) { return CompareAndSwap(1, 0, word); }

std::int32_t RefCounted::AddRef() { return AtomicIncrement(&m_count); }

std::int32_t RefCounted::Release() {
    const std::int32_t count = AtomicDecrement(&m_count);
    if (count == 0) delete this;
    return count;
}

}  // namespace Lock
}  // namespace Tarnwell
