/*
 * Decides which parts of the second game, or of its language pack, a run installs, and writes the
 * answers into the shared condition table. The full-game rules probe edition archives in two
 * folders: the one found through the registry tells what still has to be installed, and
 * {OriginalInstallPath} tells whether the product counts as installed. The pack rules start from
 * registry paths instead; Prepare puts the install location into the shared installer state and
 * can stop the run over the game's version. Both classes record the install path through the same
 * helper.
 */
#include "Agent/Installer/Rules/NDMProductSpecific.h"

#include <map>

#include "Agent/Installer/Rules/DatasetSelection.h"
#include "Agent/Installer/Script/Conditions.h"
#include "Agent/Installer/Script/InstallerUtilities.h"
#include "Agent/Installer/State/InstallerState.h"
#include "Agent/Installer/State/InstallerStatusBoard.h"
#include "Agent/Installer/Tables/InstallerObjects.h"
#include "Agent/Installer/Tables/InstallerStrings.h"
#include "Agent/Installer/Tables/ProductTables.h"
#include "Agent/Installer/Tables/SymbolTable.h"
#include "Shared/Shared/KRegCompat/KRegCompat.h"
#include "Shared/Shared/Version/BlueprintRegistry.h"
#include "Shared/Shared/Version/BundleVersion.h"
#include "Shared/Shared/Version/LocaleList.h"
#include "Shared/Shared/Version/NovaLocations.h"
#include "Shared/Shared/Version/ProductBlueprints.h"
#include "Source/Packages/Kivra/Archive/KFile.h"
#include "Tarnwell/Sys/File/File.h"

