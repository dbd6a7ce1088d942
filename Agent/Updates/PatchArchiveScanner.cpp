/*
 * Finds the patch archives in one folder and works out, from a base build, which one to apply next
 * and how many steps are left. The folder is read at the first call of Entries, which both queries
 * go through, and the list is then kept, so archives added later do not show. Both queries prefer
 * the full archive that leads furthest beyond the base build.
 */
#include "Agent/Updates/PatchArchiveScanner.h"

#include <dirent.h>
#include <sys/stat.h>

#include "Shared/Shared/Version/MatchTwoNumbers.h"

namespace Agent {

namespace {

constexpr size_t kMaxPathBytes = 1024;

}  // namespace

const char* GetPlatformOS() { return "OSX"; }
const char* GetPlatformCPU() { return "PPC"; }
const char* GetAppExtension() { return "app"; }

std::string ReplacePlatformPlaceholders(std::string text) {
    const std::pair<const char*, const char*> kWords[] = {{"{CPU}", GetPlatformCPU()},
                                                          {"{PLATFORM}", GetPlatformCPU()},
                                                          {"{EXT}", GetAppExtension()},
                                                          {"{OS}", GetPlatformOS()}};
    for (const auto& word : kWords) {
        const std::string placeholder = word.first;
        // Each search starts again at the front; it comes to an end because no replacement word
        // contains a placeholder itself.
        for (size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder))
            text.replace(at, placeholder.size(), word.second);
    }
    return text;
}

void PatchArchiveScanner::Scan() {
    // Set before the folder is opened, so a folder that cannot be read gives an empty list and is
    // not tried again.
    m_scanned = true;
    DIR* dir = ::opendir(m_folder.c_str());
    if (!dir) return;
    const std::string pattern = ReplacePlatformPlaceholders(kPattern);
    std::string base = m_folder;
    if (!base.empty() && base.back() != '/') base += '/';
    while (dirent* item = ::readdir(dir)) {
        const std::string path = base + item->d_name;
        struct stat info;
        if (path.size() >= kMaxPathBytes || ::stat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) continue;
        Entry entry;
        if (!Version::MatchTwoNumbers(pattern.c_str(), item->d_name, &entry.from, &entry.to)) continue;
        entry.path = path;
        m_entries.push_back(entry);
    }
    ::closedir(dir);
}

const std::vector<PatchArchiveScanner::Entry>& PatchArchiveScanner::Entries() {
    if (!m_scanned) Scan();
    return m_entries;
}

int PatchArchiveScanner::CountSteps() {
    int build = m_base;
    bool found = false;
    for (const Entry& entry : Entries()) {
        if (entry.from == 0 && entry.to > build) {
            build = entry.to;
            found = true;
        }
    }
    int steps = found ? 1 : 0;
    // From base 100 with archives 0-105, 105-106 and 106-107, build becomes 105 and the result is
    // 1 + 2 = 3; a patch from 101 would not count.
    for (const Entry& entry : Entries())
        if (entry.from >= build) ++steps;
    return steps;
}

std::string PatchArchiveScanner::GetNextArchive() {
    int build = m_base;
    std::string full;
    for (const Entry& entry : Entries()) {
        if (entry.from == 0 && entry.to > build) {
            full = entry.path;
            build = entry.to;
        }
    }
    if (!full.empty()) return full;
    // Reached when no full archive goes beyond the base build; a patch must then start at exactly
    // that build.
    for (const Entry& entry : Entries())
        if (entry.from == m_base) return entry.path;
    return std::string();
}

}  // namespace Agent
