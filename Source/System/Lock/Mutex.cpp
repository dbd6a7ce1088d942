#include "Tarnwell/Sys/Lock/Mutex.h"

#include "Tarnwell/Sys/Lock/Once.h"
#include "Tarnwell/Sys/Thread/Thread.h"
#include "Tarnwell/Sys/Time/Time.h"

namespace Tarnwell {
namespace Lock {

namespace {

// One attribute, of type RECURSIVE, for every mutex of the process.
Once gAttributeOnce = {};
pthread_mutexattr_t gAttribute;

void MakeAttribute(void*) {
    pthread_mutexattr_init(&gAttribute);
    pthread_mutexattr_settype(&gAttribute, PTHREAD_MUTEX_RECURSIVE);
}

}  // namespace

int Mutex::Init(Mutex* m) {
    CallOnce(&gAttributeOnce, &MakeAttribute, nullptr);
    return pthread_mutex_init(&m->mutex, &gAttribute);
}

int Mutex::Lock(Mutex* m) { return pthread_mutex_lock(&m->mutex); }

int Mutex::Unlock(Mutex* m) { return pthread_mutex_unlock(&m->mutex); }

int Mutex::Destroy(Mutex* m) { return pthread_mutex_destroy(&m->mutex); }

Mutex* Mutex::TryLock(Mutex* m) { return pthread_mutex_trylock(&m->mutex) == 0 ? m : nullptr; }

Mutex* Mutex::TimedLock(std::uint32_t milliseconds, Mutex* m) {
    const std::uint32_t start = Time::GetTickMs();
    for (;;) {
        if (TryLock(m)) return m;
        if (milliseconds == 0 || Time::TickDiff(start, Time::GetTickMs()) >= milliseconds) return nullptr;
        Thread::Sleep(1);
    }
}

}  // namespace Lock
}  // namespace Tarnwell
