// Where a repack input lies: in the newest archive of its channel that
// holds it (then the patch and reuse archives, which are searched only for
// inputs that name a digest), or, when its channel has no archive at all,
// as a loose file below the source folder.
#pragma once

#include <cstdint>
#include <string>

#include "Agent/Installer/State/ArchiveFiles.h"
#include "Agent/Installer/Tables/InstallerStatus.h"

namespace Agent {
namespace Installer {

// The file records the archive that holds the input (it is not opened);
// `resolvedName` is the name it was looked up under. Nothing fails here: an
// input that is nowhere is reported when it is opened.
void OpenRepackInput(const std::string& path, const std::uint8_t* digest, int channel, KVRFile& file,
                     std::string& resolvedName);

bool IsNoDigest(const std::uint8_t* digest);

// Where a file that is read lies in this pass: where an earlier pass put it,
// or, for a file outside the run's folders (source media, the data folder),
// where it is; such a file is only read, never changed.
std::string InstallerPreviousPassPath(const std::string& path);

}  // namespace Installer
}  // namespace Agent
