// Lets one exclusive task run at a time. One ConcurrencyGuard object stands
// for one hold: the hold ends when its last reference is released. A thread
// that holds the guard may acquire it again (one release per acquisition).
#pragma once

#include <memory>

#include "Tarnwell/Sys/Lock/RefCounted.h"

namespace Agent {

class ConcurrencyGuard : public Tarnwell::Lock::RefCounted {
public:
    // Blocks until the calling thread holds the guard; the object comes with
    // one reference, which the caller releases to end the hold.
    static ConcurrencyGuard* Acquire();
    // Blocks until no task holds or waits for the guard. Called once, during
    // shutdown; acquiring stays possible meanwhile.
    static void WaitUntilIdle();

private:
    ConcurrencyGuard() = default;
    ~ConcurrencyGuard() override;
};

struct ConcurrencyGuardRelease {
    void operator()(ConcurrencyGuard* guard) const { guard->Release(); }
};
// One hold for a scope: the reference Acquire gave, released at its end.
using ConcurrencyHold = std::unique_ptr<ConcurrencyGuard, ConcurrencyGuardRelease>;

}  // namespace Agent
