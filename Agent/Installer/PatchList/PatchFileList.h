// The installation file list of a patch run ("InstallerFileList.xml" in the
// installer's temporary data folder), written line by line (CR LF) from the
// patch lists: the head with the setup symbols, the hard-disk clean-up, the
// preallocation, the clean-up of left-over temporary files, the migration,
// the patch archives, the notes, the patches of loose files and of files
// inside archives, the post-patch actions and the tail. Every text written
// into an attribute is XML-escaped.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Agent/Installer/PatchList/PatchEntries.h"
#include "Agent/Installer/Tables/InstallerStatus.h"

namespace Agent {
namespace Installer {

class LineWriter;
class PatcherSpecific;
struct PatchCommand;

constexpr const char* kPatchFileListName = "InstallerFileList.xml";

// The indentation, "<!-- ", 72 (or, short, 38) "=" and " -->".
std::string SeparatorLine(int indent, bool isShort = false);
// Appends one line and folds its status.
void WriteListLine(LineWriter& writer, InstallerStatus& status, const std::string& text);

struct NotesItem {
    std::string source;
    std::string target;
    std::uint32_t size = 0;
};

struct PreallocationRecord {
    std::string path;
    std::int64_t size = 0;
    int fileCount = 0;
};

// The whole generation; the patch archives are closed once the patching
// head is written (`archivesClosed` tells whether that happened).
InstallerStatus GeneratePatchFileList(PatcherSpecific& patcher, int expansionLevel, const std::string& installFolder,
                                      const PatchCommand& command, const std::vector<PatchArchive>& archives,
                                      bool& archivesClosed);

// The installed locales the patch's entries or migrations name.
InstallerStatus SelectPatchLocalesFrom(PatcherSpecific& patcher, LocaleList& locales, const std::string& installFolder,
                                       const PatchMap& patches);
InstallerStatus WriteFileListHead(LineWriter& writer, const PatchCommand& command, const std::string& installFolder);
// "modulus/exponent/ARCHIVE" (512 and 8 hexadecimal digits): the key and
// signature name patch archives are checked with.
std::string PatchArchivePublicKeyText();
InstallerStatus ReadPreallocateList(std::vector<PreallocationRecord>& records, const std::string& patchVersion,
                                    const LocaleList& locales);
InstallerStatus WritePreallocateSection(LineWriter& writer, const std::string& patchVersion, const LocaleList& locales);
InstallerStatus WriteTempCleanupSection(LineWriter& writer, const std::string& installFolder);
InstallerStatus WritePostPatchActionsSection(LineWriter& writer, const PatchCommand& command);
InstallerStatus WriteFileListTailSection(LineWriter& writer, int openArchives);

// List-driven sections.
InstallerStatus WriteHardDiskCleanup(LineWriter& writer, const std::string& installFolder);
InstallerStatus WriteMigrationSection(PatcherSpecific& patcher, LineWriter& writer, const std::string& installFolder,
                                      const LocaleList& locales, int expansionLevel);
InstallerStatus WritePatchArchiveHead(PatcherSpecific& patcher, LineWriter& writer,
                                      const std::vector<PatchArchive>& archives, int& openArchives);
void WriteDeleteMarkers(LineWriter& writer, PatchMap& patches, const std::string& tag, InstallerStatus& status);
void CollectLocaleEntries(PatchMap& patches, PatchMap& targets, std::set<std::string>& names, const std::string& tag);
// The notes files are looked up while the patch archives are still open;
// the block is written later from what was found.
void CollectPatchNotes(PatcherSpecific& patcher, const std::string& installFolder, std::vector<NotesItem>& scratch,
                       const LocaleList& locales);
InstallerStatus WritePatchNotes(LineWriter& writer, std::vector<NotesItem>& scratch);

// Loose files on disk.
InstallerStatus WritePatchedDiskFiles(PatcherSpecific& patcher, LineWriter& writer, const std::string& installFolder,
                                      const LocaleList& locales, PatchMap& patches, const PatchCommand& command);

// Files inside archives.
InstallerStatus WriteBackupRebuild(PatcherSpecific& patcher, LineWriter& writer, const LocaleList& locales,
                                   const PatchCommand& command);
InstallerStatus WriteArchivePatches(PatcherSpecific& patcher, LineWriter& writer, const std::string& installFolder,
                                    const LocaleList& locales, const PatchCommand& command, PatchMap& patches);
bool MakeProgressText(bool migrating, const std::string& extension, std::string& lastExtension,
                      const std::string& containerPath, std::string& text);
// The process-wide splitting counter (never reset by a run).
std::uint32_t& PatchSplitCounter();

}  // namespace Installer
}  // namespace Agent
