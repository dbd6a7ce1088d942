// The second game's patch rules (product code "nd_patch"): patch archives
// in versioned folders, per-locale Core mod data, the online service's own
// archive, campaigns as expansions, the installed locale read from the Core
// data archive, and a test-build shortcut block after a tools patch.
#pragma once

#include <string>
#include <vector>

#include "Agent/Installer/PatchList/PatcherSpecific.h"

namespace Agent {
namespace Installer {

class NDMPatcherSpecific : public PatcherSpecific {
public:
    NDMPatcherSpecific();

    bool RecordInstallPath(const std::string& path) override;
    std::string GetShortProductCode() override;
    Version::BlueprintRegistry* GetComponentBlueprint() override;
    const char* GetVirtualStoreRegistryKey() override;

    // The first call of the process fixes the answer for every later call,
    // as it does for the campaign count.
    InstallerStatus SelectLanguages(const std::string& installFolder, LocaleList& locales) override;
    void ExpandLocalePattern(std::string& out, const std::string& pattern, const std::string& locale,
                             const std::string& extra) override;
    std::string GetPatchNotesName(const std::string& locale) override;
    const char* GetPatchArchiveName(bool isBase, int number, const std::string& locale, const std::string& version,
                                    int patchType) override;
    std::string GetLocaleArchivePath(const std::string& locale, const std::string& version, int build) override;
    std::string GetBackupArchivePath(const std::string& locale, const std::string& version, int build) override;
    std::string GetBaseArchivePath(const std::string& locale) override;
    InstallerStatus GetExpectedVersionText(int index) override;
    int GetInstalledExpansionLevel(const std::string& installFolder) override;
    std::string GetPartialArchiveName(int number, int fromBuild, int toBuild) override;
    bool ParsePatchArchiveName(const std::string& fileName, int& fromBuild, int& toBuild) override;
    int GetDataLayoutVersion(const std::string& dataFolder) override;
    const char* GetExpansionListName(int index) override;
    std::vector<ArchiveRule>& GetArchiveRules(const std::string& name, int number, int build) override;
    const char* const* GetLocaleTable(int build) override;
    const char* GetTrialProductName() override;
    const char* GetStreamingManifestName() override;
    int GetLocaleTableSize(int build) override;
    int GetLocaleCount() override;
    int QueryNumberB() override;
    int GetExpansionListCount() override;
    bool HasBaseArchive(const std::string& locale) override;
    bool PatchesHDFilesFrom(const std::string& installFolder, const std::string& locale) override;
    bool RequiresArchiveFile(const std::string& locale, bool flag) override;
    // Whether the installed copy's locale (from "ProductLocale.txt" in its
    // Core data archive; "enSG" reads as "enUS") is the patch's.
    bool FilterArchive(const std::string& patchLocale, std::string& installedLocale) override;
    InstallerStatus WriteFileListTail(LineWriter& writer, int& openArchives) override;
    // The key under which the version library finds the installed game
    // becomes "Nova Dominus Retail\<sub-name>".
    void ApplySubNameKey(const std::string& subName) override;
};

}  // namespace Installer
}  // namespace Agent
