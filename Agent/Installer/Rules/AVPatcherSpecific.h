// The first game's patch rules (product code "av_patch") and the simple
// patcher built on them (product code "simple_patch"), which also patches
// the Agent itself.
#pragma once

#include "Agent/Installer/PatchList/PatcherSpecific.h"

namespace Agent {
namespace Installer {

class AVPatcherSpecific : public PatcherSpecific {
public:
    AVPatcherSpecific();
    ~AVPatcherSpecific() override;

    bool RecordInstallPath(const std::string& path) override;
    std::string GetShortProductCode() override;
    Version::BlueprintRegistry* GetComponentBlueprint() override;
    const char* GetVirtualStoreRegistryKey() override;

    // The first call of the process fixes the answer for every later call.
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
};

class SimplePatcherSpecific : public AVPatcherSpecific {
public:
    SimplePatcherSpecific();

    bool RecordInstallPath(const std::string& path) override;
    std::string GetShortProductCode() override;
    const char* GetVirtualStoreRegistryKey() override;
    Version::BlueprintRegistry* GetComponentBlueprint() override;
    // A program patched in one piece (the Agent, the launcher) has no locale
    // archives of the first game: without them the run patches its
    // language-neutral data alone instead of failing. Its own scan, each
    // run: a program's folder never fixes the first game's answer for the
    // rest of the process.
    InstallerStatus SelectLanguages(const std::string& installFolder, LocaleList& locales) override;
};

// The expected build of a version index, shared by the games' patchers
// (each reads it with its own offset); 0 outside the table.
std::uint32_t ExpectedPatchBuild(int entry);

}  // namespace Installer
}  // namespace Agent
