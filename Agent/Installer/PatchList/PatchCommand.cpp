/*
 * Reads the text that steers a patch, one keyword and value to a line, and carries it out as it
 * goes. ReadPatchCommand fetches the bytes, ReadPatchCommandText splits the lines and looks up the
 * keywords, and CommandReader stores settings in the PatchCommand and the PatcherSpecific or runs
 * version checks. Lines take effect in file order, and some depend on earlier ones: Component
 * governs the base build numbers, and the streaming, migration and standalone state governs the
 * version conditions. The first error ends the reading and leaves earlier lines applied.
 */
#include "Agent/Installer/PatchList/PatchCommand.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "Agent/Installer/PatchList/PatcherSpecific.h"
#include "Agent/Installer/State/ArchiveFiles.h"
#include "Agent/Installer/State/InstallerFile.h"
#include "Agent/Installer/State/LineFiles.h"
#include "Agent/Installer/Tables/InstallerArguments.h"
#include "Agent/Installer/Tables/InstallerObjects.h"
#include "Agent/Installer/Tables/InstallerStrings.h"
#include "Agent/Installer/Tables/KeywordTable.h"
#include "Agent/Installer/Tables/ProductTables.h"
#include "Shared/Shared/Version/BlueprintRegistry.h"
#include "Shared/Shared/Version/BundleVersion.h"

