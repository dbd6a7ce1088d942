// The folder shared by all users, the preferences folder, access checks and
// the opening of permissions on a folder tree.
#pragma once

#include <cstdint>
#include <string>

namespace Shared {

enum AccessFlags : uint32_t {
    kAccessRead = 1,
    kAccessWrite = 2,
    kAccessExecute = 4,
};

// "<users folder>/Shared/Tarnwell"; empty when the users folder is unknown.
std::string GetSharedFolder();
// The preferences folder, made when missing; empty when unknown.
std::string GetPreferencesFolder();
std::string GetDataFolder(bool preferences);

// False when a flag is asked and no permission bit of that kind (owner,
// group or other) is set; true otherwise, also when the item cannot be read.
bool CheckPosixPermissions(const char* path, uint32_t flags);
// Whether this process may read, write or execute the path. A path that is
// not writable still passes when a folder can be made beside it.
bool CheckAccess(const char* path, uint32_t flags);
bool IsRunningAsRoot();

// Both walks never follow symbolic links (links are skipped, only regular
// files and folders change) and refuse a start path that is itself a link.
//
// When the path lacks a read, write or execute bit, adds 0777 to it and to
// everything beneath it. True when every change succeeded.
bool GrantAllPermissions(const char* path);
// Mode 0777 on the folder and everything beneath it, each folder before
// its contents; the first failed change ends the walk with false. The
// file-creation mask is 0 during the walk and restored after it.
bool MakeWorldWritable(const char* folder);

bool IsDataFolderReadable(bool preferences);
// Opens the permissions of the data folder, or makes it when missing.
bool EnsureDataFolder(bool preferences);

// "/a/b/c.txt" gives "/a/b", "/c.txt" "/", "c.txt" "".
std::string ParentFolder(const char* path);

}  // namespace Shared
