/*
 * Supplies a patch run with one game's fixed answers: archive names, locale codes, registry places
 * and expected builds. The constructor fills the locale candidates and data archive patterns, and
 * language selection later checks those candidates against the archives on disk. The base class
 * keeps the result of that scan for the process, while the derived patcher scans anew on each call
 * and ignores the scan's status. Many of the remaining overrides return constants or empty values,
 * leaving their arguments unused.
 */
#include "Agent/Installer/Rules/AVPatcherSpecific.h"

#include <mutex>

#include "Agent/Installer/Tables/InstallerStrings.h"
#include "Shared/Shared/KRegCompat/KRegCompat.h"
#include "Shared/Shared/Version/BlueprintRegistry.h"
#include "Tarnwell/Sys/File/File.h"

namespace Agent {
namespace Installer {

namespace {

constexpr const char* kGameTitle = "Ashen Vale";
// Indexed from zero by ExpectedPatchBuild: entry 3 gives 6080 and entry 4 gives 8874.
constexpr std::uint32_t kExpectedBuilds[] = {0, 0, 0, 6080, 8874};
// Counts a closing null, so an expanded pattern holds at most 511 characters.
constexpr std::size_t kPatternBuffer = 512;
constexpr int kFirstGameComponents = 4;
constexpr int kSimplePatchComponents = 5;

struct LanguageScan {
    LocaleList locales;
    InstallerStatus status;
};

// Builds a list that has kMaxLocales slots whatever is found: "base" in slot 0, then the languages
// found, packed in candidate order, then empty strings. The folder must end in a separator, since
// the relative path is appended directly.
LanguageScan ScanLanguages(const std::string& folder, const std::array<std::string, kMaxLocales>& candidates) {
    LanguageScan scan;
    scan.locales.assign(kMaxLocales, std::string());
    scan.locales[0] = "base";
    std::size_t next = 1;
    for (const std::string& code : candidates) {
        // Empty candidates are the unused tail of the array; the bound on the next slot keeps the
        // write below inside the list.
        if (code.empty() || next >= scan.locales.size()) continue;
        std::string kvrs = InstallerToSlashes(folder + "Data_AV\\PC\\KVRs\\" + code);
        // A language counts as installed only when both its audio and its text archive exist.
        if (Tarnwell::File::IsLocalFile((kvrs + "_Audio.KVR").c_str()) &&
            Tarnwell::File::IsLocalFile((kvrs + "_Text.KVR").c_str())) {
            scan.locales[next++] = code.substr(0, 4);
        }
    }
    // The next free slot is still 1 when no candidate matched. The error is set beside the list,
    // which keeps its "base" entry, so a caller can use one without the other.
    if (next == 1) {
        scan.status.Assign(InstallerStatus::Error(
            InstallerFormatLocalized("{NoLanguagesInstalled} {ContactTechSupport} (SetLanguage)"), kDetailOpen));
    }
    return scan;
}

}  // namespace

std::uint32_t ExpectedPatchBuild(int entry) {
    if (entry < 0 || entry >= static_cast<int>(sizeof kExpectedBuilds / sizeof kExpectedBuilds[0])) return 0;
    return kExpectedBuilds[entry];
}

AVPatcherSpecific::AVPatcherSpecific() {
    m_bundleName = "Ashen Vale.app";
    for (const char* p :
         {"{BootstrapEXE}", "{Bundle}standalone.KVR", "{BootstrapPath}av-patch.KVR", "{BootstrapPath}av-final.KVR"}) {
        m_dataArchives.push_back(DataArchivePattern{p, 0});
    }
    // Fills 17 slots, so kMaxLocales must be at least 17. The order here is the order in which
    // SelectLanguages lists the languages it finds.
    std::size_t i = 0;
    for (const char* code : {"base", "rpnt", "enUS", "enGB", "deDE", "esES", "esMX", "frFR", "itIT", "koKR", "plPL",
                             "ptBR", "ruRU", "zhCN", "enCN", "zhTW", "enTW"}) {
        localeNames[i++] = code;
    }
    ignoreBackupKvr = true;
}

// Ends what the constructor switched on; the flag is set to false, not put back to an earlier
// value.
AVPatcherSpecific::~AVPatcherSpecific() { ignoreBackupKvr = false; }

bool AVPatcherSpecific::RecordInstallPath(const std::string& path) {
    // The registry is flushed only after the path was saved; a failed save returns at once.
    if (!KRegCompat::SaveAliasPath(kGameTitle, "InstallPath", KRegCompat::kRootLocalMachine, path.c_str())) {
        return false;
    }
    KRegCompat::Flush();
    return true;
}

std::string AVPatcherSpecific::GetShortProductCode() { return "AV"; }

Version::BlueprintRegistry* AVPatcherSpecific::GetComponentBlueprint() {
    return Version::GetBlueprints(kFirstGameComponents);
}

const char* AVPatcherSpecific::GetVirtualStoreRegistryKey() {
    return "Software\\Classes\\VirtualStore\\MACHINE\\SOFTWARE\\Tarnwell Entertainment\\Ashen Vale";
}

InstallerStatus AVPatcherSpecific::SelectLanguages(const std::string& installFolder, LocaleList& locales) {
    static LanguageScan* scan = nullptr;
    static std::once_flag once;
    // Concurrent first callers wait here until one scan is done, so the pointer is set for the
    // lines below. If the scan throws, the flag stays unset and the next call tries again. The
    // result is never deleted, so it stays valid during exit.
    std::call_once(once, [&] { scan = new LanguageScan(ScanLanguages(installFolder, localeNames)); });
    locales = scan->locales;
    return scan->status;
}

// Replaces each '*' with the first four characters of the locale: "patch-*.KVR" with "enUS" gives
// "patch-enUS.KVR". Reading stops at a null character or after 512 pattern characters.
void AVPatcherSpecific::ExpandLocalePattern(std::string& out, const std::string& pattern, const std::string& locale,
                                            const std::string&) {
    std::string code = locale.substr(0, 4);
    std::string result;
    for (std::size_t i = 0; i < pattern.size() && i < kPatternBuffer && pattern[i] != '\0'; ++i) {
        std::string piece = pattern[i] == '*' ? code : std::string(1, pattern[i]);
        // A longer expansion is cut where the work buffer ends.
        if (result.size() + piece.size() >= kPatternBuffer) break;
        result += piece;
    }
    // Assigned only at the end, so the output may be the same string as the pattern or the locale.
    out = result;
}

std::string AVPatcherSpecific::GetPatchNotesName(const std::string& locale) { return "patch-" + locale + ".txt"; }

const char* AVPatcherSpecific::GetPatchArchiveName(bool isBase, int number, const std::string& locale,
                                                   const std::string&, int) {
    std::string name;
    if (isBase) {
        name = number == 0 ? "Data_AV\\PC\\KVRs\\patch.KVR"
                           : MakeFormattedString("Data_AV\\PC\\KVRs\\patch-%d.KVR", number + 1);
    } else {
        name = number == 0 ? MakeFormattedString("Data_AV\\PC\\KVRs\\patch-%s.KVR", locale.c_str())
                           : MakeFormattedString("Data_AV\\PC\\KVRs\\patch-%s-%d.KVR", locale.c_str(), number + 1);
    }
    return InternName(name);
}

std::string AVPatcherSpecific::GetLocaleArchivePath(const std::string&, const std::string&, int) { return ""; }

std::string AVPatcherSpecific::GetBackupArchivePath(const std::string&, const std::string&, int) { return ""; }

std::string AVPatcherSpecific::GetBaseArchivePath(const std::string&) { return "Data_AV\\PC\\KVRs\\base-OSX.kvr"; }

// The index is one above the table entry, so index 4 reports build 6080 and index 5 reports 8874;
// index 0 falls outside the table and reports 0. The text travels in an error status.
InstallerStatus AVPatcherSpecific::GetExpectedVersionText(int index) {
    return InstallerStatus::Error(InstallerFormatLocalized("{%sExpectedVersion%d.%d.%d.%d}", kGameTitle, index, 0, 0,
                                                           static_cast<int>(ExpectedPatchBuild(index - 1))),
                                  kDetailOpen);
}

int AVPatcherSpecific::GetInstalledExpansionLevel(const std::string&) { return 0; }

std::string AVPatcherSpecific::GetPartialArchiveName(int number, int, int) {
    return MakeFormattedString("av-partial-%d.KVR", number);
}

// Accepts every name and leaves both build numbers as the caller set them.
bool AVPatcherSpecific::ParsePatchArchiveName(const std::string&, int&, int&) { return true; }

int AVPatcherSpecific::GetDataLayoutVersion(const std::string&) { return 1; }

// Index 0 is the single valid entry, with an empty name, in step with the count of 1; other
// indexes give null.
const char* AVPatcherSpecific::GetExpansionListName(int index) { return index == 0 ? "" : nullptr; }

// Every call returns the same list, which starts empty. It is handed out by mutable reference, so
// an entry a caller adds would be seen by later calls.
std::vector<ArchiveRule>& AVPatcherSpecific::GetArchiveRules(const std::string&, int, int) {
    static std::vector<ArchiveRule>* rules = new std::vector<ArchiveRule>();
    return *rules;
}

// The null table goes with a size of 0 from GetLocaleTableSize; the two must change together.
const char* const* AVPatcherSpecific::GetLocaleTable(int) { return nullptr; }

const char* AVPatcherSpecific::GetTrialProductName() { return ""; }

const char* AVPatcherSpecific::GetStreamingManifestName() { return "Ashen Vale.mfil"; }

int AVPatcherSpecific::GetLocaleTableSize(int) { return 0; }

int AVPatcherSpecific::GetLocaleCount() { return 0; }

int AVPatcherSpecific::QueryNumberB() { return 0; }

int AVPatcherSpecific::GetExpansionListCount() { return 1; }

bool AVPatcherSpecific::HasBaseArchive(const std::string&) { return true; }

bool AVPatcherSpecific::PatchesHDFilesFrom(const std::string&, const std::string&) { return true; }

bool AVPatcherSpecific::RequiresArchiveFile(const std::string&, bool) { return true; }

// Lets every archive through and leaves the installed locale unchanged.
bool AVPatcherSpecific::FilterArchive(const std::string&, std::string&) { return true; }

// The base constructor has already run, so the archive patterns and locale candidates stay and
// only the bundle name is dropped.
SimplePatcherSpecific::SimplePatcherSpecific() { m_bundleName.clear(); }

bool SimplePatcherSpecific::RecordInstallPath(const std::string&) { return false; }

std::string SimplePatcherSpecific::GetShortProductCode() { return "clnt"; }

const char* SimplePatcherSpecific::GetVirtualStoreRegistryKey() { return nullptr; }

Version::BlueprintRegistry* SimplePatcherSpecific::GetComponentBlueprint() {
    return Version::GetBlueprints(kSimplePatchComponents);
}

InstallerStatus SimplePatcherSpecific::SelectLanguages(const std::string& installFolder, LocaleList& locales) {
    // Takes just the list and drops the scan's status, so with no language found the caller gets
    // "base", empty slots and a default status.
    locales = ScanLanguages(installFolder, localeNames).locales;
    return InstallerStatus();
}

}  // namespace Installer
}  // namespace Agent
