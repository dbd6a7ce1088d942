/*
 * Turns the relative paths of a product record into full paths under its install folder. Nothing
 * is cached: each call reads the record again through a reference, so the record must outlive the
 * object, and a change to installDir shows in the next result. Most getters go through one join
 * that settles separators and length. Only the install folder check and the placeholder deletion
 * touch the disk.
 */
#include "Agent/Products/Product/ProductPaths.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Agent/Service/App/PathLimits.h"

namespace Agent {

namespace {

bool EqualNoCase(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

// Leading separators of the name are dropped, so "/Data" stays under the folder: "C:\Game" and
// "\Data\x" give "C:/Game/Data/x". An empty name yields the folder with a trailing slash. A result
// over the limit is cut without notice.
std::string Join(const std::string& folder, const std::string& name, size_t limit) {
    size_t skip = name.find_first_not_of("/\\");
    std::string joined = folder;
    if (joined.empty() || (joined.back() != '/' && joined.back() != '\\')) joined += '/';
    if (skip != std::string::npos) joined += name.substr(skip);
    joined = joined.substr(0, limit);
    for (char& c : joined)
        if (c == '\\') c = '/';
    return joined;
}

}  // namespace

std::string StoredPath(const std::string& path) {
    std::string stored = path.substr(0, kMaxPathLength);
    for (char& c : stored)
        if (c == '\\') c = '/';
    return stored;
}

std::string ProductPaths::JoinInstallPath(const std::string& relative) const {
    return Join(m_record.installDir, relative, kMaxPathLength);
}

std::string ProductPaths::GetLaunchPath() const {
    std::string name = m_record.binaryLaunchPath;
    // An explicit 64-bit path wins. Without one, only "roeb" has its two known names swapped;
    // other products keep the 32-bit path even with run64bit set.
    if (m_record.run64bit && !m_record.binaryLaunchPath64.empty()) name = m_record.binaryLaunchPath64;
    else if (m_record.run64bit && EqualNoCase(m_record.product, "roeb")) {
        if (EqualNoCase(m_record.binaryLaunchPath, "roe.exe")) name = "roe-64.exe";
        else if (EqualNoCase(m_record.binaryLaunchPath, "realm of embers.app")) name = "realm of embers-64.app";
    }
    return JoinInstallPath(name);
}

std::string ProductPaths::GetBinaryVersionPath() const {
    return m_record.binaryVersionPath.empty() ? GetLaunchPath() : JoinInstallPath(m_record.binaryVersionPath);
}

std::string ProductPaths::GetDataDir() const { return JoinInstallPath(m_record.dataDir); }
std::string ProductPaths::GetPriorityFilePath() const { return JoinInstallPath(m_record.priorityFilePath); }
std::string ProductPaths::GetManifestFilePath() const { return JoinInstallPath(m_record.manifestFilePath); }
std::string ProductPaths::GetTorrentFilePath() const { return JoinInstallPath(m_record.torrentFilePath); }

std::string ProductPaths::GetPlaceholderArchivePath(std::string& out) const {
    out = Join(GetDataDir(), "placeholderArchive.temp", kMaxPathLength + 1);
    return out;
}

void ProductPaths::DeletePlaceholderArchive() const {
    std::string path;
    ::unlink(GetPlaceholderArchivePath(path).c_str());
}

bool ProductPaths::HasInstallDir() const {
    struct stat info;
    return !m_record.installDir.empty() && ::stat(m_record.installDir.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The path is filled in even when the result is false. The strict comparison leaves room for a
// terminating null: "C:/Games/.agent.db" has 18 characters and needs a size of 19.
bool ProductPaths::GetGameFolderFilePath(std::string& path, size_t size) const {
    path = StoredPath(m_record.installDir);
    if (path.empty() || path.back() != '/') path += '/';
    path += ".agent.db";
    return path.size() < size;
}

std::vector<ArchiveEntry> ProductPaths::GetActiveDataSetPaths() const {
    std::vector<ArchiveEntry> paths;
    for (const ArchiveEntry& entry : m_record.archiveList) {
        // An entry above the record's expansion level is skipped whatever its tags.
        if (m_record.expansionLevel < entry.expansion) continue;
        bool wanted = false;
        // One matching tag is enough; an entry without tags is left out.
        for (const std::string& tag : entry.datasets)
            wanted = wanted || EqualNoCase(tag, "base") || EqualNoCase(tag, m_record.selectedLocale) ||
                     EqualNoCase(tag, kPlatformWord);
        if (!wanted) continue;
        ArchiveEntry copy = entry;
        copy.name = Join(m_record.installDir, entry.name, kMaxPathLength);
        paths.push_back(copy);
    }
    return paths;
}

}  // namespace Agent
