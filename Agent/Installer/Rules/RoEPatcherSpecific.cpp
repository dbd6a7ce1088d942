/*
 * Answers the patcher's questions about Realm of Embers: which languages and expansions are on
 * disk, how patch archives are named, and whether a product code fits the installed game. Disk
 * answers come from probing the Data folder; SelectLanguages and GetInstalledExpansionLevel keep
 * their first result in function-local statics, and SelectPatchLocales narrows that language list
 * to what a patch touches. Archive names are put together from locale, number and build, while
 * ParsePatchArchiveName reads build numbers back out of a file name. Paths are built with
 * backslashes and go through InstallerToSlashes just before the file calls.
 */
#include "Agent/Installer/Rules/RoEPatcherSpecific.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>

#include "Agent/Installer/Rules/AVPatcherSpecific.h"
#include "Agent/Installer/Rules/RoEProductSpecific.h"
#include "Agent/Installer/Script/InstallerUtilities.h"
#include "Agent/Installer/Tables/InstallerObjects.h"
#include "Agent/Installer/Tables/InstallerStrings.h"
#include "Agent/Installer/Tables/ProductTables.h"
#include "Agent/Installer/Tables/SymbolTable.h"
#include "Shared/Shared/Version/BlueprintRegistry.h"
#include "Shared/Shared/Version/ComponentLocator.h"
#include "Tarnwell/Sys/File/File.h"

