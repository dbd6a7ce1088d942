// The launcher client's product rules (product codes "clnt", "cltt",
// "cltb"): always a clean install, no recorded install path, no streaming
// set-up from the installer's manifest.
#pragma once

#include "Agent/Installer/State/BaseProductSpecific.h"

namespace Agent {
namespace Installer {

class AurelisProductSpecific : public BaseProductSpecific {
public:
    AurelisProductSpecific();
    std::string GetShortProductCode() override;
    void SetInstallTypeConditions() override;
    Version::BlueprintRegistry* GetComponentBlueprint() override;
    bool AllowsStreamingSetup() override;
};

}  // namespace Installer
}  // namespace Agent
