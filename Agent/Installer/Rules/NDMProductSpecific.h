// The second game's full-game rules (product codes "nd", "ndt", "ndb"): its
// editions Bastion, Vigil and Dusk are installed beside what a copy already
// holds, and datasets are chosen by edition and locale words. Its language
// pack ("ndm_lp") adds a locale to an installed copy of version 1.
#pragma once

#include "Agent/Installer/State/BaseProductSpecific.h"

namespace Agent {
namespace Installer {

class NDMProductSpecific : public BaseProductSpecific {
public:
    NDMProductSpecific();
    bool IsDatasetSelected(const std::vector<std::string>& words) override;
    bool RecordInstallPath(const std::string& path) override;
    std::string GetAppBundleName() override;
    std::string GetShortProductCode() override;
    void SetInstallTypeConditions() override;
    Version::BlueprintRegistry* GetComponentBlueprint() override;
    bool QueryFlagA() override;

    // Both the edition's mod and campaign data archives are in the folder.
    static bool HasEdition(const std::string& folder, const std::string& edition);
};

class NDMLPProductSpecific : public BaseProductSpecific {
public:
    NDMLPProductSpecific();
    InstallerStatus Prepare() override;
    bool RecordInstallPath(const std::string& path) override;
    std::string GetShortProductCode() override;
    void SetInstallTypeConditions() override;
    Version::BlueprintRegistry* GetComponentBlueprint() override;
    bool QueryFlagA() override;
};

}  // namespace Installer
}  // namespace Agent
