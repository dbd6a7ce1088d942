// Reusable worker threads of the archive library: each waits for a task on
// its go event and signals done when the task has run.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "Tarnwell/Sys/Lock/Event.h"
#include "Tarnwell/Sys/Thread/Thread.h"

namespace System_Kivra {

constexpr uint32_t kWorkerStackBytes = 0x40000;

class WorkerThread {
public:
    using Task = void (*)(void* argument);

    // Creates the events and starts the thread; null when the thread cannot start.
    static WorkerThread* Create();
    // Stops the thread (a running task finishes first) and frees everything.
    static void Destroy(WorkerThread* worker);

    // False when a task is already set; otherwise hands it over.
    bool Run(Task task, void* argument);
    void Wait();
    bool WaitTimeout(uint32_t milliseconds);

private:
    WorkerThread() = default;
    static int32_t Loop(void* self);

    Tarnwell::Thread::ThreadRecord* m_thread = nullptr;
    Tarnwell::Lock::Event m_go;
    Tarnwell::Lock::Event m_done;
    std::atomic<Task> m_task{nullptr};
    std::atomic<void*> m_argument{nullptr};
};

class WorkerCache {
public:
    void Init(uint32_t limit);
    void Destroy();
    // Hands out up to n workers (idle ones first, newest first, then new
    // ones) within the limit; returns how many.
    uint32_t Take(uint32_t n, WorkerThread** out);
    void SetLimit(uint32_t limit) { m_limit.store(limit, std::memory_order_relaxed); }
    uint32_t Limit() const { return m_limit.load(std::memory_order_relaxed); }
    uint32_t HandedOut() const { return m_handedOut; }

private:
    std::recursive_mutex m_mutex;
    std::vector<WorkerThread*> m_idle;
    uint32_t m_handedOut = 0;
    std::atomic<uint32_t> m_limit{0};
};

}  // namespace System_Kivra
