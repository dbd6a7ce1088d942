#include "Agent/Installer/State/InstallerState.h"

#include "Agent/Installer/Script/InstallerStrings.h"
#include "Agent/Installer/State/ArchiveFiles.h"
#include "Agent/Installer/Targets/RepackTarget.h"

#include <strings.h>

namespace Agent {
namespace Installer {

void InstallerState::PushArchive(int channel, HKArchive handle, std::int32_t priority) {
    channels_.at(channel).push_back(ArchiveEntry{handle, priority});
    if (channel == searchChannel_) searchDirty_ = true;
}

int InstallerState::GetCurrentChannel() const {
    int best = -1;
    for (int c = 0; c < kChannels; ++c) {
        if (channels_[c].empty()) continue;
        if (best < 0 || channels_[c].back().priority > channels_[best].back().priority) best = c;
    }
    return best;
}

InstallerStatus InstallerState::PopArchive() {
    int c = GetCurrentChannel();
    if (c < 0) return InstallerStatus::Error("Archive stack is unbalanced. (InstallerState::PopArchive)");
    ArchiveEntry entry = channels_[c].back();
    channels_[c].pop_back();
    if (c == searchChannel_) searchDirty_ = true;
    if (entry.handle == 0) return InstallerStatus();
    std::string name = InstallerGetArchiveName(entry.handle);
    if (KFileCloseArchive(entry.handle)) return InstallerStatus();
    int error = static_cast<int>(KFileGetLastError());
    return InstallerStatus::Error(InstallerFormatLocalized(
        "{Error%dClosing%s} {ContactTechSupport} (InstallerState::PopArchive)", error, name.c_str()));
}

void InstallerState::AddReuseArchive(HKArchive handle) {
    reuse_.push_back(ArchiveEntry{handle, kReusePriority});
    searchDirty_ = true;
}

void InstallerState::AddPatchArchive(HKArchive handle) {
    patch_.push_back(ArchiveEntry{handle, kPatchPriority});
    searchDirty_ = true;
}

InstallerStatus InstallerState::ClearList(std::vector<ArchiveEntry>& list, const char* where) {
    while (!list.empty()) {
        ArchiveEntry entry = list.back();
        list.pop_back();
        searchDirty_ = true;
        if (entry.handle == 0) continue;
        std::string name = InstallerGetArchiveName(entry.handle);
        if (!KFileCloseArchive(entry.handle)) {
            int error = static_cast<int>(KFileGetLastError());
            return InstallerStatus::Error(InstallerFormatLocalized(
                (std::string("{Error%dClosing%s} {ContactTechSupport} (") + where + ")").c_str(), error, name.c_str()));
        }
    }
    return InstallerStatus();
}

InstallerStatus InstallerState::ClearReuseArchives() { return ClearList(reuse_, "InstallerState::ClearReuseArchives"); }

InstallerStatus InstallerState::ClearPatchArchives() { return ClearList(patch_, "InstallerState::ClearPatchArchives"); }

void InstallerState::CloseArchivesAt(const std::string& path) {
    std::string wanted = InstallerToSlashes(path).substr(0, 1023);
    for (std::size_t i = 0; i < reuse_.size();) {
        std::string name = InstallerToSlashes(InstallerGetArchiveName(reuse_[i].handle)).substr(0, 1023);
        if (strcasecmp(name.c_str(), wanted.c_str()) == 0 && KFileCloseArchive(reuse_[i].handle)) {
            reuse_.erase(reuse_.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            ++i;
        }
    }
}

const SearchList& InstallerState::GetSearchArchives(int channel) {
    if (!searchDirty_ && channel == searchChannel_) return search_;
    searchChannel_ = channel;
    search_.clear();
    for (const ArchiveEntry& e : reuse_) search_.push_back(&e);
    for (const ArchiveEntry& e : patch_) search_.push_back(&e);
    if (channel >= 0 && channel < kChannels) {
        for (const ArchiveEntry& e : channels_[channel]) search_.push_back(&e);
    }
    searchDirty_ = false;
    return search_;
}

bool InstallerState::IsNameListed(const std::string& name) const {
    if (nameList.empty()) return true;
    for (const std::string& n : nameList) {
        if (n == name) return true;
    }
    return false;
}

void InstallerState::ReleaseArchives() {
    // A target that a phase stopped early left open goes first: its archive is
    // written back (discarded after a stop) while its sources are still open.
    if (RepackTarget* target = currentTarget.exchange(nullptr, std::memory_order_acq_rel)) target->ReleaseTarget();
    std::size_t n = 0;
    for (const auto& stack : channels_) n += stack.size();
    for (std::size_t i = 0; i < n; ++i) PopArchive();
    requestedDiscName.clear();
    requestedDiscTitle.clear();
    requestedCheckFile.clear();
    sourcePath.clear();
    basePath.clear();
    targetPath.clear();
    archivePriority = kBaseArchivePriority;
    passNumber = 0;
}

void InstallerState::SetLaunchOnShutdown(const std::string& path) {
    launchOnShutdown = InstallerToSlashes(path);
    // The extension of the last component; the sibling puts ".patch" before it.
    std::size_t slash = launchOnShutdown.find_last_of("/\\");
    std::size_t dot = launchOnShutdown.rfind('.');
    std::string ext;
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) ext = launchOnShutdown.substr(dot);
    std::string head = ext.empty() ? std::string() : launchOnShutdown.substr(0, launchOnShutdown.find(ext));
    launchOnShutdownPatch = head + ".patch" + ext;
}

void InstallerState::ClearLaunchOnShutdown() {
    launchOnShutdown.clear();
    launchOnShutdownPatch.clear();
}

void InstallerState::Reset() {
    ReleaseArchives();
    installLocation.clear();
    uninstallFolder.clear();
    desktopShortcuts = 1;
    nonfatalDepth = 0;
    installedBytes = 0;
    rebaseline = false;
    // A target still open here belongs to no operation any more.
    if (RepackTarget* left = currentTarget.exchange(nullptr, std::memory_order_acq_rel)) left->ReleaseTarget();
    consumedDiskSpace.store(0, std::memory_order_relaxed);
    writeCacheBackupPath.clear();
    streamingManifestText.clear();
    ClearLaunchOnShutdown();
    ClearReuseArchives();
    ClearPatchArchives();
}

}  // namespace Installer
}  // namespace Agent
