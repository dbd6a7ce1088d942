// The installer's job controller: four worker pools (one reader, the
// compute threads, one writer, and the readers of a streamed file's pieces,
// which thus never wait behind the compute queue while the writer waits for
// them), the map from job type to pool, the water marks that keep the number
// of waiting jobs bounded, and the byte budget that keeps the memory their
// buffers hold bounded whatever the file sizes. It is also the engine's job
// pipeline: the drain waits on it (a kernel wait, woken by every finished job).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "Agent/Installer/State/InstallerEngine.h"
#include "Tarnwell/Sys/Jobs/JobController.h"

namespace Agent {
namespace Installer {

// Counts finished jobs; a waiter sleeps until the count moves.
class CompletionSignal {
public:
    std::uint64_t Count();
    void Notify();
    // True when the count is no longer `seen`; waits at most `bound`.
    bool WaitPast(std::uint64_t seen, std::chrono::microseconds bound);

private:
    std::mutex m_mutex;
    std::condition_variable m_moved;
    std::uint64_t m_count = 0;
};

class InstallerJobController : public Tarnwell::Jobs::JobController, public JobPipeline {
public:
    static constexpr std::int32_t kLowWater = 25;
    static constexpr std::int32_t kHighWater = 100;
    // The reader starts no job while the job buffers hold more than the
    // budget and a later stage has jobs waiting for a thread. Whole files
    // of up to the job size limit, and chains whose reads have much work
    // per byte (patches), need room for many of them, or the reader starves
    // the compute threads; copies into plain files, whose larger files
    // stream, keep every thread fed with a few small files.
    static constexpr std::uint64_t kByteBudget = 32ull << 20;
    static constexpr std::uint64_t kPieceByteBudget = 2ull << 20;

    InstallerJobController();
    ~InstallerJobController() override;

    // max(1, processors - 2).
    static std::int32_t ComputeThreadsFor(std::int32_t processors);

    // The first call makes the pools (for `processors`, or the machine's
    // count when 0) and assigns the types; later calls reopen them.
    void Setup(std::int32_t processors = 0);
    bool IsSetUp() const { return m_setUp; }
    bool SetWaterMarks(std::int32_t low, std::int32_t high);
    std::int32_t LowMark() const { return m_low; }
    std::int32_t HighMark() const { return m_high; }
    std::int32_t ReadPool() const { return m_readPool; }
    std::int32_t ComputePool() const { return m_computePool; }
    std::int32_t WritePool() const { return m_writePool; }
    std::int32_t PiecePool() const { return m_piecePool; }
    std::int32_t PoolThreads(std::int32_t pool);

    std::size_t GetBacklog() override { return GetBusiestQueue(); }
    std::size_t GetBusiestQueue();
    bool IsAboveHighWater();
    bool IsBelowLowWater() override;

    // Submits from a job's thread and wakes the drain, which starts it.
    bool SubmitAndWake(const Tarnwell::Jobs::RefPtr<Tarnwell::Jobs::Job>& job);

    // JobPipeline.
    bool ProcessCompletedJobs() override { return JobController::ProcessCompletedJobs(); }
    void StopAndWait() override;
    void Reopen() override;
    void WaitForProgress(std::uint64_t seen) override;
    std::uint64_t ProgressCount() override { return m_signal->Count(); }

protected:
    Tarnwell::Jobs::WorkerPool* CreateWorkerPool(std::int32_t threadCount) override;
    bool MayStart(std::int32_t poolIndex) override;

private:
    // A pool may start, holds waiting jobs and has a thread that is not busy.
    bool HasStartableWork();
    // The compute or the write pool has jobs waiting for a thread.
    bool LaterStagesQueued();
    std::uint64_t ReadBudget();

    std::shared_ptr<CompletionSignal> m_signal;
    std::atomic<std::int32_t> m_low{0};  // also read by the pools' threads
    std::int32_t m_high = 0;
    std::int32_t m_readPool = -1;
    std::int32_t m_writePool = -1;
    std::int32_t m_computePool = -1;
    std::int32_t m_piecePool = -1;
    bool m_setUp = false;
};

// The process's controller, made on first use and never destroyed (pool
// threads may still be ending while the process exits).
InstallerJobController& GetInstallerJobController();

// The start of a run's execute phase: pools up, water marks 25/100, the
// engine's pipeline set, and the product data's job size limit taken.
void BeginJobsForExecute();

}  // namespace Installer
}  // namespace Agent
