// The permission check and repair walks over the setup's folders. An item
// passes when some read, some write and some execute bit is set. The walks
// never follow a symbolic link and never leave the folder they were given.
#pragma once

#include <sys/types.h>

#include <string>

namespace Bootstrapper {

// True when the path is no folder, or the folder (and with recursive all
// beneath it) passes; each failing item is logged.
bool CheckPermissionTree(const std::string& path, bool recursive);

// Repairs every failing item: the owner gets read, write and execute, group
// and others read and execute and lose write; as root the item is handed to
// the session's login user. True when every item passes afterwards.
bool RepairPermissionTree(const std::string& path, bool recursive);

// The mode a failing item gets.
mode_t RepairedMode(mode_t mode);

}  // namespace Bootstrapper
