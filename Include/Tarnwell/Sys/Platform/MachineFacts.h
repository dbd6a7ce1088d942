// Machine facts that identify this computer: the primary Ethernet address
// and the size of the volume holding a path.
#pragma once

#include <cstdint>

namespace Tarnwell {
namespace Platform {

// The 6-byte address of the interface the default route leaves by, else of
// the first physical Ethernet interface. False when neither has one.
bool PrimaryEthernetAddress(uint8_t address[6]);
// Total bytes of the file system that holds `path` (the nearest existing
// parent when the path does not exist); 0 when it cannot be found.
int64_t VolumeTotalBytes(const char* path);

}  // namespace Platform
}  // namespace Tarnwell
