// What a run does to one path in one pass, the uninstall treatment of what
// it adds, and the strategy for a path that is already taken.
#pragma once

#include <cstdint>
#include <string>

#include "Agent/Installer/Tables/InstallerStatus.h"

namespace Agent {
namespace Installer {

enum ObjectState : std::int32_t {
    kNothingIsHere = 0,
    kFileWillBeRemoved = 1,
    kFileWillBeCreated = 2,
    kFileWillBeReplacedByFile = 3,
    kFileWillBeReplacedByFolder = 4,
    kFileIsHere = 5,
    kFolderWillBeRemoved = 6,
    kFolderWillBeCreated = 7,
    kFolderWillBeReplacedByFile = 8,
    kFolderIsHere = 9,
};

enum ObjectKind : int { kKindNothing = 0, kKindFile = 1, kKindFolder = 2 };

ObjectKind KindBefore(int state);
ObjectKind KindAfter(int state);
const char* ObjectStateName(int state);

enum UninstallType : int {
    kUninstallNormal = 0,
    kUninstallNever = 1,
    kUninstallOption = 2,
    kUninstallRecursive = 3,
    kUninstallForceRecursive = 4,
};

struct UninstallInfo {
    int type = kUninstallNormal;
    std::string message;

    // "normal", "never", "option", "recursive", "force_recursive".
    InstallerStatus SetType(const char* text);
    InstallerStatus ValidateForFolder() const;
    // Files are never uninstalled recursively, nor carry a folder's message.
    InstallerStatus ValidateForFile() const;
    // The shared record of every path without a treatment of its own.
    static const UninstallInfo* Default();
};

enum ConflictStrategy : std::int32_t {
    kConflictWarn = 0,
    kConflictAlreadyInstalled = 1,
    kConflictReplace = 2,
    kConflictOverlayFolders = 3,
};

struct ConflictResolution {
    std::int32_t strategy = kConflictWarn;
    std::string message;

    // "word" or "word/message"; an unknown word keeps the strategy.
    static InstallerStatus Parse(ConflictResolution& out, const char* text);
    InstallerStatus ReplaceFile(const std::string& path, bool readOnly) const;
    // {replace, no message}: deletions and the install log use it.
    static const ConflictResolution& SharedReplace();
};

// "{%sAlreadyInstalled}" with the product's display name.
std::string AlreadyInstalledMessage();

}  // namespace Installer
}  // namespace Agent
