// This platform's answers to the file list's platform questions: the folder
// of each target location, the check of an install folder, shortcuts (as
// symbolic links), and the operations that succeed doing nothing here.
#pragma once

#include <cstdint>
#include <string>

#include "Agent/Installer/Tables/InstallerStatus.h"

namespace Agent {
namespace Installer {

enum TargetLocation : int {
    kLocationRoot = 1,
    kLocationUser = 2,
    kLocationUninstall = 3,
    kLocationDesktop = 4,
    kLocationStartMenu = 5,
    kLocationStartMenuUser = 6,
    kLocationStartMenuUserRoot = 7,
    kLocationMyDocumentsUser = 8,
    kLocationAppDataUser = 9,
    kLocationAppDataCommon = 10,
};

// Backslash form with a trailing backslash; false for an unknown number.
bool InstallerGetLocationFolder(int location, std::string& folder);

std::string InstallerGetDesktopFolder();
std::string InstallerGetMyDocumentsFolder();
std::string InstallerGetCommonAppDataFolder();
std::string InstallerGetStartMenuFolder();
std::string InstallerGetUserStartMenuFolder();
std::string InstallerGetUserStartMenuRootFolder();
std::string InstallerGetUserAppDataFolder();
// "\System\".
std::string InstallerGetSystemFolder();
// The path lies in "\System\" (ignoring case) or in one of the system's own
// folders (/usr/, /etc/, /bin/, /sbin/, /lib/, /lib32/, /lib64/, /libx32/,
// /boot/, /proc/, /sys/, /dev/), after "." and ".." are resolved.
bool InstallerIsInSystemFolder(const std::string& path);
// The longest prefix ending at a separator that is a folder, else the root.
std::string InstallerDeepestExistingFolder(const std::string& path);
// Refuses the system folders; every Linux folder is case-sensitive, which
// is allowed.
InstallerStatus InstallerCanInstallToPath(const std::string& path);
InstallerStatus InstallerCreateShortcut(const char* source, const char* shortcut, const char* tooltip = nullptr,
                                        const char* applicationId = nullptr);
bool InstallerIsAdmin();

// Argument 25, else the folder of the installer file; backslash form.
std::string InstallerGetDataFolder();
std::string InstallerGetBundleDirectory();
std::uint32_t InstallerRandom();

}  // namespace Installer
}  // namespace Agent
