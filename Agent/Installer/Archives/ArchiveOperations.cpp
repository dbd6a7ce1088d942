/*
 * Opens an archive named by a script element and makes it current on a channel, then takes it off
 * again. Create parses the attributes into an OpenArchive, Validate rejects an empty path or a bad
 * channel, and Execute opens the stream, checks the signature if one was asked for, swaps the
 * archive for a view if one is named, and pushes the result on the installer state. CloseArchive
 * pops that entry, so the two must come in pairs. Each open draws on the state's shared
 * archivePriority counter, which makes later archives rank higher by number. Preload runs the same
 * path ahead of time, more leniently for archives under the target.
 */
#include "Agent/Installer/Archives/ArchiveOperations.h"

#include "Agent/Installer/Pipeline/RepackInput.h"

#include <cstdio>
#include <cstdlib>

#include "Agent/Installer/Script/AttributeHandlers.h"
#include "Agent/Installer/State/ArchiveFiles.h"
#include "Agent/Installer/State/InstallerPlatform.h"
#include "Agent/Installer/State/InstallerState.h"
#include "Agent/Installer/Tables/InstallerArguments.h"
#include "Agent/Installer/Tables/InstallerObjects.h"
#include "Agent/Installer/Tables/InstallerStrings.h"
#include "Agent/Installer/Tables/KeywordTable.h"
#include "Source/Packages/Kivra/IO/Stream.h"

