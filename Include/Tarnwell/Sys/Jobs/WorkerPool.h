// A pool of threads for the jobs of one or more type codes, fed by the job
// controller. Only the controller's owner consumes its queues.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "Tarnwell/Sys/Jobs/Job.h"
#include "Tarnwell/Sys/Thread/Thread.h"
#include "Tarnwell/Sys/Thread/ThreadPool.h"
#include "Tarnwell/Sys/Util/ThreadSafeQueue.h"

namespace Tarnwell {
namespace Jobs {

class WorkerPool {
public:
    explicit WorkerPool(std::int32_t threadCount);
    virtual ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Starts the function on the pool's threads; true when a thread took it.
    virtual bool Run(Thread::Entry function, void* argument);

    // A skipped job goes straight to the done queue; others wait in the pending queue.
    void Enqueue(const RefPtr<Job>& job);
    // Starts the job on a thread (or inline); false when closed or no thread is free.
    bool Start(const RefPtr<Job>& job);
    // A finished job, null when none (or dropped because the pool is closed).
    RefPtr<Job> PopDone();
    // Starts pending jobs up to the thread count (none when `start` is
    // false); true while work remains.
    bool Pump(bool start = true);
    void Close();
    // Blocks until no job that was started is still running (they are then
    // all in the done queue or collected).
    void WaitUntilNoneRuns();
    void Reopen() { m_closed.store(false, std::memory_order_release); }
    // A thread that ends a job starts the next waiting one itself, in the
    // queue's order, instead of going back to sleep until the controller's
    // owner starts it: for pools the owner lets start at any time. Jobs that
    // run inline are left to the owner. Off until set.
    void SetFeedsItself(bool feeds) { m_feedsItself.store(feeds, std::memory_order_release); }

    bool IsClosed() const { return m_closed.load(std::memory_order_acquire); }
    std::int32_t GetThreadCount() const { return m_threadCount; }
    std::int32_t GetInFlight() const { return m_inFlight.load(std::memory_order_acquire); }
    std::size_t GetPendingCount() { return m_pending.Size(); }
    // The job that starts next, null when none waits (for the controller's owner).
    RefPtr<Job> PeekPending();
    std::size_t GetDoneCount() { return m_done.Size(); }

protected:
    // Called on the job's thread once a job is in the done queue, before its
    // end is counted: `ownerNeeded` is true when the owner has work from it
    // (an output to pass on, a failure, or a thread that goes back to sleep),
    // false when the thread only goes on with the next job; `waiting` is the
    // number of jobs the pool then still has waiting.
    virtual void JobEnded(bool /*ownerNeeded*/, std::size_t /*waiting*/) {}

private:
    static std::int32_t RunWorkItem(void* argument);
    // The next waiting job, started on the calling thread (counted as Start
    // counts it); null when the pool does not feed itself, is closed or has
    // none that may run here.
    Job* TakeNext();
    void DropDone();
    void Finished();  // a started job has ended (or never got a thread)

    const std::int32_t m_threadCount;
    std::atomic<std::int32_t> m_inFlight{0};
    std::atomic<bool> m_closed{false};
    std::atomic<bool> m_feedsItself{false};
    // Guards taking jobs from the pending queue (and emptying it), which
    // pool threads that feed themselves do beside the owner.
    std::mutex m_startMutex;
    Thread::ThreadPool* m_threads = nullptr;
    Util::ThreadSafeQueue<RefPtr<Job>> m_pending;
    Util::ThreadSafeQueue<Job*> m_done;  // each entry holds one reference
    std::mutex m_runningMutex;
    std::condition_variable m_idle;
    std::int32_t m_running = 0;  // started and not yet in the done queue
};

}  // namespace Jobs
}  // namespace Tarnwell
