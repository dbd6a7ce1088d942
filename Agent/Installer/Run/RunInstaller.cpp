#include "Agent/Installer/Run/RunInstaller.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "Agent/Installer/Conflict/ConflictManager.h"
#include "Agent/Installer/Operations/FileListParser.h"
#include "Agent/Installer/Run/InstallerRun.h"
#include "Agent/Installer/Run/InstallerStartup.h"
#include "Agent/Installer/Script/Conditions.h"
#include "Agent/Installer/Script/InstallerUtilities.h"
#include "Agent/Installer/Script/SymbolTableParser.h"
#include "Agent/Installer/Script/SystemRequirements.h"
#include "Agent/Installer/State/ArchiveFiles.h"
#include "Agent/Installer/State/BaseProductSpecific.h"
#include "Agent/Installer/State/InstallLog.h"
#include "Agent/Installer/State/InstallerDataFiles.h"
#include "Agent/Installer/State/InstallerEngine.h"
#include "Agent/Installer/State/InstallerPlatform.h"
#include "Agent/Installer/State/InstallerState.h"
#include "Agent/Installer/State/InstallerStatusBoard.h"
#include "Agent/Installer/State/ProgressTracker.h"
#include "Agent/Installer/State/RemovableMedia.h"
#include "Agent/Installer/Tables/InstallerArguments.h"
#include "Agent/Installer/Tables/InstallerObjects.h"
#include "Agent/Installer/Tables/InstallerStrings.h"
#include "Agent/Installer/Tables/ProductTables.h"
#include "Agent/Installer/Tables/SymbolTable.h"
#include "Agent/Service/Admin/AdminAgent.h"
#include "Source/Packages/Streaming/Storage/StreamingStartup.h"
#include "Tarnwell/Agent/AgentCodes.h"
#include "Tarnwell/Sys/Error/ErrorList.h"
#include "Tarnwell/Sys/File/File.h"
#include "Tarnwell/Sys/Thread/Thread.h"

