// The safeguards of a product's uninstall. An uninstaller runs with
// administrator rights, so only one inside the install folder that only
// root or the Agent's user can change (the file and every folder up to the
// install folder) is run. The install folder is deleted only when it is no system folder
// or home and holds the product's launch file; the Agent's own rights are
// tried first, symbolic links are never followed.
#pragma once

#include <string>

namespace Agent {

bool IsRegularFilePath(const std::string& path);
bool IsTrustedUninstaller(const std::string& uninstaller, const std::string& installDir);
// Runs it with "--noui=1" as administrator and logs the outcome; true when
// it ran.
bool RunUninstaller(const std::string& uninstaller, const std::string& uid);
// Refuses "/", the top-level and system folders, the home folder and any
// folder without the launch file.
bool IsDeletableProductFolder(const std::string& installDir, const std::string& launchPath);
bool DeleteProductFolder(const std::string& installDir, const std::string& launchPath);
// "/", a top-level or system folder or the home folder (after resolving
// links; a folder still to be made through its nearest existing ancestor):
// never a game's own folder.
bool IsProtectedFolder(const std::string& folder);

}  // namespace Agent
