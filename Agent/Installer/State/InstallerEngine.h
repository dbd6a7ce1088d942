// The one installer engine of the process: the current product object, the
// stop flags, the installation folder, and the drain of the job statuses.
// The run itself is RunInstaller; the job pools plug in through JobPipeline.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "Agent/Installer/Script/FileOperation.h"
#include "Agent/Installer/State/InstallerStatus.h"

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

    bool IsStopRequested() const { return stopRequested_.load(std::memory_order_acquire); }
    // Ignored while stopping is blocked (the final commit).
    void RequestStop();
    void SetStopBlocked(bool blocked) { stopBlocked_.store(blocked, std::memory_order_release); }
    // A stop that came from the player; ignored while stopping is blocked.
    void MarkCanceled();
    bool WasCanceled() const { return canceled_.load(std::memory_order_acquire) && IsStopRequested(); }
    // The status board's cancel callback; the context is the engine.
    static void OnCancel(void* context);
    bool IsBusy() const { return busy_.load(std::memory_order_acquire); }
    void SetBusy(bool busy) { busy_.store(busy, std::memory_order_release); }
    bool Succeeded() const { return succeeded_.load(std::memory_order_acquire); }
    void SetSucceeded(bool succeeded) { succeeded_.store(succeeded, std::memory_order_release); }

    // Folds every job status; after an ERROR the pools are stopped, every
    // status left is folded too, and they are reopened unless a stop was asked.
    InstallerStatus DrainJobs(bool toLowWater);
    void ResetJobs();
    void SetJobPipeline(JobPipeline* pipeline) { pipeline_ = pipeline; }
    // Up while the jobs in flight are waited for after an error or a stop,
    // so that waits inside jobs (a removed disc, read retries) give up.
    bool IsJobAbortRaised() const { return jobAbort_.load(std::memory_order_acquire); }
    // What a wait inside a job watches: a stop request or the abort.
    bool ShouldJobsGiveUp() const { return IsStopRequested() || IsJobAbortRaised(); }

    BaseProductSpecific* Product() const { return product_.get(); }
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
    InstallerState& state_;
    JobPipeline* pipeline_ = nullptr;
    std::unique_ptr<BaseProductSpecific> product_;
    std::atomic<bool> stopRequested_{false};
    std::atomic<bool> stopBlocked_{false};
    std::atomic<bool> canceled_{false};
    std::atomic<bool> busy_{false};
    std::atomic<bool> succeeded_{false};
    std::atomic<bool> jobAbort_{false};

    void FoldQueue(InstallerStatus& result);
    void StopPipeline();
};

}  // namespace Installer
}  // namespace Agent
