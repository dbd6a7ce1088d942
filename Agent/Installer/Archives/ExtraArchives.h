// The file list's extra archives: patch archives (searched after the reuse
// archives, their installer patch lists read into the state's table) and
// reuse archives of an earlier install (searched first of all). Both stay
// open for the run; an archive that cannot be opened is passed over.
#pragma once

#include "Agent/Installer/Tables/InstallerStatus.h"

namespace Agent {
namespace Installer {

// The "patch_archive" and "reuse_archive" elements, given their attributes.
InstallerStatus OpenPatchArchiveElement(const char** attributes);
InstallerStatus OpenReuseArchiveElement(const char** attributes);

}  // namespace Installer
}  // namespace Agent
