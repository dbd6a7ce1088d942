#include "Agent/Installer/Run/InstallerRun.h"

#include "Agent/Installer/Archives/RepackTargetOperations.h"
#include "Agent/Installer/Conflict/ConflictManager.h"
#include "Agent/Installer/Conflict/WorkingJournal.h"
#include "Agent/Installer/Pipeline/InstallerJobController.h"
#include "Agent/Installer/Script/InstallerUtilities.h"
#include "Agent/Installer/State/InstallLog.h"
#include "Agent/Installer/State/InstallerEngine.h"
#include "Agent/Installer/State/InstallerState.h"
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
void RemoveLeftovers() {
    std::string original = GetSymbols().Expand("{OriginalInstallPath}");
    std::string install = GetInstallerEngine().installFolder;
    for (const char* name : {"temp", "Temporary", "Trash"}) {
        if (GetSymbols().Has("OriginalInstallPath"))
            InstallerDeleteNamedEntries(InstallerGetParentPath(original), name, 6);
        if (!install.empty() && install != original) InstallerDeleteNamedEntries(install, name, 6);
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

}  // namespace

bool InstallerRunPhases(StatusList& statuses, const PhaseGate& gate) {
    FileOperationList& list = GetInstallerEngine().operations;
    ConflictManager& manager = GetConflictManager();
    manager.Clear();
    SweepEarlierWorkingNames(manager);
    bool ok = Gate(gate, "validate", statuses) && list.Validate(statuses);
    ok = ok && Gate(gate, "diskspace", statuses) && list.CalculateDiskSpaceAndInstallDuration(statuses);
    ok = ok && Gate(gate, "conflictcheck", statuses) && list.ConflictCheck(statuses);
    ok = ok && manager.CreateAllObjects(statuses);
    ok = ok && Gate(gate, "preflight", statuses) && list.Preflight(statuses);
    ok = ok && Gate(gate, "preload", statuses) && list.Preload(statuses);
    if (ok) BeginJobsForExecute();
    ok = ok && Gate(gate, "execute", statuses) && list.Execute(statuses);
    if (ok && *InstallerGetArgument(ArgNonDestructive) != '\0') {
        // A trial run: everything it did is undone below.
        GetInstallerEngine().MarkCanceled();
        statuses.push_back(InstallerStatus(kCancel,
                                           "Installation completed successfully in non-destructive mode. "
                                           "All changes have been undone."));
        ok = false;
    }
    ok = ReleaseOpenTarget(ok, statuses);
    if (ok) {
        // The commit is not interrupted by a stop request.
        GetInstallerEngine().SetStopBlocked(true);
        ok = Gate(gate, "commit", statuses) && manager.ResolveConflicts(statuses);
        GetInstallerEngine().SetStopBlocked(false);
    }
    if (ok) manager.LogChanges();
    ok = ok && Gate(gate, "postflight", statuses) && list.Postflight(statuses);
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
