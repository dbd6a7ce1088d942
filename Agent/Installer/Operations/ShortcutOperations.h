// A shortcut to an installed item (a symbolic link here), recorded with the
// run like any file and made once the files are in place; and the program
// the installer starts when it ends.
#pragma once

#include <string>

#include "Agent/Installer/Conflict/ConflictTypes.h"
#include "Agent/Installer/State/FileOperation.h"

namespace Agent {
namespace Installer {

InstallerStatus ValidateUninstallForFile(const UninstallInfo& info);

class CreateShortcut : public FileOperation {
public:
    enum Origin : int { kSource = 0, kUser = 1, kUninstall = 2 };
    static InstallerStatus Create(FileOperation*& out, const char** attributes);
    const char* ClassName() const override { return "CreateShortcut"; }
    InstallerStatus Validate() override;
    InstallerStatus CalculateDiskSpaceAndInstallDuration() override;
    InstallerStatus ConflictCheck() override;
    InstallerStatus Execute() override { return InstallerStatus(); }
    InstallerStatus Postflight() override;

    std::string Source() const;
    std::string Shortcut() const;

    std::string path, shortcutName, tooltip, appId;
    bool isDesktopShortcut = false;
    bool optional = false;
    int origin = kSource;
    UninstallInfo uninstall;
    ConflictResolution conflict;

private:
    bool Skipped() const;
};

class LaunchOnShutdown : public FileOperation {
public:
    static InstallerStatus Create(FileOperation*& out, const char** attributes);
    const char* ClassName() const override { return "LaunchOnShutdown"; }
    InstallerStatus Validate() override;
    InstallerStatus Execute() override { return InstallerStatus(); }
    InstallerStatus Postflight() override;

    std::string path;
    bool disabled = false;
};

}  // namespace Installer
}  // namespace Agent
