#include "Tarnwell/Sys/Jobs/WorkerPool.h"

namespace Tarnwell {
namespace Jobs {

namespace {

struct WorkItem {
    Job* job;  // holds the done queue's reference
    WorkerPool* pool;
};

}  // namespace

std::int32_t WorkerPool::RunWorkItem(void* argument) {
    WorkItem* item = static_cast<WorkItem*>(argument);
    item->job->Run();
    WorkerPool* pool = item->pool;
    pool->done_.Push(item->job);
    delete item;
    pool->Finished();
    return 0;
}

void WorkerPool::Finished() {
    std::lock_guard<std::mutex> hold(runningMutex_);
    --running_;
    if (running_ == 0) idle_.notify_all();  // under the lock: a waiter may destroy the pool next
}

void WorkerPool::WaitUntilNoneRuns() {
    std::unique_lock<std::mutex> hold(runningMutex_);
    idle_.wait(hold, [this] { return running_ == 0; });
}

WorkerPool::WorkerPool(std::int32_t threadCount) : threadCount_(threadCount) {
    Thread::ThreadPool::Create(&threads_, threadCount, threadCount, 0, 1, 0);
}

WorkerPool::~WorkerPool() {
    Thread::ThreadPool::Free(threads_);  // waits for work that runs
    Job* job = nullptr;
    while (done_.TryPop(&job)) job->Release();
}

bool WorkerPool::Run(Thread::Entry function, void* argument) {
    return Thread::StartOnPool(threads_, function, argument, false, 0);
}

void WorkerPool::Enqueue(const RefPtr<Job>& job) {
    if (!job->IsSkipped()) {
        pending_.Push(job);
        return;
    }
    job->AddRef();
    job->Run();
    inFlight_.fetch_add(1, std::memory_order_acq_rel);
    done_.Push(job.get());
}

bool WorkerPool::Start(const RefPtr<Job>& job) {
    if (IsClosed()) return false;
    job->AddRef();
    WorkItem* item = new WorkItem{job.get(), this};
    inFlight_.fetch_add(1, std::memory_order_acq_rel);
    {
        std::lock_guard<std::mutex> hold(runningMutex_);
        ++running_;
    }
    if (job->RunsInline()) {
        RunWorkItem(item);
        return true;
    }
    if (Run(&RunWorkItem, item)) return true;
    Finished();
    inFlight_.fetch_sub(1, std::memory_order_acq_rel);
    delete item;
    job->Release();
    return false;
}

RefPtr<Job> WorkerPool::PopDone() {
    Job* job = nullptr;
    if (!done_.TryPop(&job)) return RefPtr<Job>();
    inFlight_.fetch_sub(1, std::memory_order_acq_rel);
    RefPtr<Job> taken = RefPtr<Job>::Adopt(job);
    if (IsClosed()) return RefPtr<Job>();
    return taken;
}

// Finished jobs leave through PopDone, which also lowers the in-flight
// count, so WaitAll sees every dropped job as collected.
void WorkerPool::DropDone() {
    while (GetDoneCount() > 0) PopDone();
}

bool WorkerPool::Pump() {
    if (IsClosed()) DropDone();
    for (std::int32_t i = 0; i < threadCount_; ++i) {
        RefPtr<Job>* front = pending_.Front();
        if (!front) break;
        const RefPtr<Job> job = *front;
        if (!Start(job)) break;
        pending_.Pop();
    }
    return GetInFlight() != 0 || GetPendingCount() != 0 || GetDoneCount() != 0;
}

void WorkerPool::Close() {
    pending_.Clear();
    closed_.store(true, std::memory_order_release);
    DropDone();
}

}  // namespace Jobs
}  // namespace Tarnwell
