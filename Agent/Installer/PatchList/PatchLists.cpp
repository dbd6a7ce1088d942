/*
 * Parses the text lists of a patch archive into the patch map, the HD-file map and the numbered
 * tables in PatcherSpecific. For the archive lists, a reader fetches the bytes and hands them to a
 * parser that works line by line, splitting fields at semicolons. The order matters: patch.lst
 * creates the entries, and later lists only remove or flag entries that already exist. Where a
 * parser checks paths, a rejected line becomes a warning gathered apart from the walk's own status
 * and folded in once the walk has succeeded. A failed required list ends the sequence, while an
 * absent optional one counts as success.
 */
#include "Agent/Installer/PatchList/PatchLists.h"

#include <strings.h>

#include <cstdlib>
#include <functional>

#include "Agent/Installer/PatchList/PatcherSpecific.h"
#include "Agent/Installer/State/ArchiveFiles.h"
#include "Agent/Installer/State/LineFiles.h"
#include "Agent/Installer/Tables/InstallerStrings.h"

namespace Agent {
namespace Installer {

namespace {

using LineHandler = std::function<void(const std::string& line)>;

// Every line of at least two characters, in order.
InstallerStatus ForEachLine(const std::string& bytes, const LineHandler& handle) {
    LineReader reader;
    InstallerStatus status = reader.Open(bytes.data(), static_cast<int>(bytes.size()));
    if (status.IsError()) return status;
    while (!reader.AtEnd()) {
        std::string line = reader.ReadLine();
        // Shorter lines, such as the blanks between a CR and its LF, are dropped without a
        // warning.
        if (line.size() >= 2) handle(line);
    }
    return status;
}

using TextReader = std::function<InstallerStatus(const std::string& bytes)>;

// A list that must be there: a missing one is the archive's open error.
InstallerStatus ReadList(const char* name, HKArchive archive, const TextReader& read) {
    std::string bytes;
    InstallerStatus status = ReadArchiveFile(name, archive, bytes);
    if (status.IsError()) return status;
    // A parse error still reaches the caller, folded into the status of the read.
    status.Fold(read(bytes));
    return status;
}

// A list that may be missing.
InstallerStatus ReadOptionalList(const char* name, HKArchive archive, const TextReader& read) {
    std::string bytes;
    // Whatever made the read fail counts as "not there"; only errors from parsing the bytes are
    // passed on.
    if (ReadArchiveFile(name, archive, bytes).IsError()) return InstallerStatus();
    return read(bytes);
}

std::string Field(const std::string& line, int index) { return InstallerGetField(line.c_str(), ';', index); }

// Gives only the verdict: the normalised form is dropped, and callers store the path they built
// themselves.
bool IsSafe(const std::string& path) {
    std::string normalised;
    return NormaliseListPath(path, normalised);
}

// A line naming a path outside the install folder never reaches the script.
void SkipUnsafeLine(InstallerStatus& status, const char* list, const std::string& line) {
    status.Fold(InstallerStatus::Warning(
        MakeFormattedString("Skipped \"%s\" in %s: the path leaves the install folder.", line.c_str(), list)));
}

// A tag is a four-character locale, one separator and further text. Only a slash or backslash at
// index 4 makes that text a subfolder: "enUS\Sub" gives "Sub\", while "enUS:Sub" gives nothing.
std::string TagSubfolder(const std::string& tag) {
    if (tag.size() > 4 && (tag[4] == '\\' || tag[4] == '/')) return tag.substr(5) + "\\";
    return std::string();
}

// Unlike TagSubfolder, accepts whatever character stands at index 4, so "enUS:nobackup" gives
// "nobackup". A tag of five characters or fewer has no text.
std::string TagText(const std::string& tag) { return tag.size() > 5 ? tag.substr(5) : std::string(); }

// Adds a marker for a file to delete. For "D:old.txt;enUS\Sub" the key becomes "Sub/old.txt", the
// locale "enUS" and the subfolder "Sub\". The caller must have seen the colon at index 1, since
// the first two characters are cut off unchecked.
bool AddDeleteLine(PatchMap& patches, const std::string& line) {
    std::string path = Field(line, 0).substr(2);
    std::string tag = Field(line, 1);
    std::string key = tag.size() > 5 ? InstallerToSlashes(TagText(tag) + "\\" + path) : path;
    if (!IsSafe(key)) return false;
    PatchEntry entry;
    entry.isDeleteMarker = true;
    entry.isCopyOrMarker = true;
    entry.localeTag = tag.substr(0, 4);
    entry.subfolder = TagSubfolder(tag);
    patches.emplace(key, entry);
    return true;
}

// Fields are target, source, tag and key, in that order. The listed target stays as written apart
// from its slashes, while the entry's target may gain the tag's folder: "a.txt" with tag
// "enUS\Sub" is installed as "Sub/a.txt".
bool AddPatchLine(PatchMap& patches, const PatchArchive& archive, const std::string& line) {
    std::string target = Field(line, 0);
    std::string source = Field(line, 1);
    std::string tag = Field(line, 2);
    std::string key = Field(line, 3);
    PatchEntry entry;
    entry.listedTarget = InstallerToSlashes(target);
    // Without a fourth field the entry is filed under its listed target, before any folder from
    // the tag is added.
    key = InstallerToSlashes(key.empty() ? target : key);
    entry.isRunOnce = strcasecmp(target.c_str(), "ETF\\RunOnce.etf") == 0;
    KVRFile file;
    std::uint32_t size = 0;
    // The size comes from whichever open archive has the source, looked up without the view
    // prefix. A failed lookup is no error: the entry is kept and its size left at the default.
    if (file.OpenInAnyArchive(InstallerToSlashes(source).c_str(), nullptr).IsOk() && file.GetFileSize(size).IsOk()) {
        entry.sourceSize = size;
    }
    entry.target = entry.listedTarget;
    if (tag.size() > 5) {
        if (TagText(tag) == "nobackup") {
            // "nobackup" is a flag, not a folder. Cutting the tag to its locale keeps TagSubfolder
            // below from turning "enUS\nobackup" into a subfolder.
            tag = tag.substr(0, 4);
            entry.noBackup = true;
        } else {
            entry.target = InstallerToSlashes(TagText(tag) + "\\" + target);
        }
    }
    // Each of the three is checked because they come from different fields: a harmless target can
    // still leave the install folder through the tag's text, and the key may be a path of its own.
    if (!IsSafe(entry.listedTarget) || !IsSafe(entry.target) || !IsSafe(key)) return false;
    entry.source = InstallerToSlashes(archive.viewPrefix + source);
    entry.localeTag = tag.substr(0, 4);
    entry.subfolder = TagSubfolder(tag);
    // Only the handle is copied; closing the archive stays with whoever opened it.
    entry.archive = archive.handle;
    patches.emplace(key, entry);
    return true;
}

// Numbers start at 1 and go one past the highest key, so a map holding 1 to 3 gives 4. Lists from
// a further archive thus continue the numbering instead of replacing earlier entries.
template <class Map>
int NextLineNumber(const Map& map) {
    return map.empty() ? 1 : map.rbegin()->first + 1;
}

}  // namespace

InstallerStatus ReadPatchListText(PatchMap& patches, const PatchArchive& archive, const std::string& bytes) {
    InstallerStatus warnings;
    InstallerStatus status = ForEachLine(bytes, [&](const std::string& line) {
        std::string first = Field(line, 0);
        bool added = true;
        // A colon at index 1 marks a command line rather than a patch line. Only a capital D is
        // acted on; other letters are ignored without a warning.
        if (first.size() >= 2 && first[1] == ':') {
            if (first[0] != 'D') return;
            added = AddDeleteLine(patches, line);
        } else {
            added = AddPatchLine(patches, archive, line);
        }
        if (!added) SkipUnsafeLine(warnings, "patch.lst", line);
    });
    // On a failed walk the error is returned alone, without the skipped-line warnings.
    if (!status.IsError()) status.Fold(warnings);
    return status;
}

InstallerStatus ReadPatchList(PatchMap& patches, const PatchArchive& archive) {
    return ReadList("patch.lst", archive.handle,
                    [&](const std::string& bytes) { return ReadPatchListText(patches, archive, bytes); });
}

InstallerStatus ApplyExpansionLists(PatcherSpecific& patcher, int expansionLevel, PatchMap& patches,
                                    const PatchArchive& archive) {
    InstallerStatus result;
    // Lists above the installed level are applied, because their files belong to expansions the
    // player lacks. With level 1 and a count of 4, lists 2 and 3 are read. A result worse than a
    // message stops the loop.
    for (int index = expansionLevel + 1; index < patcher.GetExpansionListCount() && result.Code() <= kMessage;
         ++index) {
        const char* name = patcher.GetExpansionListName(index);
        if (name == nullptr || name[0] == '\0') continue;
        result.Fold(ReadOptionalList(name, archive.handle, [&](const std::string& bytes) {
            // The whole line is the map key here, with no fields or locale, so an entry goes
            // whatever its locale.
            return ForEachLine(bytes, [&](const std::string& line) { patches.erase(InstallerToSlashes(line)); });
        }));
    }
    return result;
}

InstallerStatus ReadRevertListText(PatchMap& patches, const std::string& bytes) {
    return ForEachLine(bytes, [&](const std::string& line) {
        std::string path = Field(line, 0);
        std::string tag = Field(line, 1);
        // Rebuilds the path as AddPatchLine built the entry's target, tag folder first; otherwise
        // files placed in a subfolder would not be found.
        if (tag.size() > 5) path = TagText(tag) + "\\" + path;
        path = InstallerToSlashes(path);
        std::string locale = tag.substr(0, 4);
        // The comparison is with the target, which may differ from the map key, so the whole map
        // is scanned and every match is flagged. The path must match exactly, the locale in any
        // letter case.
        for (auto& item : patches) {
            if (item.second.target == path && strcasecmp(item.second.localeTag.c_str(), locale.c_str()) == 0) {
                item.second.isRevert = true;
            }
        }
    });
}

InstallerStatus ReadRevertList(PatchMap& patches, const PatchArchive& archive) {
    return ReadList("revert.lst", archive.handle,
                    [&](const std::string& bytes) { return ReadRevertListText(patches, bytes); });
}

InstallerStatus ReadHDFilesListText(PatchMap& patches, HDFileMap& hdFiles, NoCaseNameSet& uninstallerNames,
                                    const std::string& bytes) {
    InstallerStatus status = ForEachLine(bytes, [&](const std::string& line) {
        std::string path = InstallerToSlashes(Field(line, 0));
        std::string tag = Field(line, 1);
        HDFileEntry hd;
        hd.localeTag = tag.substr(0, 4);
        // The HD map records the file even when the patch has no entry for it.
        hdFiles.emplace(path, hd);
        auto range = patches.equal_range(path);
        for (auto it = range.first; it != range.second; ++it) {
            if (it->second.localeTag == tag) {
                it->second.isHDFile = true;
                // One list line flags at most one patch entry, the first under that path with the
                // same locale tag.
                break;
            }
        }
    });
    if (status.IsError()) return status;
    uninstallerNames.insert("Uninstall.exe");
    uninstallerNames.insert("UninstallLocalization.xml");
    // Must follow the walk above, which sets the HD flags tested here. The set may already hold
    // names from the caller, and the two fixed ones stay in it afterwards.
    for (const std::string& name : uninstallerNames) {
        auto range = patches.equal_range(InstallerToSlashes(name));
        for (auto it = range.first; it != range.second; ++it) {
            if (it->second.isHDFile) it->second.isUninstallerFile = true;
        }
    }
    return status;
}

InstallerStatus ReadHDFilesList(PatchMap& patches, HDFileMap& hdFiles, NoCaseNameSet& uninstallerNames,
                                const PatchArchive& archive) {
    return ReadList("hdfiles.lst", archive.handle, [&](const std::string& bytes) {
        return ReadHDFilesListText(patches, hdFiles, uninstallerNames, bytes);
    });
}

InstallerStatus ReadReuseListText(PatcherSpecific& patcher, const std::string& bytes) {
    return ForEachLine(bytes, [&](const std::string& line) {
        // The number keeps the order of the list; the two fields are stored as they stand.
        int number = NextLineNumber(patcher.reuseArchives);
        patcher.reuseArchives[number] = ReuseEntry{Field(line, 0), Field(line, 1)};
    });
}

InstallerStatus ReadReuseList(PatcherSpecific& patcher, const PatchArchive& archive) {
    return ReadOptionalList("reuse.lst", archive.handle,
                            [&](const std::string& bytes) { return ReadReuseListText(patcher, bytes); });
}

InstallerStatus ReadMigrateListText(PatcherSpecific& patcher, const std::string& bytes) {
    InstallerStatus warnings;
    InstallerStatus status = ForEachLine(bytes, [&](const std::string& line) {
        // Fields are target, locale, size, copy mode and minimum expansion level, as in
        // "Data/a.kvr;enUS;1024;kvrcopy;2". A size or level that does not start with a number
        // reads as 0.
        MigrationEntry entry;
        entry.target = InstallerToSlashes(Field(line, 0));
        if (!IsSafe(entry.target)) {
            SkipUnsafeLine(warnings, "migrate.lst", line);
            return;
        }
        entry.localeTag = Field(line, 1);
        entry.size = std::strtoll(Field(line, 2).c_str(), nullptr, 10);
        entry.kvrCopy = strcasecmp(Field(line, 3).c_str(), "kvrcopy") == 0;
        entry.minimumExpansionLevel = std::atoi(Field(line, 4).c_str());
        // Taken only after the path check, so a skipped line leaves no gap in the numbering.
        int number = NextLineNumber(patcher.migrations);
        patcher.migrations[number] = entry;
    });
    if (!status.IsError()) status.Fold(warnings);
    return status;
}

InstallerStatus ReadMigrateList(PatcherSpecific& patcher, const PatchArchive& archive) {
    return ReadOptionalList("migrate.lst", archive.handle,
                            [&](const std::string& bytes) { return ReadMigrateListText(patcher, bytes); });
}

InstallerStatus ReadDeleteListText(NoCaseNameSet& names, const std::string& bytes) {
    InstallerStatus warnings;
    InstallerStatus status = ForEachLine(bytes, [&](const std::string& line) {
        std::string path = line.compare(0, 2, "F:") == 0 ? line.substr(2) : line;
        if (!IsSafe(path)) {
            SkipUnsafeLine(warnings, "delete.lst", line);
            return;
        }
        // The line is stored with its "F:", which was removed only for the path check; without it
        // a folder could not be told from a file later.
        names.insert(line);
    });
    if (!status.IsError()) status.Fold(warnings);
    return status;
}

InstallerStatus ReadDeleteList(NoCaseNameSet& names) {
    std::string bytes;
    // A missing delete.lst is an error here, unlike the optional lists. ReadPatchLists does not
    // include this step, so callers run it themselves.
    InstallerStatus status = ReadArchiveFileAnywhere("delete.lst", bytes);
    if (status.IsError()) return status;
    status.Fold(ReadDeleteListText(names, bytes));
    return status;
}

InstallerStatus ReadPatchLists(PatcherSpecific& patcher, int expansionLevel, PatchMap& patches, HDFileMap& hdFiles,
                               NoCaseNameSet& uninstallerNames, const PatchArchive& archive) {
    // The expansion lists come second so that entries they drop are gone before the revert and HD
    // lists look for entries to flag. The lambdas hold references to the parameters, which is fine
    // because they run before this function returns.
    const std::function<InstallerStatus()> steps[] = {
        [&] { return ReadPatchList(patches, archive); },
        [&] { return ApplyExpansionLists(patcher, expansionLevel, patches, archive); },
        [&] { return ReadRevertList(patches, archive); },
        [&] { return ReadHDFilesList(patches, hdFiles, uninstallerNames, archive); },
        [&] { return ReadReuseList(patcher, archive); },
        [&] { return ReadMigrateList(patcher, archive); },
    };
    InstallerStatus result;
    for (const auto& step : steps) {
        if (!result.IsOk()) break;
        result.Fold(step());
    }
    return result;
}

}  // namespace Installer
}  // namespace Agent
