// How the third game decides what a run installs: clean, upgrade, slim or
// refused as too new, the box levels and locales, the cinematics present.
#include <initializer_list>

#include "Agent/Installer/Rules/RoEContentProbes.h"
#include "Agent/Installer/Rules/RoEProductSpecific.h"
#include "Agent/Installer/Script/Conditions.h"
#include "Agent/Installer/Script/InstallerUtilities.h"
#include "Agent/Installer/State/InstallerDataFiles.h"
#include "Agent/Installer/State/InstallerState.h"
#include "Agent/Installer/Tables/InstallerObjects.h"
#include "Agent/Installer/Tables/InstallerStrings.h"
#include "Agent/Installer/Tables/ProductTables.h"
#include "Agent/Installer/Tables/SymbolTable.h"
#include "Shared/Shared/KRegCompat/KRegCompat.h"
#include "Shared/Shared/Version/BundleVersion.h"
#include "Source/Packages/Streaming/Storage/StreamingStartup.h"
#include "Tarnwell/Sys/File/File.h"

namespace Agent {
namespace Installer {

using namespace RoEProbes;

namespace {

// Its presence marks a folder as holding the game, and its version decides the kind of install.
constexpr const char* kBundle = "Realm of Embers.app";

// The locales probed in an existing copy and cleared for a clean install. A code added here takes
// part in both.
constexpr const char* kGameLocales[] = {"enGB", "frFR", "deDE", "esES", "enUS", "esMX", "ruRU", "enCN",
                                        "enTW", "zhCN", "zhTW", "koKR", "ptBR", "ptPT", "itIT"};
// The order matters: the language pack stops at the first archive it finds, so a copy with deDE
// and frFR is taken as deDE.
constexpr const char* kPackLocales[] = {"deDE", "enGB", "enUS", "esES", "esMX", "frFR"};

void Set(const std::string& name, bool value) { GetConditions().Set(name, value); }

bool IsSet(const std::string& name) { return GetConditions().IsSet(name); }

// Sets the conditions to false rather than removing them, which also overrides a true value left
// by an earlier step.
void Clear(std::initializer_list<const char*> names) {
    for (const char* n : names) Set(n, false);
}

std::string DataValue(const char* name) { return GetInstallerProductData().Expand(std::string("{") + name + "}"); }

// The trailing separator lets callers append a file name directly. Since ExistingFolder and
// TargetFolder both return this form, their results can be compared as strings.
std::string Normalised(std::string path) { return InstallerToSlashes(InstallerEnsureTrailingSeparator(path)); }

// Anything at the bundle's path counts, whether a folder or a plain file.
bool HoldsGame(const std::string& folder) {
    std::string bundle = InstallerToSlashes(InstallerEnsureTrailingChar(folder, '\\') + kBundle);
    return Tarnwell::File::GetPathType(bundle.c_str()) != Tarnwell::File::kPathMissing;
}

std::string ExistingFolder() {
    if (!GetSymbols().Has("OriginalInstallPath")) return std::string();
    std::string original = GetSymbols().Expand("{OriginalInstallPath}");
    return HoldsGame(original) ? Normalised(original) : std::string();
}

// A startup path takes precedence, and if it holds no game the answer is empty; the registry is
// not tried as a second choice. A path from the registry is returned without testing for the game,
// which DecideInstallType does before using it.
std::string TargetFolder() {
    std::string path = InstallerStartupInstallPath();
    if (!path.empty()) {
        // Done first because the path may name the bundle itself, while the code below needs the
        // folder around it.
        InstallerStripRoEAppBundle(path);
        return HoldsGame(path) ? Normalised(path) : std::string();
    }
    if (!GetInstallerProductData().Has("BaseInstallRegistryKey")) return std::string();
    path = InstallerReadRegistryPathByKey(DataValue("BaseInstallRegistryKey"), KRegCompat::kRootLocalMachine);
    InstallerStripRoEAppBundle(path);
    return path.empty() ? path : Normalised(path);
}

// Classic is set without a probe, whatever the folder holds; the other levels follow from their
// archives.
void SetInstalledBoxLevels(const std::string& folder) {
    Set("Classic-Installed", true);
    Set("Expansion1-Installed", HasExpansion1Archives(folder));
    Set("Expansion2-Installed", HasExpansion2Archives(folder));
    Set("Expansion3-Installed", HasExpansion3Archive(folder));
    Set("Expansion4-Installed", HasExpansion4Archive(folder));
}

// Clears the "Install-" levels above what is installed.
void KeepInstalledBoxLevels() {
    if (IsSet("Expansion4-Installed")) return;
    if (IsSet("Expansion3-Installed")) {
        Clear({"Install-Expansion4"});
    } else if (IsSet("Expansion2-Installed")) {
        Clear({"Install-Expansion4", "Install-Expansion3"});
    } else if (IsSet("Classic-Installed") || IsSet("Expansion1-Installed")) {
        Clear({"Install-Expansion4", "Install-Expansion3", "Install-Expansion2"});
    }
}

// When test is given, set is ignored; a null test means that the single set is probed.
struct MovieCondition {
    const char* name;
    bool (*test)(const std::string&, const std::string&);
    MovieSet set;
};

bool OfSet(MovieSet set, const std::string& locale, const std::string& folder) {
    return HasMovieSet(set, locale, folder);
}

// Switches conditions on but not off, so an absent movie set leaves whatever value was there
// before.
void SetMovieConditions(const std::initializer_list<MovieCondition>& list, const std::string& locale,
                        const std::string& folder) {
    for (const MovieCondition& m : list) {
        bool present = m.test != nullptr ? m.test(locale, folder) : OfSet(m.set, locale, folder);
        if (present) Set(m.name, true);
    }
}

// A folder with the probes' trailing separator; the version of its bundle.
bool DecideInstallType(const std::string& existing, const std::string& target) {
    std::string folder = existing;
    // The target replaces the existing folder only if it differs and really holds the game.
    if (target != existing && !target.empty() && HoldsGame(target)) folder = target;
    ::Quad version;
    version.SetAll(-1);
    Version::GetBundleVersion(InstallerToSlashes(folder + kBundle), version);
    // Must come before SetBoxLevelConditions below, which may cut the levels down to the
    // "-Installed" conditions set here.
    SetInstalledBoxLevels(folder);
    Set("Alternate-Installed", HasAlternateArchive(folder));
    bool higher = RoERules::IsProductCodeBoxLevelInstalled(GetSymbols().Expand("{ProductCode}"));
    Set("HigherOrEqualBoxLevel-Installed", higher);
    int major = version.Part(0);
    Set("5x-Installed", major == 5);
    if (major >= 6 && major <= 8) {
        Set("RoETooNew", true);
        return false;
    }
    if (major == 5 && higher) return false;
    Set(major == 5 ? "SlimInstall" : "UpgradeInstall", true);
    RoERules::SetBoxLevelConditions(false);
    return true;
}

// Picks the locale code first, then records which locales the copy holds, then its cinematics.
void SetUpgradeLocales(const std::string& existing) {
    std::string codes = DataValue("ProductLocaleCode");
    if (!existing.empty()) {
        // The codes form a list split by '/'. With "enGB/deDE" and just the deDE archive present,
        // the symbol becomes enGB, then deDE, and the loop stops. If no archive matches, the last
        // code tried remains.
        for (int n = 0;; ++n) {
            std::string field = InstallerGetField(codes.c_str(), '/', n);
            if (field.empty()) break;
            GetSymbols().Set("ProductLocaleCode", field.c_str());
            if (HasLocaleArchive(field, existing)) break;
        }
    }
    for (const char* code : kGameLocales) {
        if (HasLocaleArchive(code, existing)) RoERules::SetLocaleConditions(code, existing, true);
    }
    // Cinematics are looked up under the first listed code, whichever code the loop above settled
    // on.
    std::string primary = InstallerGetField(codes.c_str(), '/', 0);
    SetMovieConditions({{"Expansion3MoviesInstalled", HasExpansion3Movies, kExpansion3},
                        {"Expansion2MoviesInstalled", HasExpansion2Movies, kExpansion2Low},
                        {"LowResExpansion2MoviesInstalled", nullptr, kExpansion2Low},
                        {"HighResExpansion2MoviesInstalled", nullptr, kExpansion2High},
                        {"PatchedExpansion2MoviesInstalled", HasPatchedExpansion2Movies, kExpansion2Patched},
                        {"Expansion1MoviesInstalled", HasExpansion1Movies, kExpansion1Low},
                        {"LowResExpansion1MoviesInstalled", nullptr, kExpansion1Low},
                        {"HighResExpansion1MoviesInstalled", nullptr, kExpansion1High},
                        {"ClassicMoviesInstalled", HasClassicMovies, kClassicLow},
                        {"LowResClassicMoviesInstalled", nullptr, kClassicLow},
                        {"HighResClassicMoviesInstalled", nullptr, kClassicHigh}},
                       primary, existing);
}

void SetCleanConditions() {
    if (!IsSet("InstallAgainButtonClicked")) Set("Find-Install", true);
    // Clearing the "-Installed" conditions here also keeps SetLocaleConditions in the common tail
    // from turning "has-" conditions on again, since it needs Classic-Installed for that.
    RoERules::SetBoxLevelConditions(true);
    Set("CleanInstall", true);
    Clear({"ClassicMoviesInstalled", "Expansion3MoviesInstalled", "Expansion2MoviesInstalled",
           "Expansion1MoviesInstalled", "CleanUpExistingInstall", "RoEWrongLocale"});
    for (const char* code : kGameLocales) Set(std::string("has-") + code, false);
}

// Last step of both the clean and the upgrade path. Requested components are set after the box
// levels, so a request can bring back a level that was cleared.
void SetCommonTail(BaseProductSpecific& product) {
    InstallerState& state = GetInstallerState();
    for (const std::string& name : state.requestedComponents) Set("Install-" + name, true);
    std::string primary = InstallerGetField(DataValue("ProductLocaleCode").c_str(), '/', 0);
    // The empty folder makes SetLocaleConditions fall back to {OriginalInstallPath}.
    RoERules::SetLocaleConditions(primary, std::string(), true);
    Set("Primary-Install-" + primary, true);
    std::string code = GetSymbols().Expand("{ProductCode}");
    // GTQ also counts as TGT, so both conditions end up true for it.
    if (code == "GTQ") Set("TGT", true);
    Set(code, true);
    if (Tarnwell::Streaming::IsStreamingInitialized()) Set("Streaming", true);
    // Installing again leaves the uninstall data alone, and the uninstall folder in the state is
    // not filled in.
    if (IsSet("InstallAgainButtonClicked")) {
        Set("UpdateUninstall", false);
        return;
    }
    state.uninstallFolder = product.GetUninstallFolder();
    // Joined without a separator, so GetUninstallFolder has to return a path that ends in one.
    std::string uninstall = InstallerToSlashes(state.uninstallFolder + "Uninstall.xml");
    if (Tarnwell::File::GetPathType(uninstall.c_str()) != Tarnwell::File::kPathMissing) Set("UpdateUninstall", true);
}

}  // namespace

namespace RoERules {

// Switches on the five levels and then cuts them back, either to what is installed or to what the
// product code covers. HCR keeps Classic, Expansion1 and Expansion2; ROE keeps Classic and
// Expansion1. A code not named below keeps all five.
void SetBoxLevelConditions(bool clearInstalled) {
    // Comes first because KeepInstalledBoxLevels reads these conditions; once cleared, they limit
    // nothing.
    if (clearInstalled) {
        Clear({"Classic-Installed", "Expansion1-Installed", "Expansion2-Installed", "Expansion3-Installed",
               "Expansion4-Installed", "Alternate-Installed", "HigherOrEqualBoxLevel-Installed", "5x-Installed"});
    }
    for (const char* level :
         {"Install-Classic", "Install-Expansion1", "Install-Expansion2", "Install-Expansion3", "Install-Expansion4"}) {
        Set(level, true);
    }
    if (GetInstallerProductData().Has("MatchInstalledBoxLevelToUsersBoxLevel")) {
        KeepInstalledBoxLevels();
        if (IsSet("Expansion1-Installed")) Set("Has-Expansion1-Sound", true);
        if (IsSet("Expansion2-Installed")) Set("Has-Expansion2-Sound", true);
        return;
    }
    std::string code = GetSymbols().Expand("{ProductCode}");
    if (code == "SDR") {
        Clear({"Install-Expansion4"});
    } else if (code == "HCR") {
        Clear({"Install-Expansion4", "Install-Expansion3"});
    } else if (code == "ROE" || code == "RET" || code == "TGT" || code == "GTQ") {
        Clear({"Install-Expansion4", "Install-Expansion3", "Install-Expansion2"});
    }
}

// A locale counts as present when its base archive exists and no installed expansion lacks its
// speech. With Classic and Expansion1 installed, a deDE copy without Expansion1 speech has
// "has-deDE" set true and then false. The "-Installed" conditions must be settled before the call.
void SetLocaleConditions(const std::string& code, std::string folder, bool requestInstall) {
    if (folder.empty() && GetSymbols().Has("OriginalInstallPath")) {
        folder = InstallerEnsureTrailingChar(GetSymbols().Expand("{OriginalInstallPath}"), '\\');
    }
    std::string has = "has-" + code;
    if (IsSet("Classic-Installed") && HasLocaleArchive(code, folder)) Set(has, true);
    if (IsSet("Expansion1-Installed") && !HasExpansion1Speech(code, folder)) Set(has, false);
    if (IsSet("Expansion2-Installed") && !HasExpansion2Speech(code, folder)) Set(has, false);
    if (IsSet("Expansion3-Installed") && !HasExpansion3Speech(code, folder)) Set(has, false);
    if (IsSet("Expansion4-Installed") && !HasExpansion4Speech(code, folder)) Set(has, false);
    if (requestInstall && GetInstallerState().IsNameListed(code)) Set("Install-" + code, true);
}

// Looks in {OriginalInstallPath}, not in a folder given by the caller. For ROE and RET it is
// enough that the symbol exists; the other known codes need their expansion's archive, and unknown
// codes give false.
bool IsProductCodeBoxLevelInstalled(const std::string& code) {
    std::string folder = InstallerEnsureTrailingChar(GetSymbols().Expand("{OriginalInstallPath}"), '\\');
    if (code == "ROE" || code == "RET") return GetSymbols().Has("OriginalInstallPath");
    if (code == "TGT" || code == "GTQ") return HasExpansion1Archives(folder);
    if (code == "HCR") return HasExpansion2Archives(folder);
    if (code == "SDR") return HasExpansion3Archive(folder);
    if (code == "ZRK") return HasExpansion4Archive(folder);
    return false;
}

}  // namespace RoERules

// The three install types are cleared first, so at most one is true afterwards. "Install again"
// forces the clean path even where a copy exists.
void RoEProductSpecific::SetInstallTypeConditions() {
    Clear({"SlimInstall", "UpgradeInstall", "CleanInstall"});
    std::string existing = ExistingFolder();
    std::string target = TargetFolder();
    // Defaults to true, but a value that was already changed is kept.
    Set("CreateDesktopShortcut",
        GetConditions().HasChanged("CreateDesktopShortcut") ? IsSet("CreateDesktopShortcut") : true);
    std::string trial =
        GetInstallerProductDefs().Has("TrialCode") ? GetInstallerProductDefs().Expand("{TrialCode}") : std::string("0");
    if (trial != "0") Set("IsTrial", true);
    if ((target.empty() && existing.empty()) || IsSet("InstallAgainButtonClicked")) {
        SetCleanConditions();
    } else {
        // Stopping here skips the common tail too, so neither the requested components nor the
        // uninstall conditions are set by this call.
        if (!DecideInstallType(existing, target)) return;
        SetUpgradeLocales(existing);
    }
    SetCommonTail(*this);
}

// Adds to the registered copy: its box levels are probed first, then the "Install-" levels are
// switched on and cut back to match them.
void RoELPProductSpecific::SetInstallTypeConditions() {
    std::string folder =
        InstallerReadRegistryPathByKey(DataValue("BaseInstallRegistryKey"), KRegCompat::kRootLocalMachine);
    SetInstalledBoxLevels(folder);
    Set("Install-" + DataValue("ProductLocaleCode"), true);
    for (const char* level :
         {"Install-Expansion4", "Install-Expansion3", "Install-Expansion2", "Install-Expansion1", "Install-Classic"}) {
        Set(level, true);
    }
    KeepInstalledBoxLevels();
    for (const char* code : kPackLocales) {
        std::string archive = InstallerToSlashes(folder + "\\Data\\" + code + "\\locale-" + code + ".KVR");
        if (Tarnwell::File::IsRegularFile(archive.c_str())) {
            Set(std::string("has-") + code, true);
            GetSymbols().Set("ExistingLocaleCode", code);
            break;
        }
    }
    std::string existing = GetSymbols().Expand("{ExistingLocaleCode}");
    // The pack refuses to match a copy whose locale is not among the names listed in the installer
    // state.
    if (!GetInstallerState().IsNameListed(existing)) Set("RoEWrongLocale", true);
    // Uses the same probes as the full game under other condition names: HasExpansion3Movies sets
    // "SunderingMoviesInstalled" here. The 1280 set is reported here as well, which the full
    // game's list does not do.
    SetMovieConditions({{"SunderingMoviesInstalled", HasExpansion3Movies, kExpansion3},
                        {"HollowCrownMoviesInstalled", HasExpansion2Movies, kExpansion2Low},
                        {"LowResHollowCrownMoviesInstalled", nullptr, kExpansion2Low},
                        {"HighResHollowCrownMoviesInstalled", nullptr, kExpansion2High},
                        {"1280ResHollowCrownMoviesInstalled", nullptr, kExpansion2At1280},
                        {"PatchedHollowCrownMoviesInstalled", HasPatchedExpansion2Movies, kExpansion2Patched},
                        {"GildedTideMoviesInstalled", HasExpansion1Movies, kExpansion1Low},
                        {"LowResGildedTideMoviesInstalled", nullptr, kExpansion1Low},
                        {"HighResGildedTideMoviesInstalled", nullptr, kExpansion1High},
                        {"ClassicMoviesInstalled", HasClassicMovies, kClassicLow},
                        {"LowResClassicMoviesInstalled", nullptr, kClassicLow},
                        {"HighResClassicMoviesInstalled", nullptr, kClassicHigh}},
                       existing, folder);
}

}  // namespace Installer
}  // namespace Agent
