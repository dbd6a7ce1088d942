/*
 * Turns keywords into uninstall types and conflict strategies, and maps an object state to the
 * kind of object before and after the run. The state functions read one table by the state's
 * number. Both parsers look their word up in a keyword table built on first use and report an
 * unknown word as an error. Parsing does not check whether a treatment suits its target: that is
 * left to the two Validate methods. ReplaceFile later combines the parsed strategy with the file's
 * read-only flag into success, a warning or an error.
 */
#include "Agent/Installer/Conflict/ConflictTypes.h"

#include "Agent/Installer/Tables/InstallerObjects.h"
#include "Agent/Installer/Tables/InstallerStrings.h"
#include "Agent/Installer/Tables/KeywordTable.h"
#include "Agent/Installer/Tables/ProductTables.h"

namespace Agent {
namespace Installer {

namespace {

struct StateRow {
    const char* name;
    ObjectKind before;
    ObjectKind after;
};

// Indexed directly by ObjectState, so the rows must stay in the order of the enum: state 4 reads
// the fifth row, a file before and a folder after. A new state needs its row at the same position.
const StateRow kStates[] = {
    {"nothingIsHere", kKindNothing, kKindNothing},          {"fileWillBeRemoved", kKindFile, kKindNothing},
    {"fileWillBeCreated", kKindNothing, kKindFile},         {"fileWillBeReplacedByFile", kKindFile, kKindFile},
    {"fileWillBeReplacedByFolder", kKindFile, kKindFolder}, {"fileIsHere", kKindFile, kKindFile},
    {"folderWillBeRemoved", kKindFolder, kKindNothing},     {"folderWillBeCreated", kKindNothing, kKindFolder},
    {"folderWillBeReplacedByFile", kKindFolder, kKindFile}, {"folderIsHere", kKindFolder, kKindFolder},
};

// Guards each read of kStates. The upper bound is the last enumerator, so a state added after
// kFolderIsHere would count as unknown until this test is moved along.
bool Known(int state) { return state >= 0 && state <= kFolderIsHere; }

}  // namespace

ObjectKind KindBefore(int state) { return Known(state) ? kStates[state].before : kKindNothing; }

ObjectKind KindAfter(int state) { return Known(state) ? kStates[state].after : kKindNothing; }

const char* ObjectStateName(int state) { return Known(state) ? kStates[state].name : "unknown"; }

InstallerStatus UninstallInfo::SetType(const char* text) {
    // Built once, on the first call. The cast on the closing nullptr gives the end marker a
    // definite pointer type in the argument list.
    static const KeywordTable table = [] {
        KeywordTable t;
        t.Init("normal", kUninstallNormal, "skip", kUninstallNever, "defer", kUninstallOption, "recursive",
               kUninstallRecursive, "force_recursive", kUninstallForceRecursive, static_cast<const char*>(nullptr));
        return t;
    }();
    int value = 0;
    // A null text is looked up as an empty word. On failure the function returns before the
    // assignment, so the type keeps its earlier value.
    if (!table.Lookup(text ? text : "", value)) {
        return InstallerStatus::Error(InstallerFormatLocalized(
            "Unrecognized uninstall type \"%s\". {ContactTechSupport} (UninstallInfo::SetType)", text ? text : ""));
    }
    type = value;
    return InstallerStatus();
}

InstallerStatus UninstallInfo::ValidateForFolder() const {
    // A message goes only with the two recursive types; a folder without one passes with any type.
    if (!message.empty() && type != kUninstallRecursive && type != kUninstallForceRecursive) {
        return InstallerStatus::Error(InstallerFormatLocalized(
            "You can only assign a message (such as \"%s\") to a recursively uninstalled folder. {ContactTechSupport} "
            "(UninstallInfo::ValidateForFolder)",
            message.c_str()));
    }
    return InstallerStatus();
}

InstallerStatus UninstallInfo::ValidateForFile() const {
    // Tested before the message, so a recursive file that also carries a message gets the error
    // about recursion.
    if (type == kUninstallRecursive || type == kUninstallForceRecursive) {
        return InstallerStatus::Error(
            InstallerFormatLocalized("You can only use recursive uninstallation on folders. {ContactTechSupport} "
                                     "(UninstallInfo::ValidateForFile)"));
    }
    if (!message.empty()) {
        return InstallerStatus::Error(InstallerFormatLocalized(
            "You can only assign a message (such as \"%s\") to a recursively uninstalled folder. {ContactTechSupport} "
            "(UninstallInfo::ValidateForFile)",
            message.c_str()));
    }
    return InstallerStatus();
}

const UninstallInfo* UninstallInfo::Default() {
    static const UninstallInfo shared;
    return &shared;
}

std::string AlreadyInstalledMessage() {
    std::string name = GetInstallerProductData().Expand("{DisplayProductName}");
    return InstallerFormatLocalized("{%sAlreadyInstalled}", name.c_str());
}

InstallerStatus ConflictResolution::Parse(ConflictResolution& out, const char* text) {
    static const KeywordTable table = [] {
        KeywordTable t;
        t.Init("warn", kConflictWarn, "already_installed", kConflictAlreadyInstalled, "replace", kConflictReplace,
               "overlay_folders", kConflictOverlayFolders, static_cast<const char*>(nullptr));
        return t;
    }();
    const char* given = text ? text : "";
    // "replace/Some text" gives the word "replace" and the message "Some text". The message is
    // stored before the word is checked, so an unknown word leaves the new message beside the old
    // strategy.
    std::string word = InstallerGetField(given, '/', 0);
    out.message = InstallerGetField(given, '/', 1);
    int value = 0;
    if (!table.Lookup(word.c_str(), value)) {
        return InstallerStatus::Error(
            InstallerFormatLocalized(
                "Unrecognized conflict resolution \"%s\". {ContactTechSupport} (ConflictResolution::Parse)", given),
            kDetailGeneral);
    }
    out.strategy = value;
    return InstallerStatus();
}

// The order of the tests decides the answer. "already_installed" fails whether or not the file is
// read-only, and a read-only file is refused even under "replace". What remains, normally "warn",
// gives a warning. A message of the strategy's own replaces the standard text for
// "already_installed" and for the warning, but not for the read-only error.
InstallerStatus ConflictResolution::ReplaceFile(const std::string& path, bool readOnly) const {
    std::string shown = InstallerToSlashes(path);
    if (strategy == kConflictAlreadyInstalled) {
        return InstallerStatus::Error(message.empty() ? AlreadyInstalledMessage() : message, kDetailOpen);
    }
    if (strategy == kConflictOverlayFolders) {
        return InstallerStatus::Error(
            InstallerFormatLocalized("Folder-overlay isn't a valid file conflict resolution strategy. "
                                     "{ContactTechSupport} (ConflictResolution::ReplaceFile)"),
            kDetailGeneral);
    }
    if (readOnly)
        return InstallerStatus::Error(InstallerFormatLocalized("{File%sIsReadOnly}", shown.c_str()), kDetailOpen);
    if (strategy == kConflictReplace) return InstallerStatus();
    return InstallerStatus::Warning(
        message.empty() ? InstallerFormatLocalized("{File%sWillBeOverwritten}", shown.c_str()) : message);
}

const ConflictResolution& ConflictResolution::SharedReplace() {
    static const ConflictResolution shared{kConflictReplace, std::string()};
    return shared;
}

}  // namespace Installer
}  // namespace Agent
