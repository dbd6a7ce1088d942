/*
 * Holds the default answer to each per-product question, and the factory that picks the class
 * giving the real ones. A product code is first offered to the registered maker, then looked up
 * without regard to case in a table of types, and the type selects the class to build. Installer
 * code then works through the base interface, so a product overrides only where it differs from
 * the plain defaults. Finding an installed copy and testing a data set's tag words are the two
 * larger algorithms, and both depend on process-wide state: installer arguments and the set
 * conditions.
 */
#include "Agent/Installer/Rules/BaseProductSpecific.h"

#include <strings.h>

#include <atomic>

#include "Agent/Installer/Rules/AVPatcherSpecific.h"
#include "Agent/Installer/Rules/AVProductSpecific.h"
#include "Agent/Installer/Rules/AurelisProductSpecific.h"
#include "Agent/Installer/Rules/NDMPatcherSpecific.h"
#include "Agent/Installer/Rules/NDMProductSpecific.h"
#include "Agent/Installer/Rules/ProductTables.h"
#include "Agent/Installer/Rules/RoEPatcherSpecific.h"
#include "Agent/Installer/Rules/RoEProductSpecific.h"
#include "Agent/Installer/Script/Conditions.h"
#include "Agent/Installer/Script/InstallerArguments.h"
#include "Agent/Installer/Script/InstallerStrings.h"
#include "Agent/Installer/State/InstallerObjects.h"
#include "Agent/Installer/State/InstallerPlatform.h"
#include "Shared/Shared/Version/BlueprintRegistry.h"
#include "Tarnwell/Sys/File/File.h"

