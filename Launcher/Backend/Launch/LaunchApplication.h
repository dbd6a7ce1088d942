// Starting another application bundle: its executable (Contents/MacOS/<the
// plist's CFBundleExecutable>) in a session of its own with standard input
// and output on /dev/null, with line-feed separated arguments, optionally
// reusing a running instance and calling back once the process has ended.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace Aurelis {

using LaunchCallback = void (*)(void* data);

// True when the application was started (or, with `reuse`, a running
// instance of it was found). `onExit` runs once, on a waiter thread, after
// that process has ended.
bool LaunchApplication(const char* path, const char* argumentText, LaunchCallback onExit, void* data, bool reuse,
                       pid_t* pid);

// The argument text split at line feeds, empty pieces dropped.
std::vector<std::string> SplitArgumentText(const char* text);
// The executable a bundle path (or an executable's own path) runs; "" when none.
std::string ApplicationExecutable(const std::string& path);
// A process of this user running `executable` (by /proc/<pid>/exe), or -1.
pid_t FindRunningInstance(const std::string& executable);

}  // namespace Aurelis
