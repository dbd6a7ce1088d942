// Lets one exclusive task run at a time. One ConcurrencyGuard object stands
// for one hold: the hold ends when its last reference is released. A thread
// that holds the guard may acquire it again (one release per acquisition).
#pragma once

#include <atomic>
#include <cstdint>

namespace Agent {

class ConcurrencyGuard {
public:
    // Blocks until the calling thread holds the guard; the object comes with
    // one reference, which the caller releases to end the hold.
    static ConcurrencyGuard* Acquire();
    // Blocks until no task holds or waits for the guard. Called once, during
    // shutdown; acquiring stays possible meanwhile.
    static void WaitUntilIdle();
    // Tasks that hold or wait for the guard.
    static int32_t HolderCount();

    int32_t AddRef() { return m_refCount.fetch_add(1, std::memory_order_acq_rel) + 1; }
    int32_t Release();

    ConcurrencyGuard(const ConcurrencyGuard&) = delete;
    ConcurrencyGuard& operator=(const ConcurrencyGuard&) = delete;

private:
    ConcurrencyGuard() = default;
    virtual ~ConcurrencyGuard();

    std::atomic<int32_t> m_refCount{1};
};

}  // namespace Agent
