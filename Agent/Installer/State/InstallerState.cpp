/*
 * Keeps the open archives of a run in three groups: eight channel stacks, a reuse list and a patch
 * list. Pushing and popping work on the stacks, where the highest priority among the top entries
 * decides which one is newest. GetSearchArchives joins the reuse list, the patch list and one
 * channel into a cached list of pointers, and m_searchDirty tells it when to build that list anew.
 * ReleaseArchives ends a run's channel archives and request fields, while Reset also drops the
 * reuse and patch archives.
 */
#include "Agent/Installer/State/InstallerState.h"

#include "Agent/Installer/State/ArchiveFiles.h"
#include "Agent/Installer/Tables/InstallerObjects.h"
#include "Agent/Installer/Tables/InstallerStrings.h"

#include <strings.h>

namespace Agent {
namespace Installer {

// A channel outside 0..7 makes at() throw. The search list holds pointers into the vectors, and
// push_back may move their entries, so a push on the channel it was built for marks it stale.
// Other channels are not in that list and leave it valid.
void InstallerState::PushArchive(int channel, HKArchive handle, std::int32_t priority) {
    m_channels.at(channel).push_back(ArchiveEntry{handle, priority});
    if (channel == m_searchChannel) m_searchDirty = true;
}

// Compares just the top entry of each stack. With tops of 6001 on channel 2 and 6003 on channel 5
// the answer is 5. The comparison is strict, so on equal priorities the lower channel wins.
int InstallerState::GetCurrentChannel() const {
    int best = -1;
    for (int c = 0; c < kChannels; ++c) {
        if (m_channels[c].empty()) continue;
        if (best < 0 || m_channels[c].back().priority > m_channels[best].back().priority) best = c;
    }
    return best;
}

InstallerStatus InstallerState::PopArchive() {
    int c = GetCurrentChannel();
    if (c < 0) return InstallerStatus::Error("Archive stack is unbalanced. (InstallerState::PopArchive)");
    // The entry is copied and leaves the stack before the close, so a failed close still shortens
    // the stack. ReleaseArchives counts on one entry going per call.
    ArchiveEntry entry = m_channels[c].back();
    m_channels[c].pop_back();
    if (c == m_searchChannel) m_searchDirty = true;
    if (entry.handle == 0) return InstallerStatus();
    // The name is fetched while the handle is still open, as the error text needs it after the
    // close was tried.
    std::string name = InstallerGetArchiveName(entry.handle);
    if (KFileCloseArchive(entry.handle)) return InstallerStatus();
    int error = static_cast<int>(KFileGetLastError());
    return InstallerStatus::Error(InstallerFormatLocalized(
        "{Error%dClosing%s} {ContactTechSupport} (InstallerState::PopArchive)", error, name.c_str()));
}

void InstallerState::AddReuseArchive(HKArchive handle) {
    m_reuse.push_back(ArchiveEntry{handle, kReusePriority});
    m_searchDirty = true;
}

void InstallerState::AddPatchArchive(HKArchive handle) {
    m_patch.push_back(ArchiveEntry{handle, kPatchPriority});
    m_searchDirty = true;
}

// Closes from the back and stops at the first close that fails. That entry is already gone from
// the list, but the older ones stay in it, so another call goes on with them. `where` only names
// the calling method in the error text.
InstallerStatus InstallerState::ClearList(std::vector<ArchiveEntry>& list, const char* where) {
    while (!list.empty()) {
        ArchiveEntry entry = list.back();
        list.pop_back();
        m_searchDirty = true;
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

InstallerStatus InstallerState::ClearReuseArchives() {
    return ClearList(m_reuse, "InstallerState::ClearReuseArchives");
}

InstallerStatus InstallerState::ClearPatchArchives() {
    return ClearList(m_patch, "InstallerState::ClearPatchArchives");
}

// Both names are brought to slash form and cut to 1023 characters before they are compared, so
// neither separators nor length beyond that make a difference. An entry is erased only when its
// close succeeded.
void InstallerState::CloseArchivesAt(const std::string& path) {
    std::string wanted = InstallerToSlashes(path).substr(0, 1023);
    for (std::size_t i = 0; i < m_reuse.size();) {
        std::string name = InstallerToSlashes(InstallerGetArchiveName(m_reuse[i].handle)).substr(0, 1023);
        if (strcasecmp(name.c_str(), wanted.c_str()) == 0 && KFileCloseArchive(m_reuse[i].handle)) {
            // The next entry moves into slot i, so the index must not advance here.
            m_reuse.erase(m_reuse.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            ++i;
        }
    }
}

// The returned list points into the state's own vectors and is itself reused, so it holds only
// until those vectors change or another channel is asked for. A channel outside 0..7 gives the
// reuse and patch archives alone.
const SearchList& InstallerState::GetSearchArchives(int channel) {
    if (!m_searchDirty && channel == m_searchChannel) return m_search;
    m_searchChannel = channel;
    m_search.clear();
    for (const ArchiveEntry& e : m_reuse) m_search.push_back(&e);
    for (const ArchiveEntry& e : m_patch) m_search.push_back(&e);
    if (channel >= 0 && channel < kChannels) {
        for (const ArchiveEntry& e : m_channels[channel]) m_search.push_back(&e);
    }
    m_searchDirty = false;
    return m_search;
}

bool InstallerState::IsNameListed(const std::string& name) const {
    if (nameList.empty()) return true;
    for (const std::string& n : nameList) {
        if (n == name) return true;
    }
    return false;
}

// The exchange takes the pointer and empties the slot in one step, so a target is released once
// even if this is called again, as Reset does after ReleaseArchives.
void InstallerState::ReleaseCurrentTarget() {
    // A target still open here belongs to a run that failed or stopped, whose own error is told.
    if (RepackTarget* target = currentTarget.exchange(nullptr, std::memory_order_acq_rel)) {
        (void)releaseTarget.load(std::memory_order_relaxed)(target);
    }
}

void InstallerState::ReleaseArchives() {
    // A target that a phase stopped early left open goes first: its archive is
    // written back (discarded after a stop) while its sources are still open.
    ReleaseCurrentTarget();
    // The total is taken first because each pop shrinks the stacks. Stacks of 2 and 1 entries give
    // three pops, whichever channels they come from.
    std::size_t n = 0;
    for (const auto& stack : m_channels) n += stack.size();
    for (std::size_t i = 0; i < n; ++i) (void)PopArchive();  // sources only read: a failed close loses nothing
    requestedDiscName.clear();
    requestedDiscTitle.clear();
    requestedCheckFile.clear();
    sourcePath.clear();
    basePath.clear();
    targetPath.clear();
    archivePriority = kBaseArchivePriority;
    passNumber = 0;
}

// Stores the path in slash form and derives the sibling from it: "C:/Game/Run.exe" gives
// "C:/Game/Run.patch.exe".
void InstallerState::SetLaunchOnShutdown(const std::string& path) {
    launchOnShutdown = InstallerToSlashes(path);
    // The extension of the last component; the sibling puts ".patch" before it.
    std::size_t slash = launchOnShutdown.find_last_of("/\\");
    std::size_t dot = launchOnShutdown.rfind('.');
    std::string ext;
    // A dot before the last separator belongs to a folder, as in "C:/v1.2/Run", and does not start
    // an extension.
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) ext = launchOnShutdown.substr(dot);
    std::string head = ext.empty() ? std::string() : launchOnShutdown.substr(0, launchOnShutdown.find(ext));
    launchOnShutdownPatch = head + ".patch" + ext;
}

void InstallerState::ClearLaunchOnShutdown() {
    launchOnShutdown.clear();
    launchOnShutdownPatch.clear();
}

// Fields such as jobSizeLimit, gamesExplorerGuid and the patch table are left alone and carry over
// to the next run.
void InstallerState::Reset() {
    ReleaseArchives();
    installLocation.clear();
    uninstallFolder.clear();
    desktopShortcuts = 1;
    nonfatalDepth = 0;
    installedBytes = 0;
    rebaseline = false;
    // A target still open here belongs to no operation any more.
    ReleaseCurrentTarget();
    consumedDiskSpace.store(0, std::memory_order_relaxed);
    writeCacheBackupPath.clear();
    streamingManifestText.clear();
    ClearLaunchOnShutdown();
    (void)ClearReuseArchives();  // sources only read: a failed close loses nothing
    (void)ClearPatchArchives();
}

InstallerState& GetInstallerState() {
    static InstallerState state;
    return state;
}

}  // namespace Installer
}  // namespace Agent
