/*
 * Carries out the early start-up steps that turn a product code, the arguments and the product
 * definitions into the product object, the installer path, the locale and the conditions of a run.
 * The steps hand nothing to each other directly: results go into the engine, the install state,
 * the product definitions and the conditions, where later steps read them. The order therefore
 * matters. InstallerStartup makes the product and sets the paths first, calls the locale steps
 * once the product definitions are read, and checks the room once the product data are.
 */
#include "Agent/Installer/Run/InstallerStartup.h"

#include <strings.h>

#include <dirent.h>
#include <atomic>
#include <cstdio>

#include "Agent/Installer/Rules/ProductFactory.h"
#include "Agent/Installer/Script/Conditions.h"
#include "Agent/Installer/Script/InstalledLocale.h"
#include "Agent/Installer/Script/InstallerUtilities.h"
#include "Agent/Installer/State/BaseProductSpecific.h"
#include "Agent/Installer/State/InstallLog.h"
#include "Agent/Installer/State/InstallerDataFiles.h"
#include "Agent/Installer/State/InstallerEngine.h"
#include "Agent/Installer/State/InstallerPlatform.h"
#include "Agent/Installer/State/InstallerState.h"
#include "Agent/Installer/Tables/InstallerArguments.h"
#include "Agent/Installer/Tables/InstallerObjects.h"
#include "Agent/Installer/Tables/InstallerStrings.h"
#include "Agent/Installer/Tables/ProductTables.h"
#include "Agent/Installer/Tables/SymbolTable.h"
#include "Shared/Shared/KRegCompat/KRegCompat.h"
#include "Tarnwell/Sys/File/File.h"
#include "Tarnwell/Sys/String/Path.h"

namespace Agent {
namespace Installer {

namespace {
// Empty parts are kept, so "enUS//deDE" gives three parts and an empty text gives one empty part.
// The result thus holds at least one element, and callers may use front() on it unchecked.
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return parts;
        start = end + 1;
    }
}

constexpr const char* kBootstrapFolderTitle = "Tarnwell Installer Bootstrap - ";
constexpr int kMaxBundlePath = 1024;

std::string RunningBundlePath() {
    char bundle[kMaxBundlePath + 1] = {0};
    return Tarnwell::Process::GetBundlePath(bundle, sizeof bundle) ? std::string(bundle) : std::string();
}

std::vector<std::string> EntryNames(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    // A folder that cannot be opened looks the same to the caller as an empty one.
    if (dir == nullptr) return names;
    while (const dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    return names;
}

// The folders earlier bootstraps were unpacked into, beside the one this
// run's bundle lies in, go with the end of the run.
void RetireEarlierBootstraps(const std::string& bundleFolder) {
    // Only a bundle that itself runs from a bootstrap folder has siblings to retire; started from
    // elsewhere, it leaves its surroundings alone.
    if (bundleFolder.find(kBootstrapFolderTitle) == std::string::npos) return;
    std::string above = InstallerToSlashes(InstallerGetParentPath(InstallerStripTrailingSeparators(bundleFolder)));
    if (above.empty()) return;
    if (above.back() != '/') above += '/';
    for (const std::string& name : EntryNames(above)) {
        std::string full = above + name;
        // An entry whose full path begins the bundle's own path is kept, since this run is still
        // executing out of it.
        if (name.find(kBootstrapFolderTitle) == std::string::npos || bundleFolder.find(full) == 0) continue;
        InstallerAddTemporaryTree(full);
    }
}

std::atomic<bool>& UsesInstalledLocale() {
    static std::atomic<bool> used{false};
    return used;
}

bool HoldsNoCase(const std::vector<std::string>& list, const std::string& code) {
    for (const std::string& c : list) {
        if (strcasecmp(c.c_str(), code.c_str()) == 0) return true;
    }
    return false;
}
}  // namespace

bool InstallerMakeProduct(const std::string& productCode) {
    // The engine is touched only once a product exists, so an unknown code leaves whatever product
    // it held before. On success the engine takes ownership, and callers reach the object through
    // engine.Product().
    std::unique_ptr<BaseProductSpecific> product = CreateProductSpecific(productCode);
    if (!product) {
        InstallerReportStatus(
            InstallerStatus::Error("Invalid product type specified.", StatusDetail{kDetailGeneral, productCode}));
        return false;
    }
    GetInstallerEngine().SetProduct(std::move(product));
    return true;
}

void InstallerSetPaths(const std::string& path) {
    // Anything but a missing path counts as given, a folder included. With a streaming manifest
    // argument even a missing path is kept, because InstallerStartStreamingPatch looks for the
    // patch archive beside it and then calls this function again with the archive it found.
    const bool given =
        !path.empty() && Tarnwell::File::GetPathType(InstallerToSlashes(path).c_str()) != Tarnwell::File::kPathMissing;
    InstallerEngine& engine = GetInstallerEngine();
    // Without an installer file, the installer is the running program: its
    // data lie beside it, or in the data folder argument 25 names.
    engine.installerPath = given || *InstallerGetArgument(ArgStreamingManifest) != '\0' ? path : RunningBundlePath();
    char folder[kMaxBundlePath + 1] = {0};
    if (Tarnwell::Process::GetBundleDirectory(folder, sizeof folder)) RetireEarlierBootstraps(folder);
}

void InstallerReadLocCodeList() {
    std::vector<std::string>& list = GetInstallerState().localeList;
    // Emptied before the check below, so that a product without the list does not keep the codes
    // of an earlier one.
    list.clear();
    InstallerProductDefs& defs = GetInstallerProductDefs();
    if (!defs.Has("LocCodeList")) return;
    for (const std::string& code : Split(defs.Expand("{LocCodeList}"), '/')) list.push_back(code);
}

std::string InstallerLocaleFromSystem() {
    static const std::vector<std::string> names{"English", "Korean",     "French",  "German", "Spanish",
                                                "Russian", "Portuguese", "Italian", "pt_PT",  "zh_TW",
                                                "zh_CN",   "en_GB",      "es_MX"};
    // Paired with the names above by index: "Portuguese" at index 6 gives "ptBR", "pt_PT" at index
    // 8 gives "ptPT". A new language needs an entry at the same position in both, or the codes
    // after it shift.
    static const char* codes[] = {"enUS", "koKR", "frFR", "deDE", "esES", "ruRU", "ptBR",
                                  "itIT", "ptPT", "zhTW", "zhCN", "enGB", "esMX"};
    std::string picked = PreferredLocalization(names);
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == picked) return codes[i];
    }
    return "enUS";
}

