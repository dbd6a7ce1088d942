// The product object of every patch run: it answers the product questions
// the way a patch needs, holds what the list readers and the file-list
// writers share, and declares what each game's patcher supplies (archive
// names, locales, its own sections). Prepare reads the patch archives and
// writes the run's installation file list.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Agent/Installer/PatchList/PatchEntries.h"
#include "Agent/Installer/State/BaseProductSpecific.h"

namespace Agent {
namespace Installer {

class LineWriter;
struct PatchCommand;

class PatcherSpecific : public BaseProductSpecific {
public:
    static constexpr std::size_t kNamePoolSize = 8192;

    PatcherSpecific();
    ~PatcherSpecific() override;

    InstallerStatus Prepare() override;
    bool IsDatasetSelected(const std::vector<std::string>& words) override;
    std::string GetUninstallFolder() override;
    int QueryNumberA() override;
    bool IsStreamingPatch() override;
    bool SkipsSystemRequirements() override;
    bool QueryFlagB() override;
    bool LoadReleaseNotes() override;
    std::string GetDisplayTitle() override;
    bool UsesProductDefs() override;

    // What each game's patcher supplies.
    virtual InstallerStatus SelectLanguages(const std::string& installFolder, LocaleList& locales) = 0;
    virtual void ExpandLocalePattern(std::string& out, const std::string& pattern, const std::string& locale,
                                     const std::string& extra) = 0;
    virtual std::string GetPatchNotesName(const std::string& locale) = 0;
    // A pooled name (InternName); "" ends the locale's containers.
    virtual const char* GetPatchArchiveName(bool isBase, int number, const std::string& locale,
                                            const std::string& version, int patchType) = 0;
    virtual std::string GetLocaleArchivePath(const std::string& locale, const std::string& version, int build) = 0;
    // "" ends the backup update.
    virtual std::string GetBackupArchivePath(const std::string& locale, const std::string& version, int build) = 0;
    virtual std::string GetBaseArchivePath(const std::string& locale) = 0;
    virtual InstallerStatus GetExpectedVersionText(int index) = 0;
    virtual int GetInstalledExpansionLevel(const std::string& installFolder) = 0;
    virtual std::string GetPartialArchiveName(int number, int fromBuild, int toBuild) = 0;
    virtual bool ParsePatchArchiveName(const std::string& fileName, int& fromBuild, int& toBuild) = 0;
    virtual int GetDataLayoutVersion(const std::string& dataFolder) = 0;
    // Null for none.
    virtual const char* GetExpansionListName(int index) = 0;
    virtual std::vector<ArchiveRule>& GetArchiveRules(const std::string& name, int number, int build) = 0;
    virtual const char* const* GetLocaleTable(int build) = 0;
    virtual const char* GetTrialProductName() = 0;
    virtual const char* GetStreamingManifestName() = 0;
    virtual int GetLocaleTableSize(int build) = 0;
    // Also the highest patch index a patch command file may give.
    virtual int GetLocaleCount() = 0;
    // A fixed number of each game's patcher that nothing reads (54 for ND, 0 otherwise).
    virtual int QueryNumberB() = 0;
    virtual int GetExpansionListCount() = 0;
    virtual bool HasBaseArchive(const std::string& locale) = 0;
    virtual bool PatchesHDFilesFrom(const std::string& installFolder, const std::string& locale) = 0;
    virtual bool RequiresArchiveFile(const std::string& locale, bool flag) = 0;
    virtual bool FilterArchive(const std::string& patchLocale, std::string& installedLocale) = 0;

    // What a game's patcher may replace.
    virtual InstallerStatus CheckProductCode(const std::string& installFolder, const std::string& productCode);
    virtual InstallerStatus WritePostPatchActions(LineWriter& writer, const PatchCommand& command);
    virtual bool KeepsArchiveEntry(bool flag, const std::string& name);
    virtual InstallerStatus WriteTempCleanup(LineWriter& writer, const std::string& folder, const LocaleList& locales);
    virtual InstallerStatus SelectPatchLocales(LocaleList& locales, const std::string& installFolder,
                                               const PatchMap& patches);
    virtual InstallerStatus WriteFileListTail(LineWriter& writer, int& openArchives);
    virtual void ApplySubNameKey(const std::string& subName);

    // Shared by the generator.
    // The name's copy in the pool; a name that no longer fits gives "".
    const char* InternName(const std::string& name);
    static bool IsLocaleListed(const std::string& code, const LocaleList& locales);
    // The key is two characters, either of which may be 0.
    static bool MatchesDataset(const char key[2], const std::string& tag);
    static bool HasNonHDEntryForLocale(const PatchMap& map, const std::string& tag);
    static bool WipeArchiveFile(const std::string& archivePath, const std::string& fileName);
    static bool WipeFontFiles(const std::string& archivePath);
    static InstallerStatus ParseLauncherArgument(const char* argument, std::string& path);
    static bool IsLeftoverTempName(const std::string& path);

    // The state the patch command file, the list readers and the
    // preparation fill.
    std::array<std::string, kMaxLocales> localeNames;
    bool ignoreBackupKvr = false;
    bool componentPatch = false;
    bool toolsPatch = false;
    bool standalonePatch = false;
    bool migrationPatch = false;
    bool fixFonts = false;
    bool allowPatchSplitting = false;
    std::map<int, ReuseEntry> reuseArchives;
    std::map<int, MigrationEntry> migrations;
    std::string streamingDataPath;
    std::string uninstallFolder;
    std::string sourceVersion;
    std::string targetVersion;

private:
    std::vector<char> m_namePool;
};

}  // namespace Installer
}  // namespace Agent
