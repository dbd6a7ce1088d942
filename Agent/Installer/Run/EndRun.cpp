/*
 * Tears down an installer run: it drops the queued operations and state, ends streaming, removes
 * temporary data, and releases the product object. The shared tables, conditions and conflicts are
 * emptied last but not destroyed, so references to them stay valid.
 */
#include "Agent/Installer/Conflict/ConflictManager.h"
#include "Agent/Installer/Run/InstallerStartup.h"
#include "Agent/Installer/Script/Conditions.h"
#include "Agent/Installer/State/BaseProductSpecific.h"
#include "Agent/Installer/State/InstallerDataFiles.h"
#include "Agent/Installer/State/InstallerEngine.h"
#include "Agent/Installer/State/InstallerState.h"
#include "Agent/Installer/Tables/InstallerObjects.h"
#include "Agent/Installer/Tables/ProductTables.h"
#include "Agent/Installer/Tables/SymbolTable.h"
#include "Shared/Shared/KRegCompat/KRegCompat.h"

namespace Agent {
namespace Installer {

void InstallerEngine::EndRun() {
    operations.DeleteAll();
    m_state.Reset();
    InstallerEndInstallerStreaming();
    InstallerDeleteTemporaryPaths();
    KRegCompat::Flush();
    InstallerRetireTempDataFolder();
    // Released while the tables are still filled, in case its destructor reads them.
    m_product.reset();
    // The casts give all entries one pointer type, without which the braced list could not be
    // deduced.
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
