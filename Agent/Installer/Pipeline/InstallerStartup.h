// Steps of the installer's start-up that stand on their own: the product
// object of the run, the locale list and the locale choice, the room the
// installer's pages need, the install path made absolute, and the component
// conditions.
#pragma once

#include <string>
#include <vector>

#include "Agent/Installer/Pipeline/InstallerStatus.h"

namespace Agent {
namespace Installer {

// The product object of the code into the engine; an unknown code reports
// "Invalid product type specified." and gives false.
bool InstallerMakeProduct(const std::string& productCode);
// The "/"-separated "LocCodeList" of the product definitions into the
// install state's locale list, emptied first.
void InstallerReadLocCodeList();
// The locale of the user's languages among the system names, as a code.
std::string InstallerLocaleFromSystem();
// With "UseInstalledLocale" and "LocCodeList": the single code, else the
// system's when the list holds it, else the first; it becomes "LocCode".
// `installed` is the installed copy's locale ("" when none).
void InstallerChooseLocale(const std::string& installed);
// "UIRequiredSpace" against the free room of the temporary folder's volume:
// ERROR "{DiskIsTooFullFor%s}" with detail 105 and the missing bytes.
InstallerStatus InstallerCheckUIRequiredSpace();
// Argument 17 joined to the data folder when it has no root, with a trailing
// backslash; "" when the slot is empty.
std::string InstallerStartupInstallPath();
// "Install-NAME" for each comma-separated name of argument 15, up to the
// first empty one.
void InstallerSetComponentConditions();

}  // namespace Installer
}  // namespace Agent
