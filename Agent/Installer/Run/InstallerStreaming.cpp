// The start-up's streaming storage: a streaming patch over the installed
// product, or the installer's own manifest (in the data folder, or made from
// the patch service). Only streaming this start-up switched on is switched
// off at the end of the run; streaming someone else set up stays.
#include <dirent.h>
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "Agent/Installer/Operations/StreamingManifestOperation.h"
#include "Agent/Installer/Run/InstallerStartup.h"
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
#include "Shared/Shared/Version/MatchTwoNumbers.h"
#include "Source/Packages/Kivra/Archive/KFile.h"
#include "Source/Packages/Streaming/Storage/Streaming.h"
#include "Source/Packages/Streaming/Storage/StreamingStartup.h"
#include "Tarnwell/Sys/File/File.h"

namespace Agent {
namespace Installer {

namespace {

// The patch archives' names: from and to build, "final" for a full one.
constexpr const char* kPatchArchivePattern = "^(?:av|nd|roe)\\-(\\d+)\\-?(\\d+)?\\-OSX-(Ptr-)?(final|patch)\\.KVR$";
constexpr const char* kManifestName = "Installer.mfil";

std::atomic<bool>& SetUpByInstaller() {
    static std::atomic<bool> flag{false};
    return flag;
}

bool IsError(const InstallerStatus& s) { return s.Code() >= kError; }

// Streaming over `manifest` with `folder` for the files it names. Streaming
// that was on already belongs to someone else: it is used, never claimed.
bool StartStreaming(const std::string& manifest, const std::string& folder) {
    const bool wasOn = Tarnwell::Streaming::IsStreamingInitialized();
    if (!Tarnwell::Streaming::InitializeStreaming(InstallerToSlashes(manifest).c_str(),
                                                  InstallerToSlashes(folder).c_str(), nullptr, nullptr)) {
        return false;
    }
    if (!wasOn) SetUpByInstaller().store(true, std::memory_order_release);
    return true;
}

struct PatchArchive {
    int from = 0;
    int to = 0;  // 0 for a name with one number
    std::string path;
};

// The order of preference: a full archive (from build 0) before any patch,
// the newest full one first, which holds every file of the build the game
// is at once its updates applied; patches by their builds, lowest first.
bool IsPreferred(const PatchArchive& a, const PatchArchive& b) {
    const bool fullA = a.from == 0, fullB = b.from == 0;
    if (fullA != fullB) return fullA;
    if (fullA) return a.to != b.to ? a.to > b.to : a.path < b.path;
    if (a.from != b.from) return a.from < b.from;
    return a.to != b.to ? a.to < b.to : a.path < b.path;
}

}  // namespace

std::string InstallerChoosePatchArchive(const std::string& folder) {
    std::vector<PatchArchive> found;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return std::string();
    while (const dirent* entry = ::readdir(dir)) {
        PatchArchive archive;
        archive.path = InstallerEnsureTrailingChar(folder, '/') + entry->d_name;
        if (Version::MatchTwoNumbers(kPatchArchivePattern, entry->d_name, &archive.from, &archive.to) &&
            Tarnwell::File::IsRegularFile(archive.path.c_str())) {
            found.push_back(archive);
        }
    }
    ::closedir(dir);
    if (found.empty()) return std::string();
    return std::min_element(found.begin(), found.end(), IsPreferred)->path;
}

namespace {

bool ReportIfStops(const InstallerStatus& s) {
    if (!IsError(s)) return true;
    InstallerReportStatus(s);
    return false;
}

}  // namespace

void InstallerSetArchiveBasePath() { (void)KFileSetBasePath("/"); }  // the root always fits

bool InstallerStartStreamingPatch(BaseProductSpecific& product, bool& streaming) {
    streaming = false;
    const std::string manifest = InstallerGetArgument(ArgStreamingManifest);
    if (manifest.empty()) return true;
    std::string folder;
    std::string uninstallFolder;
    InstallerStatus status;
    status.Fold(product.FindInstalledProduct(folder, uninstallFolder, false));
    if (!ReportIfStops(status)) return false;
    if (!StartStreaming(manifest, folder)) return true;
    streaming = true;
    const std::string bootstrap = InstallerToSlashes(GetInstallerEngine().installerPath);
    if (!product.IsStreamingPatch() || Tarnwell::File::IsRegularFile(bootstrap.c_str())) return true;
    // An installer file that is a folder names the folder of the patch archives.
    const std::string beside = Tarnwell::File::IsDirectory(bootstrap.c_str())
                                   ? bootstrap
                                   : InstallerToSlashes(InstallerGetParentPath(bootstrap));
    const std::string archive = InstallerChoosePatchArchive(beside);
    if (archive.empty()) {
        InstallerReportStatus(
            InstallerStatus::Error("No streaming patch file found to apply.", StatusDetail{kDetailGeneral, bootstrap}));
        return false;
    }
    InstallerSetPaths(archive);
    return true;
}

InstallerStatus InitializeStreaming() {
    std::string manifest;
    if (InstallerDataFolderHasManifest()) {
        manifest = InstallerGetDataFolder() + kManifestName;
    } else if (GetSymbols().Has("LdapPatchUrl")) {
        manifest = InstallerGetTempDataFolder() + kManifestName;
        std::string text;
        InstallerStatus made = CreateStreamingManifest::GetStreamingManifestContents(text);
        if (IsError(made)) return made;
        made = CreateStreamingManifest::WriteManifestFile(manifest, text, true);
        if (IsError(made)) return made;
    }
    if (manifest.empty()) return InstallerStatus();
    std::string folder = InstallerGetTempDataFolder();
    const std::string installPath = InstallerStartupInstallPath();
    if (!installPath.empty() && GetInstallerState().rebaseline) folder = installPath;
    if (StartStreaming(manifest, folder)) return InstallerStatus();
    return InstallerStatus::Error(
        InstallerFormatLocalized("{UnableToInitializeStreaming} {ContactTechSupport} (InitializeStreaming)"),
        kDetailNone);
}

bool InstallerDataFolderHasManifest() {
    const std::string data = InstallerGetDataFolder();
    return !data.empty() && Tarnwell::File::IsRegularFile(InstallerToSlashes(data + kManifestName).c_str());
}

bool InstallerStartInstallerStreaming() {
    InstallerStatus status;
    status.Fold(InitializeStreaming());
    return ReportIfStops(status);
}

void InstallerEndInstallerStreaming() {
    if (!SetUpByInstaller().exchange(false, std::memory_order_acq_rel)) return;
    if (Tarnwell::Streaming::IsStreamingInitialized()) Tarnwell::Streaming::ShutdownStreaming();
}

void InstallerSetOriginalInstallPath() {
    InstallerProductDefs& defs = GetInstallerProductDefs();
    if (!defs.Has("OriginalInstallPathRegistryKey")) return;
    std::string path = InstallerStripTrailingSeparators(
        InstallerReadRegistryPathByKey(defs.Expand("{OriginalInstallPathRegistryKey}"), KRegCompat::kRootLocalMachine));
    const std::size_t cut = path.rfind('\\');
    const std::size_t dot = path.rfind('.');
    if (dot != std::string::npos && (cut == std::string::npos || dot > cut) &&
        strcasecmp(path.c_str() + dot + 1, "app") == 0) {
        path = cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
    }
    if (!path.empty()) GetSymbols().Set("OriginalInstallPath", InstallerEnsureTrailingChar(path, '\\').c_str());
}

}  // namespace Installer
}  // namespace Agent
