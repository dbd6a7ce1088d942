/*
 * Opens two extra kinds of archives that a file list can name, patch archives and reuse archives,
 * and registers them with the installer state for later searches. Each element handler parses its
 * attributes, insists on a path, opens the archive at a lowered priority and adds it to the state;
 * a patch archive's list is also read into the installer patch table, from which repacks are later
 * planned. An archive that can't be opened is passed over without an error, so only bad attributes
 * or a missing path fail.
 */
#include "Agent/Installer/Archives/ExtraArchives.h"

#include <string>

#include "Agent/Installer/State/InstallLog.h"
#include "Agent/Installer/State/InstallerPatchList.h"
#include "Agent/Installer/State/InstallerPlatform.h"
#include "Agent/Installer/State/InstallerState.h"
#include "Agent/Installer/State/InstallerStatusBoard.h"
#include "Agent/Installer/Tables/AttributeParser.h"
#include "Agent/Installer/Tables/InstallerObjects.h"
#include "Agent/Installer/Tables/InstallerStrings.h"
#include "Agent/Installer/Tables/SymbolTable.h"
#include "Source/Packages/Kivra/Archive/KFileQueries.h"
#include "Source/Packages/Kivra/IO/Stream.h"
#include "Source/Packages/Streaming/Manifest/ManifestSet.h"
#include "Source/Packages/Streaming/Storage/StreamingStartup.h"
#include "Tarnwell/Sys/File/File.h"
#include "Tarnwell/Sys/File/Inode.h"

