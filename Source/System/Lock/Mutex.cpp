#include "Tarnwell/Sys/Lock/Mutex.h"

#include "Tarnwell/Sys/Lock/Event.h"
#include "Tarnwell/Sys/Lock/Once.h"

namespace Tarnwell {
namespace Lock {

namespace {

// One attribute, of type RECURSIVE, for every mutex of the process.
Once g_attributeOnce = {};
pthread_mutexattr_t g_attribute;

void MakeAttribute(void*) {
    pthread_mutexattr_init(&g_attribute);
    pthread_mutexattr_settype(&g_attribute, PTHREAD_MUTEX_RECURSIVE);
}

}  // namespace

int Mutex::Init(Mutex* m) {
    CallOnce(&g_attributeOnce, &MakeAttribute, nullptr);
    return pthread_mutex_init(&m->mutex, &g_attribute);
}

int Mutex::Lock(Mutex* m) { return pthread_mutex_lock(&m->mutex); }

int Mutex::Unlock(Mutex* m) { return pthread_mutex_unlock(&m->mutex); }

int Mutex::Destroy(Mutex* m) { return pthread_mutex_destroy(&m->mutex); }

Mutex* Mutex::TryLock(Mutex* m) { return pthread_mutex_trylock(&m->mutex) == 0 ? m : nullptr; }

Mutex* Mutex::TimedLock(std::uint32_t milliseconds, Mutex* m) {
    if (milliseconds == 0) return TryLock(m);
    // Sleeps in the kernel until the owner lets go or the deadline passes.
    const timespec deadline = MonotonicDeadline(milliseconds);
    return pthread_mutex_clocklock(&m->mutex, CLOCK_MONOTONIC, &deadline) == 0 ? m : nullptr;
}

}  // namespace Lock
}  // namespace Tarnwell
