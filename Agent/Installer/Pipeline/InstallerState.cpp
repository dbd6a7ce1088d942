#include "Agent/Installer/Pipeline/InstallerState.h"

namespace Agent {
namespace Installer {

void InstallerState::ReleaseArchives() {
    sourcePath.clear();
    basePath.clear();
    targetPath.clear();
    archivePriority = kBaseArchivePriority;
    passNumber = 0;
}

void InstallerState::Reset() {
    ReleaseArchives();
    installLocation.clear();
    uninstallFolder.clear();
    desktopShortcuts = 1;
    nonfatalDepth = 0;
    installedBytes = 0;
    writeCacheBackupPath.clear();
}

}  // namespace Installer
}  // namespace Agent
