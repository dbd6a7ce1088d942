#include "Agent/Installer/Conflict/ConflictManager.h"
#include "Agent/Installer/Rules/BaseProductSpecific.h"
#include "Agent/Installer/Rules/ProductTables.h"
#include "Agent/Installer/Run/InstallerStartup.h"
#include "Agent/Installer/Script/Conditions.h"
#include "Agent/Installer/Script/SymbolTable.h"
#include "Agent/Installer/State/InstallerDataFiles.h"
#include "Agent/Installer/State/InstallerEngine.h"
#include "Agent/Installer/State/InstallerObjects.h"
#include "Agent/Installer/State/InstallerState.h"
#include "Shared/Shared/KRegCompat/KRegCompat.h"

namespace Agent {
namespace Installer {

void InstallerEngine::EndRun() {
    operations.DeleteAll();
    state_.Reset();
    InstallerEndInstallerStreaming();
    InstallerDeleteTemporaryPaths();
    KRegCompat::Flush();
    InstallerRetireTempDataFolder();
    product_.reset();
    for (SymbolTable* t :
         {static_cast<SymbolTable*>(&GetSymbols()), static_cast<SymbolTable*>(&GetInstallerProductData()),
          static_cast<SymbolTable*>(&GetInstallerProductDefs()), static_cast<SymbolTable*>(&GetPageLocalization()),
          static_cast<SymbolTable*>(&GetPageVisuals()), static_cast<SymbolTable*>(&GetInstallerLocalization())}) {
        t->Clear();
    }
    GetConditions().ClearAll();
    GetConflictManager().Clear();
}

}  // namespace Installer
}  // namespace Agent
