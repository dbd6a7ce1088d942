/*
 * Decides whether Realm of Embers or its language pack may be installed, and lists the archives
 * and disc names the installer works with. Each Prepare does its own checks first and then ends in
 * RoERules::CheckInstalledGame, which holds the rules common to both; the first failed check
 * returns its error. Input comes from the shared product data, symbols and conditions, so these
 * must be filled before Prepare runs. RecordInstallPath stores where the game was put, for both
 * products and for the patcher.
 */
#include "Agent/Installer/Rules/RoEProductSpecific.h"

#include <cstdio>
#include <cstdlib>
#include <map>

#include "Agent/Installer/Rules/DatasetSelection.h"
#include "Agent/Installer/Script/Conditions.h"
#include "Agent/Installer/Script/InstalledLocale.h"
#include "Agent/Installer/Script/InstallerUtilities.h"
#include "Agent/Installer/Tables/InstallerObjects.h"
#include "Agent/Installer/Tables/InstallerStrings.h"
#include "Agent/Installer/Tables/ProductTables.h"
#include "Agent/Installer/Tables/SymbolTable.h"
#include "Shared/Shared/KRegCompat/KRegCompat.h"
#include "Shared/Shared/Version/BlueprintRegistry.h"
#include "Shared/Shared/Version/BundleVersion.h"
#include "Tarnwell/Sys/File/File.h"