namespace Agent {
namespace Installer {

namespace {

// Codes for actions, not for spellings: the table maps several words to one code, such as
// FileVersionLessThan and ProductVersionLessThan.
enum Keyword : int {
    kPatchIndex,
    kLessThan,
    kEqualTo,
    kNotEqualTo,
    kGreaterThanEqual,
    kComponentLessThan,
    kComponentEqualTo,
    kComponentNotEqualTo,
    kSetLauncher,
    kLanguage,
    kTest,
    kComponentPatch,
    kComponent,
    kUniversal,
    kTargetVersion,
    kSourceVersion,
    kPatchVersion,
    kToolsPatch,
    kIgnoreBackupKvr,
    kFixFonts,
    kStandalonePatch,
    kMigrationPatch,
    kAllowPatchSplitting,
    // For words that are recognized but change nothing here: DontRestartLauncher, Repairlist and
    // StandaloneBundle.
    kAccepted,
    kProductCode,
    kDestBaseBuild,
    kSourceBaseBuild,
    kPatchTypeKeyword,
    kManifestFile,
};

// Built on the first call and never deleted, so the reference stays valid for the life of the
// process, even during shutdown.
const KeywordTable& Keywords() {
    static const KeywordTable* table = [] {
        auto* made = new KeywordTable;
        // Takes pairs of word and code up to a null name. A new keyword must go in before that
        // terminator and needs a case in Apply, ApplyText or ApplySwitch, or it falls through to
        // the empty default.
        made->Init("PatchIndex", kPatchIndex, "RoEPatchIndex", kPatchIndex, "FileVersionLessThan", kLessThan,
                   "ProductVersionLessThan", kLessThan, "FileVersionEqualTo", kEqualTo, "ProductVersionEqualTo",
                   kEqualTo, "FileVersionNotEqualTo", kNotEqualTo, "ProductVersionNotEqualTo", kNotEqualTo,
                   "FileVersionGreaterThanEqual", kGreaterThanEqual, "ComponentVersionLessThan", kComponentLessThan,
                   "ComponentVersionEqualTo", kComponentEqualTo, "ComponentVersionNotEqualTo", kComponentNotEqualTo,
                   "SetLauncher", kSetLauncher, "Language", kLanguage, "Test", kTest, "ComponentPatch", kComponentPatch,
                   "Component", kComponent, "Universal", kUniversal, "TargetVersion", kTargetVersion, "SourceVersion",
                   kSourceVersion, "PatchVersion", kPatchVersion, "ClosedBetaHack", kToolsPatch, "ToolsPatch",
                   kToolsPatch, "IgnoreBackupKvr", kIgnoreBackupKvr, "FixFonts", kFixFonts, "StandalonePatch",
                   kStandalonePatch, "MigrationPatch", kMigrationPatch, "AllowPatchSplitting", kAllowPatchSplitting,
                   "DontRestartLauncher", kAccepted, "ProductCode", kProductCode, "DestBaseBuildNumber", kDestBaseBuild,
                   "SourceBaseBuildNumber", kSourceBaseBuild, "PatchType", kPatchTypeKeyword, "ManifestFile",
                   kManifestFile, "Repairlist", kAccepted, "StandaloneBundle", kAccepted,
                   static_cast<const char*>(nullptr));
        return made;
    }();
    return *table;
}

constexpr std::size_t kPathLimit = 255;
constexpr const char* kInstallPathPrefix = "$(InstallPath)\\";

// A zero byte counts as blank, because the keyword scan also stops at one and the value must start
// after it.
bool IsValueBlank(char c) { return c == ' ' || c == '\t' || c == '\0'; }

// Text after the digits is ignored and text without leading digits gives 0, so "10.2.5" yields 10.
int LeadingNumber(const std::string& text) { return std::atoi(text.c_str()); }

bool IsRpntComponent(const std::string& component) { return component == "rpnt-bin" || component == "rpnt-base"; }

// Base 0 accepts hexadecimal, octal and decimal: "0xFFFF" is 65535, but "010" is 8, so version
// parts must not be padded with zeros.
std::uint32_t ReadUnsigned(const char* text) { return static_cast<std::uint32_t>(std::strtoul(text, nullptr, 0)); }

// "path version mask": the path quoted or one word, then eight dotted parts.
bool ParseCondition(const std::string& value, std::string& path, Quad& expected, std::uint32_t mask[4]) {
    std::size_t rest = 0;
    if (!value.empty() && value[0] == '"') {
        std::size_t close = value.find('"', 1);
        std::size_t end = close == std::string::npos ? value.size() : close;
        // The length is end - 1 because the opening quote is at index 0. For "a b" in quotes the
        // closing quote is at 4, the path is 3 characters long and rest is 5.
        path = value.substr(1, std::min(end - 1, kPathLimit));
        rest = close == std::string::npos ? value.size() : close + 1;
    } else {
        std::size_t end = 0;
        while (end < value.size() && !std::isspace(static_cast<unsigned char>(value[end]))) ++end;
        // Cutting the path to kPathLimit does not move rest, so the version numbers are still
        // found behind an overlong path.
        path = value.substr(0, std::min(end, kPathLimit));
        rest = end;
    }
    if (path.empty()) return false;
    char parts[8][32] = {};
    // The width of 31 leaves room for the terminating zero in each 32-byte part. The first three
    // parts of a group end at a dot, the fourth at white space.
    int read = std::sscanf(value.c_str() + rest,
                           " %31[^. \t].%31[^. \t].%31[^. \t].%31s %31[^. \t].%31[^. \t].%31[^. \t].%31s", parts[0],
                           parts[1], parts[2], parts[3], parts[4], parts[5], parts[6], parts[7]);
    // A partial version is refused: "1.12 0xFFFF.0xFFFF.0.0" does not fill all eight parts.
    if (read != 8) return false;
    for (int i = 0; i < 4; ++i) {
        expected.Part(i) = static_cast<std::int32_t>(ReadUnsigned(parts[i]));
        mask[i] = ReadUnsigned(parts[4 + i]);
    }
    return true;
}

// A file named by the ArgPatchCommandFile argument takes the place of the one in the archive, and
// a failure to read it does not fall back to the archive.
InstallerStatus ReadCommandBytes(HKArchive archive, const std::string& fileName, std::string& bytes) {
    const char* onDisk = InstallerGetArgument(ArgPatchCommandFile);
    if (onDisk[0] != '\0') return ReadInstallerFile(onDisk, bytes);
    return ReadArchiveFile(fileName.c_str(), archive, bytes);
}

// Applies one line at a time to the patcher and command it refers to. It keeps no state of its
// own, so what one line leaves for the next is found in those two objects.
class CommandReader {
public:
    CommandReader(PatcherSpecific& patcher, const std::string& installFolder, PatchCommand& command)
        : m_patcher(patcher), m_installFolder(installFolder), m_command(command) {}

    InstallerStatus Apply(int keyword, const std::string& value);

private:
    InstallerStatus ApplyPatchIndex(const std::string& value);
    InstallerStatus ApplyLessThan(const std::string& value);
    InstallerStatus ApplyLanguage(const std::string& value);
    InstallerStatus Condition(const std::string& value, VersionCheck check, bool evenWhenStreaming);
    void ApplySwitch(int keyword, const std::string& value);
    void ApplyText(int keyword, const std::string& value);

