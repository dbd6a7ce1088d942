// The first game's product rules (product codes "av", "avt", "avb").
#pragma once

#include "Agent/Installer/State/BaseProductSpecific.h"

namespace Agent {
namespace Installer {

class AVProductSpecific : public BaseProductSpecific {
public:
    AVProductSpecific();
    // The path as alias data under "Ashen Vale"/"InstallPath", machine-wide;
    // flushed only when stored.
    bool RecordInstallPath(const std::string& path) override;
    std::string GetShortProductCode() override;
    void SetInstallTypeConditions() override;
    Version::BlueprintRegistry* GetComponentBlueprint() override;
};

}  // namespace Installer
}  // namespace Agent