namespace Agent {
namespace Installer {

namespace {

constexpr const char* kGameTitle = "Realm of Embers";
// ExpandLocalePattern keeps at most one character less than this, so 511.
constexpr std::size_t kPatternBuffer = 512;
constexpr int kGameComponents = 1;
// Nine digits reach 999999999, which fits a 32-bit int; ten digits could exceed 2147483647.
constexpr int kMostDigits = 9;

// Keeps the list and its status together, so that SelectLanguages can cache both as one result.
struct LanguageScan {
    LocaleList locales;
    InstallerStatus status;
};

bool IsLocalDirectory(const std::string& path) {
    return Tarnwell::File::IsLocalDirectory(InstallerToSlashes(path).c_str());
}

bool IsLocalFile(const std::string& path) { return Tarnwell::File::IsLocalFile(InstallerToSlashes(path).c_str()); }

// Puts "base" first without looking at the disk, then adds each named locale that has a folder
// under Data. Found locales are packed without gaps and keep the order of names; the rest of the
// list stays as empty strings, so the first empty entry marks its end.
LanguageScan ScanLanguages(const std::string& folder, const std::array<std::string, kMaxLocales>& names) {
    LanguageScan scan;
    scan.locales.assign(kMaxLocales, std::string());
    scan.locales[0] = "base";
    std::size_t count = 1;
    for (const std::string& name : names) {
        // Names fill the array from the front, so an empty one means that no more follow.
        if (name.empty()) break;
        if (count < scan.locales.size() && IsLocalDirectory(folder + "Data\\" + name)) {
            scan.locales[count++] = name.substr(0, 4);
        }
    }
    // A count of 1 means that only the fixed "base" entry is there. The list is still returned
    // next to the error.
    if (count < 2) {
        scan.status.Assign(InstallerStatus::Error(
            InstallerFormatLocalized("{NoLanguagesInstalled} {ContactTechSupport} (SetLanguage)")));
    }
    return scan;
}

// Each level is looked for only when the one below it was found. With expansion.KVR and
// hollowcrown.KVR the result is 2; with expansion2.KVR alone it is 0, because the first test
// already fails.
int CountExpansions(const std::string& folder) {
    int level = 0;
    if (IsLocalFile(folder + "Data\\expansion.KVR") || IsLocalFile(folder + "Data\\expansion1.KVR")) {
        level = 1;
        if (IsLocalFile(folder + "Data\\hollowcrown.KVR") || IsLocalFile(folder + "Data\\expansion2.KVR")) {
            level = 2;
            if (IsLocalFile(folder + "Data\\expansion3.KVR")) level = 3;
        }
    }
    return level;
}

}  // namespace

RoEPatcherSpecific::RoEPatcherSpecific() {
    m_bundleName = "Realm of Embers.app";
    for (const char* p :
         {"{BootstrapEXE}", "{Bundle}standalone.KVR", "{BootstrapPath}roe-patch.KVR", "{BootstrapPath}roe-final.KVR"}) {
        m_dataArchives.push_back(DataArchivePattern{p, 0});
    }
    // The index is not checked, so localeNames must have room for every code listed here. Their
    // order is also the order in which ScanLanguages reports the languages.
    std::size_t i = 0;
    for (const char* code : {"base", "enUS", "koKR", "enGB", "frFR", "deDE", "esES", "zhCN", "zhTW", "enCN", "enTW",
                             "ruRU", "esMX", "ptBR", "ptPT", "itIT"}) {
        localeNames[i++] = code;
    }
}

bool RoEPatcherSpecific::RecordInstallPath(const std::string& path) { return RoERules::RecordInstallPath(path); }

std::string RoEPatcherSpecific::GetShortProductCode() { return "RoE"; }

Version::BlueprintRegistry* RoEPatcherSpecific::GetComponentBlueprint() {
    return Version::GetBlueprints(kGameComponents);
}

const char* RoEPatcherSpecific::GetVirtualStoreRegistryKey() {
    return "Software\\Classes\\VirtualStore\\MACHINE\\SOFTWARE\\Tarnwell Entertainment\\Realm of Embers";
}

InstallerStatus RoEPatcherSpecific::SelectLanguages(const std::string& installFolder, LocaleList& locales) {
    static LanguageScan* scan = nullptr;
    static std::once_flag once;
    // The scan runs once even when several threads arrive together, and the others wait for it.
    // The object is never deleted, so it stays valid while the process shuts down.
    std::call_once(once, [&] { scan = new LanguageScan(ScanLanguages(installFolder, localeNames)); });
    locales = scan->locales;
    return scan->status;
}

// Replaces every "****" in the pattern with the first four characters of the locale:
// "Data\****\locale-****.KVR" with "deDE" becomes "Data\deDE\locale-deDE.KVR". The result is built
// in a local string, so out may be the same object as pattern or locale.
void RoEPatcherSpecific::ExpandLocalePattern(std::string& out, const std::string& pattern, const std::string& locale,
                                             const std::string&) {
    // Text after an embedded null character is dropped. Without one, find gives npos and the
    // length limit decides.
    std::string text = pattern.substr(0, std::min(pattern.find('\0'), kPatternBuffer - 1));
    std::string code = locale.substr(0, 4);
    // The search goes on behind the inserted code, so a locale that itself holds asterisks cannot
    // keep the loop running forever.
    for (std::size_t at = text.find("****"); at != std::string::npos; at = text.find("****", at + code.size())) {
        text.replace(at, 4, code);
    }
    out = text;
}

std::string RoEPatcherSpecific::GetPatchNotesName(const std::string& locale) {
    return "Data\\" + locale + "\\patch-" + locale + ".txt";
}

// Number 0 is the archive without a number, and later ones are written one higher, so there is no
// "patch-1": number 1 gives "Data\patch-2.KVR" for base and "Data\frFR\patch-frFR-2.KVR" for frFR.
// A base archive ignores the locale.
const char* RoEPatcherSpecific::GetPatchArchiveName(bool isBase, int number, const std::string& locale,
                                                    const std::string&, int) {
    std::string name;
    if (isBase) {
        name = number == 0 ? "Data\\patch.KVR" : MakeFormattedString("Data\\patch-%d.KVR", number + 1);
    } else {
        const char* l = locale.c_str();
        name = number == 0 ? MakeFormattedString("Data\\%s\\patch-%s.KVR", l, l)
                           : MakeFormattedString("Data\\%s\\patch-%s-%d.KVR", l, l, number + 1);
    }
    // The caller gets a bare pointer, which must not point into the local string that ends with
    // this call.
    return InternName(name);
}

std::string RoEPatcherSpecific::GetLocaleArchivePath(const std::string&, const std::string&, int) { return ""; }

std::string RoEPatcherSpecific::GetBackupArchivePath(const std::string&, const std::string&, int) { return ""; }

std::string RoEPatcherSpecific::GetBaseArchivePath(const std::string&) { return "Data\\base-OSX.KVR"; }

// The index serves as the first version part, with 0.0 after it, while the build is looked up for
// index + 1. Index 2 therefore gives 2.0.0 followed by the build that ExpectedPatchBuild returns
// for 3.
InstallerStatus RoEPatcherSpecific::GetExpectedVersionText(int index) {
    return InstallerStatus::Error(InstallerFormatLocalized("{%sExpectedVersion%d.%d.%d.%d}", kGameTitle, index, 0, 0,
                                                           static_cast<int>(ExpectedPatchBuild(index + 1))),
                                  kDetailOpen);
}

int RoEPatcherSpecific::GetInstalledExpansionLevel(const std::string& installFolder) {
    static const int level = CountExpansions(installFolder);
    return level;
}

// Build numbers appear in the name only when they are known. Number 2 with builds 100 and 200
// gives "roe-100-200-partial-2.KVR", with 100 and 0 "roe-100-partial-2.KVR", and with 0 and 200
// "roe-partial-2.KVR", since a target build without a start build is left out.
std::string RoEPatcherSpecific::GetPartialArchiveName(int number, int fromBuild, int toBuild) {
    if (fromBuild > 0 && toBuild > 0)
        return MakeFormattedString("roe-%d-%d-partial-%d.KVR", fromBuild, toBuild, number);
    if (fromBuild > 0 && toBuild == 0) return MakeFormattedString("roe-%d-partial-%d.KVR", fromBuild, number);
    return MakeFormattedString("roe-partial-%d.KVR", number);
}

// Takes the start build from the first group and the target build from the second, ignoring case.
// On a failed match neither output is touched.
bool RoEPatcherSpecific::ParsePatchArchiveName(const std::string& fileName, int& fromBuild, int& toBuild) {
    // "{OS}" stands in the pattern as it is: it is not a placeholder here.
    static const char* kPattern = R"(^(?:av|nd|roe)\-(\d+)\-?(\d+)?\-{OS}-(Ptr-)?(final|patch)\.KVR$)";
    // Compiled on the first call and kept for the whole process. If compiling fails, the null
    // pointer is kept too and every call returns false.
    static pcre2_code* code = [] {
        int error = 0;
        PCRE2_SIZE offset = 0;
        return pcre2_compile(reinterpret_cast<PCRE2_SPTR>(kPattern), PCRE2_ZERO_TERMINATED, PCRE2_CASELESS, &error,
                             &offset, nullptr);
    }();
    if (code == nullptr) return false;
    std::unique_ptr<pcre2_match_data, void (*)(pcre2_match_data*)> match(
        pcre2_match_data_create_from_pattern(code, nullptr), pcre2_match_data_free);
    if (pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(fileName.data()), fileName.size(), 0, 0, match.get(), nullptr) <
        0) {
        return false;
    }
    // The vector holds a start and an end offset for each group, so group n is at 2n and 2n + 1.
    PCRE2_SIZE* at = pcre2_get_ovector_pointer(match.get());
    auto number = [&](int group) {
        std::string digits = fileName.substr(at[2 * group], at[2 * group + 1] - at[2 * group]);
        // Longer numbers than an int holds count as 0.
        return digits.size() <= static_cast<std::size_t>(kMostDigits) ? std::atoi(digits.c_str()) : 0;
    };
    fromBuild = number(1);
    // The second number is optional. When it is absent, at[4], the start of group 2, is unset and
    // toBuild keeps the caller's value, so callers should give it a value first.
    if (at[4] != PCRE2_UNSET) toBuild = number(2);
    return true;
}

int RoEPatcherSpecific::GetDataLayoutVersion(const std::string& dataFolder) {
    return InstallerGetDataLayoutVersion(dataFolder);
}

// Index 0 is valid and gives an empty name, whereas an index outside 0 to 3 gives null.
// GetExpansionListCount has to agree with the size of this table.
const char* RoEPatcherSpecific::GetExpansionListName(int index) {
    static const char* const kNames[] = {"", "expansiononly.lst", "expansion2only.lst", "expansion3only.lst"};
    return index >= 0 && index < 4 ? kNames[index] : nullptr;
}

// The arguments are ignored and every call returns the same vector, which starts empty. Anything a
// caller adds to it stays for the rest of the process.
std::vector<ArchiveRule>& RoEPatcherSpecific::GetArchiveRules(const std::string&, int, int) {
    static std::vector<ArchiveRule>* rules = new std::vector<ArchiveRule>();
    return *rules;
}

// The null table goes with the size of 0 from GetLocaleTableSize; change them together.
const char* const* RoEPatcherSpecific::GetLocaleTable(int) { return nullptr; }

const char* RoEPatcherSpecific::GetTrialProductName() { return "Realm of Embers Trial"; }

const char* RoEPatcherSpecific::GetStreamingManifestName() { return "RoE.mfil"; }

int RoEPatcherSpecific::GetLocaleTableSize(int) { return 0; }

int RoEPatcherSpecific::GetLocaleCount() { return 9; }

int RoEPatcherSpecific::QueryNumberB() { return 0; }

int RoEPatcherSpecific::GetExpansionListCount() { return 4; }

bool RoEPatcherSpecific::HasBaseArchive(const std::string&) { return false; }

// "base" is accepted without a look at the disk; any other name needs its own folder under Data.
bool RoEPatcherSpecific::PatchesHDFilesFrom(const std::string& installFolder, const std::string& name) {
    return name == "base" || IsLocalDirectory(installFolder + "Data\\" + name);
}

bool RoEPatcherSpecific::RequiresArchiveFile(const std::string&, bool flag) { return !flag; }

// Accepts every archive and leaves installedLocale as it was.
bool RoEPatcherSpecific::FilterArchive(const std::string&, std::string&) { return true; }

// Refuses codes of five or more characters, then compares the code with the component records of
// the installed bundle. One record with the same program code is enough.
InstallerStatus RoEPatcherSpecific::CheckProductCode(const std::string& installFolder, const std::string& productCode) {
    if (productCode.size() >= 5) {
        const char* key = "{InvalidProductCode} {ContactTechSupport}";
        std::string message;
        // The text fills in the length and the code when its format asks for them.
        if (!Format::FormatLocalizedTexts(key, {std::to_string(productCode.size()), productCode}, message)) {
            message = Format::ExpandChecked(GetInstallerLocalization(), key);
        }
        return InstallerStatus::Error(message);
    }
    Version::AbsolutePathLocator locator(InstallerToSlashes(installFolder + GetAppBundleName()), 2, 0);
    Version::ComponentRecordList records;
    // Without records there is nothing to compare with, so the code is not refused.
    if (!locator.Locate(records) || records.Empty()) return InstallerStatus();
    Version::ProductCode wanted(productCode.substr(0, 4));
    for (const Version::ComponentRecord& record : records) {
        if (record.program.Equals(wanted)) return InstallerStatus();
    }
    return InstallerStatus::Error(InstallerFormatLocalized("{ProductCodesMismatch}"));
}

// Drops only the entry called "base", and only when the flag is off.
bool RoEPatcherSpecific::KeepsArchiveEntry(bool flag, const std::string& name) { return flag || name != "base"; }

// Adds the installed languages that a patch or a migration names, in the order of the scan. A
// tools patch takes them all. "base" gets no special treatment: without a tools patch it must be
// named like any other locale.
InstallerStatus RoEPatcherSpecific::SelectPatchLocales(LocaleList& locales, const std::string& installFolder,
                                                       const PatchMap& patches) {
    LocaleList installed;
    InstallerStatus status = SelectLanguages(installFolder, installed);
    // A cancel is handed on like an error, before anything is added to locales.
    if (status.IsError() || status.Code() == kCancel) return status;
    std::set<std::string> named;
    for (const auto& item : patches) named.insert(item.second.localeTag);
    for (const auto& item : migrations) named.insert(item.second.localeTag);
    for (std::size_t i = 0; i < installed.size() && i < static_cast<std::size_t>(kMaxLocales); ++i) {
        if (installed[i].empty()) break;
        // Entries are appended to what the caller already has in locales, and the limit counts
        // those as well.
        if ((toolsPatch || named.count(installed[i]) != 0) && locales.size() < static_cast<std::size_t>(kMaxLocales)) {
            locales.push_back(installed[i]);
        }
    }
    return status;
}

}  // namespace Installer
}  // namespace Agent
