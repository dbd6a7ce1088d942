// The one installer engine of the process: the current product object, the
// stop flags, the installation folder, and the drain of the job statuses.
// The run itself (start-up, install thread, phases) comes with the driver;
// the job pools plug in through JobPipeline.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "Agent/Installer/Pipeline/InstallerStatus.h"
#include "Agent/Installer/Script/FileOperation.h"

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
};

class InstallerEngine {
public:
    explicit InstallerEngine(InstallerState& state);
    ~InstallerEngine();

    bool IsStopRequested() const { return stopRequested_.load(std::memory_order_acquire); }
    // Ignored while stopping is blocked (the final commit).
    void RequestStop();
    void SetStopBlocked(bool blocked) { stopBlocked_.store(blocked, std::memory_order_release); }

    InstallerStatus DrainJobs(bool toLowWater);
    void ResetJobs();
    void SetJobPipeline(JobPipeline* pipeline) { pipeline_ = pipeline; }

    BaseProductSpecific* Product() const { return product_.get(); }
    void SetProduct(std::unique_ptr<BaseProductSpecific> product);

    FileOperationList operations;  // the loaded file list
    std::string installFolder;  // backslash form
    std::string installerPath;  // the installer file (argument 1 or the bundle)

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
};

}  // namespace Installer
}  // namespace Agent
