// The one installer engine of the process: the current product object, the
// stop flags, the installation folder, and the drain of the job statuses.
// The run itself is RunInstaller; the job pools plug in through JobPipeline.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "Agent/Installer/State/FileOperation.h"
#include "Agent/Installer/Tables/InstallerStatus.h"

namespace Agent {
namespace Installer {

class BaseProductSpecific;
struct InstallerState;

// What the drain asks of the job pools.
class JobPipeline {
public:
    virtual ~JobPipeline() = default;
    // Moves finished outputs on; true while work remains.
    virtual bool ProcessCompletedJobs() = 0;
    virtual bool IsBelowLowWater() = 0;
    // Stops the pools and waits until none has an unfinished job.
    virtual void StopAndWait() = 0;
    // The stopped pools take jobs again.
    virtual void Reopen() = 0;
    // A count that moves whenever a job finishes; the wait sleeps until it
    // is past `seen` or a short bound passed (so a stop is still seen).
    virtual std::uint64_t ProgressCount() = 0;
    virtual void WaitForProgress(std::uint64_t seen) = 0;
};

class InstallerEngine {
public:
    explicit InstallerEngine(InstallerState& state);
    ~InstallerEngine();

    bool IsStopRequested() const { return m_stopRequested.load(std::memory_order_acquire); }
    // Ignored while stopping is blocked (the final commit).
    void RequestStop();
    void SetStopBlocked(bool blocked) { m_stopBlocked.store(blocked, std::memory_order_release); }
    // A stop that came from the player; ignored while stopping is blocked.
    void MarkCanceled();
    bool WasCanceled() const { return m_canceled.load(std::memory_order_acquire) && IsStopRequested(); }
    // The status board's cancel callback; the context is the engine.
    static void OnCancel(void* context);
    bool IsBusy() const { return m_busy.load(std::memory_order_acquire); }
    void SetBusy(bool busy) { m_busy.store(busy, std::memory_order_release); }
    bool Succeeded() const { return m_succeeded.load(std::memory_order_acquire); }
    void SetSucceeded(bool succeeded) { m_succeeded.store(succeeded, std::memory_order_release); }

    // Folds every job status; after an ERROR the pools are stopped, every
    // status left is folded too, and they are reopened unless a stop was asked.
    InstallerStatus DrainJobs(bool toLowWater);
    void ResetJobs();
    void SetJobPipeline(JobPipeline* pipeline) { m_pipeline = pipeline; }
    // Up while the jobs in flight are waited for after an error or a stop,
    // so that waits inside jobs (a removed disc, read retries) give up.
    bool IsJobAbortRaised() const { return m_jobAbort.load(std::memory_order_acquire); }
    // What a wait inside a job watches: a stop request or the abort.
    bool ShouldJobsGiveUp() const { return IsStopRequested() || IsJobAbortRaised(); }

    BaseProductSpecific* Product() const { return m_product.get(); }
    void SetProduct(std::unique_ptr<BaseProductSpecific> product);

    FileOperationList operations;  // the loaded file list
    std::string installFolder;     // backslash form
    std::string installerPath;     // the installer file (argument 1 or the bundle)
    std::string notesFile;         // shown as the board's "progressNotes"

    // Flags and product back to their first state.
    void Reset();
    // The end of every run, whatever its result: the operations and the
    // install state dropped, the temporary paths of the earlier run deleted
    // and this run's extraction folder listed for the next, preferences
    // written, the product deleted and the tables emptied.
    void EndRun();

private:
    InstallerState& m_state;
    JobPipeline* m_pipeline = nullptr;
    std::unique_ptr<BaseProductSpecific> m_product;
    std::atomic<bool> m_stopRequested{false};
    std::atomic<bool> m_stopBlocked{false};
    std::atomic<bool> m_canceled{false};
    std::atomic<bool> m_busy{false};
    std::atomic<bool> m_succeeded{false};
    std::atomic<bool> m_jobAbort{false};

    void FoldQueue(InstallerStatus& result);
    void StopPipeline();
};

}  // namespace Installer
}  // namespace Agent
