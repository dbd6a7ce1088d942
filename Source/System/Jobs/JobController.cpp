/*
 * Sends jobs to worker pools by type code and passes the output of a finished job to the job
 * linked behind it. Submitted jobs wait in a pool until ProcessCompletedJobs pumps it, so that
 * method has to be called repeatedly while it returns true. The mutex is recursive because
 * SubmitJobList and ProcessCompletedJobs reach Submit while they hold it. Nothing is accepted
 * before a pool has been added.
 */
#include "Tarnwell/Sys/Jobs/JobController.h"

#include <mutex>

namespace Tarnwell {
namespace Jobs {

JobController::JobController() = default;

JobController::~JobController() {
    for (WorkerPool* pool : m_pools) delete pool;
    m_pools.clear();
}

WorkerPool* JobController::CreateWorkerPool(std::int32_t threadCount) { return new WorkerPool(threadCount); }

std::int32_t JobController::AddWorkerPool(std::int32_t threadCount) {
    std::lock_guard<std::recursive_mutex> hold(m_mutex);
    m_pools.push_back(CreateWorkerPool(threadCount));
    return std::int32_t(m_pools.size()) - 1;
}

void JobController::AssignPool(std::uint32_t typeCode, std::int32_t poolIndex) {
    std::lock_guard<std::recursive_mutex> hold(m_mutex);
    m_typeMap[typeCode] = poolIndex;
}

WorkerPool* JobController::PoolFor(const Job& job) {
    const auto mapped = m_typeMap.find(job.GetTypeCode());
    std::int32_t index = mapped == m_typeMap.end() ? 0 : mapped->second;
    // Unmapped types and indexes out of range fall back to pool 0: with 2 pools, a type mapped to
    // 5 lands there. Callers must rule out an empty m_pools first.
    if (index < 0 || index >= GetPoolCount()) index = 0;
    return m_pools[index];
}

bool JobController::Submit(const RefPtr<Job>& job) {
    std::lock_guard<std::recursive_mutex> hold(m_mutex);
    if (!job || !job->IsReady() || m_pools.empty()) return false;
    WorkerPool* pool = PoolFor(*job);
    // A closed pool starts nothing: a job queued there would wait forever.
    if (pool->IsClosed()) return false;
    pool->Enqueue(job);
    return true;
}

bool JobController::SubmitJobList(JobList* list) {
    std::lock_guard<std::recursive_mutex> hold(m_mutex);
    if (!list || !list->IsValid() || m_pools.empty()) return false;
    // The pools of all ready jobs are checked before anything is linked or queued, so a refused
    // list is left as it was.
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
        // The slot is filled even after a failure, or the next job would never become ready and
        // would stay behind. With the skip set it passes through its pool without executing, and
        // its own successor is then treated the same way.
        next->SetInput(slot, new JobData);
        next->SetSkip(true);
    }
    if (next->IsReady()) Submit(RefPtr<Job>(next));
}

bool JobController::ProcessCompletedJobs() {
    std::lock_guard<std::recursive_mutex> hold(m_mutex);
    if (m_pools.empty()) return false;
    // Finished jobs are passed on before the pumping below, so a successor that becomes ready here
    // can start in the same call.
    for (WorkerPool* pool : m_pools) {
        while (pool->GetDoneCount() > 0) {
            const RefPtr<Job> job = pool->PopDone();
            if (job) PassOn(job.get());
        }
    }
    bool busy = false;
    for (std::int32_t index = 0; index < GetPoolCount(); ++index) {
        // Pump stands left of the || so that it runs for each pool, even when an earlier one was
        // already busy.
        busy = m_pools[index]->Pump(MayStart(index)) || busy;
    }
    return busy;
}

std::size_t JobController::GetQueuedCount(std::int32_t poolIndex) {
    std::lock_guard<std::recursive_mutex> hold(m_mutex);
    if (poolIndex < 0 || poolIndex >= GetPoolCount()) return 0;
    return m_pools[poolIndex]->GetPendingCount();
}

// The pools are waited for without the lock: a running job may call in.
void JobController::WaitAll() {
    std::vector<WorkerPool*> pools;
    {
        std::lock_guard<std::recursive_mutex> hold(m_mutex);
        // Closing all pools before the first wait keeps a job that ends in one pool from getting
        // new work into another.
        for (WorkerPool* pool : m_pools) pool->Close();
        pools = m_pools;
    }
    for (WorkerPool* pool : pools) pool->WaitUntilNoneRuns();
    std::lock_guard<std::recursive_mutex> hold(m_mutex);
    for (WorkerPool* pool : m_pools) pool->Pump();  // drops what finished
}

void JobController::ReopenAll() {
    std::lock_guard<std::recursive_mutex> hold(m_mutex);
    for (WorkerPool* pool : m_pools) pool->Reopen();
}

std::int32_t JobController::GetPoolCount() { return std::int32_t(m_pools.size()); }

WorkerPool* JobController::GetPool(std::int32_t index) {
    std::lock_guard<std::recursive_mutex> hold(m_mutex);
    return index >= 0 && index < GetPoolCount() ? m_pools[index] : nullptr;
}

}  // namespace Jobs
}  // namespace Tarnwell
