/*
 * Holds the installer's shared objects as function-local statics, each built on the first call of
 * its accessor and kept until the process exits. The engine is built over the state and the
 * progress tracker over the status board, so asking for either brings its partner into being.
 * ResetInstallerObjects empties the same instances in place between runs instead of replacing
 * them, so references taken earlier still refer to the live objects.
 */
#include "Agent/Installer/State/InstallerObjects.h"

#include "Agent/Installer/Conflict/ConflictManager.h"
#include "Agent/Installer/Conflict/WorkingJournal.h"
#include "Agent/Installer/Pipeline/InterleavedMD5List.h"
#include "Agent/Installer/Rules/BaseProductSpecific.h"
#include "Agent/Installer/Rules/ProductTables.h"
#include "Agent/Installer/Script/Conditions.h"
#include "Agent/Installer/Script/InstallerArguments.h"
#include "Agent/Installer/Script/InstallerUtilities.h"
#include "Agent/Installer/Script/SymbolTable.h"
#include "Agent/Installer/State/InstallLog.h"
#include "Agent/Installer/State/InstallerDataFiles.h"
#include "Agent/Installer/State/InstallerEngine.h"
#include "Agent/Installer/State/InstallerState.h"
#include "Agent/Installer/State/InstallerStatusBoard.h"
#include "Agent/Installer/State/ProgressTracker.h"

namespace Agent {
namespace Installer {

Symbols& GetSymbols() {
    static Symbols table;
    return table;
}

InstallerLocalization& GetInstallerLocalization() {
    static InstallerLocalization table;
    return table;
}

PageLocalization& GetPageLocalization() {
    static PageLocalization table;
    return table;
}

PageVisuals& GetPageVisuals() {
    static PageVisuals table;
    return table;
}

InstallerProductData& GetInstallerProductData() {
    static InstallerProductData table;
    return table;
}

InstallerProductDefs& GetInstallerProductDefs() {
    static InstallerProductDefs table;
    return table;
}

InstallLog& GetInstallLog() {
    static InstallLog log;
    return log;
}

InstallerState& GetInstallerState() {
    static InstallerState state;
    return state;
}

// Evaluating the argument completes the state before the engine's construction begins. Statics are
// destroyed in reverse order of completed construction, so the state also outlives the engine at
// exit.
InstallerEngine& GetInstallerEngine() {
    static InstallerEngine engine(GetInstallerState());
    return engine;
}

InstallerStatusBoard& GetStatusBoard() {
    static InstallerStatusBoard board;
    return board;
}

ProgressTracker& GetProgressTracker() {
    static ProgressTracker tracker(GetStatusBoard());
    return tracker;
}

Conditions& GetConditions() {
    static Conditions conditions;
    return conditions;
}

InstallerArguments& GetInstallerArguments() {
    static InstallerArguments arguments;
    return arguments;
}

// Call this between runs, not during one, since it clears the tables, arguments and conditions a
// run works from. The engine goes first, before the state it was built over is reset.
void ResetInstallerObjects() {
    GetInstallerEngine().Reset();
    GetInstallerEngine().ResetJobs();
    GetInstallerState().Reset();
    GetInstallerState().nameList.clear();
    InstallerResetTempDataFolder();
    GetInstallLog().Clear();
    // The casts give the braced list a single element type; pointers to six different table
    // classes would not deduce one.
    for (SymbolTable* t :
         {static_cast<SymbolTable*>(&GetSymbols()), static_cast<SymbolTable*>(&GetInstallerLocalization()),
          static_cast<SymbolTable*>(&GetPageLocalization()), static_cast<SymbolTable*>(&GetPageVisuals()),
          static_cast<SymbolTable*>(&GetInstallerProductData()),
          static_cast<SymbolTable*>(&GetInstallerProductDefs())}) {
        t->Clear();
    }
    GetConditions().ClearAll();
    GetInstallerArguments().Clear();
    GetStatusBoard().Reset();
    GetProgressTracker().Reset();
    GetConflictManager().Clear();
    // Puts the default hooks back, so hooks set for one run do not answer for the next.
    GetConflictManager().SetHooks(ConflictManagerHooks::Defaults());
    GetWorkingJournal().SetFolder(std::string());
    // The entries a run took over and the chunk digests it loaded are that
    // run's: the next run plans and lays out its own.
    InstallerClearEntryMarks();
    GetInterleavedMD5List().Clear();
}

}  // namespace Installer
}  // namespace Agent
