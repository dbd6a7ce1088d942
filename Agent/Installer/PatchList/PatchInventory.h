// Where each patch's old file lies: per locale, the installed archives the
// product's rules name are opened, every unresolved patch entry is looked up
// in them, and the archive that holds it and the file's size are recorded in
// the entry.
#pragma once

#include <string>

#include "Agent/Installer/PatchList/PatchEntries.h"
#include "Agent/Installer/Tables/InstallerStatus.h"

namespace Agent {
namespace Installer {

class PatcherSpecific;
struct PatchCommand;

InstallerStatus InventoryPatchSources(PatcherSpecific& patcher, const std::string& installFolder, PatchMap& patches,
                                      const PatchCommand& command);
InstallerStatus OpenLocaleArchives(PatcherSpecific& patcher, const std::string& locale,
                                   const std::string& installFolder, PatchMap& patches, const PatchCommand& command);
// Pass 0 takes the reverted entries, pass 1 the others; an empty locale
// takes every locale.
InstallerStatus ResolvePatchSources(const std::string& locale, const std::string& installFolder, PatchMap& patches,
                                    int pass);

}  // namespace Installer
}  // namespace Agent
