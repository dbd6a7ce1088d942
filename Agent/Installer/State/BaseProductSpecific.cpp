/*
 * Gives the answers a product has unless its class overrides them, finds the folder of an
 * installed product, and maps product codes to type numbers. FindInstalledProduct asks
 * IsStreamingPatch and GetAppBundleName through virtual calls, so overriding either one changes
 * the search. The bundle name, disc volume names and data archives start empty for derived classes
 * to fill.
 */
#include "Agent/Installer/State/BaseProductSpecific.h"

#include <strings.h>

#include "Agent/Installer/State/InstallerPlatform.h"
#include "Agent/Installer/Tables/InstallerArguments.h"
#include "Agent/Installer/Tables/InstallerObjects.h"
#include "Agent/Installer/Tables/InstallerStrings.h"
#include "Agent/Installer/Tables/ProductTables.h"
#include "Shared/Shared/Version/BlueprintRegistry.h"
#include "Tarnwell/Sys/File/File.h"

namespace Agent {
namespace Installer {

// The call takes no argument, so what it releases is not tied to this object's own fields.
BaseProductSpecific::~BaseProductSpecific() { Version::ReleaseBlueprints(); }

InstallerStatus BaseProductSpecific::Prepare() { return InstallerStatus(); }

bool BaseProductSpecific::IsDatasetSelected(const std::vector<std::string>&) { return true; }

bool BaseProductSpecific::RecordInstallPath(const std::string&) { return true; }

std::string BaseProductSpecific::GetAppBundleName() { return m_bundleName; }

std::string BaseProductSpecific::GetShortProductCode() { return std::string(); }

void BaseProductSpecific::SetInstallTypeConditions() {}

std::string BaseProductSpecific::GetUninstallFolder() { return std::string(); }

// Strips before adding, so the result ends in one backslash whether or not the input had a
// separator. Empty input would become a bare backslash, which is why callers test for empty first.
static std::string BackslashFolder(const std::string& path) {
    return InstallerStripTrailingSeparators(InstallerToBackslashes(path)) + '\\';
}

// path is both input and output. The command-line argument wins; otherwise a streaming patch keeps
// the given path unchecked, and other products keep it only if the bundle exists there, falling
// back to the data folder. That fallback is not probed, so OK does not prove that the bundle is
// present.
InstallerStatus BaseProductSpecific::FindInstalledProduct(std::string& path, std::string& uninstallFolder,
                                                          bool required) {
    bool streaming = IsStreamingPatch();
    std::string installed = InstallerGetArgument(ArgInstalledProductPath);
    if (!installed.empty()) {
        path = BackslashFolder(installed);
    } else if (!streaming) {
        // The bundle name is appended directly, so the incoming path must already end in a
        // separator.
        std::string probe = InstallerToSlashes(path + GetAppBundleName());
        if (!(Tarnwell::File::GetPathType(probe.c_str()) != Tarnwell::File::kPathMissing))
            path = InstallerGetDataFolder();
    }
    if (!path.empty()) {
        path = BackslashFolder(path);
        // Unless required is set, uninstallFolder is left untouched. When set, it becomes the
        // parent of the uninstall argument, or empty without one.
        if (required) {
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

// Appends in this order, so a second call would list every candidate twice. The placeholders are
// stored unexpanded.
void BaseProductSpecific::AddStandardDataArchives() {
    for (const char* p : {"{BootstrapEXE}", "{Bundle}Internal.kvr", "{BootstrapPath}Internal.kvr",
                          "{BootstrapPath}Installer UI.kvr", "{BootstrapPath}Installer UI 1.kvr",
                          "{BootstrapPath}Installer Tome.kvr", "{BootstrapPath}Installer Tome 1.kvr"}) {
        m_dataArchives.push_back(DataArchivePattern{p, 0});
    }
}

namespace {

struct CodeType {
    const char* code;
    int type;
};

// Several codes may share a type, as "nd", "ndt" and "ndb" share 1. Types 11 to 14 have no
// ProductType name, and 15 must stay free because it means unknown.
constexpr CodeType kProductCodes[] = {
    {"roe", 0},       {"roet", 0},     {"roeb", 0},     {"nd", 1},           {"ndt", 1},          {"ndb", 1},
    {"av", 2},        {"avt", 2},      {"avb", 2},      {"clnt", 3},         {"cltt", 3},         {"cltb", 3},
    {"roe_patch", 4}, {"nd_patch", 5}, {"av_patch", 6}, {"simple_patch", 7}, {"roe_migpatch", 8}, {"roe_lp", 9},
    {"ndm_lp", 10},   {"nv", 11},      {"nv_usb", 12},  {"zr", 13},          {"emb3", 14},
};

}  // namespace

// Compares the whole code, not a prefix: "ND_PATCH" gives 5, while "nd_" and an empty code give
// 15.
int GetProductType(const std::string& productCode) {
    for (const CodeType& c : kProductCodes) {
        if (strcasecmp(c.code, productCode.c_str()) == 0) return c.type;
    }
    return kProductUnknown;
}

}  // namespace Installer
}  // namespace Agent
