// Answers the system queries by name that the core library asks ("hw.ncpu",
// "machdep.cpu.brand_string", ...) from sysconf, CPUID, /proc and /sys.
#pragma once

#include <cstddef>

namespace Tarnwell {
namespace Platform {

// Shaped like sysctlbyname: `size` holds the room in `value` on entry and
// the bytes stored on return. Numbers are 4 bytes, "hw.memsize" and
// "hw.cpufrequency" 8; texts are NUL-terminated. 0 on success; -1 with
// errno ENOENT for a name it cannot answer here, ENOMEM when the room is
// too small, EINVAL for a bad argument.
int SysctlByName(const char* name, void* value, size_t* size);

}  // namespace Platform
}  // namespace Tarnwell
