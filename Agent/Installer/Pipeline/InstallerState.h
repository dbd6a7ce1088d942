// The run state of the installer, one per process. This holds the status
// queue and the fields the foundations use (folders, the local-override
// flag, the bundle folder); the archive stacks, the search list and the job
// controller come with the pipeline.
#pragma once

#include <cstdint>
#include <string>

#include "Agent/Installer/Pipeline/InstallerStatus.h"
#include "Tarnwell/Sys/Using/Using.h"

namespace Agent {
namespace Installer {

struct InstallerState {
    static constexpr int kBaseArchivePriority = 6000;

    // The file layer stays up for as long as the state can still close files.
    Tarnwell::Using::ScopedUse fileUse{"Tarnwell::File"};
    StatusQueue statusQueue;
    std::string installLocation;  // backslash form, trailing separator
    std::string uninstallFolder;
    std::string sourcePath;
    std::string basePath;
    std::string targetPath;
    std::string bundleDirectory;  // captured at start-up
    std::string writeCacheBackupPath;
    std::string launchOnShutdown;  // slash form; the program to start when the installer ends
    std::string gamesExplorerGuid;  // set while a list is read; kept across runs
    int desktopShortcuts = 1;
    int archivePriority = kBaseArchivePriority;
    int nonfatalDepth = 0;
    int passNumber = 0;
    std::uint64_t installedBytes = 0;  // sizes the retry budgets
    bool localOverride = false;

    bool IsNonfatal() const { return nonfatalDepth != 0; }
    void BeginNonfatal() { ++nonfatalDepth; }
    void EndNonfatal() { --nonfatalDepth; }
    void SetLaunchOnShutdown(const std::string& path);
    void ReleaseArchives();
    void Reset();
};

}  // namespace Installer
}  // namespace Agent