namespace Agent {
namespace Installer {

namespace {

constexpr int kSecondGameComponents = 2;
// Must stay equal to the number LocaleWords gives "Common".
constexpr int kCommonLocale = 5;

// Built on first use and not destroyed, so the reference stays valid even while other statics are
// torn down at exit. The numbers 0 to 4 stay clear of the locale numbers, which begin at 5.
const std::map<std::string, int>& EditionWords() {
    static const auto* words =
        new std::map<std::string, int>{{"None", 0}, {"AllBoxLevels", 1}, {"Bastion", 2}, {"Vigil", 3}, {"Dusk", 4}};
    return *words;
}

const std::map<std::string, int>& LocaleWords() {
    static const auto* words = new std::map<std::string, int>{
        {"Common", 5}, {"deDE", 6},  {"enCN", 7},  {"enGB", 8},  {"enTW", 9},  {"enUS", 10}, {"esES", 11}, {"esMX", 12},
        {"frFR", 13},  {"koKR", 14}, {"ruRU", 15}, {"zhCN", 16}, {"zhTW", 17}, {"ptBR", 18}, {"itIT", 19}};
    return *words;
}

bool IsFile(const std::string& path) { return Tarnwell::File::IsRegularFile(InstallerToSlashes(path).c_str()); }

// For folder "C:\Games\" and edition "Vigil" this gives "C:\Games\Mods\Vigil.NDMMod\Base.NDMData".
// The result keeps backslashes, so callers convert it before touching the disk.
std::string ModArchive(const std::string& folder, const std::string& edition) {
    return InstallerEnsureTrailingChar(folder, '\\') + "Mods\\" + edition + ".NDMMod\\Base.NDMData";
}

// A Bastion mod archive of the first format is upgraded in place.
bool HasFirstFormatBastion(const std::string& folder) {
    // An archive that is missing or cannot be opened counts as not first format, which leads to a
    // clean install rather than an upgrade. Once opened, the archive is closed before the version
    // is judged, so no handle stays open on a file the upgrade has to change.
    HKArchive archive = 0;
    if (!KFileOpenArchive(InstallerToSlashes(ModArchive(folder, "Bastion")).c_str(), 0, 0, &archive)) return false;
    std::uint16_t version = KFileGetFormatVersion(archive);
    KFileCloseUnchangedArchive(archive);
    return version == 1;
}

// The flush runs only after a successful save; a failed save is reported to the caller with
// nothing flushed.
bool RecordNovaInstallPath(const std::string& path) {
    if (!KRegCompat::SaveAliasPath("Nova Dominus Retail", "InstallPath", KRegCompat::kRootLocalMachine, path.c_str())) {
        return false;
    }
    KRegCompat::Flush();
    return true;
}

// Prepare and SetInstallTypeConditions of the language pack both take their key from here, so they
// look at the same registered copy.
std::string PackKey() {
    InstallerProductData& data = GetInstallerProductData();
    return data.Has("BaseInstallPathRegistryKey") ? data.Expand("{BaseInstallPathRegistryKey}")
                                                  : std::string("Nova Dominus Retail");
}

}  // namespace

NDMProductSpecific::NDMProductSpecific() {
    m_bundleName = "NDM.app";
    AddStandardDataArchives();
}

// One missing archive is enough to make the edition count as absent, so a half-present edition is
// offered for installation again.
bool NDMProductSpecific::HasEdition(const std::string& folder, const std::string& edition) {
    std::string campaign =
        InstallerEnsureTrailingChar(folder, '\\') + "Campaigns\\" + edition + ".NDMCampaign\\Base.NDMData";
    return IsFile(ModArchive(folder, edition)) && IsFile(campaign);
}

bool NDMProductSpecific::IsDatasetSelected(const std::vector<std::string>& words) {
    return IsTaggedDatasetSelected(words, EditionWords(), LocaleWords(), kCommonLocale);
}

bool NDMProductSpecific::RecordInstallPath(const std::string& path) { return RecordNovaInstallPath(path); }

std::string NDMProductSpecific::GetAppBundleName() { return "Nova Dominus.app"; }

std::string NDMProductSpecific::GetShortProductCode() { return "ND"; }

// The -Bastion, -Vigil and -Dusk conditions are worked out from the registered folder, while
// "Installed" is worked out from {OriginalInstallPath}; the two may name different folders.
void NDMProductSpecific::SetInstallTypeConditions() {
    InstallerProductDefs& defs = GetInstallerProductDefs();
    std::string key = defs.Has("OriginalInstallPathRegistryKey") ? defs.Expand("{OriginalInstallPathRegistryKey}")
                                                                 : std::string("Nova Dominus Retail/InstallPath");
    std::string registered = InstallerReadRegistryPathByKey(key, KRegCompat::kRootLocalMachine);
    std::string type = InstallerGetProductTypeCode();
    std::string original = GetSymbols().Expand("{OriginalInstallPath}");
    // An unknown type code leaves this null. The null test below must come before HasEdition,
    // because building a std::string from a null pointer is undefined.
    const char* edition = type == "ND" ? "Bastion" : type == "QAZ" ? "Vigil" : type == "VEJ" ? "Dusk" : nullptr;
    Conditions& c = GetConditions();
    c.Set("Installed", edition != nullptr && HasEdition(original, edition));
    c.Set("Multi-Installed", true);
    c.Set("Install-Vigil", !HasEdition(registered, "Vigil"));
    c.Set("Install-Dusk", !HasEdition(registered, "Dusk"));
    c.Set("SlimInstall", false);
    // A first-format Bastion is installed over even though its files are present: with both
    // archives there and format 1, Install-Bastion and UpgradeInstall are true and CleanInstall is
    // false.
    bool upgrade = HasFirstFormatBastion(registered);
    c.Set("Install-Bastion", upgrade || !HasEdition(registered, "Bastion"));
    c.Set("UpgradeInstall", upgrade);
    c.Set("CleanInstall", !upgrade);
    c.Set("Install-" + GetInstallerProductData().Expand("{ProductLocaleCode}"), true);
    // Runs after the edition checks so that an explicit request wins: with Vigil already present,
    // Install-Vigil was set false above, and a requested "Vigil" turns it back to true.
    for (const std::string& name : GetInstallerState().requestedComponents) c.Set("Install-" + name, true);
}

Version::BlueprintRegistry* NDMProductSpecific::GetComponentBlueprint() {
    return Version::GetBlueprints(kSecondGameComponents);
}

bool NDMProductSpecific::QueryFlagA() { return true; }

NDMLPProductSpecific::NDMLPProductSpecific() {
    m_bundleName = "NDM.app";
    AddStandardDataArchives();
    // Drops the last archive that AddStandardDataArchives added, so this depends on that call
    // adding at least one and on the order in which it adds them.
    m_dataArchives.pop_back();
}

// Returns a default status whenever there is nothing to check: no game folder, no known bundle
// path, or a bundle that is not a plain file. The install location is stored after the game folder
// test, so a run without a game leaves the state untouched.
InstallerStatus NDMLPProductSpecific::Prepare() {
    std::string key = PackKey();
    std::string installPath = InstallerReadRegistryPath(key, "InstallPath", KRegCompat::kRootLocalMachine);
    std::string gamePath = InstallerReadRegistryPath(key, "GamePath", KRegCompat::kRootLocalMachine);
    if (!InstallerIsDirectory(gamePath)) return InstallerStatus();
    GetInstallerState().installLocation = installPath;
    std::string bundle;
    if (!Version::GetNovaAppPath(Version::kSelectorNova, bundle)) return InstallerStatus();
    std::string joined = InstallerJoinPath(installPath, bundle);
    // A bundle is normally a folder: only a bundle that is a plain file has
    // its version checked.
    if (!IsFile(joined)) return InstallerStatus();
    Quad version;
    // Preset to -1 so that parts left unfilled cannot pass for version 1.
    version.SetAll(-1);
    Version::GetBundleVersion(InstallerToSlashes(joined), version);
    if (version.Part(0) == 1) return InstallerStatus();
    std::string text =
        MakeFormattedString("%d.%d.%d.%d", version.Part(0), version.Part(1), version.Part(2), version.Part(3));
    // The localised text may hold one "%s" for the version, nothing else.
    std::string message =
        Format::FormatOneString(GetInstallerLocalization().Expand("{LanguagePackVersionError}"), text.c_str());
    return InstallerStatus(kError, message);
}

bool NDMLPProductSpecific::RecordInstallPath(const std::string& path) { return RecordNovaInstallPath(path); }

std::string NDMLPProductSpecific::GetShortProductCode() { return "ND"; }

// Install-Bastion is set without probing, unlike in the full-game rules; the registered GamePath
// decides just "Installed".
void NDMLPProductSpecific::SetInstallTypeConditions() {
    std::string gamePath = InstallerReadRegistryPath(PackKey(), "GamePath", KRegCompat::kRootLocalMachine);
    Conditions& c = GetConditions();
    c.Set("Installed", InstallerIsDirectory(gamePath));
    c.Set("Install-Bastion", true);
    c.Set("Install-" + GetInstallerProductData().Expand("{ProductLocaleCode}"), true);
    Version::BlueprintRegistry* blueprints = Version::GetBlueprints(kSecondGameComponents);
    // Reloaded before the records are collected, so the locales found reflect the current
    // blueprints and not ones read earlier in the run.
    blueprints->Reload();
    std::vector<Version::ProductCode> locales = Version::GetLocaleList();
    Version::ComponentRecordList records;
    blueprints->CollectRecords(records);
    for (const Version::ComponentRecord& record : records) {
        for (const Version::ProductCode& code : locales) {
            // Component records that are not locales match no code and are skipped. A record for
            // deDE sets "Has_deDE", spelled with an underscore.
            if (record.component.Equals(code)) c.Set("Has_" + code.ToString(), true);
        }
    }
}

Version::BlueprintRegistry* NDMLPProductSpecific::GetComponentBlueprint() {
    return Version::GetBlueprints(kSecondGameComponents);
}

bool NDMLPProductSpecific::QueryFlagA() { return true; }

}  // namespace Installer
}  // namespace Agent
