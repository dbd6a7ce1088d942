/*
 * Finds the highest-numbered Base folder that passes a given test, below the installation folder
 * read from the registry. FindNovaBaseFolder scans one versions folder at a time through
 * ProcessDir, whose callback CollectEntry unpacks a BaseFolderWalk and lets CollectBaseFolder
 * filter by name and test. SetNovaRegistryKeySuffix and GetNovaRegistryPath share the key text
 * under one mutex.
 */
#include "Shared/Shared/Version/NovaLocations.h"

#include <algorithm>
#include <mutex>

#include "Shared/Shared/Version/MatchTwoNumbers.h"
#include "Shared/Shared/Version/ProductBlueprints.h"
#include "Tarnwell/Sys/File/File.h"

namespace Version {

namespace {

constexpr const char* kDefaultKey = "Nova Dominus Retail";
constexpr size_t kKeyLimit = 79;

// Never deleted, so it can still be locked while other statics are being destroyed at exit.
std::mutex& KeyMutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}
std::string g_keyText;

bool Exists(const std::string& path) {
    return Tarnwell::File::GetPathType(path.c_str()) != Tarnwell::File::kPathMissing;
}

// Carries the search through the callback's user pointer. It points at the caller's locals, so it
// is valid only during that ProcessDir call.
struct BaseFolderWalk {
    const std::string* versionsFolder;
    NovaBaseFolderTest test;
    const char* value;
    std::vector<NovaBaseFolder>* found;
};

bool CollectEntry(Tarnwell::File::DirEntry* entry) {
    auto* walk = static_cast<BaseFolderWalk*>(entry->userData);
    CollectBaseFolder(*walk->versionsFolder, entry->name, entry->isDirectory != 0, walk->test, walk->value,
                      *walk->found);
    return true;
}

}  // namespace

void SetNovaRegistryKeySuffix(const char* suffix) {
    std::lock_guard<std::mutex> lock(KeyMutex());
    // The default key and the backslash take 20 characters, which leaves 59 for the suffix.
    g_keyText = (std::string(kDefaultKey) + "\\" + (suffix ? suffix : "")).substr(0, kKeyLimit);
}

RegistryPath GetNovaRegistryPath() {
    static RegistryPath descriptor(2, kDefaultKey, "InstallPath");
    std::lock_guard<std::mutex> lock(KeyMutex());
    // Once replaced, the key no longer equals the default, so a later suffix changes nothing. The
    // returned copy is made before the lock is released.
    if (!g_keyText.empty() && descriptor.key == kDefaultKey) descriptor.key = g_keyText;
    return descriptor;
}

bool LocateNovaCoreData(std::string& path) {
    return RegistryPathLocator(GetNovaRegistryPath(), "Mods/Core.NDMMod/Base.NDMData", kSourceArchiveFile, 0)
        .GetPath(path);
}

std::vector<std::string> GetNovaVersionFolders(int selector) {
    // The test folder comes first and wins if it holds any match, even when "Versions" has a
    // higher number.
    if (selector == kSelectorNovaTest) return {"Test/Versions", "Versions"};
    return {"Versions"};
}

bool HasNovaApp(const std::string& baseFolder, const char*) { return Exists(JoinComponentPath(baseFolder, "NDM.app")); }

bool HasNovaPatch(const std::string& baseFolder, const char*) {
    return Exists(JoinComponentPath(baseFolder, "patch.NDMArchive"));
}

bool HasNovaLocalePatch(const std::string& baseFolder, const char* locale) {
    return Exists(JoinComponentPath(baseFolder, std::string("patch-") + (locale ? locale : "") + ".NDMArchive"));
}

void CollectBaseFolder(const std::string& versionsFolder, const std::string& name, bool isDirectory,
                       NovaBaseFolderTest test, const char* value, std::vector<NovaBaseFolder>& found) {
    int number = 0;
    // "Base17000" gives 17000 and plain "Base" leaves 0, while "Base12a" is refused by the end
    // anchor.
    if (!isDirectory || !MatchTwoNumbers("^Base(\\d+)*$", name.c_str(), &number, nullptr)) return;
    // The test gets the path with the installation folder in front, but only the bare name is
    // kept.
    if (test(JoinComponentPath(versionsFolder, name), value)) found.push_back({number, name});
}

bool FindNovaBaseFolder(int selector, std::string& path, NovaBaseFolderTest test, const char* value) {
    const RegistryPath registry = GetNovaRegistryPath();
    for (const std::string& versions : GetNovaVersionFolders(selector)) {
        std::string install;
        if (!registry.Read(install)) continue;
        const std::string folder = JoinComponentPath(install, versions);
        std::vector<NovaBaseFolder> found;
        BaseFolderWalk walk{&folder, test, value, &found};
        // A folder that cannot be read holds no base folder: found stays empty.
        (void)Tarnwell::File::ProcessDir(folder.c_str(), &walk, &CollectEntry, false);
        if (found.empty()) continue;
        // The folder keeps its name as it is on disk: file names here are
        // case-sensitive, so "base300" is not reached as "Base300".
        const auto newest = std::max_element(found.begin(), found.end(),
                                             [](const auto& a, const auto& b) { return a.number < b.number; });
        // Of equal numbers, such as Base7 and Base07, the one listed first is taken.
        path = JoinComponentPath(versions, newest->name);
        return true;
    }
    path.clear();
    return false;
}

bool GetNovaAppPath(int selector, std::string& path) {
    path.clear();
    std::string base;
    if (!FindNovaBaseFolder(selector, base, &HasNovaApp, nullptr)) return false;
    path = JoinComponentPath(base, "NDM.app");
    return true;
}

}  // namespace Version
