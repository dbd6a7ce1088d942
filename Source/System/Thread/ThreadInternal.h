// What the thread pool shares with the thread layer: making and freeing
// records that run on a pool thread rather than on a thread of their own.
#pragma once

#include "Tarnwell/Sys/Thread/Thread.h"

namespace Tarnwell {
namespace Thread {

void StartLayer();
// A record with two references, in the thread set, without a platform thread.
ThreadRecord* NewRecord(Entry entry, void* argument, const char* name, std::int32_t state);
// Destroys the default pool when it was made and no work runs on it.
void DestroyIdleDefaultPool();

}  // namespace Thread
}  // namespace Tarnwell
