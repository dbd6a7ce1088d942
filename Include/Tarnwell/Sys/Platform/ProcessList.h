// Facts about other processes, read from /proc.
#pragma once

#include <sys/types.h>

#include <string>

namespace Tarnwell {
namespace Platform {

// The first process (lowest pid) whose parent is `parent`: 1 with its pid and
// bundle path (the "X.app" around its executable, else the executable),
// 0 when there is none (outputs untouched), -1 when /proc cannot be read.
int FindChildProcess(pid_t parent, pid_t& child, std::string& bundlePath);

// The bundle that holds an executable: "/a/X.app" for
// "/a/X.app/Contents/MacOS/x", else the executable path itself.
std::string BundlePathOfExecutable(const std::string& executable);

}  // namespace Platform
}  // namespace Tarnwell
