#include "Agent/Installer/Run/InstallerRun.h"

#include "Agent/Installer/Archives/RepackTargetOperations.h"
#include "Agent/Installer/Conflict/ConflictManager.h"
#include "Agent/Installer/Conflict/WorkingJournal.h"
#include "Agent/Installer/Pipeline/InstallerJobController.h"
#include "Agent/Installer/Script/InstallerUtilities.h"
#include "Agent/Installer/State/InstallLog.h"
#include "Agent/Installer/State/InstallerEngine.h"
#include "Agent/Installer/State/InstallerState.h"
#include "Agent/Installer/State/ProgressTracker.h"
#include "Agent/Installer/Tables/InstallerArguments.h"
#include "Agent/Installer/Tables/InstallerObjects.h"
#include "Agent/Installer/Tables/InstallerStrings.h"
#include "Agent/Installer/Tables/SymbolTable.h"
#include "Shared/Shared/KRegCompat/KRegCompat.h"

namespace Agent {
namespace Installer {

namespace {

bool Gate(const PhaseGate& gate, const char* phase, StatusList& statuses) {
    if (!gate || gate(phase)) return true;
    statuses.push_back(InstallerStatus::Error(MakeFormattedString("The %s phase was made to fail.", phase)));
    return false;
}

// What earlier installs left below the install folders; links are unlinked, never followed.
// A folder outside the run's folders is refused and left alone: there is nothing to report.
void RemoveLeftovers() {
    std::string original = GetSymbols().Expand("{OriginalInstallPath}");
    std::string install = GetInstallerEngine().installFolder;
    for (const char* name : {"temp", "Temporary", "Trash"}) {
        if (GetSymbols().Has("OriginalInstallPath"))
            (void)InstallerDeleteNamedEntries(InstallerGetParentPath(original), name, 6);
        if (!install.empty() && install != original) (void)InstallerDeleteNamedEntries(install, name, 6);
    }
}

// A target the execute phase left open (a failed or cut-short list) is
// released before anything is committed or undone. After a failure its
// result is only logged: the run keeps the error that stopped it.
bool ReleaseOpenTarget(bool ok, StatusList& statuses) {
    if (GetInstallerState().currentTarget.load(std::memory_order_acquire) == nullptr) return ok;
    InstallerStatus released = CloseCurrentRepackTarget();
    if (released.IsOk()) return ok;
    if (!ok) {
        GetInstallLog().LogStatus(released);
        return false;
    }
    statuses.push_back(released);
    return released.Code() < kError;
}

// The journal of the folder the run installs into; what an earlier run
// killed half-way left under its working names goes before anything is looked at.
void SweepEarlierWorkingNames(ConflictManager& manager) {
    const std::string& folder = GetInstallerEngine().installFolder;
    GetWorkingJournal().SetFolder(InstallerToSlashes(folder.empty() ? GetInstallerState().installLocation : folder));
    manager.SweepWorkingNames();
}

// One stage's share of the run's progress, entered for its scope. Each
// phase's operations report from the start of their stage, so the stages
// lie one after the other and the progress never falls back between them.
class Stage {
public:
    Stage(float start, float size) { GetProgressTracker().PushRange(start, size); }
    ~Stage() { GetProgressTracker().PopRange(); }
    Stage(const Stage&) = delete;
    Stage& operator=(const Stage&) = delete;
};

bool CheckList(FileOperationList& list, StatusList& statuses, const PhaseGate& gate) {
    return Gate(gate, "validate", statuses) && list.Validate(statuses) && Gate(gate, "diskspace", statuses) &&
           list.CalculateDiskSpaceAndInstallDuration(statuses);
}

bool CheckAndPrepare(FileOperationList& list, ConflictManager& manager, StatusList& statuses, const PhaseGate& gate,
                     bool listChecked) {
    Stage stage(0.0f, 0.02f);
    bool ok = listChecked || CheckList(list, statuses, gate);
    ok = ok && Gate(gate, "conflictcheck", statuses) && list.ConflictCheck(statuses);
    ok = ok && manager.CreateAllObjects(statuses);
    ok = ok && Gate(gate, "preflight", statuses) && list.Preflight(statuses);
    return ok && Gate(gate, "preload", statuses) && list.Preload(statuses);
}

bool Execute(FileOperationList& list, StatusList& statuses, const PhaseGate& gate) {
    Stage stage(0.02f, 0.96f);
    BeginJobsForExecute();
    return Gate(gate, "execute", statuses) && list.Execute(statuses);
}

// The commit is not interrupted by a stop request.
bool Commit(ConflictManager& manager, StatusList& statuses, const PhaseGate& gate) {
    Stage stage(0.98f, 0.01f);
    GetInstallerEngine().SetStopBlocked(true);
    bool ok = Gate(gate, "commit", statuses) && manager.CommitAllObjects(statuses);
    GetInstallerEngine().SetStopBlocked(false);
    if (!ok) return false;
    GetProgressTracker().Report(0.5f);
    manager.LogChanges();
    GetProgressTracker().Report(1.0f);
    return true;
}

bool Postflight(FileOperationList& list, StatusList& statuses, const PhaseGate& gate) {
    Stage stage(0.99f, 0.01f);
    return Gate(gate, "postflight", statuses) && list.Postflight(statuses);
}

}  // namespace

bool InstallerCheckFileList(StatusList& statuses, const PhaseGate& gate) {
    return CheckList(GetInstallerEngine().operations, statuses, gate);
}

bool InstallerRunPhases(StatusList& statuses, const PhaseGate& gate, bool listChecked) {
    FileOperationList& list = GetInstallerEngine().operations;
    ConflictManager& manager = GetConflictManager();
    manager.Clear();
    SweepEarlierWorkingNames(manager);
    bool ok = CheckAndPrepare(list, manager, statuses, gate, listChecked) && Execute(list, statuses, gate);
    if (ok && *InstallerGetArgument(ArgNonDestructive) != '\0') {
        // A trial run: everything it did is undone below.
        GetInstallerEngine().MarkCanceled();
        statuses.push_back(InstallerStatus(kCancel,
                                           "Installation completed successfully in non-destructive mode. "
                                           "All changes have been undone."));
        ok = false;
    }
    ok = ReleaseOpenTarget(ok, statuses);
    ok = ok && Commit(manager, statuses, gate) && Postflight(list, statuses, gate);
    if (!manager.Committed()) {
        manager.UncreateAllObjects(statuses);
    } else if (!ok) {
        InstallerStatus left =
            InstallerStatus::Warning(InstallerFormatLocalized("{FilesMayBeLeftBehind} (InstallerEngine::Install)"));
        GetInstallLog().LogStatus(left);
        statuses.push_back(left);
    }
    if (ok) RemoveLeftovers();
    manager.SweepWorkingNames();
    // A run that reports success has its stored values on disk too.
    if (ok) KRegCompat::Flush();
    manager.Clear();
    return ok;
}

}  // namespace Installer
}  // namespace Agent
