#include "Tarnwell/Sys/Jobs/JobController.h"

#include <mutex>

namespace Tarnwell {
namespace Jobs {

JobController::JobController() = default;

JobController::~JobController() {
    for (WorkerPool* pool : pools_) delete pool;
    pools_.clear();
}

WorkerPool* JobController::CreateWorkerPool(std::int32_t threadCount) { return new WorkerPool(threadCount); }

std::int32_t JobController::AddWorkerPool(std::int32_t threadCount) {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    pools_.push_back(CreateWorkerPool(threadCount));
    return std::int32_t(pools_.size()) - 1;
}

void JobController::AssignPool(std::uint32_t typeCode, std::int32_t poolIndex) {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    typeMap_[typeCode] = poolIndex;
}

WorkerPool* JobController::PoolFor(const Job& job) {
    const auto mapped = typeMap_.find(job.GetTypeCode());
    std::int32_t index = mapped == typeMap_.end() ? 0 : mapped->second;
    if (index < 0 || index >= GetPoolCount()) index = 0;
    return pools_[index];
}

bool JobController::Submit(const RefPtr<Job>& job) {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    if (!job || !job->IsReady() || pools_.empty()) return false;
    WorkerPool* pool = PoolFor(*job);
    // A closed pool starts nothing: a job queued there would wait forever.
    if (pool->IsClosed()) return false;
    pool->Enqueue(job);
    return true;
}

bool JobController::SubmitJobList(JobList* list) {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    if (!list || !list->IsValid() || pools_.empty()) return false;
    for (std::int32_t i = 0; i < list->GetJobCount(); ++i) {
        if (list->GetJob(i)->IsReady() && PoolFor(*list->GetJob(i))->IsClosed()) return false;
    }
    for (const JobList::Link& link : list->GetLinks()) {
        list->GetJob(link.source)->SetNext(list->GetJob(link.target).get(), link.slot);
    }
    for (std::int32_t i = 0; i < list->GetJobCount(); ++i) {
        const RefPtr<Job> job = list->GetJob(i);
        if (job->IsReady()) Submit(job);
    }
    return true;
}

void JobController::PassOn(Job* job) {
    Job* next = job->GetNext();
    const std::int32_t slot = job->GetNextSlot();
    if (!next || slot < 0 || slot >= Job::kMaxInputs) return;
    if (job->Succeeded() && job->GetOutput()) {
        next->SetInput(slot, job->GetOutput());
        job->ReleaseOutput();
    } else {
        next->SetInput(slot, new JobData);
        next->SetSkip(true);
    }
    if (next->IsReady()) Submit(RefPtr<Job>(next));
}

bool JobController::ProcessCompletedJobs() {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    if (pools_.empty()) return false;
    for (WorkerPool* pool : pools_) {
        while (pool->GetDoneCount() > 0) {
            const RefPtr<Job> job = pool->PopDone();
            if (job) PassOn(job.get());
        }
    }
    bool busy = false;
    for (WorkerPool* pool : pools_) busy = pool->Pump() || busy;
    return busy;
}

std::size_t JobController::GetQueuedCount(std::int32_t poolIndex) {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    if (poolIndex < 0 || poolIndex >= GetPoolCount()) return 0;
    return pools_[poolIndex]->GetPendingCount();
}

void JobController::CancelAll() {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    for (WorkerPool* pool : pools_) pool->Close();
}

// The pools are waited for without the lock: a running job may call in.
void JobController::WaitAll() {
    std::vector<WorkerPool*> pools;
    {
        std::lock_guard<std::recursive_mutex> hold(mutex_);
        for (WorkerPool* pool : pools_) pool->Close();
        pools = pools_;
    }
    for (WorkerPool* pool : pools) pool->WaitUntilNoneRuns();
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    for (WorkerPool* pool : pools_) pool->Pump();  // drops what finished
}

void JobController::ReopenAll() {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    for (WorkerPool* pool : pools_) pool->Reopen();
}

std::int32_t JobController::GetPoolCount() { return std::int32_t(pools_.size()); }

WorkerPool* JobController::GetPool(std::int32_t index) {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    return index >= 0 && index < GetPoolCount() ? pools_[index] : nullptr;
}

}  // namespace Jobs
}  // namespace Tarnwell
