/*
 * Runs a function once for each Once, while other callers sleep until it has finished.
 */
#include "Tarnwell/Sys/Lock/Once.h"

#include "Tarnwell/Sys/Thread/Thread.h"

namespace Tarnwell {
namespace Lock {

void CallOnce(Once* once, void (*function)(void*), void* argument) {
    if (once->done.load(std::memory_order_acquire)) return;
    // The first caller gets the old count 0. The function must not re-enter with the same Once, or
    // it would wait for itself.
    if (once->counter.fetch_add(1, std::memory_order_acq_rel) == 0) {
        function(argument);
        once->done.store(1, std::memory_order_release);
        return;
    }
    while (!once->done.load(std::memory_order_acquire)) Thread::Sleep(1);
}

}  // namespace Lock
}  // namespace Tarnwell
