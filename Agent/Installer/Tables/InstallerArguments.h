// The numbered text arguments through which the Agent's tasks configure an
// installer run (slots 1 to 37), and the list of every value given to
// slot 20. Written between runs, read during a run; no lock.
#pragma once

#include <string>
#include <vector>

namespace Agent {
namespace Installer {

enum ArgumentSlot : int {
    ArgInstallerFile = 1,
    ArgRuntimeConditions = 5,
    ArgMessageLogPath = 6,
    ArgNonDestructive = 7,
    ArgReadOnlyTargets = 8,
    ArgRaisePatchIndex = 9,
    ArgPatchCommandFile = 10,
    ArgLocalizationFile = 11,
    ArgProductDataFile = 12,
    ArgProductVariantFile = 13,
    ArgPatchLocale = 14,
    ArgInstallOptions = 15,
    ArgWarnOnBadSignature = 16,
    ArgInstallPath = 17,
    ArgNoLaunchOnShutdown = 18,
    ArgSkipNotes = 19,
    ArgPatchArchive = 20,
    ArgStreamingManifest = 21,
    ArgDataFolder = 25,
    ArgShutdownLaunchArguments = 26,
    ArgBootstrapPath = 27,
    ArgStopAtPercent = 29,
    ArgInstalledProductPath = 30,
    ArgProductCode = 31,
    ArgLdapPatchUrl = 33,
    ArgLdapProductCode = 34,
    ArgLdapProductVariant = 35,
    ArgUninstallPath = 37,
};

constexpr int kArgumentCount = 37;

class InstallerArguments {
public:
    void Clear();
    // A slot outside 1..37 is ignored.
    void Set(const char* value, int slot);
    // "" for a slot never given (and for one outside 1..37), never null.
    const char* Get(int slot) const;
    bool IsOn(int slot) const { return Get(slot)[0] != '\0'; }
    std::vector<std::string>& List() { return m_list; }

private:
    std::string m_slots[kArgumentCount];
    std::vector<std::string> m_list;
};

void InstallerClearArguments();
void InstallerSetArgument(const char* value, int slot);
const char* InstallerGetArgument(int slot);
std::vector<std::string>& InstallerGetArgumentList();

}  // namespace Installer
}  // namespace Agent
