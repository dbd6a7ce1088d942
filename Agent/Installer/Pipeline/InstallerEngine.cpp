/*
 * Holds the product, the stop flags and the drain of the job pipeline. The flags are atomic, so a
 * stop can be requested from another thread; DrainJobs polls for it between rounds of completed
 * jobs and folds it in as kCancel beside the statuses the jobs have queued. An error among these
 * stops the pipeline and ends the drain.
 */
#include "Agent/Installer/Pipeline/InstallerEngine.h"

#include <thread>

#include "Agent/Installer/Pipeline/InstallerState.h"
#include "Agent/Installer/Rules/BaseProductSpecific.h"

namespace Agent {
namespace Installer {

InstallerEngine::InstallerEngine(InstallerState& state) : state_(state) {}

InstallerEngine::~InstallerEngine() = default;

void InstallerEngine::RequestStop() {
    if (!stopBlocked_.load(std::memory_order_acquire)) stopRequested_.store(true, std::memory_order_release);
}

void InstallerEngine::MarkCanceled() {
    if (stopBlocked_.load(std::memory_order_acquire)) return;
    // canceled_ is stored first: a thread that sees the stop through IsStopRequested then also
    // sees the cancel mark, by the release and acquire order.
    canceled_.store(true, std::memory_order_release);
    stopRequested_.store(true, std::memory_order_release);
}

void InstallerEngine::OnCancel(void* context) {
    static_cast<InstallerEngine*>(context)->MarkCanceled();
}

void InstallerEngine::SetProduct(std::unique_ptr<BaseProductSpecific> product) {
    product_ = std::move(product);
}

void InstallerEngine::ResetJobs() {
    // Stopping comes before clearing, since a job still running could queue a status after the
    // clear.
    if (pipeline_ != nullptr) pipeline_->StopAndWait();
    state_.statusQueue.Clear();
}

InstallerStatus InstallerEngine::DrainJobs(bool toLowWater) {
    InstallerStatus result;
    while (pipeline_ != nullptr && pipeline_->ProcessCompletedJobs()) {
        // Low water returns before the queue is read in this round, so statuses waiting there stay
        // for a later call.
        if (toLowWater && pipeline_->IsBelowLowWater()) return result;
        InstallerStatus r;
        while (state_.statusQueue.PopInto(r)) result.Fold(r);
        if (IsStopRequested()) result.Fold(InstallerStatus(kCancel));
        if (result.IsError()) {
            pipeline_->StopAndWait();
            return result;
        }
        std::this_thread::yield();
    }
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
