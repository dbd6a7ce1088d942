/*
 * Answers questions about paths, disk space and earlier installs, and cleans up left-over entries.
 * Paths arrive with either separator: they are turned to slashes for calls that touch the disk,
 * while folders handed back by the preferences and listing helpers use backslashes. Deletion
 * builds on the tree listing, which puts each parent folder before its children. The data layout
 * level and the entry marks live in function statics, so they are shared by the whole process.
 */
#include "Agent/Installer/Script/InstallerUtilities.h"

#include <strings.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>

#include "Agent/Installer/Conflict/ConflictDisk.h"
#include "Agent/Installer/Conflict/PathConfinement.h"
#include "Agent/Installer/State/InstallerPlatform.h"
#include "Agent/Installer/State/RemovableMedia.h"
#include "Agent/Installer/Tables/InstallerObjects.h"
#include "Agent/Installer/Tables/InstallerStrings.h"
#include "Agent/Installer/Tables/ProductTables.h"
#include "Shared/Shared/KRegCompat/KRegCompat.h"
#include "Tarnwell/Sys/File/File.h"

namespace Agent {
namespace Installer {

namespace {

std::string Slash(const std::string& path) { return InstallerToSlashes(path); }

// The trailing backslash lets callers append a relative name directly.
std::string AsFolder(const std::string& path) {
    return InstallerEnsureTrailingChar(InstallerToBackslashes(path), '\\');
}

bool IsRegular(const std::string& path) { return Tarnwell::File::IsRegularFile(Slash(path).c_str()); }

std::map<std::string, std::vector<bool>>& Marks() {
    static std::map<std::string, std::vector<bool>> marks;
    return marks;
}

constexpr int kMaxTreeDepth = 64;

// Removes a folder and what it holds without following any link in it.
void RemoveTree(const std::string& folder, int depth) {
    // Contents go before the folder because rmdir removes only an empty one. At depth 0 nothing is
    // listed, so a folder that still has contents stays, and its parents with it.
    std::vector<std::string> files, folders;
    if (depth > 0 && ConflictDisk::List(folder, files, folders)) {
        for (const std::string& f : files) ::unlink((folder + "/" + f).c_str());
        for (const std::string& d : folders) RemoveTree(folder + "/" + d, depth - 1);
    }
    ::rmdir(folder.c_str());
}

}  // namespace

// Cuts from the bundle name to the end, not just the name: "/Games/Realm of Embers.app/Contents"
// becomes "/Games/". A path without the name is unchanged.
void InstallerStripRoEAppBundle(std::string& path) {
    std::size_t at = path.find("Realm of Embers.app");
    if (at != std::string::npos) path.erase(at);
}

bool InstallerIsDirectory(const std::string& path) { return Tarnwell::File::IsDirectory(Slash(path).c_str()); }

namespace {

constexpr std::size_t kMostEntriesScanned = 100000;

// The entry of the folder whose name equals `name` ignoring case, or "".
std::string FoldedEntry(const std::string& folder, const std::string& name) {
    // The error_code overloads keep an unreadable folder from throwing; the loop then does not run
    // and the answer is "".
    std::error_code error;
    std::filesystem::directory_iterator it(folder, error);
    std::size_t scanned = 0;
    for (; !error && it != std::filesystem::directory_iterator() && scanned < kMostEntriesScanned;
         it.increment(error), ++scanned) {
        std::string entry = it->path().filename().string();
        if (strcasecmp(entry.c_str(), name.c_str()) == 0) return entry;
    }
    return std::string();
}

}  // namespace

// Tries the exact path first, then walks `relative` one name at a time, replacing each name
// missing on disk with the entry that equals it ignoring case. With "data/Art.kvr" and a folder
// "Data" on disk, "data" becomes "Data" before "Art.kvr" is looked for inside it.
bool InstallerIsRegularFileIgnoringCase(const std::string& folder, const std::string& relative) {
    std::string base = InstallerToSlashes(folder);
    std::string rest = InstallerToSlashes(relative);
    if (Tarnwell::File::IsRegularFile((base + rest).c_str())) return true;
    // An empty folder means the current one; without "./" the slash added next would turn the path
    // into the root.
    if (base.empty()) base = "./";
    if (base.back() != '/') base += '/';
    std::string path = base;
    std::size_t start = 0;
    while (start < rest.size()) {
        std::size_t end = rest.find('/', start);
        if (end == std::string::npos) end = rest.size();
        std::string name = rest.substr(start, end - start);
        start = end + 1;
        // Doubled separators give empty names, which are skipped.
        if (name.empty()) continue;
        std::string exact = path + name;
        if (Tarnwell::File::GetPathType(exact.c_str()) == Tarnwell::File::kPathMissing) {
            std::string folded = FoldedEntry(path, name);
            if (folded.empty()) return false;
            exact = path + folded;
        }
        // The slash is added only when a separator followed the name, so the last name stays
        // testable as a file.
        path = end < rest.size() ? exact + '/' : exact;
    }
    return Tarnwell::File::IsRegularFile(path.c_str());
}

std::string InstallerFindExistingFolder(const std::string& path) {
    if (InstallerIsDirectory(path)) return path;
    return InstallerDeepestExistingFolder(path);
}

// Takes the alias form of the value first. The plain string form is used only when its path exists
// on disk, whereas an alias path is accepted without that test. Returns "" when neither gives a
// path.
std::string InstallerReadRegistryPath(const std::string& key, const std::string& valueName, std::uint32_t root) {
    char buffer[1024] = {0};
    std::string result;
    if (KRegCompat::LoadAliasPath(key.c_str(), valueName.c_str(), root, buffer, sizeof buffer) && buffer[0] != 0) {
        result = InstallerToBackslashes(buffer);
    } else if (KRegCompat::LoadString(key.c_str(), valueName.c_str(), root, buffer, sizeof buffer) &&
               ConflictDisk::PathType(Slash(buffer)) != kKindNothing) {
        result = InstallerToBackslashes(buffer);
    }
    if (!result.empty() && InstallerIsDirectory(result)) result = AsFolder(result);
    // An install path that names an app bundle is turned into the folder holding it:
    // "\Games\Foo.app\" becomes "\Games\". Trailing separators are stripped first, since otherwise
    // the last name would be empty and the ".app" test would miss.
    if (valueName == "InstallPath" && !result.empty()) {
        std::string stripped = InstallerStripTrailingSeparators(result);
        std::size_t cut = stripped.rfind('\\');
        std::string last = cut == std::string::npos ? stripped : stripped.substr(cut + 1);
        std::size_t dot = last.rfind('.');
        bool bundle = dot != std::string::npos && strcasecmp(last.c_str() + dot + 1, "app") == 0;
        result = bundle && cut != std::string::npos ? stripped.substr(0, cut + 1) : AsFolder(stripped);
    }
    return result;
}

// Splits at the last separator: "Software\Foo\InstallPath" reads the value "InstallPath" of
// "Software\Foo". With no separator, or with the last one at either end, the whole text is the key
// and the value name is empty.
std::string InstallerReadRegistryPathByKey(const std::string& text, std::uint32_t root) {
    std::size_t cut = text.find_last_of("/\\");
    if (cut == std::string::npos || cut == 0 || cut + 1 == text.size())
        return InstallerReadRegistryPath(text, "", root);
    return InstallerReadRegistryPath(text.substr(0, cut), text.substr(cut + 1), root);
}

int InstallerGetDataLayoutVersion(const std::string& installFolder) {
    // Worked out on the first call and kept for the process, so later calls get that level
    // whatever folder they pass.
    static const int level = [folder = AsFolder(installFolder)] {
        // Without common.KVR the level is 4 if art.KVR exists, else 1. With it, a missing
        // common-2.KVR gives 2, a missing common-3.KVR gives 3, and all three give 4.
        if (!IsRegular(folder + "Data\\common.KVR")) return IsRegular(folder + "Data\\art.KVR") ? 4 : 1;
        if (!IsRegular(folder + "Data\\common-2.KVR")) return 2;
        return IsRegular(folder + "Data\\common-3.KVR") ? 4 : 3;
    }();
    return level;
}

InstallerStatus InstallerCheckDiskSpace(const std::string& path, const std::string& displayName, const char* messageKey,
                                        std::uint64_t needed) {
    // The target may not exist yet, so space is measured at the folder the search finds for it.
    std::string folder = Slash(InstallerFindExistingFolder(Slash(path)));
    std::uint64_t free = Tarnwell::File::GetFreeSpace(folder.c_str());
    if (free >= needed) return InstallerStatus();
    std::vector<std::string> texts{displayName, InstallerFormatSize(free, false), InstallerFormatSize(needed, false)};
    // A message may name only the first texts (the product), as a printf
    // format uses only the arguments it names.
    std::string message;
    bool formatted = false;
    // Tries three texts, then two, then one, until the message accepts the count.
    for (std::size_t n = texts.size(); n > 0 && !formatted; --n) {
        formatted = Format::FormatLocalizedTexts(messageKey, {texts.begin(), texts.begin() + n}, message);
    }
    if (!formatted) message = Format::ExpandChecked(GetInstallerLocalization(), messageKey);
    // The detail carries the shortfall: 1000 needed with 300 free gives "700". The early return
    // above keeps the subtraction from going below zero.
    return InstallerStatus::Error(
        message, StatusDetail{kDetailNoRoom, MakeFormattedString("%lld", static_cast<long long>(needed - free))});
}

// Depth counts levels including this folder. On false the lists keep what was gathered so far, so
// a caller can still use a partial result.
bool InstallerListTree(const std::string& folder, std::vector<std::string>& files, std::vector<std::string>& folders,
                       int depth) {
    if (depth < 1) return false;
    std::string base = InstallerEnsureTrailingChar(InstallerToBackslashes(folder), '\\');
    std::vector<std::string> names, subfolders;
    if (!ConflictDisk::List(Slash(base), names, subfolders)) return false;
    for (std::string& n : names) files.push_back(base + n);
    for (std::string& n : subfolders) n = base + n;
    folders.insert(folders.end(), subfolders.begin(), subfolders.end());
    for (const std::string& sub : subfolders) {
        if (!InstallerListTree(sub, files, folders, depth - 1)) return false;
    }
    return true;
}

// Names are compared with exact case. A listing that stops early is not an error here: the entries
// found until then are still deleted, and failed removals are not reported.
InstallerStatus InstallerDeleteNamedEntries(const std::string& folder, const std::string& name, int depth) {
    std::string confined;
    InstallerStatus s = InstallerConfinePath(folder, confined);
    if (!s.IsOk()) return s;
    std::vector<std::string> files, folders;
    InstallerListTree(confined, files, folders, depth);
    // A path without a backslash also works: rfind gives npos, and npos + 1 wraps to 0, so the
    // whole text is compared.
    auto named = [&name](const std::string& p) { return p.substr(p.rfind('\\') + 1) == name; };
    for (const std::string& f : files) {
        if (named(f)) ::unlink(Slash(f).c_str());
    }
    // Walks backwards so that nested folders are removed before the ones that hold them.
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
        if (named(*it)) RemoveTree(Slash(*it), kMaxTreeDepth);
    }
    return InstallerStatus();
}

void InstallerMarkEntry(const std::string& archive, std::uint32_t index, std::uint32_t count) {
    auto& marks = Marks();
    auto found = marks.find(archive);
    if (found == marks.end()) found = marks.emplace(archive, std::vector<bool>(count, false)).first;
    // An index past the first count is not marked: the set's size is fixed.
    if (index < found->second.size()) found->second[index] = true;
}

// An archive never marked, or an index past its set, counts as not marked.
bool InstallerIsEntryMarked(const std::string& archive, std::uint32_t index) {
    auto found = Marks().find(archive);
    return found != Marks().end() && index < found->second.size() && found->second[index];
}

void InstallerClearEntryMarks() { Marks().clear(); }

}  // namespace Installer
}  // namespace Agent
