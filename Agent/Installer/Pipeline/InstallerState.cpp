/*
 * Returns the run state to its starting values, either the archive fields alone or most of the
 * state.
 */
#include "Agent/Installer/Pipeline/InstallerState.h"

#include "Agent/Installer/Script/InstallerStrings.h"

namespace Agent {
namespace Installer {

void InstallerState::ReleaseArchives() {
    sourcePath.clear();
    basePath.clear();
    targetPath.clear();
    archivePriority = kBaseArchivePriority;
    passNumber = 0;
}

void InstallerState::SetLaunchOnShutdown(const std::string& path) {
    launchOnShutdown = InstallerToSlashes(path);
}

// Leaves the status queue, bundleDirectory, gamesExplorerGuid and localOverride as they are; a new
// per-run field must be added here.
void InstallerState::Reset() {
    ReleaseArchives();
    installLocation.clear();
    uninstallFolder.clear();
    desktopShortcuts = 1;
    nonfatalDepth = 0;
    installedBytes = 0;
    writeCacheBackupPath.clear();
    launchOnShutdown.clear();
}

}  // namespace Installer
}  // namespace Agent