namespace Agent {
namespace Installer {

namespace {

constexpr const char* kBundle = "Realm of Embers.app";
constexpr int kGameComponents = 1;

// Box levels use 1 to 6 and LocaleWords uses 7 to 22, so apart from "None" no number stands for
// both a box level and a locale. The map is never deleted and stays usable during shutdown.
const std::map<std::string, int>& BoxLevelWords() {
    static const auto* words =
        new std::map<std::string, int>{{"None", 0},       {"AllBoxLevels", 1}, {"Classic", 2},   {"Expansion1", 3},
                                       {"Expansion2", 4}, {"Expansion3", 5},   {"Expansion4", 6}};
    return *words;
}

// Has to equal the number of "common" in LocaleWords.
constexpr int kCommonLocale = 7;

const std::map<std::string, int>& LocaleWords() {
    static const auto* words = new std::map<std::string, int>{
        {"None", 0},  {"common", 7}, {"deDE", 8},  {"enCN", 9},  {"enGB", 10}, {"enTW", 11},
        {"enUS", 12}, {"esES", 13},  {"esMX", 14}, {"frFR", 15}, {"koKR", 16}, {"ruRU", 17},
        {"zhCN", 18}, {"zhTW", 19},  {"ptBR", 20}, {"ptPT", 21}, {"itIT", 22}};
    return *words;
}

// Adds the braces that Expand needs, so callers pass the bare name: "TargetVersion" is looked up
// as "{TargetVersion}".
std::string DataValue(const char* name) { return GetInstallerProductData().Expand(std::string("{") + name + "}"); }

bool HasData(const char* name) { return GetInstallerProductData().Has(name); }

// The version of the bundle in the folder; parts stay -1 when unreadable.
bool ReadVersion(const std::string& folder, const std::string& bundle, ::Quad& version) {
    version.SetAll(-1);
    return Version::GetBundleVersion(InstallerToSlashes(folder + bundle), version);
}

// The stored install path with the game's bundle cut off, ending with a backslash.
std::string StoredFolder() {
    std::string path =
        InstallerReadRegistryPathByKey(DataValue("BaseInstallRegistryKey"), KRegCompat::kRootLocalMachine);
    // The bundle has to be cut off before the backslash is added, because callers append the
    // bundle name to this folder themselves.
    InstallerStripRoEAppBundle(path);
    return InstallerEnsureTrailingChar(path, '\\');
}

// The format must take one string and then eight integers: a is the version asked for and b the
// one found. A format with another order would show the wrong numbers.
InstallerStatus VersionError(const char* format, const std::string& name, const ::Quad& a, const ::Quad& b) {
    return InstallerStatus::Error(InstallerFormatLocalized(format, name.c_str(), a.Part(0), a.Part(1), a.Part(2),
                                                           a.Part(3), b.Part(0), b.Part(1), b.Part(2), b.Part(3)));
}

InstallerStatus PageError(const char* key) { return InstallerStatus::Error(GetPageLocalization().Expand(key)); }

std::string OriginalPath() { return GetSymbols().Expand("{OriginalInstallPath}"); }

// Builds the message only; the caller has already decided that the locale is wrong. Each way
// through it returns an error, including when the game or its languages cannot be found.
InstallerStatus WrongLocale() {
    if (!GetSymbols().Has("OriginalInstallPath")) return PageError("{RealmOfEmbersNotInstalled}");
    std::string installed = InstallerGetInstalledLocale(OriginalPath());
    if (installed.empty())
        return InstallerStatus::Error(InstallerFormatLocalized("{NoLanguagesInstalled} {ContactTechSupport}"));
    std::string list = GetInstallerProductDefs().Expand("{LocCodeList}");
    std::string joined;
    for (int i = 0;; ++i) {
        // Turns the list of codes into readable names with the same separator, so "deDE/frFR"
        // becomes two names joined by a slash. The first empty field ends the list.
        std::string field = InstallerGetField(list.c_str(), '/', i);
        if (field.empty()) break;
        joined += (joined.empty() ? "" : "/") + InstallerGetPrettyName(field.c_str());
    }
    return InstallerStatus::Error(InstallerFormatLocalized("{InstallationIsLocale%sButPatchIsForLocale%s}",
                                                           InstallerGetPrettyName(installed.c_str()).c_str(),
                                                           joined.c_str()));
}

}  // namespace

namespace RoERules {

::Quad ParseVersion(const std::string& text) {
    // Zeroed, so a field that sscanf does not reach reads as an empty string and becomes 0: "3.1"
    // gives 3.1.0.0. Each buffer takes the 31 characters allowed by the format plus the
    // terminator.
    char fields[4][32] = {};
    std::sscanf(text.c_str(), "%31[^.].%31[^.].%31[^.].%31s", fields[0], fields[1], fields[2], fields[3]);
    ::Quad version(0, 0, 0, 0);
    // Base 0 lets strtoul pick the notation from the prefix, so "0x10" gives 16 and "010" gives 8.
    for (int i = 0; i < 4; ++i) version.Part(i) = static_cast<int32_t>(std::strtoul(fields[i], nullptr, 0));
    return version;
}

bool IsDatasetSelected(const std::vector<std::string>& words) {
    return IsTaggedDatasetSelected(words, BoxLevelWords(), LocaleWords(), kCommonLocale);
}

// The path must end with a separator, because the launcher's name is appended directly. Only a
// failure to store "InstallPath" counts as failure, and then nothing more is written.
bool RecordInstallPath(const std::string& path) {
    if (!KRegCompat::SaveAliasPath("Realm of Embers", "InstallPath", KRegCompat::kRootLocalMachine, path.c_str())) {
        return false;
    }
    std::string launcher = path + "Realm of Embers Launcher.app";
    KRegCompat::SaveAliasPath("Realm of Embers", "GamePath", KRegCompat::kRootLocalMachine, launcher.c_str());
    KRegCompat::Flush();
    return true;
}

// Runs from the general to the specific: is the game there, is its version in range, does it have
// the needed box level, does its locale fit. The order decides which message the user sees when
// several checks would fail.
InstallerStatus CheckInstalledGame() {
    // Without a required version the whole check is skipped, including the product code and locale
    // tests further down.
    if (!HasData("VersionGreaterThanOrEqual")) return InstallerStatus();
    if (!GetSymbols().Has("OriginalInstallPath")) return PageError("{RealmOfEmbersNotInstalled}");
    ::Quad required = ParseVersion(DataValue("VersionGreaterThanOrEqual"));
    ::Quad installed;
    if (!ReadVersion(OriginalPath(), kBundle, installed)) {
        return InstallerStatus::Error(InstallerFormatLocalized("{%sExpectedVersion%d.%d.%d.%dOrNewer}", kBundle,
                                                               required.Part(0), required.Part(1), required.Part(2),
                                                               required.Part(3)));
    }
    // The build number alone decides whether the game is too old. With 3.3.5.12340 required, an
    // installed 3.3.5.12000 is refused.
    if (installed.Part(3) < required.Part(3)) {
        return VersionError("{%sExpectedVersion%d.%d.%d.%dOrNewerButYouHave%d.%d.%d.%d}", kBundle, required, installed);
    }
    // A newer build passes as long as the first version part is not higher: with 3.3.5.12340
    // required, 3.4.0.13000 is accepted and 4.0.0.13000 is refused.
    if (installed.Part(0) > required.Part(0)) {
        return VersionError("{%sExpectedVersion%d.%d.%d.%dOrOlderButYouHave%d.%d.%d.%d}", kBundle, required, installed);
    }
    if (HasData("RequiredProductCode")) {
        std::string code = DataValue("RequiredProductCode");
        if (!IsProductCodeBoxLevelInstalled(code)) {
            // Reuses the version message with the product code in place of the bundle name.
            return InstallerStatus::Error(InstallerFormatLocalized("{%sExpectedVersion%d.%d.%d.%d}", code.c_str(),
                                                                   required.Part(0), required.Part(1), required.Part(2),
                                                                   required.Part(3)));
        }
    }
    // The locale matters only if the product names one and has a list of codes, which WrongLocale
    // needs for its message.
    if (GetInstallerProductDefs().Has("LocCodeList") && HasData("ProductLocaleCode") &&
        GetConditions().IsSet("RoEWrongLocale")) {
        return WrongLocale();
    }
    return InstallerStatus();
}

}  // namespace RoERules

// Lists the bootstrap locations before the discs. Each numbered archive is listed once for the
// bootstrap folder and once for its disc.
RoEProductSpecific::RoEProductSpecific() {
    m_bundleName = kBundle;
    for (const char* p : {"{BootstrapEXE}", "{Bundle}standalone.KVR", "{BootstrapPath}Installer UI.kvr",
                          "{BootstrapPath}Installer Tome.kvr"}) {
        m_dataArchives.push_back(DataArchivePattern{p, 0});
    }
    for (int n = 1; n <= 15; ++n) {
        m_dataArchives.push_back(DataArchivePattern{MakeFormattedString("{BootstrapPath}Installer Tome %d.kvr", n), 0});
    }
    for (const char* p : {"{CD0}Installer UI.kvr", "{CD0}Installer Tome.kvr", "{CD0}Installer Tome 1.kvr"}) {
        m_dataArchives.push_back(DataArchivePattern{p, 0});
    }
    // Discs count from 0 but archives from 1, so archive n is on disc n - 1: "{CD1}Installer Tome
    // 2.kvr" up to "{CD14}Installer Tome 15.kvr". Archive 1 shares disc 0 with the two unnumbered
    // ones and is listed above.
    for (int n = 2; n <= 15; ++n) {
        m_dataArchives.push_back(DataArchivePattern{MakeFormattedString("{CD%d}Installer Tome %d.kvr", n - 1, n), 0});
    }
    // Here the printed number is one more than the index: "Realm of Embers Disc 1" is entry 0.
    for (int n = 1; n <= 15; ++n) m_discVolumeNames.push_back(MakeFormattedString("Realm of Embers Disc %d", n));
}

// Refuses a game that is too new, then one that is not older than the target version, and leaves
// the remaining checks to CheckInstalledGame. On the way it sets the condition for moving sound
// data.
InstallerStatus RoEProductSpecific::Prepare() {
    const char* tooNew = "{%sExpectedVersion%d.%d.%d.%dOrOlderButYouHave%d.%d.%d.%d}";
    if (GetConditions().IsSet("RoETooNew") && HasData("BaseInstallRegistryKey")) {
        ::Quad installed;
        // The result is not needed, since the refusal is already certain. If the version cannot be
        // read, the message shows -1 for its parts.
        ReadVersion(StoredFolder(), GetAppBundleName(), installed);
        return VersionError(tooNew, m_bundleName, ::Quad(5, 0, 0, 0), installed);
    }
    if (HasData("TargetVersion")) {
        std::string folder = HasData("BaseInstallRegistryKey") ? StoredFolder() : std::string();
        ::Quad target = RoERules::ParseVersion(DataValue("TargetVersion"));
        ::Quad installed(0, 0, 0, 0);
        ::Quad read;
        if (ReadVersion(folder, m_bundleName, read)) {
            installed = read;
            // An installed build equal to the target is refused too: only an
            // older build is upgraded.
            if (installed.Part(0) > target.Part(0) || installed.Part(3) >= target.Part(3)) {
                return VersionError(tooNew, m_bundleName, target, installed);
            }
        }
        if (HasData("3xxTo33xSoundMigration")) {
            // True for 3.3 and later 3.x versions, false for 3.2 or 4.0. It is written in both
            // cases, so an earlier value does not survive.
            GetConditions().Set("MigrateSoundData", installed.Part(0) == 3 && installed.Part(1) > 2);
        }
    }
    return RoERules::CheckInstalledGame();
}

bool RoEProductSpecific::IsDatasetSelected(const std::vector<std::string>& words) {
    return RoERules::IsDatasetSelected(words);
}

bool RoEProductSpecific::RecordInstallPath(const std::string& path) { return RoERules::RecordInstallPath(path); }

std::string RoEProductSpecific::GetShortProductCode() { return "RoE"; }

Version::BlueprintRegistry* RoEProductSpecific::GetComponentBlueprint() {
    return Version::GetBlueprints(kGameComponents);
}

// Names each archive in the bundle first and then in the bootstrap folder.
RoELPProductSpecific::RoELPProductSpecific() {
    m_bundleName = kBundle;
    for (const char* p : {"{BootstrapEXE}", "{Bundle}Internal.kvr", "{BootstrapPath}Internal.kvr",
                          "{Bundle}standalone.KVR", "{BootstrapPath}standalone.KVR"}) {
        m_dataArchives.push_back(DataArchivePattern{p, 0});
    }
    for (int n = 1; n <= 15; ++n) m_discVolumeNames.push_back(MakeFormattedString("Realm of Embers Disc %d", n));
}

// A language pack needs an installed game, so an empty stored path ends here. The pack counts as
// installed once its locale archive exists: for frFR that is Data\frFR\locale-frFR.KVR below the
// stored path.
InstallerStatus RoELPProductSpecific::Prepare() {
    std::string path =
        InstallerReadRegistryPathByKey(DataValue("BaseInstallRegistryKey"), KRegCompat::kRootLocalMachine);
    if (path.empty()) return PageError("{RealmOfEmbersNotInstalled}");
    std::string code = DataValue("ProductLocaleCode");
    std::string archive = InstallerToSlashes(path + "Data\\" + code + "\\locale-" + code + ".KVR");
    if (Tarnwell::File::IsRegularFile(archive.c_str())) return PageError("{AlreadyInstalled}");
    return RoERules::CheckInstalledGame();
}

bool RoELPProductSpecific::IsDatasetSelected(const std::vector<std::string>& words) {
    return RoERules::IsDatasetSelected(words);
}

bool RoELPProductSpecific::RecordInstallPath(const std::string& path) { return RoERules::RecordInstallPath(path); }

std::string RoELPProductSpecific::GetShortProductCode() { return "RoE"; }

Version::BlueprintRegistry* RoELPProductSpecific::GetComponentBlueprint() {
    return Version::GetBlueprints(kGameComponents);
}

}  // namespace Installer
}  // namespace Agent
