// One check for every path a run changes: the path is resolved lexically
// ("\" and "/" both separators, "." dropped, ".." taken back, never above
// the root) and must lie, component by component, under one of the run's
// allowed folders. Lists are data from outside; this keeps them inside.
#pragma once

#include <string>
#include <vector>

#include "Agent/Installer/Tables/InstallerStatus.h"

namespace Agent {
namespace Installer {

// The resolved path in backslash form (leading "\", no trailing one);
// false when ".." would climb above the root or the path is relative.
bool InstallerResolvePath(const std::string& path, std::string& resolved);

// The install location, the uninstall folder, the desktop, user data and
// shared data folders and the original install path; empty ones left out.
std::vector<std::string> InstallerAllowedRoots();

// The desktop folder among the roots is read once; a new run reads it again.
void InstallerForgetAllowedRoots();

// SUCCESS with `resolved` set when the path lies under an allowed root (or
// under `extraRoot` when that is not empty); else the ERROR.
InstallerStatus InstallerConfinePath(const std::string& path, std::string& resolved,
                                     const std::string& extraRoot = std::string());

// The same test against a given list of roots.
bool InstallerIsUnderRoots(const std::string& resolved, const std::vector<std::string>& roots);

}  // namespace Installer
}  // namespace Agent
