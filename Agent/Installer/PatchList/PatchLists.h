// The text lists inside a patch archive and what they fill: patch.lst (the
// patch map), the expansion-only lists, revert.lst, hdfiles.lst (the HD-file
// map and the uninstaller names), reuse.lst, migrate.lst, and delete.lst.
// Lines split at CR or LF; fields at ';'. A path that would leave the
// install folder is skipped with a WARNING.
#pragma once

#include <string>

#include "Agent/Installer/PatchList/PatchEntries.h"
#include "Agent/Installer/Tables/InstallerStatus.h"

namespace Agent {
namespace Installer {

class PatcherSpecific;

// The lists of one patch archive, in order: patch.lst, the expansion-only
// lists, revert.lst, hdfiles.lst, reuse.lst, migrate.lst.
InstallerStatus ReadPatchLists(PatcherSpecific& patcher, int expansionLevel, PatchMap& patches, HDFileMap& hdFiles,
                               NoCaseNameSet& uninstallerNames, const PatchArchive& archive);

InstallerStatus ReadPatchList(PatchMap& patches, const PatchArchive& archive);
InstallerStatus ApplyExpansionLists(PatcherSpecific& patcher, int expansionLevel, PatchMap& patches,
                                    const PatchArchive& archive);
InstallerStatus ReadRevertList(PatchMap& patches, const PatchArchive& archive);
InstallerStatus ReadHDFilesList(PatchMap& patches, HDFileMap& hdFiles, NoCaseNameSet& uninstallerNames,
                                const PatchArchive& archive);
InstallerStatus ReadReuseList(PatcherSpecific& patcher, const PatchArchive& archive);
InstallerStatus ReadMigrateList(PatcherSpecific& patcher, const PatchArchive& archive);
// delete.lst from any open archive: names relative to the install folder,
// "F:" in front of a folder that goes with its contents.
InstallerStatus ReadDeleteList(NoCaseNameSet& names);

// The same readers over a list's bytes already read.
InstallerStatus ReadPatchListText(PatchMap& patches, const PatchArchive& archive, const std::string& bytes);
InstallerStatus ReadRevertListText(PatchMap& patches, const std::string& bytes);
InstallerStatus ReadHDFilesListText(PatchMap& patches, HDFileMap& hdFiles, NoCaseNameSet& uninstallerNames,
                                    const std::string& bytes);
InstallerStatus ReadReuseListText(PatcherSpecific& patcher, const std::string& bytes);
InstallerStatus ReadMigrateListText(PatcherSpecific& patcher, const std::string& bytes);
InstallerStatus ReadDeleteListText(NoCaseNameSet& names, const std::string& bytes);

}  // namespace Installer
}  // namespace Agent
