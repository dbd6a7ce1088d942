/*
 * Turns a repack input's path into a lookup name and, where an archive of its channel holds it,
 * ties the file object to that archive. The search list is read under the installer state's search
 * mutex, which stays held for the whole lookup.
 */
#include "Agent/Installer/Pipeline/RepackInput.h"

#include <mutex>

#include "Agent/Installer/Conflict/ConflictManager.h"
#include "Agent/Installer/State/InstallerState.h"
#include "Agent/Installer/Tables/InstallerObjects.h"

namespace Agent {
namespace Installer {

std::string InstallerPreviousPassPath(const std::string& path) {
    const std::string previous = GetConflictManager().GetPreviousPassPath(GetInstallerState().passNumber, path);
    return previous.empty() ? path : previous;
}

bool IsNoDigest(const std::uint8_t* digest) {
    // A null pointer and sixteen zero bytes both mean that the input names no digest.
    if (digest == nullptr) return true;
    for (int i = 0; i < 16; ++i) {
        if (digest[i] != 0) return false;
    }
    return true;
}

void OpenRepackInput(const std::string& path, const std::uint8_t* digest, int channel, KVRFile& file,
                     std::string& resolvedName) {
    InstallerState& state = GetInstallerState();
    std::lock_guard<std::mutex> lock(state.searchMutex);
    const SearchList& list = state.GetSearchArchives(channel);
    if (list.empty()) {
        resolvedName = InstallerPreviousPassPath(state.sourcePath + state.basePath + path);
        return;
    }
    resolvedName = state.basePath + path;
    const bool anyContent = IsNoDigest(digest);
    // Walks from the back of the list, so a later entry wins over an earlier one with the same
    // name. If no entry matches, the resolved name is still set.
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        const ArchiveEntry& entry = **it;
        const bool extra =
            entry.priority == InstallerState::kReusePriority || entry.priority == InstallerState::kPatchPriority;
        if ((extra && anyContent) || entry.handle == 0) continue;
        if (file.Locate(resolvedName.c_str(), anyContent ? nullptr : digest, entry.handle).IsOk()) break;
    }
}

}  // namespace Installer
}  // namespace Agent
