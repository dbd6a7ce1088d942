// Whether a path lives on removable media, from the block device's
// "removable" flag in /sys.
#pragma once

namespace Tarnwell {
namespace Platform {

// False when the path or its device cannot be looked up, and for volumes
// without a block device (tmpfs, network file systems).
bool IsOnRemovableMedia(const char* path);

}  // namespace Platform
}  // namespace Tarnwell
