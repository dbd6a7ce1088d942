// Steps of the installer's start-up that stand on their own: the product
// object of the run, the locale list and the locale choice, the room the
// installer's pages need, the install path made absolute, the component
// conditions, and the streaming storage the run sets up (and the end of the
// run shuts down again).
#pragma once

#include <string>
#include <vector>

#include "Agent/Installer/Tables/InstallerStatus.h"

namespace Agent {
namespace Installer {

class BaseProductSpecific;

// The product object of the code into the engine; an unknown code reports
// "Invalid product type specified." and gives false.
bool InstallerMakeProduct(const std::string& productCode);
// The installer file of the run: `path` when it exists (or the run streams
// a patch), else the running program's bundle; the data folder is its
// folder unless argument 25 names one. Earlier bootstraps' unpack folders
// beside this bundle's go onto the temporary paths.
void InstallerSetPaths(const std::string& path);
// The "/"-separated "LocCodeList" of the product definitions into the
// install state's locale list, emptied first.
void InstallerReadLocCodeList();
// The locale of the user's languages among the system names, as a code.
std::string InstallerLocaleFromSystem();
// The locale of the copy installed where "OriginalInstallPathRegistryKey"
// points, when the list holds it (ignoring case); "" otherwise.
std::string InstallerLocaleFromInstalled(const std::vector<std::string>& list);
// With "UseInstalledLocale" and "LocCodeList": the single code, else the
// installed copy's, else the system's when the list holds it, else the
// first; it becomes "LocCode". "UseInstalledLocale" also sets the flag
// below.
void InstallerChooseLocale();
// Whether a run of this process used "UseInstalledLocale"; never cleared.
bool InstallerUsesInstalledLocale();
// "UIRequiredSpace" against the free room of the temporary folder's volume:
// ERROR "{DiskIsTooFullFor%s}" with detail 105 and the missing bytes.
InstallerStatus InstallerCheckUIRequiredSpace();
// "Install-NAME" for each comma-separated name of argument 15, up to the
// first empty one.
void InstallerSetComponentConditions();

// Relative archive names resolve from the top folder, whatever the process's
// own folder is.
void InstallerSetArchiveBasePath();
// A streaming patch (argument 21): streaming over the installed product's
// folder, and the patch archive found beside the installer file when that is
// no file. False when the run cannot go on (reported); `streaming` tells
// whether streaming was set up here.
bool InstallerStartStreamingPatch(BaseProductSpecific& product, bool& streaming);
// The patch archive of `folder` a streaming patch applies: the full archive
// of the newest build, else the patch from the lowest build; "" when the
// folder holds none.
std::string InstallerChoosePatchArchive(const std::string& folder);
// Streaming from the manifest "Installer.mfil" of the data folder, else from
// one made from the patch service into the temporary folder; SUCCESS without
// either. Failing: "{UnableToInitializeStreaming} {ContactTechSupport}
// (InitializeStreaming)".
InstallerStatus InitializeStreaming();
// Whether the data folder holds the installer's manifest "Installer.mfil".
bool InstallerDataFolderHasManifest();
// InitializeStreaming; false, reported, on ERROR or CANCEL.
bool InstallerStartInstallerStreaming();
// Switches streaming off again when the start-up switched it on.
void InstallerEndInstallerStreaming();
// "OriginalInstallPath" from the path stored under the product definitions'
// "OriginalInstallPathRegistryKey", without a trailing application bundle.
void InstallerSetOriginalInstallPath();

}  // namespace Installer
}  // namespace Agent