    PatcherSpecific& m_patcher;
    const std::string& m_installFolder;
    PatchCommand& m_command;
};

// Accepts 2 up to the locale count and stores one less, so "3" gives 2. Other values return an
// error and leave the number as read in patchIndex.
InstallerStatus CommandReader::ApplyPatchIndex(const std::string& value) {
    int n = LeadingNumber(value);
    m_command.patchIndex = n;
    if (n > 1 && n <= m_patcher.GetLocaleCount()) {
        m_command.patchIndex = n - 1;
        return InstallerStatus();
    }
    return InstallerStatus::Error(InstallerFormatLocalized("Invalid PatchIndex \"%d\". {ContactTechSupport}", n));
}

// A skipped condition counts as met, and it also leaves sourceVersion alone, which
// CheckVersionCondition would have set.
InstallerStatus CommandReader::Condition(const std::string& value, VersionCheck check, bool evenWhenStreaming) {
    if (!evenWhenStreaming && m_patcher.IsStreamingPatch()) return InstallerStatus();
    return CheckVersionCondition(m_patcher, m_installFolder, value, check);
}

InstallerStatus CommandReader::ApplyLessThan(const std::string& value) {
    if (m_patcher.IsStreamingPatch()) return InstallerStatus();
    InstallerStatus result = CheckVersionCondition(m_patcher, m_installFolder, value, CheckVersionOlder);
    // Depends on a MigrationPatch or StandalonePatch line having come earlier in the text. Once a
    // comparison has turned migrationPatch off, a further less-than line is judged as an ordinary
    // condition and can stop the patch.
    if (m_patcher.migrationPatch && !m_patcher.standalonePatch) {
        // A migration patch goes on whatever the installed version; it only
        // stops migrating.
        m_patcher.migrationPatch = result.Code() <= kMessage;
        return InstallerStatus();
    }
    return result;
}

InstallerStatus CommandReader::ApplyLanguage(const std::string& value) {
    char word[5] = {};
    // Takes the first four non-blank characters, so "enUSx" is read as enUS. The length test is
    // needed because %4s also succeeds on a shorter word such as "en".
    if (std::sscanf(value.c_str(), "%4s", word) == 1 && std::strlen(word) == 4) {
        m_command.language = word;
        return InstallerStatus();
    }
    return InstallerStatus::Error(InstallerFormatLocalized(
        "Locale code not recognized: \"%s\". {ContactTechSupport} (SetLanguage)", value.c_str()));
}

void CommandReader::ApplySwitch(int keyword, const std::string& value) {
    switch (keyword) {
        // Drops the shortcut name that PatchCommand::Init filled in.
        case kTest: m_command.shortcutName.clear(); break;
        case kComponentPatch:
            m_patcher.componentPatch = true;
            if (value == "tools") m_patcher.toolsPatch = true;
            m_command.component = value;
            break;
        case kUniversal:
            // A PatchIndex line after this one sets the index again, while universal stays true.
            m_command.patchIndex = 0;
            m_command.universal = true;
            break;
        case kToolsPatch: m_patcher.toolsPatch = true; break;
        case kIgnoreBackupKvr: m_patcher.ignoreBackupKvr = true; break;
        case kFixFonts: m_patcher.fixFonts = true; break;
        case kStandalonePatch: m_patcher.standalonePatch = true; break;
        case kMigrationPatch: m_patcher.migrationPatch = true; break;
        case kAllowPatchSplitting: m_patcher.allowPatchSplitting = true; break;
        case kPatchTypeKeyword:
            // The comparison is exact, case included, and an unknown type counts as an ordinary
            // patch rather than an error.
            m_command.patchType = value == "RetailToPTR" ? kPatchRetailToPTR
                                  : value == "PTRToPTR"  ? kPatchPTRToPTR
                                                         : kPatchOrdinary;
            break;
        default: break;
    }
}

void CommandReader::ApplyText(int keyword, const std::string& value) {
    switch (keyword) {
        case kComponent: m_command.component = value; break;
        case kTargetVersion: m_patcher.targetVersion = value; break;
        case kSourceVersion: m_patcher.sourceVersion = value; break;
        case kPatchVersion: m_command.patchVersion = value; break;
        case kDestBaseBuild:
            // Looks at the component known so far, so the Component or ComponentPatch line must
            // come before the build numbers for the rpnt components to be left out.
            if (!IsRpntComponent(m_command.component)) m_command.destBaseBuild = value;
            break;
        case kSourceBaseBuild:
            if (!IsRpntComponent(m_command.component)) m_command.sourceBaseBuild = value;
            break;
        case kManifestFile:
            m_patcher.streamingDataPath =
                strncasecmp(value.c_str(), "http://", 7) == 0 ? value : m_installFolder + value;
            break;
        default: ApplySwitch(keyword, value);
    }
}

// Keywords that can fail are handled here and return their own status. The rest pass through
// ApplyText to ApplySwitch, which only store values and so always succeed.
InstallerStatus CommandReader::Apply(int keyword, const std::string& value) {
    switch (keyword) {
        case kPatchIndex: return ApplyPatchIndex(value);
        case kLessThan: return ApplyLessThan(value);
        case kEqualTo: return Condition(value, CheckVersionEqual, false);
        case kNotEqualTo: return Condition(value, CheckVersionNotEqual, false);
        case kGreaterThanEqual: return Condition(value, CheckVersionAtLeast, true);
        // The component comparisons run for streaming patches too, unlike most of the file version
        // conditions above.
        case kComponentLessThan:
            return CompareVersion(m_patcher, m_installFolder, value, m_command.component, CheckVersionOlder);
        case kComponentEqualTo:
            return CompareVersion(m_patcher, m_installFolder, value, m_command.component, CheckVersionEqual);
        case kComponentNotEqualTo:
            return CompareVersion(m_patcher, m_installFolder, value, m_command.component, CheckVersionNotEqual);
        case kSetLauncher: return PatcherSpecific::ParseLauncherArgument(value.c_str(), m_command.launcherPath);
        case kLanguage: return ApplyLanguage(value);
        case kProductCode: return m_patcher.CheckProductCode(m_installFolder, value);
        case kAccepted: return InstallerStatus();
        default: ApplyText(keyword, value); return InstallerStatus();
    }
}

}  // namespace

// The reset must come first, since it would wipe the shortcut name. ReadPatchCommand does not call
// this, so values left in a reused command carry over into the next reading.
void PatchCommand::Init() {
    *this = PatchCommand();
    shortcutName = GetInstallerProductData().Expand("{StartMenuShortcutName}");
}

InstallerStatus ReadPatchCommand(PatcherSpecific& patcher, const std::string& installFolder, HKArchive archive,
                                 PatchCommand& command, const std::string& fileName) {
    // The keywords can only switch toolsPatch on, so the value of an earlier command would
    // otherwise persist. The other patcher switches are not reset here.
    patcher.toolsPatch = false;
    std::string bytes;
    InstallerStatus result = ReadCommandBytes(archive, fileName, bytes);
    if (result.IsError()) return result;
    result.Fold(ReadPatchCommandText(patcher, installFolder, bytes, command));
    return result;
}

// Can be called directly with text already in memory, but then toolsPatch keeps its previous
// value.
InstallerStatus ReadPatchCommandText(PatcherSpecific& patcher, const std::string& installFolder,
                                     const std::string& bytes, PatchCommand& command) {
    LineReader reader;
    InstallerStatus result = reader.Open(bytes.data(), static_cast<int>(bytes.size()));
    if (result.IsError()) return result;
    CommandReader apply(patcher, installFolder, command);
    while (!reader.AtEnd()) {
        std::string line = reader.ReadLine();
        std::size_t end = 0;
        while (end < line.size() && !std::isspace(static_cast<unsigned char>(line[end])) && line[end] != '\0') ++end;
        // For "Language enUS" end stops at 8, the blank is skipped, and the value starts at 9. A
        // keyword without a value gets an empty string.
        std::string keyword = line.substr(0, end);
        while (end < line.size() && IsValueBlank(line[end])) ++end;
        int code = 0;
        // Blank lines and unknown words are passed over without an error.
        if (keyword.empty() || !Keywords().Lookup(keyword.c_str(), code)) continue;
        result.Fold(apply.Apply(code, line.substr(end)));
        if (result.IsError()) return result;
    }
    // Done after the loop because a version condition or SourceVersion line may have set
    // sourceVersion in the meantime.
    if (command.universal) patcher.sourceVersion = "Universal";
    // The argument only raises: an index of 0 or 1 becomes 2 and higher ones stay. It comes after
    // the loop so that it also overrides the 0 set by Universal.
    if (InstallerGetArgument(ArgRaisePatchIndex)[0] != '\0' && command.patchIndex <= 1) command.patchIndex = 2;
    return result;
}

// Reads the version of a bundle under the install folder, masks it and hands it to check with the
// expected one. A malformed condition is an error, while a version that cannot be read is a
// warning and check is not called.
InstallerStatus CheckVersionCondition(PatcherSpecific& patcher, const std::string& installFolder,
                                      const std::string& value, VersionCheck check) {
    std::string path;
    Quad expected(0, 0, 0, 0);
    std::uint32_t mask[4] = {};
    if (!ParseCondition(value, path, expected, mask)) {
        return InstallerStatus::Error(
            InstallerFormatLocalized("Unrecognized version parameters: \"%s\". {ContactTechSupport}", value.c_str()));
    }
    std::size_t prefix = std::strlen(kInstallPathPrefix);
    // The prefix is optional, since the path is taken relative to the install folder either way.
    if (path.compare(0, prefix, kInstallPathPrefix) == 0) path = path.substr(prefix);
    std::string full = InstallerEnsureTrailingChar(installFolder, '\\') + path;
    Quad found(0, 0, 0, 0);
    if (!Version::GetBundleVersion(InstallerToSlashes(full), found)) {
        return InstallerStatus::Warning(InstallerFormatLocalized(
            "{ErrorReading%s} {ContactTechSupport} (CompareVersion)", InstallerToSlashes(full).c_str()));
    }
    Quad masked;
    for (int i = 0; i < 4; ++i) {
        masked.Part(i) = static_cast<std::int32_t>(static_cast<std::uint32_t>(found.Part(i)) & mask[i]);
    }
    // Recorded before the check, so sourceVersion holds the masked version even if the condition
    // fails, and it replaces what an earlier line had set.
    patcher.sourceVersion =
        MakeFormattedString("%d.%d.%d.%d", masked.Part(0), masked.Part(1), masked.Part(2), masked.Part(3));
    return check(path, masked, expected);
}

// Compares build numbers from the component registry instead of a file's version. The value
// "RoE.{Platform} 1.2.0.5875" gives product RoE, platform Mac and expected build 5875; the parts
// before the last dot are not used.
InstallerStatus CompareVersion(PatcherSpecific& patcher, const std::string& installFolder, const std::string& value,
                               const std::string&, VersionCheck check) {
    std::vector<std::string> words;
    InstallerSplitString(value, ' ', words);
    std::string productText;
    std::string platformText;
    int expectedBuild = 0;
    if (!words.empty()) {
        std::vector<std::string> unquoted;
        InstallerSplitString(words[0], '"', unquoted);
        std::vector<std::string> pieces;
        if (!unquoted.empty()) InstallerSplitString(unquoted[0], '.', pieces);
        // Without both a product and a platform the two names stay empty, and no error is raised
        // for the malformed value.
        if (pieces.size() >= 2) {
            productText = pieces[0];
            platformText = pieces[1];
        }
    }
    if (words.size() >= 2) {
        std::vector<std::string> pieces;
        InstallerSplitString(words[1], '.', pieces);
        if (!pieces.empty()) expectedBuild = LeadingNumber(pieces.back());
    }
    if (platformText == "{Platform}") platformText = "Mac";
    Version::ProductCode product(productText);
    Version::ProductCode platform(platformText);
    Quad found(0, 0, 0, 0);
    Version::BlueprintRegistry* registry = patcher.GetComponentBlueprint();
    std::vector<Version::ComponentBlueprint> blueprints;
    // Without a registry the list stays empty and the found build remains 0, the same result as
    // for a component that is not installed.
    if (registry) blueprints = registry->Blueprints();
    for (const Version::ComponentBlueprint& blueprint : blueprints) {
        if (!blueprint.Program().Equals(product) || !blueprint.Component().Equals(platform)) continue;
        std::unique_ptr<Version::ComponentRecord> record;
        // A component that is listed but has no readable record is an error, unlike one that is
        // not listed at all, which is compared as build 0.
        if (!registry->FindRecord(blueprint, record) || !record) {
            return InstallerStatus::Error(InstallerFormatLocalized(
                "{ErrorReading%s} {ContactTechSupport} (CompareVersion)", InstallerToSlashes(installFolder).c_str()));
        }
        found.Part(0) = LeadingNumber(record->versionText);
        // The first matching blueprint decides; later ones are not looked at.
        break;
    }
    // Both builds sit in the first part with zeros behind, so check compares just that number. The
    // install folder stands in for the path that a file condition would pass.
    return check(installFolder, found, Quad(expectedBuild, 0, 0, 0));
}

}  // namespace Installer
}  // namespace Agent