namespace Agent {
namespace Installer {

namespace {

// The install thread of the current run, until it is released, and the
// phase gate it runs with.
Tarnwell::Thread::ThreadRecord* g_installThread = nullptr;
PhaseGate g_phaseGate;

bool WarningOrWorse(const InstallerStatus& s) { return s.Code() >= kWarning; }

std::string Argument(int slot) { return InstallerGetArgument(slot); }

constexpr std::int32_t kInternalArchivePriority = 1000;
// Free room below this on the install folder's volume is named as the
// cause of a failed run; bytes.
constexpr std::uint64_t kRoomAfterFailure = 40ull * 1024 * 1024;
// The code of the install thread's error records that reach the player.
constexpr std::int32_t kReportedRecordCode = 21;
constexpr std::uint32_t kInternalArchiveFlag = 4096;

// A table file of the data archive (when one is open) or of the data
// folder, or `given` when that is not empty; an optional file that is
// absent leaves the table as it is.
InstallerStatus ReadTable(HKArchive archive, SymbolTable& table, const char* element, const std::string& name,
                          const std::string& given, bool required, bool clear) {
    SymbolTableParser parser(&table, element, clear);
    if (given.empty() && archive != 0) return parser.LoadInstallerFile(archive, name.c_str(), required ? 0 : 1);
    std::string path = given.empty() ? InstallerToSlashes(InstallerGetDataFolder() + name) : given;
    if (!required && given.empty() && !Tarnwell::File::IsRegularFile(path.c_str())) return InstallerStatus();
    return parser.LoadFromFile(path.c_str());
}

// A data folder that holds the tables themselves needs no data archive.
bool DataFolderHoldsTables() {
    std::string folder = InstallerToSlashes(InstallerGetDataFolder());
    if (folder.empty()) return false;
    if (folder.back() != '/') folder += '/';
    return Tarnwell::File::IsRegularFile((folder + "Localization.xml").c_str()) ||
           Tarnwell::File::IsRegularFile((folder + "ProductData.xml").c_str());
}

// The installer data archive: argument 27's file when it holds the
// installer's localisation, else argument 20's first archive, else the
// first of the product's candidates that opens. On failure the board shows
// 807 when no candidate existed, else 2140, with the path tried last.
bool OpenInternalArchive(KVRArchive& archive, const InstallerTomeSymbolTable& tome,
                         const BaseProductSpecific& product) {
    int existing = 0;
    std::string path;
    auto attempt = [&](const std::string& candidate, std::uint32_t flags) {
        path = InstallerToSlashes(candidate);
        if (Tarnwell::File::IsRegularFile(path.c_str())) ++existing;
        // The data archive is a file: a folder (the running program's own,
        // or the top folder an empty name resolves to) would open as an
        // archive of its files and hide the candidates after it.
        if (path.empty() || Tarnwell::File::IsDirectory(path.c_str())) return false;
        return archive.Open(path.c_str(), kInternalArchivePriority, flags).Code() <= kWarning;
    };
    std::string base = tome.Expand("{BootstrapPath}");
    if (!Argument(ArgBootstrapPath).empty()) {
        if (attempt(base + Argument(ArgBootstrapPath), 0) &&
            ResolveInstallMediaPath(archive.Handle(), "Localization.xml").empty()) {
            (void)archive.Close();  // only read: a failed close loses nothing
        }
    } else if (!Argument(ArgPatchArchive).empty()) {
        const std::vector<std::string>& list = InstallerGetArgumentList();
        if (!list.empty()) attempt(base + list.front(), 0);
    } else {
        for (const DataArchivePattern& entry : product.DataArchives()) {
            std::string candidate = tome.Expand(entry.pattern);
            if (candidate.find('?') != std::string::npos) continue;
            if (attempt(candidate, static_cast<std::uint32_t>(entry.openFlags) | kInternalArchiveFlag)) break;
        }
    }
    if (archive.IsOpen()) {
        // Nothing is read from an archive the deployment should have signed and did not.
        InstallerStatus checked = InstallerCheckDataArchive(archive, path, false, "InstallerOpenInternalArchive");
        if (checked.IsError()) {
            InstallerReportStatus(checked);
            return false;
        }
        GetSymbols().Set("InternalArchive", InstallerToBackslashes(path).c_str());
        return true;
    }
    GetStatusBoard().SetError(
        existing == 0 ? Code(AgentError::kNoDataArchive) : Code(AgentError::kDataArchiveUnreadable), path);
    return false;
}

// A read that failed: the "{ErrorReading%s}" line, then the read's own.
bool ReportRead(const InstallerStatus& s, const char* name) {
    if (!WarningOrWorse(s)) return true;
    InstallerReportResults({InstallerStatus(kMessage, InstallerFormatLocalized("{ErrorReading%s}", name)), s});
    return !s.IsError();
}

bool ReportAndGoOn(const InstallerStatus& s) {
    if (WarningOrWorse(s)) InstallerReportStatus(s);
    return !s.IsError();
}

void SetSymbolFrom(const char* name, int slot, SymbolTable& table) {
    std::string value = Argument(slot);
    if (value.empty() && table.Has(name)) value = table.Expand(std::string("{") + name + "}");
    if (!value.empty()) GetSymbols().Set(name, value.c_str());
}

bool ReadProductDefs(HKArchive archive, BaseProductSpecific& product) {
    if (!product.UsesProductDefs()) return true;
    InstallerProductDefs& defs = GetInstallerProductDefs();
    // While streaming, the data folder's own copy comes first: the archive's
    // is the one the data were streamed for.
    InstallerStatus s(kWarning);
    if (Tarnwell::Streaming::IsStreamingInitialized()) {
        SymbolTableParser parser(&defs, "product_defs", true);
        s = parser.LoadFromFile(InstallerToSlashes(InstallerGetDataFolder() + "ProductDefs.xml").c_str());
    }
    if (WarningOrWorse(s)) s = ReadTable(archive, defs, "product_defs", "ProductDefs.xml", std::string(), true, true);
    SetSymbolFrom("ProductCode", ArgProductCode, defs);
    // A launcher that shipped for one language names it in "Launcher.db".
    std::string launcher;
    if (archive != 0 && ReadArchiveFile("Launcher.db", archive, launcher).Code() <= kWarning && !launcher.empty()) {
        defs.Set("LocCode", launcher.c_str());
    }
    InstallerReadLocCodeList();
    if (s.IsError()) return false;
    GetInstallerState().rebaseline = defs.Has("Rebaseline") && defs.Expand("{Rebaseline}") == "1";
    return true;
}

bool ReadProductTables(HKArchive archive, BaseProductSpecific& product) {
    InstallerStatus s = ReadTable(archive, GetInstallerLocalization(), "localization", "Localization.xml",
                                  Argument(ArgLocalizationFile), true, true);
    if (WarningOrWorse(s))
        InstallerReportStatus(InstallerStatus::Error("The file \"Localization.xml\" could not be loaded."));
    if (s.IsError()) return false;
    InstallerProductData& data = GetInstallerProductData();
    s = ReadTable(archive, data, "product_data", "ProductVariant.xml", Argument(ArgProductVariantFile), false, true);
    if (!ReportRead(s, "ProductVariant.xml")) return false;
    s = ReadTable(archive, data, "product_data", "ProductData.xml", Argument(ArgProductDataFile), true, false);
    GetInstallerState().uninstallFolder = product.GetUninstallFolder();
    return ReportRead(s, "ProductData.xml");
}

bool ReadPageTables(HKArchive archive) {
    PageLocalization& page = GetPageLocalization();
    if (!ReportAndGoOn(ReadTable(archive, page, "localization", "PageLocalization.xml", std::string(), false, true)))
        return false;
    std::string given = Argument(ArgProductDataFile);
    if (!given.empty() &&
        !ReportAndGoOn(ReadTable(archive, page, "product_data", "ProductData.xml", given, true, false)))
        return false;
    if (!ReportAndGoOn(ReadTable(archive, page, "product_data", "ProductData.xml", std::string(), true, false)))
        return false;
    Conditions& conditions = GetConditions();
    if (page.Has("LanguageCode")) conditions.Set(page.Expand("{LanguageCode}"), true);
    InstallerProductData& data = GetInstallerProductData();
    for (const char* key : {"{LanguageCode}", "{ProductLocaleCode}"}) {
        std::string code = data.Expand(key);
        if (!code.empty() && code != key) conditions.Set(code, true);
    }
    return ReportAndGoOn(
        ReadTable(archive, GetPageVisuals(), "metrics", "PageVisuals.xml", std::string(), false, true));
}

// The product prepares while the data archive is still among the open
// ones (a patcher finds it by "InternalArchive"); nothing reads it after.
bool PrepareProduct(BaseProductSpecific& product, KVRArchive& archive) {
    if (!Argument(ArgBootstrapPath).empty()) return true;
    InstallerStatus s = product.Prepare();
    (void)archive.Close();  // only read: a failed close loses nothing
    if (s.Code() == kCancel) return false;
    if (WarningOrWorse(s)) InstallerReportStatus(s);
    if (s.IsError()) return false;
    InstallerSetComponentConditions();
    return true;
}

void WriteInstallLog() {
    std::string path = InstallLogPath();
    InstallLog& log = GetInstallLog();
    // The log is the player's record of the run; a run that installed stays installed without it.
    if (!log.IsEmpty() && !path.empty()) (void)log.Write(path);
    log.Clear();
}

void FinishRun(InstallerEngine& engine) {
    engine.SetBusy(false);
    if (!engine.Succeeded()) {
        StatusList dropped;
        GetConflictManager().UncreateAllObjects(dropped);
    }
    Conditions& conditions = GetConditions();
    conditions.ClearRuntime();
    InstallerSetInstallTypeConditions();
    conditions.SetRuntime("InstallComplete", engine.Succeeded());
    if (conditions.IsSet("PromptForRestart")) conditions.Set("PromptForRestart", false);
    GetInstallerState().Reset();
}

// A run whose installer data comes in an archive (not a folder of tables).
bool RunsFromDataArchive() {
    return GetSymbols().Has("InternalArchive") || GetInstallerProductData().Has("MacOS_InstallerData");
}

// A named installer data folder of the install media, for the product's
// code and then for all products, each in the locale's folder and then the
// global one.
InstallerStatus ExtractDataFolder(const std::string& name, int kind, std::uint32_t flags) {
    InstallerStatus result;
    std::string base = MakeFormattedString("InstallCD\\%s\\", name.c_str());
    std::vector<std::string> variants{GetSymbols().Has("ProductCode") ? GetSymbols().Expand("\\{ProductCode}") : ""};
    if (kind != kPreloadUIData) variants.push_back("\\ALL");
    InstallerProductDefs& defs = GetInstallerProductDefs();
    for (const std::string& v : variants) {
        std::string folder = base;
        if (defs.Has("LocCode")) {
            folder = defs.Expand(MakeFormattedString("InstallCD%s\\{LocCode}\\%s\\", v.c_str(), name.c_str()));
            result = ExtractInstallerData(folder, true, kind, flags);
            if (result.Code() <= kWarning) {
                folder = defs.Expand(MakeFormattedString("InstallCD%s\\Global\\%s\\", v.c_str(), name.c_str()));
            }
        }
        if (result.Code() <= kWarning) result.Fold(ExtractInstallerData(folder, true, kind, flags));
    }
    return result;
}

// After a stop or a failed start: nothing of the run stays.
void ResetRun(InstallerEngine& engine) {
    GetConditions().ClearRuntime();
    GetProgressTracker().Reset();
    GetConflictManager().Clear();
    GetInstallerState().Reset();
    GetInstallLog().Clear();
    std::string folder = engine.installFolder;
    engine.Reset();
    engine.installFolder = folder;
}

bool Install(InstallerEngine& engine, StatusList& statuses) {
    bool ok = InstallerRunPhases(statuses, g_phaseGate, true);
    if (ok) GetProgressTracker().Report(1.0f);
    (void)engine;
    return ok;
}

void AddRepairHint(InstallerEngine& engine, StatusList& statuses) {
    if (engine.IsStopRequested() || !Argument(ArgMessageLogPath).empty()) return;
    std::string repair = InstallerToSlashes(MakeFormattedString("%s\\Repair.exe", engine.installFolder.c_str()));
    if (Tarnwell::File::IsRegularFile(repair.c_str())) {
        statuses.push_back(InstallerStatus(kMessage, InstallerFormatLocalized("{ClickRepairButton}")));
    }
}

// A failed run on a volume about to fill up says so: that is the likely cause.
void AddRoomShortage(const InstallerEngine& engine, StatusList& statuses) {
    if (engine.installFolder.empty()) return;
    InstallerStatus room =
        InstallerCheckDiskSpace(engine.installFolder, GetInstallerProductData().Expand("{DisplayProductName}"),
                                "{DiskIsTooFullFor%s}", kRoomAfterFailure);
    if (!WarningOrWorse(room)) return;
    statuses.push_back(room);
    GetInstallLog().LogStatus(room);
}

void AddThreadErrorRecords(StatusList& statuses) {
    for (const Tarnwell::ErrorList::Record* r = Tarnwell::ErrorList::Get(); r != nullptr; r = r->next) {
        if (r->code == kReportedRecordCode) statuses.push_back(InstallerStatus(kError, r->message ? r->message : ""));
    }
}

std::int32_t InstallThread(void*) {
    InstallerEngine& engine = GetInstallerEngine();
    InstallerStatusBoard& board = GetStatusBoard();
    engine.SetBusy(true);
    board.SetProgressNotes(engine.notesFile);
    board.SetProgressMessageText(InstallerFormatLocalized("{PreparingToInstall}"));
    StatusList statuses;
    engine.SetSucceeded(Install(engine, statuses));
    if (engine.Succeeded()) {
        WriteInstallLog();
        board.SetProgressMessageText(InstallerFormatLocalized("{InstallSuccessful}"));
    } else {
        AddRoomShortage(engine, statuses);
        board.SetProgressMessageText(InstallerFormatLocalized(
            Tarnwell::Streaming::IsStreamingInitialized() ? "{StoppingInstallation}" : "{CleaningUp}"));
        AddRepairHint(engine, statuses);
        WriteInstallLog();
    }
    if (!statuses.empty()) {
        AddThreadErrorRecords(statuses);
        InstallerReportResults(statuses);
    } else if (!Argument(ArgMessageLogPath).empty()) {
        InstallerReportStatus(InstallerStatus(kMessage, InstallerFormatLocalized("{InstallSuccessful}")));
    }
    FinishRun(engine);
    return 0;
}

void AdoptInstallFolder(InstallerEngine& engine, const std::string& folder) {
    engine.installFolder = folder;
    GetInstallerState().installLocation = folder;
    GetInstallerState().uninstallFolder = engine.Product()->GetUninstallFolder();
}

// The folder a run asked to find an existing installation in is taken only
// when it holds the product; it then stands for the installed copy.
void AdoptFoundInstallation(InstallerEngine& engine, const std::string& folder) {
    BaseProductSpecific& product = *engine.Product();
    if (!IsExistingInstallFolder(folder, product.GetAppBundleName())) return;
    product.RecordInstallPath(InstallerToSlashes(folder));
    Conditions& conditions = GetConditions();
    conditions.Set("Find-Install", false);
    conditions.Set("OptionsChanged", true);
    GetSymbols().Set("OriginalInstallPath", folder.c_str());
    InstallerSetInstallTypeConditions();
    AdoptInstallFolder(engine, folder);
}

// The install folder, once its volume has the room the run needs and the
// installer may write there; false (the errors reported) otherwise.
bool SetInstallFolder(InstallerEngine& engine, const std::string& path) {
    Conditions& conditions = GetConditions();
    const bool findInstall = conditions.IsSet("FindInstall");
    conditions.Set("FindInstall", false);
    if (path.empty()) {
        FinishRun(engine);
        return false;
    }
    StatusList remembered;
    InstallerStatus room =
        InstallerCheckDiskSpace(path, GetInstallerProductData().Expand("{DisplayProductName}"),
                                "{CertainDiskHas%sButNeeds%sToInstall%s}", InstallerGetRequiredSpace());
    if (WarningOrWorse(room)) remembered.push_back(room);
    const std::string folder = InstallerEnsureTrailingChar(path, '\\');
    InstallerStatus allowed = InstallerCanInstallToPath(folder);
    if (WarningOrWorse(allowed)) remembered.push_back(allowed);
    if (HasErrors(remembered)) {
        StatusList errors;
        for (const InstallerStatus& s : remembered)
            if (s.IsError()) errors.push_back(s);
        InstallerReportResults(errors);
        FinishRun(engine);
        return false;
    }
    if (findInstall) AdoptFoundInstallation(engine, folder);
    else AdoptInstallFolder(engine, folder);
    return true;
}

bool Start(InstallerEngine& engine, const std::string& runtimeConditions) {
    if (engine.IsBusy()) return false;
    if (RunsFromDataArchive()) {
        // A failed extraction is told, not only a run that did not start.
        InstallerStatus unpacked = ExtractDataFolder("Unpack", kInstallerData, 0);
        if (unpacked.Code() >= kWarning) {
            InstallerReportStatus(unpacked);
            return false;
        }
    }
    engine.SetBusy(true);
    InstallerSetRuntimeConditions(runtimeConditions);
    Conditions& conditions = GetConditions();
    if (conditions.IsSet("OptionsChanged") || !conditions.IsSet("FileListFirstTimeLoaded")) {
        InstallerStatus loaded = InstallerLoadFileList();
        if (loaded.IsError()) {
            InstallerReportStatus(loaded);
            FinishRun(engine);
            return false;
        }
        conditions.Set("OptionsChanged", false);
        conditions.Set("FileListFirstTimeLoaded", true);
    }
    std::string path = InstallerStartupInstallPath();
    if (!path.empty() && !SetInstallFolder(engine, path)) {
        engine.SetBusy(false);
        return false;
    }
    // The notes never stop a run, except when the player cancelled while
    // the installer waited for the disc that holds them.
    if (!engine.Product()->LoadReleaseNotes()) {
        FinishRun(engine);
        return false;
    }
    std::string logPath = InstallLogPath();
    // An earlier log that cannot be read is started afresh; nothing fails here.
    if (!logPath.empty()) (void)GetInstallLog().Prepare(logPath);
    engine.SetBusy(false);
    return Tarnwell::Thread::Create(InstallThread, nullptr, &g_installThread, nullptr, false, 0);
}

void WaitForInstallThread() {
    int sleeps = 0;
    while (Tarnwell::Thread::IsRunning(g_installThread)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (++sleeps == 6000) {
            // The elevated Agent ends itself after a quiet minute.
            Admin::KeepAdminAlive();
            sleeps = 0;
        }
    }
}

void ReleaseInstallThread() {
    Tarnwell::Thread::Release(g_installThread);
    g_installThread = nullptr;
}

}  // namespace

// A disc candidate stays unexpanded ("?") while its disc is not mounted.
void InstallerFillTome(InstallerTomeSymbolTable& tome, const BaseProductSpecific& product) {
    // The start-up's bootstrap path: argument 1, or a streaming patch's archive found for it.
    std::string boot = GetInstallerEngine().installerPath;
    if (boot.empty()) boot = Argument(ArgInstallerFile);
    std::string bootstrap = InstallerToBackslashes(boot);
    tome.Set("BootstrapInstLauncher",
             MakeFormattedString("%s/Contents/MacOSClassic/InstallerLauncher", boot.c_str()).c_str());
    tome.Set("Bundle", MakeFormattedString("%s/Contents/Resources/", boot.c_str()).c_str());
    tome.Set("BootstrapEXE", boot.c_str());
    tome.Set("BootstrapPath", InstallerGetDataFolder().c_str());
    const std::vector<std::string>& discs = product.DiscVolumeNames();
    for (const DataArchivePattern& entry : product.DataArchives()) {
        int disc = 0;
        char rest[256] = {0};
        if (std::sscanf(entry.pattern.c_str(), "{CD%d}%255[^?]", &disc, rest) != 2) continue;
        // The number is the index into the disc names: "{CD0}" is the first disc.
        if (disc < 0 || static_cast<std::size_t>(disc) >= discs.size()) continue;
        std::string volume = InstallerFindVolume(discs[static_cast<std::size_t>(disc)], rest);
        if (!volume.empty()) tome.Set(MakeFormattedString("CD%d", disc).c_str(), volume.c_str());
    }
    std::string name = bootstrap.substr(bootstrap.rfind('\\') == std::string::npos ? 0 : bootstrap.rfind('\\') + 1);
    GetSymbols().Set("Bundle", MakeFormattedString("%s\\Contents\\Resources\\", name.c_str()).c_str());
}

void InstallerSetRuntimeConditions(const std::string& names) {
    std::size_t start = 0;
    while (start <= names.size()) {
        std::size_t end = names.find(',', start);
        std::string name = names.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (name.empty()) return;
        GetConditions().SetRuntime(name.c_str(), true);
        if (end == std::string::npos) return;
        start = end + 1;
    }
}

std::string InstallerFileListPath() {
    static const std::string path = [] {
        Symbols& symbols = GetSymbols();
        if (symbols.Has("InstallerFileListPath")) return symbols.Expand("{InstallerFileListPath}");
        return std::string("InstallCD\\InstallerFileList\\InstallerFileList.xml");
    }();
    return path;
}

namespace {

InstallerStatus ParseFileList(FileOperationList& operations) {
    std::string path = FindInstallerDataFile("InstallerFileList.xml", InstallerStatus());
    if (Tarnwell::File::IsRegularFile(path.c_str())) return LoadFileListFromFile(path.c_str(), operations);
    // Not unpacked beside the installer: the list inside the main UI archive.
    // That archive missing from a web or discless install, or on a disc the
    // player declined to insert (the board still names it), is a cancel that
    // ends the start like an error.
    KVRArchive archive;
    InstallerStatus opened = OpenInstallerDataArchive(archive, kMainUIData, 0);
    if (opened.IsError()) return opened;
    return LoadFileListFromArchive(archive.Handle(), InstallerFileListPath().c_str(), operations);
}

}  // namespace

InstallerStatus InstallerLoadFileList() {
    InstallerEngine& engine = GetInstallerEngine();
    engine.operations.DeleteAll();
    (void)GetInstallerState().ClearReuseArchives();  // only read: a failed close loses nothing
    InstallerStatus parsed = ParseFileList(engine.operations);
    if (parsed.IsError()) return parsed;
    // A list that does not hold up, or needs more room than there is, ends
    // the start before anything is looked at on disk.
    StatusList checks;
    if (!InstallerCheckFileList(checks, g_phaseGate)) {
        InstallerReportResults(checks);
        FinishRun(engine);
        return InstallerStatus(kCancel, StatusListText(checks));
    }
    if (WarningOrWorse(parsed)) checks.push_back(parsed);
    if (!checks.empty()) InstallerReportResults(checks);
    return parsed;
}

bool InstallerStartup(const std::string& productCode) {
    InstallerSetArchiveBasePath();
    if (!InstallerMakeProduct(productCode)) return false;
    InstallerEngine& engine = GetInstallerEngine();
    BaseProductSpecific& product = *engine.Product();
    InstallerSetPaths(Argument(ArgInstallerFile));
    GetInstallerState().bundleDirectory = InstallerGetDataFolder();
    bool patchStreaming = false;
    if (!InstallerStartStreamingPatch(product, patchStreaming)) return false;
    if (!patchStreaming && InstallerDataFolderHasManifest() && !InstallerStartInstallerStreaming()) return false;
    InstallerTomeSymbolTable tome;
    InstallerFillTome(tome, product);
    if (!Argument(ArgPatchLocale).empty())
        GetInstallerProductDefs().Set("patchLocale", InstallerGetArgument(ArgPatchLocale));
    // Closed once the product has prepared, or when the start-up ends early.
    KVRArchive archive;
    if (!DataFolderHoldsTables() && !OpenInternalArchive(archive, tome, product)) return false;
    if (!ReadProductDefs(archive.Handle(), product)) return false;
    InstallerChooseLocale();
    if (!ReadProductTables(archive.Handle(), product)) return false;
    InstallerStatus room = InstallerCheckUIRequiredSpace();
    if (room.IsError()) {
        InstallerReportResults({room});
        return false;
    }
    InstallerProductData& data = GetInstallerProductData();
    SetSymbolFrom("LdapPatchUrl", ArgLdapPatchUrl, data);
    SetSymbolFrom("LdapProductCode", ArgLdapProductCode, data);
    SetSymbolFrom("LdapProductVariant", ArgLdapProductVariant, data);
    if (data.Has("ProductLocaleCode"))
        GetSymbols().Set("ProductLocaleCode", data.Expand("{ProductLocaleCode}").c_str());
    InstallerSetOriginalInstallPath();
    GetConditions().SetSystemConditions();
    if (product.AllowsStreamingSetup() && !patchStreaming && !InstallerStartInstallerStreaming()) return false;
    if (!CheckSystemRequirements()) return false;
    if (!ReadPageTables(archive.Handle())) return false;
    return PrepareProduct(product, archive);
}

int RunInstaller(const std::string& productCode, const std::vector<std::string>* options, const PhaseGate& gate) {
    InstallerEngine& engine = GetInstallerEngine();
    g_phaseGate = gate;
    std::vector<std::string>& requested = GetInstallerState().requestedComponents;
    requested.clear();
    if (options != nullptr) requested = *options;
    int result = 1;
    if (InstallerStartup(productCode)) {
        std::string path = InstallerStartupInstallPath();
        // The start adopts it again and fails there when it fails.
        if (!path.empty()) SetInstallFolder(engine, path);
        InstallerStatusBoard& board = GetStatusBoard();
        board.RegisterCancelCallback(&InstallerEngine::OnCancel, &engine);
        // A cancel that came while the run was starting is not lost.
        if (board.IsCanceled()) InstallerEngine::OnCancel(&engine);
        if (engine.WasCanceled()) {
            // Cancelled while it was starting: it ends so, before anything is
            // loaded; a stop that came with an error (a declined disc) is a failure.
            result = board.GetErrorCode() == 0 ? 2 : 1;
            ResetRun(engine);
        } else if (!Start(engine, Argument(ArgRuntimeConditions))) {
            // The list's checks at load stop on the player's cancel: with
            // nothing wrong on the board, that start ended as cancelled.
            if (engine.WasCanceled() && board.GetErrorCode() == 0) result = 2;
            ResetRun(engine);
        } else {
            WaitForInstallThread();
            ReleaseInstallThread();
            if (engine.Succeeded()) {
                result = 0;
            } else if (engine.IsStopRequested()) {
                result = engine.WasCanceled() ? 2 : 1;
                ResetRun(engine);
            }
        }
        board.UnregisterCancelCallback(&InstallerEngine::OnCancel);
    }
    engine.EndRun();
    g_phaseGate = PhaseGate();
    return result;
}

}  // namespace Installer
}  // namespace Agent
