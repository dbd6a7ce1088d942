// Auto-reset events on POSIX named semaphores. The semaphore's name is
// removed right after creation, so it lives on unnamed until Close and no
// name is left behind after a crash. Timed waits sleep in the kernel.
#pragma once

#include <semaphore.h>
#include <cstdint>
#include <ctime>

namespace Tarnwell {
namespace Lock {

constexpr const char* kEventNameFormat = "com.tarnwell.event-%08x";

struct Event {
    sem_t* semaphore = SEM_FAILED;  // SEM_FAILED when creation failed
    std::uint32_t id = 0;           // number the name was made from

    // Creates the semaphore from the format, which takes one unsigned number.
    // On failure the event keeps the invalid handle and its operations fail.
    static bool Init(Event* event, const char* nameFormat = kEventNameFormat);
    static int Close(Event* event);
    // Signals: takes a pending signal first, then adds one, so any number of
    // Sets without a wait in between let exactly one wait pass.
    static int Set(Event* event);
    // Blocks until a signal is pending and takes it; restarted after
    // interruptions; 0, or -1 when the wait failed otherwise.
    static int Wait(Event* event);
    // 0 ms: one attempt. Otherwise sleeps until a signal is taken or the
    // time-out passed. The event when signalled, else null.
    static Event* WaitTimeout(std::uint32_t milliseconds, Event* event);
};

// CLOCK_MONOTONIC's time `milliseconds` from now: the deadline of the
// layer's timed waits.
timespec MonotonicDeadline(std::uint32_t milliseconds);

}  // namespace Lock
}  // namespace Tarnwell
