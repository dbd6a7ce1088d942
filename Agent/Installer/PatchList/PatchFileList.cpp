// The generated installation file list of a patch run, from its head to its
// tail, and the sections that do not follow from the patch lists.
#include "Agent/Installer/PatchList/PatchFileList.h"

#include <strings.h>

#include <cstdlib>
#include <functional>
#include <set>

#include "Agent/Installer/PatchList/PatchCommand.h"
#include "Agent/Installer/PatchList/PatchInventory.h"
#include "Agent/Installer/PatchList/PatchLists.h"
#include "Agent/Installer/PatchList/PatcherSpecific.h"
#include "Agent/Installer/State/ArchiveFiles.h"
#include "Agent/Installer/State/InstallerDataFiles.h"
#include "Agent/Installer/State/LineFiles.h"
#include "Agent/Installer/Tables/InstallerStrings.h"
#include "Source/Packages/Kivra/Signature/BuiltInArchiveKey.h"
#include "Tarnwell/Sys/File/File.h"

namespace Agent {
namespace Installer {

namespace {

// The install folder itself is walked with depth 15 and each folder below it with one less. At
// depth 0 files are still checked but subfolders are not entered, so the search ends 15 folders
// down.
constexpr int kTempCleanupDepth = 15;

std::string X(const std::string& text) { return InstallerEscapeXML(text); }

// Passed to CleanupEntry as the directory entry's user data. The writer and status pointers are
// shared by the whole walk, while the two paths and the depth belong to one folder, so each level
// gets its own copy.
struct CleanupWalk {
    LineWriter* writer;
    InstallerStatus* status;
    std::string full;
    std::string relative;
    int depth;
};

// An empty folder gives the bare name, which keeps relative paths free of a leading slash: "" and
// "a" give "a", "C:/G" and "a" give "C:/G/a".
std::string Joined(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

bool CleanupEntry(Tarnwell::File::DirEntry* entry) {
    const CleanupWalk& walk = *static_cast<const CleanupWalk*>(entry->userData);
    // Built for files as well as folders: a folder uses it as the state of the next level, a file
    // only for its two joined paths.
    CleanupWalk next{walk.writer, walk.status, Joined(walk.full, entry->name), Joined(walk.relative, entry->name),
                     walk.depth - 1};
    if (entry->isDirectory) {
        // A folder that cannot be read lists no left-overs: nothing is deleted from it.
        if (walk.depth > 0) (void)Tarnwell::File::ProcessDir(next.full.c_str(), &next, CleanupEntry, true);
        return true;
    }
    Tarnwell::File::FileInfo info;
    if (!PatcherSpecific::IsLeftoverTempName(entry->name) || !Tarnwell::File::GetFileInfo(next.full.c_str(), &info)) {
        return true;
    }
    // "%.0s" takes the relative path but prints none of its characters, so the XML comment shows
    // just the size. A file name with "--" in it, which XML forbids inside a comment, therefore
    // cannot break the list.
    WriteListLine(
        *walk.writer, *walk.status,
        MakeFormattedString("   <delete path=\"%s\" /><!-- %.0s %u -->", X(InstallerToBackslashes(next.full)).c_str(),
                            X(InstallerToBackslashes(next.relative)).c_str(), static_cast<std::uint32_t>(info.size)));
    return true;
}

// The flag belongs to the caller and makes a second call do nothing, so no handle is closed twice.
// It is set even when there are no archives.
void CloseArchives(const std::vector<PatchArchive>& archives, bool& closed) {
    if (closed) return;
    for (const PatchArchive& archive : archives) KFileCloseUnchangedArchive(archive.handle);
    closed = true;
}

// Loops over a locale list use this count instead of the vector's size: {"enUS", "deDE", "",
// "frFR"} counts as 2.
std::size_t LocaleCount(const LocaleList& locales) {
    std::size_t count = 0;
    while (count < locales.size() && count < static_cast<std::size_t>(kMaxLocales) && !locales[count].empty()) {
        ++count;
    }
    return count;
}

}  // namespace

std::string PatchArchivePublicKeyText() {
    using Tarnwell::Kivra::BuiltInArchiveKey;
    // Without a built-in key the text is empty, and the head then writes the PublicKey symbol with
    // an empty replacement.
    const BuiltInArchiveKey* key = BuiltInArchiveKey::Get();
    if (key == nullptr) return std::string();
    // The bytes in the order the archive library takes them, least
    // significant first, as the archive element reads them back.
    std::string text;
    // Each byte takes exactly two digits, so 0x0A is written as "0A"; dropping the leading zero
    // would shift all digits after it.
    for (std::size_t i = 0; i < BuiltInArchiveKey::kModulusLength; ++i) {
        text += MakeFormattedString("%02X", key->Modulus()[i]);
    }
    text += '/';
    for (std::size_t i = 0; i < BuiltInArchiveKey::kExponentLength; ++i) {
        text += MakeFormattedString("%02X", key->Exponent()[i]);
    }
    return text + "/ARCHIVE";
}

// The result follows the order of the installed locales, not that of the patch. With enUS and deDE
// installed and a patch that names deDE and frFR, only deDE is added. Tags are compared exactly,
// including case, and are appended to what the list already holds.
InstallerStatus SelectPatchLocalesFrom(PatcherSpecific& patcher, LocaleList& locales, const std::string& installFolder,
                                       const PatchMap& patches) {
    LocaleList installed;
    InstallerStatus status = patcher.SelectLanguages(installFolder, installed);
    if (status.IsError()) return status;
    std::set<std::string> named;
    for (const auto& item : patches) named.insert(item.second.localeTag);
    for (const auto& item : patcher.migrations) named.insert(item.second.localeTag);
    for (std::size_t i = 0; i < LocaleCount(installed); ++i) {
        if (named.count(installed[i]) != 0 && locales.size() < static_cast<std::size_t>(kMaxLocales)) {
            locales.push_back(installed[i]);
        }
    }
    return status;
}

InstallerStatus WriteFileListHead(LineWriter& writer, const PatchCommand& command, const std::string& installFolder) {
    // The name is appended directly, so the temporary folder's text has to end in a separator
    // already.
    std::string path = InstallerToSlashes(InstallerGetTempDataFolder()) + kPatchFileListName;
    InstallerStatus status = writer.Create(path.c_str());
    if (status.IsError()) return status;
    // The install element opened here stays open for all sections and is closed by the tail.
    for (const char* line : {"<?xml version=\"1.0\" encoding=\"utf-8\"?>", "<install>", ""}) {
        WriteListLine(writer, status, line);
    }
    WriteListLine(writer, status, SeparatorLine(2));
    WriteListLine(writer, status, "  <!-- Setup -->");
    WriteListLine(writer, status, SeparatorLine(2));
    WriteListLine(writer, status, "  <pad_install_size megabytes=\"50\" />");
    WriteListLine(writer, status, MakeFormattedString("  <log message=\"%s\" />", X(command.patchVersion).c_str()));
    WriteListLine(writer, status, "  <replace symbol=\"PublicKey\" with=\"" + X(PatchArchivePublicKeyText()) + "\" />");
    WriteListLine(
        writer, status,
        MakeFormattedString("  <replace symbol=\"OriginalInstallPath\" with=\"%s\" />", X(installFolder).c_str()));
    return status;
}

// A line reads "tag;path;size;count", for example "deDE;Data/x.kvr;1048576;1". It gives a record
// only if its tag is among the run's locales, ignoring case; a line for another locale is passed
// over silently.
InstallerStatus ReadPreallocateList(std::vector<PreallocationRecord>& records, const std::string&,
                                    const LocaleList& locales) {
    std::string bytes;
    InstallerStatus status = ReadArchiveFileAnywhere("preallocate.lst", bytes);
    if (status.IsError()) return status;
    LineReader reader;
    status.Fold(reader.Open(bytes.data(), static_cast<int>(bytes.size())));
    while (status.IsOk() && !reader.AtEnd()) {
        std::string line = reader.ReadLine();
        // Skips blank lines, one-character lines and "#" comments before any field is read.
        if (line.size() < 2 || line[0] == '#') continue;
        // A size or count that does not start with a number becomes 0 rather than an error.
        PreallocationRecord record{InstallerGetField(line.c_str(), ';', 1),
                                   std::strtoll(InstallerGetField(line.c_str(), ';', 2).c_str(), nullptr, 10),
                                   std::atoi(InstallerGetField(line.c_str(), ';', 3).c_str())};
        // The normalised form serves only as the test; the record keeps the path as it is listed.
        std::string normalised;
        if (!NormaliseListPath(record.path, normalised)) {
            status.Fold(InstallerStatus::Warning(MakeFormattedString(
                "Skipped \"%s\" in preallocate.lst: the path leaves the install folder.", line.c_str())));
            continue;
        }
        std::string tag = InstallerGetField(line.c_str(), ';', 0);
        for (std::size_t i = 0; i < LocaleCount(locales); ++i) {
            if (strcasecmp(locales[i].c_str(), tag.c_str()) == 0) records.push_back(record);
        }
    }
    return status;
}

InstallerStatus WritePreallocateSection(LineWriter& writer, const std::string& patchVersion,
                                        const LocaleList& locales) {
    std::vector<PreallocationRecord> records;
    InstallerStatus status = ReadPreallocateList(records, patchVersion, locales);
    // The preallocation list is optional: if it cannot be read, the section is left out and a
    // fresh status is returned, so the error does not stop the run.
    if (status.IsError()) return InstallerStatus();
    WriteListLine(writer, status, "");
    WriteListLine(writer, status, SeparatorLine(2));
    WriteListLine(writer, status, "  <!-- Preallocated files -->");
    WriteListLine(writer, status, SeparatorLine(2));
    WriteListLine(writer, status, "  <target location=\"user\">");
    for (const PreallocationRecord& r : records) {
        WriteListLine(writer, status,
                      MakeFormattedString("   <preallocate path=\"%s\" size=\"%lld\" numOfFiles=\"%d\"/>",
                                          X(r.path).c_str(), static_cast<long long>(r.size), r.fileCount));
    }
    WriteListLine(writer, status, "  </target>");
    WriteListLine(writer, status, "");
    return status;
}

InstallerStatus WriteTempCleanupSection(LineWriter& writer, const std::string& installFolder) {
    InstallerStatus status;
    std::string folder = InstallerToSlashes(installFolder);
    // With no install folder on disk there is nothing to clean, and the section is left out
    // without an error.
    if (!Tarnwell::File::IsLocalDirectory(folder.c_str())) return status;
    WriteListLine(writer, status, "  <!-- deleting left-over temporary files -->");
    WriteListLine(writer, status, "  <target location=\"root\">");
    // The walk points at this function's own status, so a failed write inside CleanupEntry shows
    // up in the value returned below. The full path starts without a trailing separator and the
    // relative one empty, as Joined adds the slashes.
    CleanupWalk walk{&writer, &status, InstallerStripTrailingSeparators(folder), std::string(), kTempCleanupDepth};
    // A folder that cannot be read lists no left-overs: nothing is deleted from it.
    (void)Tarnwell::File::ProcessDir(walk.full.c_str(), &walk, CleanupEntry, true);
    WriteListLine(writer, status, "  </target>");
    return status;
}

InstallerStatus WritePostPatchActionsSection(LineWriter& writer, const PatchCommand& command) {
    InstallerStatus status;
    WriteListLine(writer, status, "");
    WriteListLine(writer, status, SeparatorLine(3));
    WriteListLine(writer, status, "   <!-- Post-patch actions -->");
    WriteListLine(writer, status, SeparatorLine(3));
    // The heading is written in any case; only the launch element depends on the command file
    // naming a launcher.
    if (!command.launcherPath.empty()) {
        WriteListLine(writer, status,
                      MakeFormattedString("    <launch_on_shutdown path=\"%s\" />", X(command.launcherPath).c_str()));
    }
    return status;
}

InstallerStatus WriteFileListTailSection(LineWriter& writer, int openArchives) {
    InstallerStatus status;
    // Closes one archive element for each one counted as open by the patch archive head. A wrong
    // count would leave the XML unbalanced.
    for (int i = 0; i < openArchives; ++i) WriteListLine(writer, status, "  </archive>");
    WriteListLine(writer, status, "");
    WriteListLine(writer, status, "</install>");
    // Closing is folded in as well, so a failure at that point still reaches the caller.
    status.Fold(writer.Close());
    return status;
}

InstallerStatus GeneratePatchFileList(PatcherSpecific& patcher, int expansionLevel, const std::string& installFolder,
                                      const PatchCommand& command, const std::vector<PatchArchive>& archives,
                                      bool& archivesClosed) {
    PatchMap patches;
    HDFileMap hdFiles;
    NoCaseNameSet uninstallerNames;
    InstallerStatus status;
    // The lists of all archives are merged into the same maps before anything is written. An error
    // up to the inventory returns with the archives still open and the flag untouched, which
    // leaves closing them to the caller.
    for (const PatchArchive& archive : archives) {
        status.Fold(ReadPatchLists(patcher, expansionLevel, patches, hdFiles, uninstallerNames, archive));
        if (status.IsError()) return status;
    }
    LocaleList locales;
    // Needs the filled patch map, because the patch's locales are chosen from the tags its entries
    // carry.
    status.Fold(patcher.SelectPatchLocales(locales, installFolder, patches));
    if (status.IsError()) return status;
    // For a tools patch no installed archives are searched, so the entries keep the source data
    // the lists gave them.
    if (!patcher.toolsPatch) {
        status.Fold(InventoryPatchSources(patcher, installFolder, patches, command));
        if (status.IsError()) return status;
    }
    LineWriter writer;
    int openArchives = 0;
    std::vector<NotesItem> notes;
    // From here to the closing of the archives no error returns early; failures gather in the
    // status and are checked once the archives are closed. The order of the calls is the order of
    // the sections in the list.
    status.Fold(WriteFileListHead(writer, command, installFolder));
    status.Fold(WriteHardDiskCleanup(writer, installFolder));
    status.Fold(WritePreallocateSection(writer, command.patchVersion, locales));
    status.Fold(patcher.WriteTempCleanup(writer, installFolder, locales));
    status.Fold(WriteMigrationSection(patcher, writer, installFolder, locales, expansionLevel));
    status.Fold(WritePatchArchiveHead(patcher, writer, archives, openArchives));
    CollectPatchNotes(patcher, installFolder, notes, locales);
    // Comes before the error check so that a failed head section still leaves the archives closed
    // and the flag set. It must stay behind the notes collection, which reads from them.
    CloseArchives(archives, archivesClosed);
    if (status.IsError()) return status;
    // The sections run in this order, and the first error ends the run. They hold references to
    // the locals above, so they are valid only within this call.
    const std::function<InstallerStatus()> sections[] = {
        [&] { return WritePatchNotes(writer, notes); },
        [&] { return WritePatchedDiskFiles(patcher, writer, installFolder, locales, patches, command); },
        [&] {
            InstallerStatus s;
            WriteListLine(writer, s, "");
            WriteListLine(writer, s, SeparatorLine(3));
            WriteListLine(writer, s, "   <!-- Patching to files in archives -->");
            WriteListLine(writer, s, SeparatorLine(3));
            // This target element stays open past the end of its section: the archive patches and
            // post-patch actions follow, and it is closed after the loop.
            WriteListLine(writer, s, "   <target location=\"user\">");
            s.Fold(WriteBackupRebuild(patcher, writer, locales, command));
            return s;
        },
        [&] { return WriteArchivePatches(patcher, writer, installFolder, locales, command, patches); },
        [&] { return patcher.WritePostPatchActions(writer, command); },
    };
    for (const auto& section : sections) {
        status.Fold(section());
        if (status.IsError()) return status;
    }
    WriteListLine(writer, status, "   </target>");
    // Reached only when every section succeeded. After an error the list lacks its closing tags,
    // so the returned status decides whether the file can be used.
    status.Fold(patcher.WriteFileListTail(writer, openArchives));
    return status;
}

}  // namespace Installer
}  // namespace Agent
