// The locale of an existing install: from its configuration files, else
// from the locale archives in its data folder. The first code found is kept
// for the process.
#pragma once

#include <string>

namespace Agent {
namespace Installer {

std::string InstallerGetInstalledLocale(const std::string& installFolder);
std::string InstallerGetLocaleFromConfig(const std::string& installFolder);
bool InstallerHasLocaleData(const std::string& code, const std::string& installFolder);
// The first "SET locale "xxYY"" in a text, ignoring case; "" when none.
std::string InstallerFindLocaleSetting(const std::string& text);

}  // namespace Installer
}  // namespace Agent
