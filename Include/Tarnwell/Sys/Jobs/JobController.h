// Hands jobs to worker pools by their type code and moves finished jobs'
// outputs on to the jobs that wait for them. Work moves only when the owner
// calls ProcessCompletedJobs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "Tarnwell/Sys/Jobs/Job.h"
#include "Tarnwell/Sys/Jobs/JobList.h"
#include "Tarnwell/Sys/Jobs/WorkerPool.h"

namespace Tarnwell {
namespace Jobs {

class JobController {
public:
    JobController();
    virtual ~JobController();
    JobController(const JobController&) = delete;
    JobController& operator=(const JobController&) = delete;

    virtual WorkerPool* CreateWorkerPool(std::int32_t threadCount);
    // Subclasses report the length of their busiest pending queue.
    virtual std::size_t GetBacklog() = 0;

    std::int32_t AddWorkerPool(std::int32_t threadCount);  // the new pool's index
    void AssignPool(std::uint32_t typeCode, std::int32_t poolIndex);
    // False when the job is not ready or its pool is closed; an unmapped
    // type runs on pool 0.
    bool Submit(const RefPtr<Job>& job);
    // False for an invalid list or one whose first jobs' pools are closed,
    // before any job is submitted.
    bool SubmitJobList(JobList* list);
    // True while any pool still has work.
    bool ProcessCompletedJobs();
    std::size_t GetQueuedCount(std::int32_t poolIndex);
    // Closes every pool, then waits until the jobs that had started are done.
    void WaitAll();
    void ReopenAll();

protected:
    // Whether the pool may start waiting jobs now; asked on every pass.
    virtual bool MayStart(std::int32_t /*poolIndex*/) { return true; }
    std::int32_t GetPoolCount();
    WorkerPool* GetPool(std::int32_t index);

private:
    void PassOn(Job* job);
    WorkerPool* PoolFor(const Job& job);

    std::vector<WorkerPool*> m_pools;
    std::map<std::uint32_t, std::int32_t> m_typeMap;
    std::recursive_mutex m_mutex;
};

}  // namespace Jobs
}  // namespace Tarnwell
