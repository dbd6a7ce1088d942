// The chains of the media repacks: an Ogg sound read, unpacked when stored
// compressed, decoded to WAV, always packed for an archive target and
// written; a red-mip file cut from the DDS texture of the same name.
#pragma once

#include "Agent/Installer/Pipeline/CopyChains.h"

namespace Agent {
namespace Installer {

InstallerStatus BuildOggChain(HKArchive source, std::uint32_t fileFlags, InstallerJobController& controller,
                              const RepackSource& from, const RepackDestination& to, const RepackJobInfo& info);
InstallerStatus BuildRedMipChain(HKArchive source, std::uint32_t fileFlags, InstallerJobController& controller,
                                 const RepackSource& from, const RepackDestination& to, const RepackJobInfo& info);

}  // namespace Installer
}  // namespace Agent
