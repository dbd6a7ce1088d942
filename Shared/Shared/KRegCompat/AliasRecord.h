// The stored form of a file alias: a small versioned record of the path and
// the file's device and inode. It resolves while the file is still where it
// was recorded.
#pragma once

#include <string>

namespace KRegCompat {

// False when the path names nothing.
bool MakeAliasRecord(const char* path, std::string* record);
// The recorded path while it still names the same file; false otherwise.
bool ResolveAliasRecord(const void* bytes, std::size_t length, std::string* path);

}  // namespace KRegCompat
