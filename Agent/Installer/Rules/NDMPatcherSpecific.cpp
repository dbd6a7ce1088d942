/*
 * Answers the patch installer's questions for one game: which languages and campaigns are
 * installed, what its patch archives are called, and whether a patch fits the installed locale.
 * The constructor fills the table of locale codes that the language scan later probes on disk. The
 * results of that scan and of the campaign count are kept in statics for the whole process, so
 * they are shared by all objects and ignore later folders. Most paths are built with backslashes
 * and turned to slashes only when the disk is checked. The file-list tail has its own form for a
 * tools patch.
 */
#include "Agent/Installer/Rules/NDMPatcherSpecific.h"

#include <strings.h>

#include <mutex>

#include "Agent/Installer/PatchList/PatchFileList.h"
#include "Agent/Installer/Rules/AVPatcherSpecific.h"
#include "Agent/Installer/State/LineFiles.h"
#include "Agent/Installer/Tables/InstallerObjects.h"
#include "Agent/Installer/Tables/InstallerStrings.h"
#include "Agent/Installer/Tables/ProductTables.h"
#include "Agent/Installer/Tables/SymbolTable.h"
#include "Shared/Shared/KRegCompat/KRegCompat.h"
#include "Shared/Shared/Version/BlueprintRegistry.h"
#include "Shared/Shared/Version/NovaLocations.h"
#include "Source/Packages/Kivra/Archive/KFile.h"
#include "Tarnwell/Sys/File/File.h"

