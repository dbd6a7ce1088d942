/*
 * Runs an installation's phases: RunPhase hands each operation to a step function, passes the
 * result to ApplyPhaseStatus and, if the walk was not stopped, drains the engine's jobs at the
 * end. The step functions each wrap one virtual method and add the downgrade of errors in nonfatal
 * blocks, some also a progress range or waits for jobs. The disk-space phase has to run before the
 * phases that push progress ranges, since it turns estimated durations into the weights those
 * ranges are cut by. The progress position, stop request and nonfatal state live in shared
 * objects, not in the list.
 */
#include "Agent/Installer/State/FileOperation.h"

#include <cstdlib>

#include "Agent/Installer/State/InstallLog.h"
#include "Agent/Installer/State/InstallerEngine.h"
#include "Agent/Installer/State/InstallerState.h"
#include "Agent/Installer/State/ProgressTracker.h"
#include "Agent/Installer/Tables/InstallerArguments.h"
#include "Agent/Installer/Tables/InstallerObjects.h"
#include "Agent/Installer/Tables/InstallerStrings.h"
#include "Source/Packages/Streaming/Storage/StreamingStartup.h"

namespace Agent {
namespace Installer {

// The start is read before the range is pushed, and the position then moves to the end of the
// slice: a weight of 0.25 at position 0.5 pushes the range (0.5, 0.25) and sets 0.75.
void FileOperation::PushProgressRange(bool& pushed) {
    ProgressTracker& tracker = GetProgressTracker();
    float start = tracker.GetPosition();
    tracker.PushRange(start, installDuration);
    pushed = true;
    tracker.SetPosition(start + installDuration);
}

namespace {

// Leaves the operation's progress range however its step ends.
class RangeGuard {
public:
    // m_pushed is already false when the body runs, so an override that pushes nothing leaves it
    // false and the destructor pops nothing.
    explicit RangeGuard(FileOperation& op) { op.PushProgressRange(m_pushed); }
    ~RangeGuard() {
        if (m_pushed) GetProgressTracker().PopRange();
    }
    // A copy would pop the same range a second time.
    RangeGuard(const RangeGuard&) = delete;
    RangeGuard& operator=(const RangeGuard&) = delete;

private:
    bool m_pushed = false;
};

InstallerStatus JudgedOwn(InstallerStatus status);

InstallerStatus ValidateStep(FileOperation& op) { return JudgedOwn(op.Validate()); }
InstallerStatus CalculateStep(FileOperation& op) { return JudgedOwn(op.CalculateDiskSpaceAndInstallDuration()); }
InstallerStatus ConflictStep(FileOperation& op) { return JudgedOwn(op.ConflictCheck()); }

InstallerStatus PreflightStep(FileOperation& op) {
    RangeGuard range(op);
    return JudgedOwn(op.Preflight());
}

InstallerStatus PreloadStep(FileOperation& op) {
    RangeGuard range(op);
    return JudgedOwn(op.Preload());
}

InstallerStatus PostflightStep(FileOperation& op) {
    RangeGuard range(op);
    return JudgedOwn(op.Postflight());
}

// An operation's own ERROR inside a nonfatal block becomes a MESSAGE; the
// statuses of jobs were judged where the jobs were built, so a drain's
// result is never judged again by the block that happens to drain it.
InstallerStatus JudgedOwn(InstallerStatus status) {
    if (status.Code() == kError && GetInstallerState().IsNonfatal()) {
        // Only the code changes; the text still reaches the install log, but a MESSAGE is not kept
        // in the status list.
        status.Assign(InstallerStatus(kMessage, status.Message()));
    }
    return status;
}

InstallerStatus ExecuteStep(FileOperation& op) {
    InstallerStatus status;
    InstallerEngine& engine = GetInstallerEngine();
    // Earlier jobs finish before this operation starts; if one failed, Execute is not called and
    // no range is entered.
    if (op.GetFlags() & FileOperation::FlagWaitForJobsBefore) status = engine.DrainJobs(false);
    if (status.IsError()) return status;
    RangeGuard range(op);
    status.Fold(JudgedOwn(op.Execute()));
    // Still inside the guard's scope, so the range is left only after this wait. Without an OK
    // result the jobs remain for a later drain, or are reset if the phase stops.
    if (status.IsOk() && (op.GetFlags() & FileOperation::FlagWaitForJobsAfter)) status.Fold(engine.DrainJobs(false));
    return status;
}

// Slot 29 holds a whole percentage; text that is no number counts as 0.
bool StopPercentReached() {
    const char* text = InstallerGetArgument(ArgStopAtPercent);
    // An empty argument means no limit. Without this test atoi would give 0, and any position from
    // 0 up would count as reached; "50" gives a limit of 0.5.
    if (text[0] == '\0') return false;
    double limit = static_cast<double>(std::atoi(text)) / 100.0;
    return static_cast<double>(GetProgressTracker().GetPosition()) >= limit;
}

}  // namespace

bool ApplyPhaseStatus(InstallerStatus& status, StatusList& statuses, bool& stopReported) {
    bool go = !stopReported;
    // stopReported belongs to the caller's phase, so at most one status per phase is replaced. A
    // status that is already CANCEL keeps its own message.
    if (!stopReported && GetInstallerEngine().IsStopRequested() && status.Code() != kCancel) {
        stopReported = true;
        status.Assign(InstallerStatus(
            kCancel, InstallerFormatLocalized(Tarnwell::Streaming::IsStreamingInitialized() ? "{InstallationHalted}"
                                                                                            : "{InstallCanceled}")));
    }
    // Tested after the replacement above, so the decision, the list and the log all see the same
    // final status.
    if (status.IsError()) go = false;
    if (status.Code() == kWarning || status.Code() == kError) statuses.push_back(status);
    GetInstallLog().LogStatus(status);
    return go;
}

bool FileOperationList::RunPhase(Step step, bool executing, StatusList& statuses) {
    bool stopReported = false;
    GetProgressTracker().SetPosition(0.0f);
    InstallerEngine& engine = GetInstallerEngine();
    bool result = true;
    bool stopped = false;
    std::size_t count = m_operations.size();
    for (std::size_t i = 0; i < count; ++i) {
        InstallerStatus status = step(*m_operations[i]);
        bool go = ApplyPhaseStatus(status, statuses, stopReported);
        // The percentage is checked after the status was judged and logged, so the last
        // operation's result is not lost. Only the Execute phase looks at it.
        if ((executing && StopPercentReached()) || !go) {
            stopped = true;
            break;
        }
    }
    if (stopped) {
        // A stopped phase resets the jobs where a finished one drains them, so no job status is
        // judged on this path.
        engine.RequestStop();
        engine.ResetJobs();
        result = false;
    } else {
        // Picks up jobs still outstanding after the last operation; their failure fails the phase
        // even though the whole list was walked. An empty list comes here too.
        InstallerStatus drained = engine.DrainJobs(false);
        result = ApplyPhaseStatus(drained, statuses, stopReported);
    }
    GetInstallerState().ReleaseArchives();
    return result;
}

bool FileOperationList::Validate(StatusList& statuses) { return RunPhase(&ValidateStep, false, statuses); }

bool FileOperationList::CalculateDiskSpaceAndInstallDuration(StatusList& statuses) {
    // On failure the previous total and the durations stay unscaled.
    if (!RunPhase(&CalculateStep, false, statuses)) return false;
    m_totalDiskSpace = 0;
    double sum = 0.0;
    for (const auto& op : m_operations) {
        m_totalDiskSpace += op->diskSpace;
        sum += static_cast<double>(op->installDuration);
    }
    // Without any estimate every operation gets an equal share.
    double even = m_operations.empty() ? 0.0 : 1.0 / static_cast<double>(m_operations.size());
    for (const auto& op : m_operations) {
        // Estimates of 3 and 1 become 0.75 and 0.25; four operations without estimates get 0.25
        // each.
        op->installDuration = static_cast<float>(sum > 0.0 ? op->installDuration / sum : even);
    }
    return true;
}

bool FileOperationList::ConflictCheck(StatusList& statuses) { return RunPhase(&ConflictStep, false, statuses); }

bool FileOperationList::Preflight(StatusList& statuses) { return RunPhase(&PreflightStep, false, statuses); }

bool FileOperationList::Preload(StatusList& statuses) { return RunPhase(&PreloadStep, false, statuses); }

bool FileOperationList::Execute(StatusList& statuses) { return RunPhase(&ExecuteStep, true, statuses); }

bool FileOperationList::Postflight(StatusList& statuses) { return RunPhase(&PostflightStep, false, statuses); }

// Destroys the operations, so pointers obtained from At() are invalid afterwards.
void FileOperationList::DeleteAll() {
    m_operations.clear();
    m_totalDiskSpace = 0;
}

}  // namespace Installer
}  // namespace Agent