namespace Agent {
namespace Installer {

namespace {

constexpr std::uint32_t kReadStreamMode = 4101;
// Execute compares these codes with the low 16 bits of the library's error.
constexpr std::uint32_t kErrorFileNotFound = 2;
constexpr std::uint32_t kErrorMediaRead = 131;

// The table is built once, on first use. "disc" and "source" are two spellings of the same origin;
// a new keyword goes before the closing null pointer.
const KeywordTable& Origins() {
    static const KeywordTable table = [] {
        KeywordTable t;
        t.Init("disc", OriginSource, "source", OriginSource, "target", OriginTarget, "installer", OriginInstaller,
               "bundle", OriginBundle, "root", OriginRoot, static_cast<const char*>(nullptr));
        return t;
    }();
    return table;
}

// The archive library's last error for a failed open; 2 when the stream
// itself could not be opened. The archive is 0 on failure.
std::uint32_t OpenFromStream(const std::string& archivePath, HKArchive& archive) {
    // Cleared first, so that the early return below leaves the caller a 0 handle as well.
    archive = 0;
    HKFile stream = nullptr;
    if (!System_Kivra::Stream::OpenCipher(archivePath.c_str(), kReadStreamMode, nullptr, 0, &stream) ||
        stream == nullptr) {
        return kErrorFileNotFound;
    }
    InstallerState& state = GetInstallerState();
    // The counter goes up only once the stream is open; a file that can't be opened uses no
    // number.
    ++state.archivePriority;
    const bool opened = KFileOpenArchiveFromStream(stream, archivePath.c_str(), state.archivePriority, 0, &archive);
    // The error is read before the stream is closed, since a later library call could replace it.
    const std::uint32_t error = opened ? 0 : KFileGetLastError();
    System_Kivra::Stream::CloseUnwritten(stream);  // the archive holds its own reference
    if (!opened) archive = 0;
    // A failed open for which the library reports 0 is turned into 2, because the caller takes 0
    // to mean success.
    return opened ? 0 : (error == 0 ? kErrorFileNotFound : error);
}

// Symbols are expanded before the number is read. Text without a leading number gives 0 through
// atol, which is channel 0; range is checked later, in Validate.
InstallerStatus SetChannel(OpenArchive& op, const char* value) {
    op.channel = static_cast<std::int32_t>(std::atol(GetSymbols().Expand(value).c_str()));
    return InstallerStatus();
}

}  // namespace

// Works through the text two characters at a time: "0aff3" gives the bytes 10 and 255 and drops
// the 3. A pair that doesn't start as a hex number, such as "zz", becomes 0 rather than ending the
// parse, so the count is half the text's length, rounded down.
std::vector<std::uint8_t> ParseHexBytes(const std::string& text) {
    std::vector<std::uint8_t> bytes;
    // Written as i + 1 < size, not i < size - 1, because size is unsigned and the subtraction
    // would wrap for empty text.
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        unsigned value = 0;
        const std::string pair = text.substr(i, 2);
        if (std::sscanf(pair.c_str(), "%2x", &value) != 1) value = 0;
        bytes.push_back(static_cast<std::uint8_t>(value));
    }
    return bytes;
}

// "channel" and "input" are synonyms that set the same field; if both are given, the one parsed
// later wins. The signature text is expanded before it is split, so a symbol can supply the whole
// value, while the origin keyword is looked up as written.
InstallerStatus OpenArchive::Create(FileOperation*& out, const char** attributes) {
    static const AttributeParser<OpenArchive> table{
        {"origin", [](OpenArchive& op, const char* v) { return op.SetOrigin(v); }},
        {"path", ExpandedText(&OpenArchive::path)},
        {"channel", &SetChannel},
        {"input", &SetChannel},
        {"signature", [](OpenArchive& op, const char* v) { return op.SetSignature(GetSymbols().Expand(v).c_str()); }},
        {"view", ExpandedText(&OpenArchive::view)},
        {"optional", ExpandedFlag(&OpenArchive::optional)},
    };
    return MakeOperation(table, out, attributes);
}

InstallerStatus OpenArchive::SetOrigin(const char* keyword) {
    int code = 0;
    if (!Origins().Lookup(keyword ? keyword : "", code)) {
        return InstallerStatus::Error(InstallerFormatLocalized(
            "Unrecognized origin \"%s\". {ContactTechSupport} (OpenArchive::SetOrigin)", keyword ? keyword : ""));
    }
    origin = code;
    return InstallerStatus();
}

// The value has the form modulus/exponent/name, the first two in hex. Any signature attribute asks
// for a check, but the key fields are filled only if there is an exponent; otherwise they stay
// empty and CheckSignature passes null pointers for them.
InstallerStatus OpenArchive::SetSignature(const char* value) {
    signaturePending = true;
    const std::string exponent = InstallerGetField(value, '/', 1);
    if (!exponent.empty()) {
        signatureModulus = ParseHexBytes(InstallerGetField(value, '/', 0));
        signatureExponent = ParseHexBytes(exponent);
        signatureName = InstallerGetField(value, '/', 2);
    }
    return InstallerStatus();
}

InstallerStatus OpenArchive::Validate() {
    if (path.empty()) {
        return InstallerStatus::Error(
            InstallerFormatLocalized("Path left unspecified. {ContactTechSupport} (OpenArchive::Validate)"));
    }
    // The cast to unsigned lets one comparison catch both ends of the range: -1 becomes 4294967295
    // and is refused along with numbers that are too large.
    if (static_cast<std::uint32_t>(channel) >= static_cast<std::uint32_t>(InstallerState::kChannels)) {
        return InstallerStatus::Error(
            InstallerFormatLocalized("Invalid channel %d. {ContactTechSupport} (OpenArchive::Validate)", channel));
    }
    return InstallerStatus();
}

// The folder that the path is appended to. OriginRoot falls to the default and gives an empty
// string, so the path then stands as written.
std::string OpenArchive::OriginFolder() const {
    InstallerState& state = GetInstallerState();
    switch (origin) {
        case OriginSource: return state.sourcePath;
        case OriginTarget: return state.targetPath;
        case OriginInstaller: return InstallerGetDataFolder();
        case OriginBundle: return MakeFormattedString("%s\\Contents\\Resources\\", state.bundleDirectory.c_str());
        default: return std::string();
    }
}

// A failed check never leaves the archive in use: its files would be
// installed in spite of the ERROR, for inside a nonfatal block an ERROR
// only becomes a message. Only where bad signatures are to warn is the
// archive kept.
InstallerStatus OpenArchive::CheckSignature(HKArchive& archive, const std::string& archivePath) {
    if (!signaturePending) return InstallerStatus();
    std::uint32_t level = 0;
    // Both conditions must hold: the call has to succeed and the level it reports has to be
    // exactly 5. Empty key vectors are passed as null with size 0.
    const bool authentic =
        KFileAuthenticateArchiveEx(archive, &level, signatureModulus.empty() ? nullptr : signatureModulus.data(),
                                   static_cast<std::uint32_t>(signatureModulus.size()),
                                   signatureExponent.empty() ? nullptr : signatureExponent.data(),
                                   static_cast<std::uint32_t>(signatureExponent.size()), signatureName.c_str()) &&
        level == 5;
    if (authentic) {
        signaturePending = false;
        return InstallerStatus();
    }
    const std::string message =
        InstallerFormatLocalized("{File%sIsCorrupt} {TryDownloadingAgain}", InstallerToSlashes(archivePath).c_str());
    // The archive stays open here, so Execute goes on to the view and the push and still returns
    // this warning at the end.
    if (InstallerGetArgument(ArgWarnOnBadSignature)[0] != '\0') return InstallerStatus(kWarning, message);
    KFileCloseUnchangedArchive(archive);
    archive = 0;
    return InstallerStatus::Error(message, kDetailOpen);
}

// Replaces the archive handle with one for a folder inside it. The view takes a fresh number from
// the counter: if the archive was opened at 8, the view gets 9. On failure the archive is closed
// and the handle is 0.
InstallerStatus OpenArchive::OpenView(HKArchive& archive, const std::string& archivePath) {
    InstallerState& state = GetInstallerState();
    ++state.archivePriority;
    HKArchive viewHandle = 0;
    if (!KFileOpenArchiveView(archive, view.c_str(), state.archivePriority, &viewHandle) || viewHandle == 0) {
        // Fetched before the archive is closed, so the message reports the view's error and not
        // one from the close.
        const unsigned error = static_cast<std::uint16_t>(KFileGetLastError());
        KFileCloseUnchangedArchive(archive);
        archive = 0;
        return InstallerStatus::Error(
            InstallerFormatLocalized(
                "{Error%dOpening%s} {ContactTechSupport} (OpenArchive::Execute/KFileOpenArchiveView)",
                static_cast<int>(error), InstallerToSlashes(archivePath).c_str()),
            kDetailOpen);
    }
    KFileCloseUnchangedArchive(archive);  // the view holds it
    archive = viewHandle;
    return InstallerStatus();
}

InstallerStatus OpenArchive::Execute() {
    InstallerState& state = GetInstallerState();
    const std::string root = OriginFolder();
    const std::string archivePath = InstallerPreviousPassPath(root + path);
    HKArchive archive = 0;
    const std::uint32_t error = OpenFromStream(InstallerToSlashes(archivePath), archive);
    // With optional set, any open error is passed over, not just a missing file; the handle is
    // then 0 and the checks below are skipped. A failed signature check or view of an archive that
    // did open is still reported.
    if (error != 0 && !optional) {
        const std::string shown = InstallerToSlashes(archivePath);
        // Only the low 16 bits are compared and shown, so a code such as 0x80070002 counts as 2,
        // file not found.
        switch (error & 0xFFFF) {
            case kErrorFileNotFound:
                return InstallerStatus::Error(
                    InstallerFormatLocalized("{File%sNotFound} {ContactTechSupport} (OpenArchive::Execute)",
                                             shown.c_str()),
                    kDetailOpen);
            case kErrorMediaRead:
                return InstallerStatus::Error(
                    InstallerFormatLocalized(
                        "{MediaError%dReading%sonDisk%s} {ContactTechSupport} (OpenArchive::Execute)",
                        static_cast<int>(kErrorMediaRead), shown.c_str(), InstallerGetDiskName(root).c_str()),
                    kDetailOpen);
            default:
                return InstallerStatus::Error(
                    InstallerFormatLocalized("{Error%dOpening%s} {ContactTechSupport} (OpenArchive::Execute)",
                                             static_cast<int>(error & 0xFFFF), shown.c_str()),
                    kDetailOpen);
        }
    }
    InstallerStatus status;
    if (archive != 0) {
        status = CheckSignature(archive, archivePath);
        // The handle is tested again because CheckSignature may have closed the archive and set it
        // to 0.
        if (archive != 0 && !view.empty()) {
            InstallerStatus viewStatus = OpenView(archive, archivePath);
            if (!viewStatus.IsOk()) return viewStatus;
        }
    }
    // A 0 handle is pushed too, after an optional archive failed to open or a signature was
    // refused, so that the matching CloseArchive has an entry to pop. The priority is the
    // counter's current value, which is the view's number when there is a view.
    state.PushArchive(channel, archive, state.archivePriority);
    return status;
}

// Archives below the target may only come into being in the executing phase.
InstallerStatus OpenArchive::Preload() {
    // For a target archive a failed open pushes a 0 handle instead of giving an error. The
    // attribute's own value is put back afterwards, so the later Execute reports a missing archive
    // if the script didn't mark it optional.
    const bool wasOptional = optional;
    if (origin == OriginTarget) optional = true;
    InstallerStatus status = Execute();
    optional = wasOptional;
    return status;
}

InstallerStatus CloseArchive::Create(FileOperation*& out, const char** attributes) {
    static const AttributeParser<CloseArchive> table{};
    return MakeOperation(table, out, attributes);
}

InstallerStatus CloseArchive::Execute() { return GetInstallerState().PopArchive(); }

// Does nothing when no channel is current, where Execute would hand on whatever PopArchive
// answers.
InstallerStatus CloseArchive::Preload() {
    if (GetInstallerState().GetCurrentChannel() < 0) return InstallerStatus();
    return GetInstallerState().PopArchive();
}

}  // namespace Installer
}  // namespace Agent
