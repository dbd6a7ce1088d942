// Recursive mutexes. Every mutex of the system is recursive: code locks a
// mutex again from functions it calls with the mutex held. The mutex is
// embedded by value in its owner, which calls Init and Destroy.
#pragma once

#include <pthread.h>
#include <cstdint>

namespace Tarnwell {
namespace Lock {

struct Mutex {
    pthread_mutex_t mutex;

    // Results are the platform's: 0 or an error number.
    static int Init(Mutex* m);
    static int Lock(Mutex* m);
    static int Unlock(Mutex* m);
    static int Destroy(Mutex* m);
    // One attempt: the mutex when it was taken, else null.
    static Mutex* TryLock(Mutex* m);
    // Sleeps until taken or the time-out has passed (0: one attempt). The
    // mutex when taken, null on time-out.
    static Mutex* TimedLock(std::uint32_t milliseconds, Mutex* m);

    int Init() { return Init(this); }
    int Lock() { return Lock(this); }
    int Unlock() { return Unlock(this); }
    int Destroy() { return Destroy(this); }
};

// Holds a mutex for the lifetime of a scope.
class ScopedLock {
public:
    explicit ScopedLock(Mutex* m) : m_mutex(m) { Mutex::Lock(m_mutex); }
    ~ScopedLock() { Mutex::Unlock(m_mutex); }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

private:
    Mutex* m_mutex;
};

}  // namespace Lock
}  // namespace Tarnwell
