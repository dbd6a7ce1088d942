/*
 * Two script operations whose real work waits until the files are in place: one makes a shortcut,
 * the other names a program to start when the run ends. Create fills an operation from its
 * attributes and Validate checks them. The shortcut's ConflictCheck then registers its path with
 * the conflict manager, and Postflight swaps the file recorded there for the link; Execute does
 * nothing in either class. Folders, pass number and the desktop choice are read from the shared
 * installer state at each call, so they must not change between ConflictCheck and Postflight.
 * Trouble in Postflight is reported as a warning at most.
 */
#include "Agent/Installer/Operations/ShortcutOperations.h"

#include <unistd.h>

#include "Agent/Installer/Conflict/ConflictDisk.h"
#include "Agent/Installer/Conflict/ConflictManager.h"
#include "Agent/Installer/Conflict/PathConfinement.h"
#include "Agent/Installer/Script/AttributeHandlers.h"
#include "Agent/Installer/State/InstallerPlatform.h"
#include "Agent/Installer/State/InstallerState.h"
#include "Agent/Installer/Tables/AttributeParser.h"
#include "Agent/Installer/Tables/InstallerArguments.h"
#include "Agent/Installer/Tables/InstallerObjects.h"
#include "Agent/Installer/Tables/SymbolTable.h"