namespace Agent {
namespace Installer {

namespace {

constexpr std::uint32_t kReadStreamMode = 4101;
constexpr std::uint32_t kPatchOpenFlags = 0x8000;
constexpr std::uint32_t kReuseOpenFlags = 0x9848;
// Subtracted from the shared counter to rank these archives below the ordinary ones, reuse lowest.
// With the counter at 5, a patch archive opened next gets 6 - 1000 = -994 and a reuse archive
// after it 7 - 2000 = -1993.
constexpr int kPatchPriorityOffset = 1000;
constexpr int kReusePriorityOffset = 2000;
constexpr std::size_t kNameLimit = 1023;

struct PatchArchiveAttributes {
    std::string path;
};

struct ReuseArchiveAttributes {
    std::string path;
};

// The file named by `path` as a stream: a file of the data folder, else
// whatever the archive layer finds under that name (open archives, disk).
HKFile OpenPatchStream(const std::string& path, std::string& name) {
    // The data folder comes first, so a file there hides one of the same name in an open archive.
    // If that file exists but can't be opened, the result is null and the archive layer isn't
    // asked. The name returned is the one actually used, for opening the archive and for the log.
    HKFile stream = nullptr;
    const std::string inData = InstallerJoinPath(InstallerGetDataFolder(), path);
    if (Tarnwell::File::IsRegularFile(InstallerToSlashes(inData).c_str())) {
        name = inData;
        if (!System_Kivra::Stream::OpenCipher(InstallerToSlashes(inData).c_str(), kReadStreamMode, nullptr, 0, &stream))
            stream = nullptr;
        return stream;
    }
    name = path;
    if (!KFileOpenFile(path.c_str(), &stream)) stream = nullptr;
    return stream;
}

// A streamed file of the old install that is now read as an archive no
// longer streams on its own.
void RetireStreamedFile(const std::string& path) {
    // Does nothing unless streaming is running, a manifest set exists and the file is listed there
    // as active. The manifests are keyed by inode, which is derived from the path with its slashes
    // converted.
    if (!Tarnwell::Streaming::IsStreamingInitialized()) return;
    Tarnwell::Streaming::Manifests::ManifestSet* set = Tarnwell::Streaming::Manifests::GetManifestSet();
    if (set == nullptr) return;
    const std::uint32_t inode =
        Tarnwell::Inode::GetInode(Tarnwell::String::ToCoreString(InstallerToSlashes(path).c_str()));
    const Tarnwell::Streaming::Manifests::FileItem* item = set->FindFile(inode);
    if (item != nullptr && item->active) set->SetFileActive(inode, false);
}

// A path may name a folder inside an archive: "a.kvr#sub" opens a view of "sub" in "a.kvr". The
// part before the # must already be open, or the result is 0 and no priority number is used. A
// path without # is opened as an archive of its own.
HKArchive OpenReuse(const std::string& path) {
    InstallerState& state = GetInstallerState();
    HKArchive archive = 0;
    const std::size_t hash = path.find('#');
    if (hash != std::string::npos) {
        HKArchive base = KFileFindOpenArchive(path.substr(0, hash).c_str());
        if (base == 0) return 0;
        ++state.archivePriority;
        const std::string folder = path.substr(hash + 1).substr(0, kNameLimit);
        if (!KFileOpenArchiveView(base, folder.c_str(), state.archivePriority - kReusePriorityOffset, &archive))
            archive = 0;
        return archive;
    }
    ++state.archivePriority;
    if (!KFileOpenArchive(InstallerToSlashes(path).c_str(), state.archivePriority - kReusePriorityOffset,
                          kReuseOpenFlags, &archive))
        archive = 0;
    return archive;
}

}  // namespace

InstallerStatus OpenPatchArchiveElement(const char** attributes) {
    // A null path value is stored as empty text and so caught by the check below. "rebase" is
    // accepted as an attribute, but its value has no effect.
    static const AttributeParser<PatchArchiveAttributes> table{
        {"path",
         [](PatchArchiveAttributes& a, const char* v) {
             a.path = v ? v : "";
             return InstallerStatus();
         }},
        {"rebase", [](PatchArchiveAttributes&, const char*) { return InstallerStatus(); }},
    };
    PatchArchiveAttributes values;
    InstallerStatus status = table.ParseAll(values, attributes);
    if (!status.IsOk()) return status;
    if (values.path.empty()) {
        return InstallerStatus::Error(InstallerFormatLocalized(
            "A patch archive tag is missing its path. {ContactTechSupport} (FileListParser::PatchArchive)\n"));
    }
    std::string name;
    HKFile stream = OpenPatchStream(values.path, name);
    // A patch archive that isn't there is no error; the install goes on without its patches.
    if (stream == nullptr) return InstallerStatus();
    InstallerState& state = GetInstallerState();
    ++state.archivePriority;
    HKArchive archive = 0;
    const bool opened = KFileOpenArchiveFromStream(stream, name.c_str(), state.archivePriority - kPatchPriorityOffset,
                                                   kPatchOpenFlags, &archive);
    System_Kivra::Stream::CloseUnwritten(stream);  // the archive holds its own reference
    if (!opened || archive == 0) return InstallerStatus();
    // The archive is added even if its list can't be read; in that case only the log entry is left
    // out, and the element still returns OK.
    InstallerStatus read = ReadInstallerPatchList(state.GetInstallerPatchTable(), archive);
    state.AddPatchArchive(archive);
    if (read.IsOk()) GetInstallLog().AddEntry(MakeFormattedString("Loaded patch archive %s.", name.c_str()));
    return InstallerStatus();
}

InstallerStatus OpenReuseArchiveElement(const char** attributes) {
    static const AttributeParser<ReuseArchiveAttributes> table{
        {"path",
         [](ReuseArchiveAttributes& a, const char* v) {
             a.path = v ? v : "";
             return InstallerStatus();
         }},
    };
    ReuseArchiveAttributes values;
    InstallerStatus status = table.ParseAll(values, attributes);
    if (!status.IsOk()) return status;
    if (values.path.empty()) {
        return InstallerStatus::Error(InstallerFormatLocalized(
            "A reuse archive tag is missing its path. {ContactTechSupport} (FileListParser::ReuseArchive)\n"));
    }
    // Reuse paths are relative to the original install. The trailing backslash is ensured first,
    // or "C:\Game" and "Data\a" would run together as "C:\GameData\a".
    const std::string full =
        InstallerEnsureTrailingChar(GetSymbols().Expand("{OriginalInstallPath}"), '\\') + values.path;
    const std::string path = full.substr(0, kNameLimit);
    // Done before the open, so the file has stopped streaming on its own by the time it is read as
    // an archive.
    RetireStreamedFile(full);
    HKArchive archive = OpenReuse(path);
    // If the open failed nothing is registered or logged, and the OK status of the parse is
    // returned.
    if (archive != 0) {
        GetInstallerState().AddReuseArchive(archive);
        GetInstallLog().AddEntry(MakeFormattedString("Loaded reuse archive %s.", full.c_str()));
    }
    return status;
}

}  // namespace Installer
}  // namespace Agent
