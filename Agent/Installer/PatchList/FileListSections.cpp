// The sections of the generated file list that follow from the patch lists:
// the hard-disk clean-up, the migration, the opening of the patch archives,
// the delete markers of a patched archive and the release notes.
#include <strings.h>

#include <cstring>
#include <set>

#include "Agent/Installer/PatchList/PatchFileList.h"
#include "Agent/Installer/PatchList/PatchLists.h"
#include "Agent/Installer/PatchList/PatcherSpecific.h"
#include "Agent/Installer/State/ArchiveFiles.h"
#include "Agent/Installer/State/LineFiles.h"
#include "Agent/Installer/Tables/InstallerStrings.h"
#include "Tarnwell/Sys/File/File.h"

namespace Agent {
namespace Installer {

namespace {

// Partial archives are numbered from 1; a product whose names never run
// out still ends here.
constexpr int kMaxPartialArchives = 999;

std::string X(const std::string& text) { return InstallerEscapeXML(text); }

// Compares at most four characters, the length of a tag such as "enUS" or "base". Anything after
// the fourth character is ignored, while a shorter tag matches only its equal.
bool SameTag(const std::string& a, const std::string& b) { return std::strncmp(a.c_str(), b.c_str(), 4) == 0; }

void OpenArchiveLine(LineWriter& writer, InstallerStatus& status, const std::string& path) {
    WriteListLine(writer, status,
                  MakeFormattedString("  <archive origin=\"root\" channel=\"1\" path=\"%s\" signature=\"{PublicKey}\">",
                                      X(path).c_str()));
}

// Notes are optional: a source that cannot be opened or measured adds nothing and reports nothing.
// The size is read here because WritePatchNotes puts it in the list.
void AddNotesItem(std::vector<NotesItem>& items, const std::string& source, const std::string& target) {
    KVRFile file;
    std::uint32_t size = 0;
    if (file.OpenInAnyArchive(source.c_str(), nullptr).IsOk() && file.GetFileSize(size).IsOk()) {
        items.push_back(NotesItem{source, target, size});
    }
}

}  // namespace

// The rule is 72 characters wide, or 38 when short, without the comment marks. With indent 2 the
// long line comes to 2 + 5 + 72 + 4 = 83 characters.
std::string SeparatorLine(int indent, bool isShort) {
    return std::string(static_cast<std::size_t>(indent), ' ') + "<!-- " + std::string(isShort ? 38 : 72, '=') + " -->";
}

// Folding each result into one status lets callers write a run of lines and return the outcome
// once at the end.
void WriteListLine(LineWriter& writer, InstallerStatus& status, const std::string& text) {
    status.Fold(writer.WriteLine(text));
}

// Turns the delete list into delete elements for paths that exist now. If the list cannot be read,
// the function returns before the target element is opened, so no unclosed tag is left behind.
InstallerStatus WriteHardDiskCleanup(LineWriter& writer, const std::string& installFolder) {
    InstallerStatus status;
    WriteListLine(writer, status, "");
    WriteListLine(writer, status, SeparatorLine(2));
    WriteListLine(writer, status, "  <!-- Remove hard disk files -->");
    WriteListLine(writer, status, SeparatorLine(2));
    NoCaseNameSet names;
    InstallerStatus read = ReadDeleteList(names);
    status.Fold(read);
    if (read.IsError()) return status;
    WriteListLine(writer, status, "  <!-- handle delete list -->");
    WriteListLine(writer, status, "  <target location=\"user\">");
    for (const std::string& listed : names) {
        // An "F:" prefix forces a recursive delete of a folder and is not part of the name. For
        // directories, "F:Cache" gives Cache as "recursive_folder", "Cache" gives "folder", and a
        // name with the extension app is recursive even without the prefix. For a plain file the
        // prefix changes nothing.
        bool forced = listed.compare(0, 2, "F:") == 0;
        std::string name = forced ? listed.substr(2) : listed;
        const char* type = nullptr;
        switch (Tarnwell::File::GetPathType(InstallerToSlashes(installFolder + name).c_str())) {
            case Tarnwell::File::kPathFile: type = "file"; break;
            case Tarnwell::File::kPathDirectory:
                type =
                    !forced && strcasecmp(PatchKeyExtension(name).c_str(), "app") != 0 ? "folder" : "recursive_folder";
                break;
            // This continues the loop over names, not the switch: a path that is neither file nor
            // directory gets no line, so type is set whenever the line below is reached.
            default: continue;
        }
        WriteListLine(
            writer, status,
            MakeFormattedString("   <delete type=\"%s\" path=\"%s\" optional=\"1\" />", type, X(name).c_str()));
    }
    WriteListLine(writer, status, "  </target>");
    return status;
}

// Without migrations nothing is written, not even the reuse archives. Both lists are filtered by
// the installed locales, and migrations also by expansion level.
InstallerStatus WriteMigrationSection(PatcherSpecific& patcher, LineWriter& writer, const std::string& installFolder,
                                      const LocaleList& locales, int expansionLevel) {
    InstallerStatus status;
    if (patcher.migrations.empty()) return status;
    std::set<std::string> tags;
    // Unlike the disk patches, "base" gets no special treatment here: an entry is kept only if its
    // tag is itself in the locale list.
    for (const std::string& locale : locales) {
        if (locale.empty() || tags.size() >= static_cast<std::size_t>(kMaxLocales)) break;
        tags.insert(locale);
    }
    if (!patcher.reuseArchives.empty()) {
        WriteListLine(writer, status, "  <!-- Add in the reuse Archives for migration -->");
        for (const auto& item : patcher.reuseArchives) {
            if (tags.count(item.second.localeTag) == 0) continue;
            WriteListLine(writer, status,
                          MakeFormattedString("  <reuse_archive path=\"%s\" />", X(item.second.archivePath).c_str()));
        }
    }
    WriteListLine(writer, status, "");
    WriteListLine(writer, status, "  <!-- Add in the streaming install tags for migration -->");
    std::string folder = InstallerToSlashes(installFolder);
    for (const auto& item : patcher.migrations) {
        const MigrationEntry& m = item.second;
        // An entry with minimum level 2 is passed over when expansionLevel is 1 and written when
        // it is 2 or more.
        if (tags.count(m.localeTag) == 0 || m.minimumExpansionLevel > expansionLevel) continue;
        WriteListLine(writer, status,
                      MakeFormattedString("  <repack_into options=\"type_and_creator/R!kvRoE!\" conflict=\"replace\" "
                                          "container=\"%s%s\" %stype=\"migratekvr\" streamingoptional=\"1\" "
                                          "size=\"%ud?\" />",
                                          X(folder).c_str(), X(m.target).c_str(), m.kvrCopy ? "kvrcopy=\"true\" " : "",
                                          static_cast<std::uint32_t>(m.size)));
    }
    return status;
}

// Writes the opening lines for the partial archives found on disk, then for the patch archives
// themselves. openArchives is added to, not reset, so the caller must set its starting value; it
// grows by one for each line written.
InstallerStatus WritePatchArchiveHead(PatcherSpecific& patcher, LineWriter& writer,
                                      const std::vector<PatchArchive>& archives, int& openArchives) {
    InstallerStatus status;
    WriteListLine(writer, status, "");
    WriteListLine(writer, status, SeparatorLine(2));
    WriteListLine(writer, status, "  <!-- Patching -->");
    WriteListLine(writer, status, SeparatorLine(2));
    WriteListLine(writer, status, "  <!-- Open patch archives -->");
    if (archives.empty()) return status;
    std::string first = InstallerToBackslashes(InstallerGetArchiveName(archives.front().handle));
    // The partial archives are looked for beside the first patch archive. For "Updates\a.KVR" cut
    // is 7, folder becomes "Updates\" and the name to parse is "a.KVR". Without a backslash the
    // folder is empty and the whole string is the name.
    std::size_t cut = first.rfind('\\');
    std::string folder = cut == std::string::npos ? std::string() : first.substr(0, cut + 1);
    int fromBuild = 0;
    int toBuild = 0;
    patcher.ParsePatchArchiveName(first.substr(folder.size()), fromBuild, toBuild);
    for (int n = 1; n <= kMaxPartialArchives; ++n) {
        std::string partial = folder + patcher.GetPartialArchiveName(n, fromBuild, toBuild);
        // The first missing number ends the search, so with partials 1, 2 and 4 on disk only 1 and
        // 2 are opened.
        if (!Tarnwell::File::IsLocalFile(InstallerToSlashes(partial).c_str())) break;
        ++openArchives;
        OpenArchiveLine(writer, status, partial);
    }
    for (const PatchArchive& archive : archives) {
        ++openArchives;
        OpenArchiveLine(writer, status, InstallerGetArchiveName(archive.handle));
    }
    return status;
}

// Written markers leave the map, so a later pass over the same patches does not see them. Markers
// of other tags stay for their own call.
void WriteDeleteMarkers(LineWriter& writer, PatchMap& patches, const std::string& tag, InstallerStatus& status) {
    WriteListLine(writer, status, "     <!-- write delete markers -->");
    for (auto it = patches.begin(); it != patches.end();) {
        if (!it->second.isDeleteMarker || !SameTag(it->second.localeTag, tag)) {
            ++it;
            continue;
        }
        WriteListLine(
            writer, status,
            MakeFormattedString("     <repack type=\"deletemarker\" to=\"%s\" size=\"0\" />", X(it->first).c_str()));
        it = patches.erase(it);
    }
}

// Sorts the entries of one tag in three ways. Disk files and copies stay untouched, entries with
// sourceData stay but have that name collected once in the set, and the rest move to targets.
void CollectLocaleEntries(PatchMap& patches, PatchMap& targets, std::set<std::string>& names, const std::string& tag) {
    for (auto it = patches.begin(); it != patches.end();) {
        const PatchEntry& entry = it->second;
        if (!SameTag(entry.localeTag, tag) || entry.isHDFile || entry.isCopy) {
            ++it;
        } else if (entry.sourceData != nullptr) {
            names.insert(entry.sourceData);
            ++it;
        } else {
            // The entry must be copied before the erase, because it is a reference into the map
            // being changed.
            targets.emplace(it->first, entry);
            it = patches.erase(it);
        }
    }
}

// Appends to scratch without clearing it. The two general files keep their names on disk, while a
// locale's file, such as "patch-enUS.txt" in the archive, is installed under the name the patcher
// gives for that locale.
void CollectPatchNotes(PatcherSpecific& patcher, const std::string& installFolder, std::vector<NotesItem>& scratch,
                       const LocaleList& locales) {
    for (const char* name : {"Patch.html", "Patch.txt"}) AddNotesItem(scratch, name, installFolder + name);
    for (std::size_t i = 0; i < locales.size() && i < static_cast<std::size_t>(kMaxLocales); ++i) {
        if (locales[i].empty()) break;
        AddNotesItem(scratch, MakeFormattedString("patch-%s.txt", locales[i].c_str()),
                     installFolder + patcher.GetPatchNotesName(locales[i]));
    }
}

InstallerStatus WritePatchNotes(LineWriter& writer, std::vector<NotesItem>& scratch) {
    InstallerStatus status;
    WriteListLine(writer, status, "    <!-- patch notes -->");
    WriteListLine(writer, status, "    <repack_into type=\"file\" conflict=\"replace\">");
    for (const NotesItem& item : scratch) {
        // Each file sits in its own nonfatal element, so the failure of one is kept apart from the
        // others.
        WriteListLine(
            writer, status,
            MakeFormattedString("     <nonfatal><repack input0_channel1=\"%s\" to=\"%s\" size=\"%u\" /></nonfatal>",
                                X(item.source).c_str(), X(item.target).c_str(), item.size));
    }
    WriteListLine(writer, status, "    </repack_into>");
    // Emptying the list here keeps these items out of the next CollectPatchNotes call on the same
    // vector.
    scratch.clear();
    return status;
}

}  // namespace Installer
}  // namespace Agent
