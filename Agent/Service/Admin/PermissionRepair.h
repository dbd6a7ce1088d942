// The walk that repairs the permissions of a folder tree, entry by entry,
// through the admin client where this process lacks the rights.
#pragma once

namespace Agent {

using RepairSkipTest = bool (*)(const char* name);

// True when every entry that needed a repair was repaired. Never follows a
// symbolic link and never leaves the start folder's file system.
bool RepairPathPermissions(const char* folderPath, bool recursive, RepairSkipTest skip);
// Skips ".DS_Store", "*.log", and "*.lock" while streaming storage runs.
bool DefaultRepairSkipTest(const char* name);

}  // namespace Agent
