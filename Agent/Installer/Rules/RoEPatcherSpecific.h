// The third game's patch rules (product code "roe_patch"): a Data folder
// with one subfolder per locale, archives numbered per locale, partial
// archives named by the patch's versions, and a tools patch that keeps
// every installed language.
#pragma once

#include <string>
#include <vector>

#include "Agent/Installer/PatchList/PatcherSpecific.h"

namespace Agent {
namespace Installer {

class RoEPatcherSpecific : public PatcherSpecific {
public:
    RoEPatcherSpecific();

    bool RecordInstallPath(const std::string& path) override;
    std::string GetShortProductCode() override;
    Version::BlueprintRegistry* GetComponentBlueprint() override;
    const char* GetVirtualStoreRegistryKey() override;

    // The first call of the process fixes the answer for every later call,
    // as it does for the expansion level.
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
    bool FilterArchive(const std::string& patchLocale, std::string& installedLocale) override;
    InstallerStatus CheckProductCode(const std::string& installFolder, const std::string& productCode) override;
    bool KeepsArchiveEntry(bool flag, const std::string& name) override;
    InstallerStatus SelectPatchLocales(LocaleList& locales, const std::string& installFolder,
                                       const PatchMap& patches) override;
};

}  // namespace Installer
}  // namespace Agent
