#include "Tarnwell/Sys/Lock/Event.h"

#include <fcntl.h>
#include <time.h>
#include <cerrno>
#include <cstdio>

#include "Tarnwell/Sys/Time/Time.h"

namespace Tarnwell {
namespace Lock {

namespace {

constexpr int kNameBytes = 1024;

// The name a format makes from a number, into (out, size).
void FormatId(char* out, std::size_t size, const char* format, std::uint32_t id) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::snprintf(out, size, format, id);
#pragma GCC diagnostic pop
}

// The platform's name: the formatted name behind a leading slash.
void FormatName(char* out, const char* format, std::uint32_t id) {
    out[0] = '/';
    FormatId(out + 1, kNameBytes - 1, format, id);
}

// A format that ignores the number would find its name taken for ever.
constexpr int kMaxNameAttempts = 1000;

// Creates a semaphore under a name made from the tick, trying new ticks
// while the name is taken; SEM_FAILED on any other failure.
sem_t* CreateUnique(const char* format, std::uint32_t* id, char* name) {
    for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
        *id = static_cast<std::uint32_t>(Time::GetTickNs());
        FormatName(name, format, *id);
        sem_t* s = sem_open(name, O_CREAT | O_EXCL, 0600, 0);
        if (s != SEM_FAILED || errno != EEXIST) return s;
    }
    return SEM_FAILED;
}

}  // namespace

timespec MonotonicDeadline(std::uint32_t milliseconds) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    constexpr long kNsPerSecond = 1000000000L;
    long nanoseconds = now.tv_nsec + static_cast<long>(milliseconds % 1000) * 1000000L;
    timespec deadline{now.tv_sec + static_cast<time_t>(milliseconds / 1000) + nanoseconds / kNsPerSecond,
                      nanoseconds % kNsPerSecond};
    return deadline;
}

bool Event::Init(Event* event, const char* nameFormat) {
    char name[kNameBytes];
    event->semaphore = CreateUnique(nameFormat, &event->id, name);
    if (event->semaphore == SEM_FAILED) return false;
    sem_unlink(name);
    return true;
}

int Event::Close(Event* event) {
    if (event->semaphore == SEM_FAILED) return -1;
    const int rc = sem_close(event->semaphore);
    event->semaphore = SEM_FAILED;
    return rc;
}

int Event::Set(Event* event) {
    if (event->semaphore == SEM_FAILED) return -1;
    sem_trywait(event->semaphore);
    return sem_post(event->semaphore);
}

int Event::Wait(Event* event) {
    if (event->semaphore == SEM_FAILED) return -1;
    while (sem_wait(event->semaphore) != 0) {
        if (errno != EINTR) return -1;
    }
    return 0;
}

Event* Event::WaitTimeout(std::uint32_t milliseconds, Event* event) {
    if (event->semaphore == SEM_FAILED) return nullptr;
    if (milliseconds == 0) return sem_trywait(event->semaphore) == 0 ? event : nullptr;
    // The kernel sleeps until a post or the deadline, on the monotonic clock
    // so a change of the wall clock neither shortens nor stretches the wait.
    const timespec deadline = MonotonicDeadline(milliseconds);
    while (sem_clockwait(event->semaphore, CLOCK_MONOTONIC, &deadline) != 0) {
        if (errno != EINTR) return nullptr;
    }
    return event;
}

}  // namespace Lock
}  // namespace Tarnwell
