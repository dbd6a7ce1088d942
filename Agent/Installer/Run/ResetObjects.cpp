/*
 * Resets the installer's process-wide objects in place, one after the other, so that another run
 * in the same process does not inherit tables, conditions, arguments or conflict state. It goes
 * further than the clean-up at the end of a run. Values held in function-local statics, such as
 * the installed-locale flag and the path in InstallerFileListPath, are not touched.
 */
#include "Agent/Installer/Run/ResetObjects.h"

#include "Agent/Installer/Conflict/ConflictManager.h"
#include "Agent/Installer/Conflict/WorkingJournal.h"
#include "Agent/Installer/Pipeline/InterleavedMD5List.h"
#include "Agent/Installer/Script/Conditions.h"
#include "Agent/Installer/Script/InstallerUtilities.h"
#include "Agent/Installer/State/BaseProductSpecific.h"
#include "Agent/Installer/State/InstallLog.h"
#include "Agent/Installer/State/InstallerDataFiles.h"
#include "Agent/Installer/State/InstallerEngine.h"
#include "Agent/Installer/State/InstallerState.h"
#include "Agent/Installer/State/InstallerStatusBoard.h"
#include "Agent/Installer/State/ProgressTracker.h"
#include "Agent/Installer/Tables/InstallerArguments.h"
#include "Agent/Installer/Tables/InstallerObjects.h"
#include "Agent/Installer/Tables/ProductTables.h"
#include "Agent/Installer/Tables/SymbolTable.h"

namespace Agent {
namespace Installer {

void ResetInstallerObjects() {
    GetInstallerEngine().Reset();
    GetInstallerEngine().ResetJobs();
    GetInstallerState().Reset();
    GetInstallerState().nameList.clear();
    InstallerResetTempDataFolder();
    GetInstallLog().Clear();
    // The casts give the braced list one element type; the tables are of different classes, and
    // the loop could not deduce a type from mixed pointers.
    for (SymbolTable* t :
         {static_cast<SymbolTable*>(&GetSymbols()), static_cast<SymbolTable*>(&GetInstallerLocalization()),
          static_cast<SymbolTable*>(&GetPageLocalization()), static_cast<SymbolTable*>(&GetPageVisuals()),
          static_cast<SymbolTable*>(&GetInstallerProductData()),
          static_cast<SymbolTable*>(&GetInstallerProductDefs())}) {
        t->Clear();
    }
    // FinishRun and ResetRun drop only the runtime conditions. Lasting ones such as
    // "FileListFirstTimeLoaded" have to go here, or the next Start could skip loading its file
    // list.
    GetConditions().ClearAll();
    GetInstallerArguments().Clear();
    GetStatusBoard().Reset();
    GetProgressTracker().Reset();
    GetConflictManager().Clear();
    GetConflictManager().SetHooks(ConflictManagerHooks::Defaults());
    // The next run names its own folder in SweepEarlierWorkingNames before it sweeps.
    GetWorkingJournal().SetFolder(std::string());
    // The entries a run took over and the chunk digests it loaded are that
    // run's: the next run plans and lays out its own.
    InstallerClearEntryMarks();
    GetInterleavedMD5List().Clear();
}

}  // namespace Installer
}  // namespace Agent
