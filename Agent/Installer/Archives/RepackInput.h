// Where a repack input lies: in the newest archive of its channel that
// holds it (then the patch and reuse archives, which are searched only for
// inputs that name a digest), or, when its channel has no archive at all,
// as a loose file below the source folder.
#pragma once

#include <cstdint>
#include <string>

#include "Agent/Installer/Pipeline/ArchiveFiles.h"
#include "Agent/Installer/Pipeline/InstallerStatus.h"

namespace Agent {
namespace Installer {

// The file records the archive that holds the input (it is not opened);
// `resolvedName` is the name it was looked up under. Always SUCCESS: an
// input that is nowhere is reported when it is opened.
InstallerStatus OpenRepackInput(const std::string& path, const std::uint8_t* digest, int channel, KVRFile& file,
                                std::string& resolvedName);

bool IsNoDigest(const std::uint8_t* digest);

}  // namespace Installer
}  // namespace Agent
