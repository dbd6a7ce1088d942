/*
 * Supplies the launcher client's answers to the installer's per-product questions; whatever it
 * does not override, such as recording the install path, falls to the base class, which reports
 * success and stores nothing.
 */
#include "Agent/Installer/Rules/AurelisProductSpecific.h"

#include "Agent/Installer/Script/Conditions.h"
#include "Agent/Installer/Tables/InstallerObjects.h"
#include "Shared/Shared/Version/BlueprintRegistry.h"

namespace Agent {
namespace Installer {

namespace {
constexpr int kLauncherComponents = 5;
}

AurelisProductSpecific::AurelisProductSpecific() {
    m_bundleName = "RallyhubClient.app";
    AddStandardDataArchives();
}

std::string AurelisProductSpecific::GetShortProductCode() { return "clnt"; }

void AurelisProductSpecific::SetInstallTypeConditions() { GetConditions().Set("CleanInstall", true); }

Version::BlueprintRegistry* AurelisProductSpecific::GetComponentBlueprint() {
    return Version::GetBlueprints(kLauncherComponents);
}

// Must be overridden, since the base class answers true.
bool AurelisProductSpecific::AllowsStreamingSetup() { return false; }

}  // namespace Installer
}  // namespace Agent
