// The third game's product rules: the full game ("roe", "roet", "roeb"),
// which installs or upgrades in place, and its language pack ("roe_lp"),
// which adds one locale to an installed game.
#pragma once

#include "Agent/Installer/State/BaseProductSpecific.h"
#include "Shared/Shared/Version/Quad.h"

namespace Agent {
namespace Installer {

// Shared by both objects and the game's patcher.
namespace RoERules {

// "a.b.c.d", each field a number in C notation (0x.. hex, 0.. octal); a
// field that is not a number gives 0.
::Quad ParseVersion(const std::string& text);
// The dataset words: box levels and locales that each need their
// "Install-" condition, other words are conditions of their own.
bool IsDatasetSelected(const std::vector<std::string>& words);
// "InstallPath" and, when stored, "GamePath" (the launcher) machine-wide.
bool RecordInstallPath(const std::string& path);
// The shared last check of both preparations.
InstallerStatus CheckInstalledGame();
// Whether the earlier installation holds the product code's box level.
bool IsProductCodeBoxLevelInstalled(const std::string& productCode);
void SetBoxLevelConditions(bool clearInstalled);
void SetLocaleConditions(const std::string& code, std::string folder, bool requestInstall);

}  // namespace RoERules

class RoEProductSpecific : public BaseProductSpecific {
public:
    RoEProductSpecific();
    InstallerStatus Prepare() override;
    bool IsDatasetSelected(const std::vector<std::string>& words) override;
    bool RecordInstallPath(const std::string& path) override;
    std::string GetShortProductCode() override;
    void SetInstallTypeConditions() override;
    Version::BlueprintRegistry* GetComponentBlueprint() override;
};

class RoELPProductSpecific : public BaseProductSpecific {
public:
    RoELPProductSpecific();
    InstallerStatus Prepare() override;
    bool IsDatasetSelected(const std::vector<std::string>& words) override;
    bool RecordInstallPath(const std::string& path) override;
    std::string GetShortProductCode() override;
    void SetInstallTypeConditions() override;
    Version::BlueprintRegistry* GetComponentBlueprint() override;
};

}  // namespace Installer
}  // namespace Agent