namespace Agent {
namespace Installer {

// The release names no object, so destroying any product object triggers it, even one that never
// asked for a blueprint. Do not keep a pointer from GetComponentBlueprint beyond the product's
// life.
BaseProductSpecific::~BaseProductSpecific() { Version::ReleaseBlueprints(); }

InstallerStatus BaseProductSpecific::Prepare() { return InstallerStatus(); }

bool BaseProductSpecific::IsDatasetSelected(const std::vector<std::string>&) { return true; }

// True here means there was nothing to record, so callers cannot take it as proof that a path was
// stored.
bool BaseProductSpecific::RecordInstallPath(const std::string&) { return true; }

std::string BaseProductSpecific::GetAppBundleName() { return bundleName_; }

std::string BaseProductSpecific::GetShortProductCode() { return std::string(); }

void BaseProductSpecific::SetInstallTypeConditions() {}

std::string BaseProductSpecific::GetUninstallFolder() { return std::string(); }

// Strips before appending so that the result ends in exactly one backslash: "C:/Games/X/" becomes
// "C:\Games\X\". An empty path would turn into a lone backslash, which is why the callers test for
// empty first.
static std::string BackslashFolder(const std::string& path) {
    return InstallerStripTrailingSeparators(InstallerToBackslashes(path)) + '\\';
}

// `path` is both input and output. An installed path given as an argument wins; otherwise the
// incoming folder is kept if it holds the app bundle, and the data folder replaces it if not. An
// error comes back only when all of this leaves `path` empty.
InstallerStatus BaseProductSpecific::FindInstalledProduct(std::string& path, std::string& uninstallFolder,
                                                          bool required) {
    bool streaming = IsStreamingPatch();
    std::string installed = InstallerGetArgument(ArgInstalledProductPath);
    if (!installed.empty()) {
        path = BackslashFolder(installed);
    } else if (!streaming) {
        // Joined without a separator, so an incoming non-empty folder must already end in one. A
        // streaming patch skips this probe and keeps the incoming path unchecked.
        std::string probe = InstallerToSlashes(path + GetAppBundleName());
        if (!(Tarnwell::File::GetPathType(probe.c_str()) != Tarnwell::File::kPathMissing))
            path = InstallerGetDataFolder();
    }
    if (!path.empty()) {
        path = BackslashFolder(path);
        if (required) {
            // Written only when `required` is set; in the other case the caller's value stays as
            // it was. An empty argument stays empty instead of being turned into a parent folder.
            uninstallFolder = InstallerGetArgument(ArgUninstallPath);
            if (!uninstallFolder.empty()) uninstallFolder = InstallerGetParentPath(uninstallFolder);
        }
        return InstallerStatus();
    }
    if (required) {
        return InstallerStatus(
            kError, InstallerFormatLocalized("{File%sNotFound} {ContactTechSupport}", GetAppBundleName().c_str()));
    }
    return InstallerStatus(kError, "Unable to find installed product.");
}

Version::BlueprintRegistry* BaseProductSpecific::GetComponentBlueprint() { return nullptr; }

bool BaseProductSpecific::QueryFlagA() { return false; }

int BaseProductSpecific::QueryNumberA() { return -1; }

bool BaseProductSpecific::IsStreamingPatch() { return false; }

bool BaseProductSpecific::AllowsStreamingSetup() { return true; }

bool BaseProductSpecific::SkipsSystemRequirements() { return false; }

bool BaseProductSpecific::QueryFlagB() { return true; }

bool BaseProductSpecific::LoadReleaseNotes() { return true; }

std::string BaseProductSpecific::GetDisplayTitle() { return GetInstallerProductData().Expand("{DisplayProductName}"); }

bool BaseProductSpecific::UsesProductDefs() { return true; }

const char* BaseProductSpecific::GetVirtualStoreRegistryKey() { return nullptr; }

// Patterns are stored with their placeholders unexpanded, in the order listed.
void BaseProductSpecific::AddStandardDataArchives() {
    for (const char* p : {"{BootstrapEXE}", "{Bundle}Internal.kvr", "{BootstrapPath}Internal.kvr",
                          "{BootstrapPath}Installer UI.kvr", "{BootstrapPath}Installer UI 1.kvr",
                          "{BootstrapPath}Installer Tome.kvr", "{BootstrapPath}Installer Tome 1.kvr"}) {
        dataArchives_.push_back(DataArchivePattern{p, 0});
    }
}

namespace {

struct CodeType {
    const char* code;
    int type;
};

// Types 0 to 10 must match the ProductType enumerators, because the factory switches on these
// numbers. Types 11 to 14 have no enumerator and end in the factory's default case.
constexpr CodeType kProductCodes[] = {
    {"roe", 0},       {"roet", 0},     {"roeb", 0},     {"nd", 1},           {"ndt", 1},          {"ndb", 1},
    {"av", 2},        {"avt", 2},      {"avb", 2},      {"clnt", 3},         {"cltt", 3},         {"cltb", 3},
    {"roe_patch", 4}, {"nd_patch", 5}, {"av_patch", 6}, {"simple_patch", 7}, {"roe_migpatch", 8}, {"roe_lp", 9},
    {"ndm_lp", 10},   {"nv", 11},      {"nv_usb", 12},  {"zr", 13},          {"emb3", 14},
};

}  // namespace

int GetProductType(const std::string& productCode) {
    for (const CodeType& c : kProductCodes) {
        // Compares whole codes, so "ROE" gives 0 and "roe_patch" gives 4, whatever their order in
        // the table.
        if (strcasecmp(c.code, productCode.c_str()) == 0) return c.type;
    }
    return kProductUnknown;
}

namespace {
std::atomic<ProductMaker> gProductMaker{nullptr};
}  // namespace

void SetProductMaker(ProductMaker maker) { gProductMaker.store(maker); }

std::unique_ptr<BaseProductSpecific> CreateProductSpecific(const std::string& productCode) {
    // The pointer is loaded once, so the maker tested is the maker called even if another thread
    // replaces it in between.
    if (ProductMaker maker = gProductMaker.load()) {
        if (std::unique_ptr<BaseProductSpecific> made = maker(productCode)) return made;
    }
    switch (GetProductType(productCode)) {
        case kProductRoE: return std::make_unique<RoEProductSpecific>();
        case kProductRoEPatch: return std::make_unique<RoEPatcherSpecific>();
        case kProductRoELP: return std::make_unique<RoELPProductSpecific>();
        case kProductND: return std::make_unique<NDMProductSpecific>();
        case kProductNDPatch: return std::make_unique<NDMPatcherSpecific>();
        case kProductNDMLP: return std::make_unique<NDMLPProductSpecific>();
        case kProductAV: return std::make_unique<AVProductSpecific>();
        case kProductClient: return std::make_unique<AurelisProductSpecific>();
        case kProductAVPatch: return std::make_unique<AVPatcherSpecific>();
        case kProductSimplePatch: return std::make_unique<SimplePatcherSpecific>();
        default: return nullptr;
    }
}

namespace {

// Takes a word of `table` into `value`/`chosen`; false when another of its words came first.
bool TakeWord(const std::map<std::string, int>::const_iterator& found, const std::string& word, int& value,
              std::string& chosen) {
    // Zero means that no word was taken yet, so the tables must not map a word to 0. A later word
    // passes if it has the same value as the first, but `chosen` keeps the first spelling, and
    // that one is looked up as "Install-<word>".
    if (value == 0) {
        value = found->second;
        chosen = word;
        return true;
    }
    return found->second == value;
}

}  // namespace

bool IsTaggedDatasetSelected(const std::vector<std::string>& words, const std::map<std::string, int>& levels,
                             const std::map<std::string, int>& locales, int commonLocale) {
    int level = 0;
    int locale = 0;
    std::string levelWord;
    std::string localeWord;
    Conditions& conditions = GetConditions();
    for (const std::string& word : words) {
        auto l = levels.find(word);
        auto c = locales.find(word);
        // Levels are looked up first, so a word found in both maps counts as a level and never as
        // a locale.
        if (l != levels.end()) {
            if (!TakeWord(l, word, level, levelWord)) return false;
        } else if (c != locales.end()) {
            if (!TakeWord(c, word, locale, localeWord)) return false;
        } else if (!conditions.IsSet(word)) {
            return false;
        }
    }
    // Tested after the loop, once the single level and locale are known. An empty word list
    // reaches this point with both at 0 and is selected.
    if (level != 0 && !conditions.IsSet("Install-" + levelWord)) return false;
    if (locale != 0 && locale != commonLocale && !conditions.IsSet("Install-" + localeWord)) return false;
    return true;
}

}  // namespace Installer
}  // namespace Agent
