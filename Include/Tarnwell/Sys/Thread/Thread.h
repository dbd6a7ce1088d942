// Named threads with a start handshake and reference-counted records, and
// the millisecond sleep. Every thread of the system is made here, directly
// or through a thread pool.
#pragma once

#include <pthread.h>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "Tarnwell/Sys/Time/Time.h"

namespace Tarnwell {
namespace Thread {

using Entry = std::int32_t (*)(void* argument);

struct PoolThread;

enum : std::int32_t {
    kStateCreated = 0,  // waiting to be started
    kStateRunning = 1,
    kStateFinished = -1,  // also set by Cancel
};

// One per thread; lives until both the creator's and the thread's own
// references are released, so the state and exit code stay readable after
// the thread ended. The name follows the record in the same block.
struct ThreadRecord {
    pthread_t thread;
    std::atomic<bool> hasThread;  // a platform thread that still needs a join or detach
    Entry entry;
    void* argument;
    std::atomic<std::int32_t> state;
    std::atomic<std::int32_t> references;
    std::atomic<std::int32_t> exitCode;  // valid once the state is finished
    std::atomic<PoolThread*> poolLink;   // the pool thread that runs this record
    char* name;
};

using ThreadVisitor = void (*)(ThreadRecord* record, void* argument);

// The record in out, with two references (creator's and thread's); false
// and null when the thread cannot be made. stackSize 0: the default size.
bool Create(Entry entry, void* argument, ThreadRecord** out, const char* name, bool startSuspended,
            std::size_t stackSize);
// A thread that nobody waits for: Create, then the creator's reference goes.
bool Start(Entry entry, void* argument, const char* name);
bool Resume(ThreadRecord* record);
bool Release(ThreadRecord* record);
bool Wait(ThreadRecord* record);
bool Join(ThreadRecord* record);
void Detach(ThreadRecord* record);
bool IsRunning(const ThreadRecord* record);

ThreadRecord* GetSelfRecord();

// The kernel name every thread made from now on takes before its entry
// runs, cut to the system's 15 characters; null (the default) names none.
// The launcher sets it at start.
constexpr std::size_t kKernelNameLength = 15;
void SetKernelThreadName(const char* name);
// Calls the visitor for every record of a snapshot of the thread set,
// outside the set's lock; each record is kept alive while it is visited.
// Only the tests walk the set, to see records leave it.
void ForEachThread(ThreadVisitor visitor, void* argument);

bool Sleep(std::uint32_t milliseconds);

}  // namespace Thread
}  // namespace Tarnwell