std::string InstallerLocaleFromInstalled(const std::vector<std::string>& list) {
    InstallerProductDefs& defs = GetInstallerProductDefs();
    std::string folder =
        InstallerReadRegistryPathByKey(defs.Expand("{OriginalInstallPathRegistryKey}"), KRegCompat::kRootLocalMachine);
    if (folder.empty()) return std::string();
    std::string code = InstallerGetInstalledLocale(folder);
    // An installed copy in a language this product does not offer gives "", which sends
    // InstallerChooseLocale on to the system's locale.
    return !code.empty() && HoldsNoCase(list, code) ? code : std::string();
}

void InstallerChooseLocale() {
    InstallerProductDefs& defs = GetInstallerProductDefs();
    if (!defs.Has("UseInstalledLocale")) return;
    // Once a run used it, the process keeps it: the Agent then leaves the
    // installed copy's uninstall alone.
    UsesInstalledLocale().store(true);
    if (!defs.Has("LocCodeList")) return;
    std::vector<std::string> list = Split(defs.Expand("{LocCodeList}"), '/');
    // With "enUS/deDE", an installed "frFR" is refused, so a "deDE" system gets "deDE" and a
    // "koKR" system falls back to "enUS", the first code.
    std::string chosen = list.size() == 1 ? list.front() : InstallerLocaleFromInstalled(list);
    if (chosen.empty())
        chosen = HoldsNoCase(list, InstallerLocaleFromSystem()) ? InstallerLocaleFromSystem() : list.front();
    // Replaces a "LocCode" that ReadProductDefs may have taken from "Launcher.db".
    // ExtractDataFolder later builds the locale's media folder from this value.
    defs.Set("LocCode", chosen.c_str());
}

bool InstallerUsesInstalledLocale() { return UsesInstalledLocale().load(); }

InstallerStatus InstallerCheckUIRequiredSpace() {
    InstallerProductData& data = GetInstallerProductData();
    if (!data.Has("UIRequiredSpace")) return InstallerStatus();
    // Text that does not start with a number reads as 0, and the line below caps larger needs at
    // 4294967295 bytes.
    unsigned long long r = std::strtoull(data.Expand("{UIRequiredSpace}").c_str(), nullptr, 10);
    if (r > 0xFFFFFFFFull) r = 0xFFFFFFFFull;
    std::string folder = InstallerToSlashes(InstallerGetTempDataFolder());
    // Without a temporary folder the free room counts as 0, so the check fails even when the
    // required space is 0.
    unsigned long long f = folder.empty() ? 0 : Tarnwell::File::GetFreeSpace(folder.c_str());
    // The room must exceed the need; an exact fit fails with "0" missing bytes. Past this line f
    // is at most r, so r - f cannot wrap: 1000 needed and 400 free reports 600.
    if (f > r) return InstallerStatus();
    return InstallerStatus::Error(
        InstallerFormatLocalized("{DiskIsTooFullFor%s}", data.Expand("{ProductName}").c_str()),
        StatusDetail{kDetailNoRoom, std::to_string(static_cast<long long>(r - f))});
}

void InstallerSetComponentConditions() {
    std::string names = InstallerGetArgument(ArgInstallOptions);
    if (names.empty()) return;
    for (const std::string& name : Split(names, ',')) {
        // An empty name ends the list instead of being skipped: "A,,B" sets "Install-A" but not
        // "Install-B".
        if (name.empty()) return;
        GetConditions().Set("Install-" + name, true);
    }
}

}  // namespace Installer
}  // namespace Agent
