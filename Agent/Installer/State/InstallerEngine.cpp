/*
 * Holds the run's stop, cancel and busy flags and gathers job results into one status. Jobs leave
 * their statuses in the queue of InstallerState; DrainJobs folds them while the pipeline moves
 * finished outputs on, and an error there stops the pools before it returns. The flags are
 * atomics, so a stop can be asked from another thread while a drain is waiting.
 */
#include "Agent/Installer/State/InstallerEngine.h"

#include "Agent/Installer/State/BaseProductSpecific.h"
#include "Agent/Installer/State/InstallerState.h"
#include "Agent/Installer/Tables/InstallerObjects.h"

namespace Agent {
namespace Installer {

InstallerEngine::InstallerEngine(InstallerState& state) : m_state(state) {}

// Defined here because the unique_ptr member needs the full BaseProductSpecific to delete it, and
// the header only declares that class.
InstallerEngine::~InstallerEngine() = default;

void InstallerEngine::RequestStop() {
    if (!m_stopBlocked.load(std::memory_order_acquire)) m_stopRequested.store(true, std::memory_order_release);
}

void InstallerEngine::MarkCanceled() {
    if (m_stopBlocked.load(std::memory_order_acquire)) return;
    m_canceled.store(true, std::memory_order_release);
    m_stopRequested.store(true, std::memory_order_release);
}

void InstallerEngine::OnCancel(void* context) { static_cast<InstallerEngine*>(context)->MarkCanceled(); }

void InstallerEngine::SetProduct(std::unique_ptr<BaseProductSpecific> product) { m_product = std::move(product); }

// The abort is up only while the jobs in flight are waited for: a job that
// waits for a disc or retries a read gives up, so the wait ends.
void InstallerEngine::StopPipeline() {
    m_jobAbort.store(true, std::memory_order_release);
    if (m_pipeline != nullptr) m_pipeline->StopAndWait();
    m_jobAbort.store(false, std::memory_order_release);
}

void InstallerEngine::ResetJobs() {
    // Stopping comes first: a job still in flight could otherwise push a status after the queue
    // was cleared.
    StopPipeline();
    m_state.statusQueue.Clear();
}

void InstallerEngine::FoldQueue(InstallerStatus& result) {
    InstallerStatus r;
    while (m_state.statusQueue.PopInto(r)) result.Fold(r);
    if (IsStopRequested()) result.Fold(InstallerStatus(kCancel));
}

InstallerStatus InstallerEngine::DrainJobs(bool toLowWater) {
    InstallerStatus result;
    while (m_pipeline != nullptr) {
        // The count is taken before outputs are moved, so a job that finishes in between has
        // already passed it and the wait can return at once.
        std::uint64_t seen = m_pipeline->ProgressCount();
        if (!m_pipeline->ProcessCompletedJobs()) break;
        // Statuses still queued are not folded on this return; they stay in the queue for a later
        // drain.
        if (toLowWater && m_pipeline->IsBelowLowWater()) return result;
        FoldQueue(result);
        if (result.IsError()) {
            StopPipeline();
            // What the jobs in flight reported while they ended belongs to this drain.
            FoldQueue(result);
            if (!IsStopRequested()) m_pipeline->Reopen();
            return result;
        }
        m_pipeline->WaitForProgress(seen);
    }
    FoldQueue(result);
    return result;
}

void InstallerEngine::Reset() {
    operations.DeleteAll();
    m_product.reset();
    m_stopRequested.store(false, std::memory_order_release);
    m_stopBlocked.store(false, std::memory_order_release);
    m_canceled.store(false, std::memory_order_release);
    m_succeeded.store(false, std::memory_order_release);
    m_busy.store(false, std::memory_order_release);
    notesFile.clear();
    installFolder.clear();
    installerPath.clear();
}

InstallerEngine& GetInstallerEngine() {
    static InstallerEngine engine(GetInstallerState());
    return engine;
}

}  // namespace Installer
}  // namespace Agent
