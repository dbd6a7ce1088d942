// Named semaphores that other processes may open by name. Unlike an event,
// the semaphore keeps its name "com.tarnwell.sem-%08x" until Close.
#pragma once

#include <semaphore.h>
#include <cstdint>

namespace Tarnwell {
namespace Lock {

constexpr const char* kSemaphoreNameFormat = "com.tarnwell.sem-%08x";

struct Semaphore {
    sem_t* semaphore = SEM_FAILED;
    std::uint32_t id = 0;
    bool named = false;  // made by Create: Close removes the name

    // A new semaphore with count 0 under a fresh name; false on failure.
    static bool Create(Semaphore* s);
    // Opens an existing semaphore by name (as made by Create, without the
    // leading slash of the platform's names); the handle, SEM_FAILED when
    // it does not exist. An opened semaphore has no id of its own.
    static sem_t* Open(Semaphore* s, const char* name);
    // Closes the handle; a semaphore made by Create also loses its name.
    static int Close(Semaphore* s);
    // The name Create gave it, into buf (at least 32 bytes).
    static void GetName(const Semaphore* s, char* buf, int size);
};

}  // namespace Lock
}  // namespace Tarnwell
