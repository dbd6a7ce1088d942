// The permission check and repair walks over the setup's folders. An item
// passes when some read and some write bit is set, and for a folder or a
// program (an ELF or Mach-O file, or a script) some execute bit too. The walks
// never follow a symbolic link and never leave the folder they were given.
#pragma once

#include <sys/types.h>

#include <string>

namespace Bootstrapper {

// True when the path is no folder, or the folder (and with recursive all
// beneath it) passes; each failing item is logged.
bool CheckPermissionTree(const std::string& path, bool recursive);

// Repairs every failing item: the owner gets read and write, group and
// others read and lose write, and folders and programs get execute for all;
// as root the item is handed to the session's login user. True when every
// item passes afterwards.
bool RepairPermissionTree(const std::string& path, bool recursive);

// The mode a failing item gets; executable for a folder or a program.
mode_t RepairedMode(mode_t mode, bool executable);

}  // namespace Bootstrapper
