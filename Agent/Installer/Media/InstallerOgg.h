// Ogg Vorbis sounds decoded into WAV files in memory (44-byte header, 16-bit
// little-endian samples), with a message for every way a stream is refused.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Agent/Installer/Tables/InstallerStatus.h"
#include "Tarnwell/Sys/Util/Buffer.h"

namespace Agent {
namespace Installer {

// On SUCCESS the output holds exactly the WAV file; after a failure its
// contents are undefined. A stream whose rate or channel count changes
// between its logical streams is refused, not resampled.
InstallerStatus InstallerDecompressOgg(const std::uint8_t* data, std::size_t size, Tarnwell::Util::Buffer& output);

}  // namespace Installer
}  // namespace Agent
