// Pools of reusable threads ("Tarnwell Thread Pool Worker"). Work on a pool
// still gets its own thread record, so callers wait for it, read its exit
// code and release it as for a thread of its own.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "Tarnwell/Sys/Lock/Event.h"
#include "Tarnwell/Sys/Thread/Thread.h"

namespace Tarnwell {
namespace Thread {

constexpr const char* kPoolThreadName = "Tarnwell Thread Pool Worker";

struct ThreadPool;

struct PoolThread {
    ThreadRecord* thread;
    ThreadPool* pool;
    Lock::Event go;
    Lock::Event idle;
    std::atomic<ThreadRecord*> work;
    std::atomic<Entry> entry;  // null tells the pool thread to end
    std::atomic<void*> argument;
};

struct ThreadPool {
    std::atomic<std::int32_t> open;  // threads made at Init; 0 once destroyed
    std::int32_t maximum;            // 0 for no limit
    std::recursive_mutex mutex;      // guards both lists
    std::vector<PoolThread*> idle;
    std::vector<PoolThread*> all;
    std::uint32_t creatorWords[2];

    // False when reserved is not 0.
    static bool Create(ThreadPool** out, std::int32_t initialCount, std::int32_t maximum, std::uint64_t reserved,
                       std::uint32_t word0, std::uint32_t word1);
    static void Init(ThreadPool* pool, std::int32_t initialCount, std::int32_t maximum, std::uint32_t word0,
                     std::uint32_t word1);
    // An idle pool thread, or a new one while below the maximum; null when
    // the pool is closed or full or no thread can be started.
    static PoolThread* Acquire(ThreadPool* pool, std::size_t stackSize);
    // Stops every pool thread, waiting for work that runs.
    static void Destroy(ThreadPool* pool);
    static void Free(ThreadPool* pool);
};

// Runs entry(argument) as new work on a pool thread (null pool: the default
// pool, made on first use). False when no pool thread could be had.
bool RunOnPool(ThreadPool* pool, Entry entry, void* argument, ThreadRecord** out, bool startSuspended,
               std::size_t stackSize);
bool StartOnPool(ThreadPool* pool, Entry entry, void* argument, bool startSuspended, std::size_t stackSize);

ThreadPool* GetDefaultPool();
void DestroyDefaultPool();

}  // namespace Thread
}  // namespace Tarnwell
