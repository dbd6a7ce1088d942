#include "Agent/Installer/State/InstallerEngine.h"

#include "Agent/Installer/Rules/BaseProductSpecific.h"
#include "Agent/Installer/State/InstallerState.h"

namespace Agent {
namespace Installer {

InstallerEngine::InstallerEngine(InstallerState& state) : state_(state) {}

InstallerEngine::~InstallerEngine() = default;

void InstallerEngine::RequestStop() {
    if (!stopBlocked_.load(std::memory_order_acquire)) stopRequested_.store(true, std::memory_order_release);
}

void InstallerEngine::MarkCanceled() {
    if (stopBlocked_.load(std::memory_order_acquire)) return;
    canceled_.store(true, std::memory_order_release);
    stopRequested_.store(true, std::memory_order_release);
}

void InstallerEngine::OnCancel(void* context) { static_cast<InstallerEngine*>(context)->MarkCanceled(); }

void InstallerEngine::SetProduct(std::unique_ptr<BaseProductSpecific> product) { product_ = std::move(product); }

// The abort is up only while the jobs in flight are waited for: a job that
// waits for a disc or retries a read gives up, so the wait ends.
void InstallerEngine::StopPipeline() {
    jobAbort_.store(true, std::memory_order_release);
    if (pipeline_ != nullptr) pipeline_->StopAndWait();
    jobAbort_.store(false, std::memory_order_release);
}

void InstallerEngine::ResetJobs() {
    StopPipeline();
    state_.statusQueue.Clear();
}

void InstallerEngine::FoldQueue(InstallerStatus& result) {
    InstallerStatus r;
    while (state_.statusQueue.PopInto(r)) result.Fold(r);
    if (IsStopRequested()) result.Fold(InstallerStatus(kCancel));
}

InstallerStatus InstallerEngine::DrainJobs(bool toLowWater) {
    InstallerStatus result;
    while (pipeline_ != nullptr) {
        std::uint64_t seen = pipeline_->ProgressCount();
        if (!pipeline_->ProcessCompletedJobs()) break;
        if (toLowWater && pipeline_->IsBelowLowWater()) return result;
        FoldQueue(result);
        if (result.IsError()) {
            StopPipeline();
            // What the jobs in flight reported while they ended belongs to this drain.
            FoldQueue(result);
            if (!IsStopRequested()) pipeline_->Reopen();
            return result;
        }
        pipeline_->WaitForProgress(seen);
    }
    FoldQueue(result);
    return result;
}

void InstallerEngine::Reset() {
    operations.DeleteAll();
    product_.reset();
    stopRequested_.store(false, std::memory_order_release);
    stopBlocked_.store(false, std::memory_order_release);
    canceled_.store(false, std::memory_order_release);
    succeeded_.store(false, std::memory_order_release);
    busy_.store(false, std::memory_order_release);
    notesFile.clear();
    installFolder.clear();
    installerPath.clear();
}

}  // namespace Installer
}  // namespace Agent
