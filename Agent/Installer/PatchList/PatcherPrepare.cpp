// The preparation of a patch run: the installed game found, the patch
// archives opened and authenticated, their command files read and the
// installation file list written; streaming set up for a streaming patch.
#include <strings.h>

#include <vector>

#include "Agent/Installer/PatchList/PatchCommand.h"
#include "Agent/Installer/PatchList/PatchFileList.h"
#include "Agent/Installer/PatchList/PatcherSpecific.h"
#include "Agent/Installer/State/InstallerDataFiles.h"
#include "Agent/Installer/State/InstallerPlatform.h"
#include "Agent/Installer/State/InstallerState.h"
#include "Agent/Installer/State/ReleaseNotes.h"
#include "Agent/Installer/Tables/InstallerArguments.h"
#include "Agent/Installer/Tables/InstallerObjects.h"
#include "Agent/Installer/Tables/InstallerStrings.h"
#include "Agent/Installer/Tables/ProductTables.h"
#include "Agent/Installer/Tables/SymbolTable.h"
#include "Source/Packages/Kivra/Archive/KFile.h"
#include "Source/Packages/Streaming/Storage/Streaming.h"

namespace Agent {
namespace Installer {

namespace {

constexpr std::int32_t kPatchArchivePriority = 1000;
constexpr std::uint32_t kPatchOpenFlags = 0x8000;
constexpr std::uint32_t kLastArchiveInFile = 0x20;
// Applies to the name expanded from the symbol table; names given as arguments are not cut.
constexpr std::size_t kArchiveNameLimit = 1023;
constexpr int kDetailStreaming = 110;

// Names from the command line win; the built-in symbol is used only when there are none. The data
// folder is cut from the expanded name because OpenPatchArchives puts it in front again: with data
// folder "C:\Games\", "c:\games\patch.kvr" becomes "patch.kvr".
std::vector<std::string> PatchArchiveNames() {
    std::vector<std::string> names = InstallerGetArgumentList();
    if (!names.empty()) return names;
    std::string name = InstallerToBackslashes(GetSymbols().Expand("{InternalArchive}")).substr(0, kArchiveNameLimit);
    std::string data = InstallerGetDataFolder();
    if (!data.empty() && InstallerToUpper(name).find(InstallerToUpper(data)) != std::string::npos) {
        name = name.substr(data.size());
    }
    return {name};
}

// Emptying the list as well keeps a later call from closing the same handles twice.
void CloseAll(std::vector<PatchArchive>& archives) {
    for (const PatchArchive& archive : archives) KFileCloseUnchangedArchive(archive.handle);
    archives.clear();
}

// Opens the named archives; an archive that opens must carry the
// deployment's signature (the built-in key, which the key-file setting
// replaces) before anything in it is read.
InstallerStatus OpenPatchArchives(std::vector<PatchArchive>& archives) {
    for (const std::string& name : PatchArchiveNames()) {
        std::string path = InstallerToSlashes(InstallerGetDataFolder() + name);
        std::uint32_t flags = kPatchOpenFlags;
        if (strcasecmp(PatchKeyExtension(path).c_str(), "exe") == 0) flags |= kLastArchiveInFile;
        HKArchive handle = 0;
        // A name that does not open is passed over without an error, so the list may end up
        // shorter than the names, or empty.
        if (!KFileOpenArchive(path.c_str(), kPatchArchivePriority, flags, &handle)) continue;
        std::uint32_t level = 0;
        if (!KFileAuthenticateArchiveEx(handle, &level, nullptr, 0, nullptr, 0, kPatchSignatureName)) {
            // This handle is not in the list yet, so CloseAll would miss it. The archives accepted
            // earlier are closed too, and the caller gets an empty list with the error.
            KFileCloseUnchangedArchive(handle);
            CloseAll(archives);
            return InstallerStatus::Error(
                InstallerFormatLocalized("{File%sIsCorrupt} {ContactTechSupport} (PatcherSpecific::Prepare)",
                                         path.c_str()),
                kDetailOpen);
        }
        // With an empty view prefix, the sources in patch.lst are used as written.
        archives.push_back(PatchArchive{handle, std::string()});
    }
    return InstallerStatus();
}

// Prefers the command file in the patch locale's folder, if the product defines one and this
// archive has it; otherwise the plain "patch.cmd" is named, without checking that it exists.
std::string CommandFileName(HKArchive archive) {
    InstallerProductDefs& defs = GetInstallerProductDefs();
    if (!defs.Has("patchLocale")) return "patch.cmd";
    std::string localised = defs.Expand("{patchLocale}\\patch.cmd");
    HKArchive found = 0;
    // The lookup reports which archive it found the file in. A hit elsewhere is rejected, since
    // the caller reads the command file from this handle.
    if (KFileLocateFileEx(archive, localised.c_str(), nullptr, 0, &found, nullptr, -1) != 0 && found == archive) {
        return localised;
    }
    return "patch.cmd";
}

InstallerStatus SetUpStreaming(const std::string& manifest, const std::string& installFolder) {
    if (Tarnwell::Streaming::InitializeStreaming(manifest.c_str(), InstallerToSlashes(installFolder).c_str(), nullptr,
                                                 nullptr)) {
        return InstallerStatus();
    }
    return InstallerStatus::Error(InstallerFormatLocalized("{UnableToInitializeStreaming} {ContactTechSupport}"),
                                  kDetailStreaming);
}

}  // namespace

// Each stage relies on the one before: the installed folder gives the expansion level, the opened
// archives give the command, and all of these feed the file list. Streaming comes last, when the
// command files have been read and the list is written.
InstallerStatus PatcherSpecific::Prepare() {
    std::string subName = GetInstallerProductData().Expand("{SubNameRegistryKey}");
    // Done before the search for the installed product so that a game's override can take effect
    // on it; the base version does nothing.
    if (!subName.empty()) ApplySubNameKey(subName);
    std::string installFolder;
    InstallerStatus status = FindInstalledProduct(installFolder, uninstallFolder, true);
    if (status.IsError()) return status;
    // Publishes the folder that was found, as an argument and in the installer state, before the
    // later stages run.
    InstallerSetArgument(installFolder.c_str(), ArgInstallPath);
    GetInstallerState().installLocation = installFolder;
    GetInstallerState().uninstallFolder = uninstallFolder;
    int level = GetInstalledExpansionLevel(installFolder);
    std::vector<PatchArchive> archives;
    status.Fold(OpenPatchArchives(archives));
    // Nothing to close here: on failure OpenPatchArchives has already closed what it opened.
    if (status.IsError()) return status;
    // One command is shared by the whole loop, so each archive's command file is read into the
    // same object.
    PatchCommand command;
    command.Init();
    for (const PatchArchive& archive : archives) {
        status.Fold(ReadPatchCommand(*this, installFolder, archive.handle, command, CommandFileName(archive.handle)));
        if (status.IsError()) {
            CloseAll(archives);
            return status;
        }
    }
    // Tells whether the generator closed the archives itself. On return they are closed here only
    // if it did not, which also covers its error returns and avoids a second close.
    bool closed = false;
    status.Fold(GeneratePatchFileList(*this, level, installFolder, command, archives, closed));
    if (!closed) CloseAll(archives);
    if (status.IsError()) return status;
    GetArchiveRules(std::string(), 0, 0).clear();
    // A manifest given as an argument replaces a path already held in streamingDataPath. If both
    // are empty, streaming is not started and the run is an ordinary patch.
    const char* manifest = InstallerGetArgument(ArgStreamingManifest);
    if (manifest[0] != '\0') streamingDataPath = manifest;
    if (!streamingDataPath.empty()) status.Fold(SetUpStreaming(streamingDataPath, installFolder));
    return status;
}

bool PatcherSpecific::LoadReleaseNotes() { return InstallerFindReleaseNotes(); }

std::string PatcherSpecific::GetDisplayTitle() {
    // The title is HTML: the versions from the command file are escaped.
    std::vector<std::string> versions;
    const char* format = nullptr;
    // A tools patch shows only the version it leads to; other patches show the source and target
    // versions. The number of %s in the format must match the number of versions.
    if (toolsPatch) {
        format = "{ProductName} Tools (<span class=\"ver\">%s</span>)";
        versions = {InstallerEscapeXML(targetVersion)};
    } else {
        format = "{ProductName} (<span class=\"ver\">%s</span> - <span class=\"ver\">%s</span>)";
        versions = {InstallerEscapeXML(sourceVersion), InstallerEscapeXML(targetVersion)};
    }
    // Product symbols are expanded before the versions go in, so braces inside a version are not
    // taken for symbols. If formatting fails, the expanded text is returned with its %s still in
    // place.
    std::string expanded = Format::ExpandChecked(GetInstallerProductData(), format);
    std::string title;
    return Format::FormatTexts(expanded, versions, title) ? title : expanded;
}

}  // namespace Installer
}  // namespace Agent
