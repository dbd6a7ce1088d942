// The run state of the installer, one per process. This holds the status
// queue and the fields the foundations use (folders, the local-override
// flag, the bundle folder); the archive stacks, the search list and the job
// controller come with the pipeline.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "Agent/Installer/State/InstallerPatchList.h"
#include "Agent/Installer/Tables/InstallerStatus.h"
#include "Source/Packages/Kivra/Archive/KFile.h"
#include "Tarnwell/Sys/Using/Using.h"

namespace Agent {
namespace Installer {

// One open archive as the state holds it: a channel entry carries the
// priority it was opened with (which orders entries of all channels by age),
// reuse entries -1 and patch entries -2.
struct ArchiveEntry {
    HKArchive handle = 0;
    std::int32_t priority = 0;
};

using SearchList = std::vector<const ArchiveEntry*>;

class RepackTarget;

struct InstallerState {
    static constexpr int kBaseArchivePriority = 6000;
    static constexpr int kChannels = 8;
    static constexpr std::int32_t kReusePriority = -1;
    static constexpr std::int32_t kPatchPriority = -2;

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
    std::string streamingManifestText;  // made once per run, then reused
    std::string repackTargetOptions;    // the open repack target's options, for the files written into it
    std::string launchOnShutdown;       // slash form; the program to start when the installer ends
    std::string gamesExplorerGuid;      // set while a list is read; kept across runs
    int desktopShortcuts = 1;
    int archivePriority = kBaseArchivePriority;
    int nonfatalDepth = 0;
    int passNumber = 0;
    std::uint64_t installedBytes = 0;  // sizes the retry budgets
    bool localOverride = false;
    bool rebaseline = false;  // the product definitions' "Rebaseline" is "1"
    // The open repack target (owned by the operation that opened it); jobs
    // on the pool threads only read it.
    std::atomic<RepackTarget*> currentTarget{nullptr};
    // How the current target is released (which deletes it): set with it by
    // the targets' code, the one that knows its class.
    using TargetRelease = InstallerStatus (*)(RepackTarget* target);
    std::atomic<TargetRelease> releaseTarget{nullptr};
    // Bytes the installation wrote to disk, counted by the targets' writer.
    std::atomic<std::uint64_t> consumedDiskSpace{0};
    // Files above this many bytes stream through one job instead of being
    // held in memory; a run's product data may change it for later runs too.
    std::uint32_t jobSizeLimit = kDefaultJobSizeLimit;
    static constexpr std::uint32_t kDefaultJobSizeLimit = 20971520;

    std::string launchOnShutdownPatch;  // the ".patch" sibling of launchOnShutdown
    std::string requestedDiscName;
    std::string requestedDiscTitle;
    std::string requestedCheckFile;
    std::vector<std::string> nameList;             // empty: every name is listed
    std::vector<std::string> requestedComponents;  // the option names of the current run
    std::vector<std::string> localeList;           // the product's locale codes, read at start-up
    // Held by the walkers of the search list while they walk it.
    std::mutex searchMutex;

    // The archive element's archive on channel 0..7 (it becomes the top).
    void PushArchive(int channel, HKArchive handle, std::int32_t priority);
    // Closes the newest channel entry of all channels.
    InstallerStatus PopArchive();
    void AddReuseArchive(HKArchive handle);
    void AddPatchArchive(HKArchive handle);
    InstallerStatus ClearReuseArchives();
    InstallerStatus ClearPatchArchives();
    // Closes the reuse archives whose file is `path` (ignoring case).
    void CloseArchivesAt(const std::string& path);
    // The channel of the newest channel entry, -1 when every stack is empty.
    int GetCurrentChannel() const;
    // Reuse, then patch, then the channel's entries bottom to top; cached
    // until an archive is added to them or a different channel is asked.
    const SearchList& GetSearchArchives(int channel);
    const std::vector<ArchiveEntry>& Channel(int channel) const { return m_channels.at(channel); }
    const std::vector<ArchiveEntry>& ReuseArchives() const { return m_reuse; }
    const std::vector<ArchiveEntry>& PatchArchives() const { return m_patch; }
    bool IsNameListed(const std::string& name) const;
    void ClearLaunchOnShutdown();
    // Collects the lists of every patch archive the process opened; no run empties it.
    InstallerPatchTable& GetInstallerPatchTable() { return m_installerPatches; }

    bool IsNonfatal() const { return nonfatalDepth != 0; }
    void BeginNonfatal() { ++nonfatalDepth; }
    void EndNonfatal() { --nonfatalDepth; }
    void SetLaunchOnShutdown(const std::string& path);
    void ReleaseArchives();
    void Reset();

private:
    void ReleaseCurrentTarget();
    InstallerStatus ClearList(std::vector<ArchiveEntry>& list, const char* where);

    std::array<std::vector<ArchiveEntry>, kChannels> m_channels;
    std::vector<ArchiveEntry> m_reuse;
    std::vector<ArchiveEntry> m_patch;
    InstallerPatchTable m_installerPatches;
    SearchList m_search;
    int m_searchChannel = -1;
    bool m_searchDirty = true;
};

}  // namespace Installer
}  // namespace Agent
