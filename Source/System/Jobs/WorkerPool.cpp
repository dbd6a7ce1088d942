#include "Tarnwell/Sys/Jobs/WorkerPool.h"

namespace Tarnwell {
namespace Jobs {

namespace {

struct WorkItem {
    Job* job;  // holds the done queue's reference
    WorkerPool* pool;
    bool feeds;  // the thread may go on with the pool's next jobs
};

}  // namespace

// The job may be gone once it is in the done queue (the owner releases it),
// and the pool once the last end is counted.
std::int32_t WorkerPool::RunWorkItem(void* argument) {
    WorkItem* item = static_cast<WorkItem*>(argument);
    WorkerPool* pool = item->pool;
    const bool feeds = item->feeds;
    Job* job = item->job;
    delete item;
    while (job != nullptr) {
        job->Run();
        const bool handsOn = job->GetNext() != nullptr || !job->Succeeded();
        Job* next = feeds ? pool->TakeNext() : nullptr;
        pool->m_done.Push(job);
        pool->JobEnded(handsOn || next == nullptr, pool->GetPendingCount());
        pool->Finished();
        job = next;
    }
    return 0;
}

Job* WorkerPool::TakeNext() {
    if (!m_feedsItself.load(std::memory_order_acquire)) return nullptr;
    std::lock_guard<std::mutex> hold(m_startMutex);
    RefPtr<Job>* front = m_pending.Front();
    if (IsClosed() || !front || (*front)->RunsInline()) return nullptr;
    Job* job = front->get();
    job->AddRef();
    m_pending.Pop();
    m_inFlight.fetch_add(1, std::memory_order_acq_rel);
    std::lock_guard<std::mutex> running(m_runningMutex);
    ++m_running;
    return job;
}

void WorkerPool::Finished() {
    std::lock_guard<std::mutex> hold(m_runningMutex);
    --m_running;
    if (m_running == 0) m_idle.notify_all();  // under the lock: a waiter may destroy the pool next
}

void WorkerPool::WaitUntilNoneRuns() {
    std::unique_lock<std::mutex> hold(m_runningMutex);
    m_idle.wait(hold, [this] { return m_running == 0; });
}

WorkerPool::WorkerPool(std::int32_t threadCount) : m_threadCount(threadCount) {
    Thread::ThreadPool::Create(&m_threads, threadCount, threadCount, 0, 1, 0);
}

WorkerPool::~WorkerPool() {
    Thread::ThreadPool::Free(m_threads);  // waits for work that runs
    Job* job = nullptr;
    while (m_done.TryPop(&job)) job->Release();
}

bool WorkerPool::Run(Thread::Entry function, void* argument) {
    return Thread::StartOnPool(m_threads, function, argument, false, 0);
}

void WorkerPool::Enqueue(const RefPtr<Job>& job) {
    if (!job->IsSkipped()) {
        m_pending.Push(job);
        return;
    }
    job->AddRef();
    job->Run();
    m_inFlight.fetch_add(1, std::memory_order_acq_rel);
    m_done.Push(job.get());
}

bool WorkerPool::Start(const RefPtr<Job>& job) {
    if (IsClosed()) return false;
    job->AddRef();
    WorkItem* item = new WorkItem{job.get(), this, !job->RunsInline()};
    m_inFlight.fetch_add(1, std::memory_order_acq_rel);
    {
        std::lock_guard<std::mutex> hold(m_runningMutex);
        ++m_running;
    }
    if (job->RunsInline()) {
        RunWorkItem(item);
        return true;
    }
    if (Run(&RunWorkItem, item)) return true;
    Finished();
    m_inFlight.fetch_sub(1, std::memory_order_acq_rel);
    delete item;
    job->Release();
    return false;
}

RefPtr<Job> WorkerPool::PopDone() {
    Job* job = nullptr;
    if (!m_done.TryPop(&job)) return RefPtr<Job>();
    m_inFlight.fetch_sub(1, std::memory_order_acq_rel);
    RefPtr<Job> taken = RefPtr<Job>::Adopt(job);
    if (IsClosed()) return RefPtr<Job>();
    return taken;
}

// Finished jobs leave through PopDone, which also lowers the in-flight
// count, so WaitAll sees every dropped job as collected.
void WorkerPool::DropDone() {
    while (GetDoneCount() > 0) PopDone();
}

bool WorkerPool::Pump(bool start) {
    if (IsClosed()) DropDone();
    for (std::int32_t i = 0; start && i < m_threadCount; ++i) {
        std::unique_lock<std::mutex> hold(m_startMutex);
        RefPtr<Job>* front = m_pending.Front();
        if (!front) break;
        const RefPtr<Job> job = *front;
        if (job->RunsInline()) {
            // It runs on this thread, which must not hold the lock meanwhile;
            // a pool closed by then drops it, as Close drops what waits.
            if (IsClosed()) break;
            m_pending.Pop();
            hold.unlock();
            if (!Start(job)) break;
            continue;
        }
        if (!Start(job)) break;
        m_pending.Pop();
    }
    return GetInFlight() != 0 || GetPendingCount() != 0 || GetDoneCount() != 0;
}

RefPtr<Job> WorkerPool::PeekPending() {
    RefPtr<Job>* front = m_pending.Front();
    return front ? *front : RefPtr<Job>();
}

void WorkerPool::Close() {
    {
        std::lock_guard<std::mutex> hold(m_startMutex);
        m_pending.Clear();
    }
    m_closed.store(true, std::memory_order_release);
    DropDone();
}

}  // namespace Jobs
}  // namespace Tarnwell