namespace Agent {
namespace Installer {

namespace {

constexpr const char* kGameTitle = "Nova Dominus";
constexpr std::size_t kPatternBuffer = 512;
// Includes the terminator, so at most 9 bytes of text are kept.
constexpr std::size_t kLocaleBuffer = 10;
constexpr int kSecondGameComponents = 2;

// Keeps the locales and the status of one scan together, so a repeated question gets the same
// failure as the first.
struct LanguageScan {
    LocaleList locales;
    InstallerStatus status;
};

// "rpnt" sits among the locale codes but stands for a separate archive, so path and name builders
// must ask this before treating a code as a language.
bool IsService(const std::string& locale) { return strcasecmp(locale.c_str(), "rpnt") == 0; }

bool IsFile(const std::string& path) { return Tarnwell::File::IsRegularFile(InstallerToSlashes(path).c_str()); }

// Probes one file for each code and packs the codes found at the front, in table order; the
// remaining entries stay empty strings. `folder` is joined directly and must end in a separator.
LanguageScan ScanLanguages(const std::string& folder, const std::array<std::string, kMaxLocales>& names) {
    LanguageScan scan;
    scan.locales.assign(kMaxLocales, std::string());
    std::size_t next = 0;
    for (const std::string& code : names) {
        if (code.empty()) continue;
        std::string path = IsService(code) ? folder + "Rallypoint\\Rallypoint.KVR"
                                           : folder + "Mods\\Core.NDMMod\\" + code + ".NDMData";
        if (next < scan.locales.size() && IsFile(path)) scan.locales[next++] = code.substr(0, 4);
    }
    // The error accompanies a list of full length whose entries are all empty, so callers must
    // look at the status.
    if (next == 0) {
        scan.status.Assign(InstallerStatus::Error(
            InstallerFormatLocalized("{NoLanguagesInstalled} {ContactTechSupport} (SetLanguage)"), kDetailOpen));
    }
    return scan;
}

// UTF-16LE to UTF-8 into a buffer of `room` bytes with its terminator:
// stops at a zero character or before a character that no longer fits.
std::string Utf16ToUtf8(const unsigned char* bytes, std::size_t size, std::size_t room) {
    std::string out;
    // The bound needs a complete pair of bytes, so an odd last byte is ignored.
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        unsigned c = bytes[i] | (bytes[i + 1] << 8);
        if (c == 0) break;
        std::string piece;
        if (c < 0x80) {
            piece = std::string(1, static_cast<char>(c));
        } else if (c < 0x800) {
            // U+00E9 takes this branch and becomes the bytes C3 A9.
            piece = {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
        } else {
            piece = {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                     static_cast<char>(0x80 | (c & 0x3F))};
        }
        // The 1 is for the terminator. A character is added whole or not at all, so the cut never
        // leaves a partial UTF-8 sequence.
        if (out.size() + piece.size() + 1 > room) break;
        out += piece;
    }
    return out;
}

// Returns false, with `locale` untouched, when the archive cannot be opened or does not yield the
// file. True says only that the file was read; the locale may still be empty.
bool ReadInstalledLocale(const std::string& archivePath, std::string& locale) {
    HKArchive archive = 0;
    if (!KFileOpenArchive(archivePath.c_str(), 0, 0, &archive)) return false;
    void* buffer = nullptr;
    std::uint32_t size = 0;
    bool loaded = KFileLoadFile(archive, "ProductLocale.txt", &buffer, &size, 0, 0);
    if (loaded) {
        const auto* bytes = static_cast<const unsigned char*>(buffer);
        if (size >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
            std::string text = Utf16ToUtf8(bytes, size, kLocaleBuffer);
            // The byte order mark is converted along with the text and takes three bytes (EF BB
            // BF), hence the offset of 3. "enUS" after the mark gives 7 bytes, of which the last 4
            // are kept; a file with nothing but the mark gives an empty locale.
            locale = text.size() > 3 ? text.substr(3, 4) : std::string();
        } else {
            // Without a UTF-16 mark the bytes are taken as they are, at most the first four.
            locale = std::string(static_cast<const char*>(buffer), std::min<std::uint32_t>(size, 4));
        }
        (void)KFileUnloadFile(buffer);  // only frees memory
    }
    // Reached whether or not the load succeeded, so an opened archive is closed on both paths.
    KFileCloseUnchangedArchive(archive);
    return loaded;
}

}  // namespace

NDMPatcherSpecific::NDMPatcherSpecific() {
    m_bundleName = "NDM.app";
    // This product lists its own candidates instead of calling AddStandardDataArchives.
    for (const char* p :
         {"{BootstrapEXE}", "{Bundle}standalone.KVR", "{BootstrapPath}ndm-patch.KVR", "{BootstrapPath}ndm-final.KVR"}) {
        m_dataArchives.push_back(DataArchivePattern{p, 0});
    }
    // The order here is the order in which SelectLanguages reports languages. The array must have
    // room for these 17 codes; slots left empty are skipped by the scan.
    std::size_t i = 0;
    for (const char* code : {"base", "rpnt", "enUS", "enGB", "deDE", "esES", "esMX", "frFR", "itIT", "koKR", "plPL",
                             "ptBR", "ruRU", "zhCN", "enCN", "zhTW", "enTW"}) {
        localeNames[i++] = code;
    }
}

bool NDMPatcherSpecific::RecordInstallPath(const std::string& path) {
    if (!KRegCompat::SaveAliasPath("Nova Dominus Retail", "InstallPath", KRegCompat::kRootLocalMachine, path.c_str())) {
        return false;
    }
    KRegCompat::Flush();
    return true;
}

std::string NDMPatcherSpecific::GetShortProductCode() { return "ND"; }

Version::BlueprintRegistry* NDMPatcherSpecific::GetComponentBlueprint() {
    return Version::GetBlueprints(kSecondGameComponents);
}

const char* NDMPatcherSpecific::GetVirtualStoreRegistryKey() {
    return "Software\\Classes\\VirtualStore\\MACHINE\\SOFTWARE\\Tarnwell Entertainment\\Nova Dominus";
}

InstallerStatus NDMPatcherSpecific::SelectLanguages(const std::string& installFolder, LocaleList& locales) {
    static LanguageScan* scan = nullptr;
    static std::once_flag once;
    // Concurrent first callers wait here until one scan is complete. The result is never deleted,
    // so it stays valid while the process shuts down.
    std::call_once(once, [&] { scan = new LanguageScan(ScanLanguages(installFolder, localeNames)); });
    locales = scan->locales;
    return scan->status;
}

// Replaces each '*' with the first four characters of the locale and each '$' with `extra`:
// "patch-*$.txt" with "enUS" and "-2" gives "patch-enUS-2.txt".
void NDMPatcherSpecific::ExpandLocalePattern(std::string& out, const std::string& pattern, const std::string& locale,
                                             const std::string& extra) {
    std::string code = locale.substr(0, 4);
    std::string result;
    for (std::size_t i = 0; i < pattern.size() && i < kPatternBuffer && pattern[i] != '\0'; ++i) {
        std::string piece = pattern[i] == '*' ? code : pattern[i] == '$' ? extra : std::string(1, pattern[i]);
        // A longer expansion is cut where the work buffer ends.
        if (result.size() + piece.size() >= kPatternBuffer) break;
        result += piece;
    }
    // Assigned only at the end, so `out` may be the same string as one of the inputs.
    out = result;
}

// An empty name tells the caller that there are no notes for this code; "deDE" gives
// "Support\patch-deDE.txt".
std::string NDMPatcherSpecific::GetPatchNotesName(const std::string& locale) {
    return IsService(locale) ? std::string() : "Support\\patch-" + locale + ".txt";
}

// Numbers count from 0, but the suffix appears only from the second archive on. For version "1234"
// and patch type 0, base archive 0 is "Versions\Base1234\patch.NDMArchive" and base archive 1 is
// "Versions\Base1234\patch-2.NDMArchive"; archive 1 of "deDE" ends in "patch-deDE-2.NDMArchive".
// Any patch type other than 0 puts "Test\" in front.
const char* NDMPatcherSpecific::GetPatchArchiveName(bool isBase, int number, const std::string& locale,
                                                    const std::string& version, int patchType) {
    bool test = patchType != 0;
    std::string versions = (test ? "Test\\Versions\\Base" : "Versions\\Base") + version;
    std::string name;
    // Comes before the version test because this archive's name does not contain a version; for
    // every other code an empty version gives an empty name.
    if (IsService(locale)) {
        name = test ? "Test\\Rallypoint\\Rallypoint-patch.KVR" : "Rallypoint\\Rallypoint-patch.KVR";
    } else if (version.empty()) {
        name.clear();
    } else if (isBase) {
        name = number == 0 ? versions + "\\patch.NDMArchive"
                           : MakeFormattedString("%s\\patch-%d.NDMArchive", versions.c_str(), number + 1);
    } else {
        name = number == 0
                   ? MakeFormattedString("%s\\patch-%s.NDMArchive", versions.c_str(), locale.c_str())
                   : MakeFormattedString("%s\\patch-%s-%d.NDMArchive", versions.c_str(), locale.c_str(), number + 1);
    }
    // `name` dies with this call, so the returned pointer has to come from the interned copy.
    return InternName(name);
}

std::string NDMPatcherSpecific::GetLocaleArchivePath(const std::string&, const std::string&, int) { return ""; }

std::string NDMPatcherSpecific::GetBackupArchivePath(const std::string&, const std::string&, int) { return ""; }

std::string NDMPatcherSpecific::GetBaseArchivePath(const std::string&) { return "Mods/Core.NDMMod/Base-OSX.KVR"; }

// The version text is always delivered as an error status, so an error from this method is its
// normal answer.
InstallerStatus NDMPatcherSpecific::GetExpectedVersionText(int index) {
    return InstallerStatus::Error(InstallerFormatLocalized("{%sExpectedVersion%d.%d.%d.%d}", kGameTitle, index, 0, 0,
                                                           static_cast<int>(ExpectedPatchBuild(index))),
                                  kDetailOpen);
}

// Counts the campaigns present, not the highest one: "Bastion" and "Dusk" without "Vigil" give 2.
// `installFolder` must end in a separator and matters only on the first call.
int NDMPatcherSpecific::GetInstalledExpansionLevel(const std::string& installFolder) {
    static const int level = [&installFolder] {
        int count = 0;
        for (const char* campaign : {"Bastion", "Vigil", "Dusk"}) {
            if (IsFile(installFolder + "Campaigns\\" + campaign + ".NDMCampaign\\Base.NDMAssets")) ++count;
        }
        return count;
    }();
    return level;
}

std::string NDMPatcherSpecific::GetPartialArchiveName(int number, int, int) {
    return MakeFormattedString("ndm-partial-%d.KVR", number);
}

// Accepts every name and leaves both build numbers as the caller set them, so initialise them
// before the call.
bool NDMPatcherSpecific::ParsePatchArchiveName(const std::string&, int&, int&) { return true; }

int NDMPatcherSpecific::GetDataLayoutVersion(const std::string&) { return 1; }

// Index 0 is valid and has an empty name; null is returned only outside 0 to 3. The array, this
// bound and GetExpansionListCount must change together.
const char* NDMPatcherSpecific::GetExpansionListName(int index) {
    static const char* const kNames[] = {"", "expansion1only.lst", "expansion2only.lst", "expansion3only.lst"};
    return index >= 0 && index < 4 ? kNames[index] : nullptr;
}

// Starts empty and ignores its arguments. The reference is to one shared, modifiable list, so
// rules added by a caller show up in all later calls.
std::vector<ArchiveRule>& NDMPatcherSpecific::GetArchiveRules(const std::string&, int, int) {
    static std::vector<ArchiveRule>* rules = new std::vector<ArchiveRule>();
    return *rules;
}

const char* const* NDMPatcherSpecific::GetLocaleTable(int) { return nullptr; }

const char* NDMPatcherSpecific::GetTrialProductName() { return ""; }

const char* NDMPatcherSpecific::GetStreamingManifestName() { return "ND.mfil"; }

// Goes with the null table from GetLocaleTable, so a loop over this size never touches it.
int NDMPatcherSpecific::GetLocaleTableSize(int) { return 0; }

int NDMPatcherSpecific::GetLocaleCount() { return 9; }

int NDMPatcherSpecific::QueryNumberB() { return 54; }

int NDMPatcherSpecific::GetExpansionListCount() { return 4; }

bool NDMPatcherSpecific::HasBaseArchive(const std::string& locale) { return locale == "base"; }

bool NDMPatcherSpecific::PatchesHDFilesFrom(const std::string&, const std::string& locale) { return locale == "base"; }

bool NDMPatcherSpecific::RequiresArchiveFile(const std::string&, bool) { return true; }

// False covers both an unreadable installation and a different locale. In the second case
// `installedLocale` holds what was found.
bool NDMPatcherSpecific::FilterArchive(const std::string& patchLocale, std::string& installedLocale) {
    // The version library names the archive by its full path, so the
    // process's working directory is left alone.
    std::string archive;
    if (!Version::LocateNovaCoreData(archive) || !ReadInstalledLocale(archive, installedLocale)) return false;
    // Mapped before the comparison, and in the caller's string, so an "enSG" copy matches an
    // "enUS" patch and is reported as "enUS".
    if (installedLocale == "enSG") installedLocale = "enUS";
    return installedLocale == patchLocale;
}

void NDMPatcherSpecific::ApplySubNameKey(const std::string& subName) {
    Version::SetNovaRegistryKeySuffix(subName.c_str());
}

// Only a tools patch gets the shortcut block; other patches use the base class's tail. This path
// reads `openArchives` but does not reset it.
InstallerStatus NDMPatcherSpecific::WriteFileListTail(LineWriter& writer, int& openArchives) {
    if (!toolsPatch) return PatcherSpecific::WriteFileListTail(writer, openArchives);
    InstallerStatus status;
    // Archive elements still open must be closed first, or the shortcut block would end up nested
    // inside them.
    for (int i = 0; i < openArchives; ++i) WriteListLine(writer, status, "  </archive>");
    WriteListLine(writer, status, "");
    // The localised names are escaped like every other attribute text.
    std::string name = InstallerEscapeXML(GetInstallerLocalization().Expand("{StartMenu_NDMPTR}"));
    std::string tip = InstallerEscapeXML(GetInstallerLocalization().Expand("{StartMenu_NDMPTRToolTip}"));
    // The elements are wrapped in std::string because a braced list in a range-for needs one
    // common type. The koKR block sits inside the Win32 one, and it deletes the link before the
    // folder that contains it.
    for (const std::string& line :
         {std::string(
              "<if true_condition=\"Win32\"><target destination=\"start_menu_user\"><source location=\"user\">"),
          "<create_shortcut path=\"Nova Dominus Public Test.exe\" shortcut_name=\"" + name + "\" tooltip=\"" + tip +
              "\" optional=\"1\" />",
          std::string("</source></target>"),
          std::string("<if true_condition=\"koKR\"><target destination=\"start_menu_user_root\">"),
          "<delete type=\"file\" path=\"\\Nova Dominus\\" + name + ".lnk\" optional=\"1\" />",
          std::string("<delete type=\"folder\" path=\"\\Nova Dominus\" optional=\"1\" />"),
          std::string("</target></if>"), std::string("</if>"), std::string()}) {
        WriteListLine(writer, status, line);
    }
    WriteListLine(writer, status, "</install>");
    // Folding in the result of closing lets a failure at that last step reach the caller along
    // with those of the lines.
    status.Fold(writer.Close());
    return status;
}

}  // namespace Installer
}  // namespace Agent
