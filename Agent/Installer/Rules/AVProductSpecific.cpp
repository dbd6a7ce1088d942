/*
 * Supplies the product answers for one game: construction sets the bundle name and the shared
 * archive candidates, and the overridden virtual methods give its registry alias, short code,
 * install condition and component blueprint when the installer asks.
 */
#include "Agent/Installer/Rules/AVProductSpecific.h"

#include "Agent/Installer/Script/Conditions.h"
#include "Agent/Installer/Tables/InstallerObjects.h"
#include "Shared/Shared/KRegCompat/KRegCompat.h"
#include "Shared/Shared/Version/BlueprintRegistry.h"

namespace Agent {
namespace Installer {

namespace {
constexpr int kFirstGameComponents = 4;
}

AVProductSpecific::AVProductSpecific() {
    m_bundleName = "Ashen Vale.app";
    // Appends to the inherited list, so a second call would enter the seven candidates twice.
    AddStandardDataArchives();
}

bool AVProductSpecific::RecordInstallPath(const std::string& path) {
    if (!KRegCompat::SaveAliasPath("Ashen Vale", "InstallPath", KRegCompat::kRootLocalMachine, path.c_str())) {
        return false;
    }
    KRegCompat::Flush();
    return true;
}

std::string AVProductSpecific::GetShortProductCode() { return "AV"; }

void AVProductSpecific::SetInstallTypeConditions() { GetConditions().Set("CleanInstall", true); }

Version::BlueprintRegistry* AVProductSpecific::GetComponentBlueprint() {
    return Version::GetBlueprints(kFirstGameComponents);
}

}  // namespace Installer
}  // namespace Agent