namespace Agent {
namespace Installer {

namespace {

int Pass() { return GetInstallerState().passNumber; }

// Trailing separators go first, or a path ending in one would give an empty name: "Games/App/"
// becomes "Games\App" and yields "App". A path without any separator is returned whole.
std::string FileNameOf(const std::string& path) {
    std::string stripped = InstallerStripTrailingSeparators(InstallerToBackslashes(path));
    std::size_t cut = stripped.rfind('\\');
    return cut == std::string::npos ? stripped : stripped.substr(cut + 1);
}

}  // namespace

// The type is tested before the message, so a recursive type is reported as such even when a
// message is set too. A default-constructed status means the settings fit a single file.
InstallerStatus ValidateUninstallForFile(const UninstallInfo& info) {
    if (info.type == kUninstallRecursive || info.type == kUninstallForceRecursive) {
        return InstallerStatus::Error(
            InstallerFormatLocalized("You can only use recursive uninstallation on folders. {ContactTechSupport} "
                                     "(UninstallInfo::ValidateForFile)"));
    }
    if (!info.message.empty()) {
        return InstallerStatus::Error(InstallerFormatLocalized(
            "You can only assign a message (such as \"%s\") to a recursively uninstalled folder. {ContactTechSupport} "
            "(UninstallInfo::ValidateForFile)",
            info.message.c_str()));
    }
    return InstallerStatus();
}

// The new object goes out through the parameter before its attributes are parsed, so the caller
// holds it even when ParseAll returns an error. The table is static and is built on the first call
// only.
InstallerStatus CreateShortcut::Create(FileOperation*& out, const char** attributes) {
    static const AttributeParser<CreateShortcut> table{
        {"path", ExpandedText(&CreateShortcut::path)},
        {"shortcut_name", ExpandedText(&CreateShortcut::shortcutName)},
        {"tooltip", ExpandedText(&CreateShortcut::tooltip)},
        {"app_id", ExpandedText(&CreateShortcut::appId)},
        {"is_desktop_shortcut", ExpandedFlag(&CreateShortcut::isDesktopShortcut)},
        {"optional", ExpandedFlag(&CreateShortcut::optional)},
        {"origin",
         [](CreateShortcut& op, const char* v) {
             // The origin is looked up as written, without the symbol expansion the uninstall and
             // conflict values get. A null value is treated as an empty keyword.
             static const KeywordTable origins = [] {
                 KeywordTable t;
                 t.Init("source", kSource, "user", kUser, "uninstall", kUninstall, static_cast<const char*>(nullptr));
                 return t;
             }();
             if (!origins.Lookup(v ? v : "", op.origin)) {
                 return InstallerStatus::Error(InstallerFormatLocalized(
                     "Unrecognized shortcut origin \"%s\". {ContactTechSupport} (CreateShortcut::SetOrigin)",
                     v ? v : ""));
             }
             return InstallerStatus();
         }},
        {"uninstall",
         [](CreateShortcut& op, const char* v) { return op.uninstall.SetType(GetSymbols().Expand(v).c_str()); }},
        {"conflict",
         [](CreateShortcut& op, const char* v) {
             return ConflictResolution::Parse(op.conflict, GetSymbols().Expand(v).c_str());
         }},
    };
    auto* op = new CreateShortcut();
    out = op;
    return table.ParseAll(*op, attributes);
}

// Folder and path are joined as they stand, so one of them must already bring the separator. Any
// origin other than kUser and kUninstall, the default included, selects the source folder.
std::string CreateShortcut::Source() const {
    InstallerState& state = GetInstallerState();
    const std::string& folder = origin == kUser        ? state.installLocation
                                : origin == kUninstall ? state.uninstallFolder
                                                       : state.sourcePath;
    return folder + path;
}

std::string CreateShortcut::Shortcut() const { return GetInstallerState().targetPath + shortcutName; }

// Only bit 0 of desktopShortcuts counts, and only for desktop shortcuts: a value of 3 lets the
// link be made, 2 skips it. ConflictCheck and Postflight both ask here, so a skipped link is
// neither registered nor made.
bool CreateShortcut::Skipped() const { return isDesktopShortcut && (GetInstallerState().desktopShortcuts & 1) == 0; }

// Each error quotes the other field to identify the entry, since the field it complains about is
// empty.
InstallerStatus CreateShortcut::Validate() {
    if (path.empty()) {
        return InstallerStatus::Error(InstallerFormatLocalized(
            "Shortcut source path for \"%s\" not specified. {ContactTechSupport} (CreateShortcut::Validate)",
            InstallerToSlashes(shortcutName).c_str()));
    }
    if (shortcutName.empty()) {
        return InstallerStatus::Error(InstallerFormatLocalized(
            "Shortcut path for \"%s\" not specified. {ContactTechSupport} (CreateShortcut::Validate)",
            InstallerToSlashes(path).c_str()));
    }
    return ValidateUninstallForFile(uninstall);
}

// Flat estimates that do not depend on the paths or on whether the shortcut will be skipped.
InstallerStatus CreateShortcut::CalculateDiskSpaceAndInstallDuration() {
    installDuration = 32768.0f;
    diskSpace = 2048;
    return InstallerStatus();
}

InstallerStatus CreateShortcut::ConflictCheck() {
    if (Skipped()) return InstallerStatus();
    ConflictManager& manager = GetConflictManager();
    InstallerStatus result;
    // The source is looked up through the conflict manager for the current pass, while Postflight
    // looks on the disk.
    if (manager.GetObjectKind(Pass(), Source()) != kKindNothing) {
        // An earlier link goes first; the add below meets and reports whatever else stands at the name.
        (void)manager.DeleteFile(Pass(), Shortcut());
        result = manager.AddFileOrWarn(Pass(), Shortcut(), &uninstall, conflict, optional);
    } else {
        result = InstallerStatus::Error(
            InstallerFormatLocalized("{CouldntCreateShortcut%s}", InstallerToSlashes(Shortcut()).c_str()) +
            InstallerFormatLocalized(" {File%sNotFound}", FileNameOf(Source()).c_str()));
    }
    // An optional shortcut must not hold up the run, so any code above kMessage becomes success
    // with its text kept. Postflight cannot tell from this status that the path was not added,
    // which is why it asks IsAddedInPass.
    if (optional && result.Code() > kMessage) result = InstallerStatus(kSuccess, result.Message());
    return result;
}

// The link is made at the recorded path only: the empty file the commit put
// there is replaced, never anything outside the run's folders.
InstallerStatus CreateShortcut::Postflight() {
    if (Skipped()) return InstallerStatus();
    ConflictManager& manager = GetConflictManager();
    // An optional link that was never registered has no recorded file to replace. A path changed
    // in a later pass is left to that pass, or this link would overwrite its result.
    if ((optional && !manager.IsAddedInPass(Pass(), Shortcut())) || manager.IsChangedInLaterPass(Pass(), Shortcut())) {
        return InstallerStatus();
    }
    std::string source = Source(), shortcut;
    // By now the source must really exist on disk; without this test the link would point at
    // nothing.
    if (ConflictDisk::PathType(InstallerToSlashes(source)) == kKindNothing) {
        return InstallerStatus::Warning(
            InstallerFormatLocalized("{CouldntCreateShortcut%s} ", shortcutName.c_str()) +
            InstallerFormatLocalized("{File%sNotFound} {ContactTechSupport} (CreateShortcut::Postflight)",
                                     InstallerToSlashes(source).c_str()));
    }
    // Confinement fills the path used from here on. If it fails, the whole link step is passed
    // over and its status goes on to the cap at the end.
    InstallerStatus result = InstallerConfinePath(Shortcut(), shortcut);
    if (result.IsOk()) {
        ConflictDisk::Place place = manager.Locate(InstallerToSlashes(shortcut));
        // The commit left an empty file here; a link replaces only that,
        // in a folder reached beneath the run's folders.
        if (ConflictDisk::PathType(place) == kKindFile && ConflictDisk::RemoveFile(place) != 0) {
            return InstallerStatus::Warning(
                InstallerFormatLocalized("{CouldntCreateShortcut%s} ", shortcutName.c_str()));
        }
        // The parent folder is everything before the last slash: "Menu/Game.lnk" gives "Menu". A
        // bare "Game.lnk" gives an empty folder, meaning it lies directly at the anchor, and then
        // there is no folder to test.
        std::size_t slash = place.below.rfind('/');
        std::string folder = slash == std::string::npos ? std::string() : place.below.substr(0, slash);
        if (!folder.empty() && ConflictDisk::PathType(ConflictDisk::Place{place.anchor, folder}) != kKindFolder) {
            result =
                InstallerStatus::Warning(InstallerFormatLocalized("{CouldntCreateShortcut%s} ", shortcutName.c_str()));
        } else {
            result = InstallerCreateShortcut(source.c_str(), shortcut.c_str(), tooltip.c_str(), appId.c_str());
        }
    }
    // A missing link does not undo an installation whose files are already in place, so anything
    // worse than a warning is lowered to one and keeps its message.
    if (result.Code() > kWarning) result = InstallerStatus(kWarning, result.Message());
    return result;
}

InstallerStatus LaunchOnShutdown::Create(FileOperation*& out, const char** attributes) {
    static const AttributeParser<LaunchOnShutdown> table{
        {"path", ExpandedText(&LaunchOnShutdown::path)},
    };
    auto* op = new LaunchOnShutdown();
    out = op;
    return table.ParseAll(*op, attributes);
}

InstallerStatus LaunchOnShutdown::Validate() {
    if (path.empty()) {
        return InstallerStatus::Error(
            InstallerFormatLocalized("Path not specified. {ContactTechSupport} (LaunchOnShutdown::Validate)"));
    }
    // Any non-empty argument disables the launch, even "0", because only the first character is
    // compared with the terminator. Postflight relies on this flag, so Validate has to run before
    // it.
    disabled = *InstallerGetArgument(ArgNoLaunchOnShutdown) != '\0';
    return InstallerStatus();
}

// The program must lie in the run's folders: a list never names one elsewhere to start.
InstallerStatus LaunchOnShutdown::Postflight() {
    if (disabled) return InstallerStatus();
    std::string program;
    // The confined path is what gets recorded, not the raw join of target folder and path. When
    // confinement fails nothing is recorded, and the run ends with a warning and no program to
    // start.
    InstallerStatus s = InstallerConfinePath(GetInstallerState().targetPath + path, program);
    if (!s.IsOk()) return InstallerStatus(kWarning, s.Message());
    GetInstallerState().SetLaunchOnShutdown(program);
    return InstallerStatus();
}

}  // namespace Installer
}  // namespace Agent
