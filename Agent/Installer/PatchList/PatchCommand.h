// The patch command file ("patch.cmd") of a patch archive: which patch it
// is, which switches the patcher uses, and the version conditions the
// installed game must meet. One record serves every command file of a run;
// a later file's values replace an earlier one's.
#pragma once

#include <string>

#include "Agent/Installer/Tables/InstallerStatus.h"
#include "Shared/Shared/Version/Quad.h"
#include "Source/Packages/Kivra/Archive/KFile.h"

namespace Agent {
namespace Installer {

class PatcherSpecific;

enum PatchType : int {
    kPatchOrdinary = 0,
    kPatchRetailToPTR = 1,
    kPatchPTRToPTR = 2,
};

struct PatchCommand {
    int patchIndex = 0;
    bool universal = false;
    std::string launcherPath;
    std::string patchVersion;
    std::string shortcutName;
    std::string component;
    std::string destBaseBuild;
    std::string sourceBaseBuild;
    std::string language;
    int patchType = kPatchOrdinary;

    // Everything back to the first state; the shortcut name from the
    // product data's "StartMenuShortcutName".
    void Init();
};

// The four version checks: (name, installed, expected).
using VersionCheck = InstallerStatus (*)(const std::string& name, const Quad& installed, const Quad& expected);
InstallerStatus CheckVersionNotEqual(const std::string& name, const Quad& installed, const Quad& expected);
InstallerStatus CheckVersionEqual(const std::string& name, const Quad& installed, const Quad& expected);
InstallerStatus CheckVersionOlder(const std::string& name, const Quad& installed, const Quad& expected);
InstallerStatus CheckVersionAtLeast(const std::string& name, const Quad& installed, const Quad& expected);

// Reads the command file from the archive (or from the disk file of
// installer argument 10) into the record and the patcher's switches.
InstallerStatus ReadPatchCommand(PatcherSpecific& patcher, const std::string& installFolder, HKArchive archive,
                                 PatchCommand& command, const std::string& fileName);
// The same over the command file's bytes already read.
InstallerStatus ReadPatchCommandText(PatcherSpecific& patcher, const std::string& installFolder,
                                     const std::string& bytes, PatchCommand& command);
// A file or bundle version condition: "path version mask".
InstallerStatus CheckVersionCondition(PatcherSpecific& patcher, const std::string& installFolder,
                                      const std::string& value, VersionCheck check);
// A component condition: "product.platform build".
InstallerStatus CompareVersion(PatcherSpecific& patcher, const std::string& installFolder, const std::string& value,
                               const std::string& component, VersionCheck check);

}  // namespace Installer
}  // namespace Agent
