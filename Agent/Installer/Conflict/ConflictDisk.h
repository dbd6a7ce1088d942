// The manager's own disk primitives, in slash form, none of which follows a
// symbolic link at the last component.
#pragma once

#include <string>
#include <vector>

namespace Agent {
namespace Installer {
namespace ConflictDisk {

// 0 nothing, 1 file (a link counts as a file), 2 folder.
int PathType(const std::string& path);
bool IsReadOnly(const std::string& path);
// Names of the entries, links among the files; false when it cannot be read.
bool List(const std::string& folder, std::vector<std::string>& files, std::vector<std::string>& folders);
bool IsEmptyFolder(const std::string& folder);
// 0 or errno; never replaces what stands at `to`.
int MoveNoReplace(const std::string& from, const std::string& to);
// A new empty file, never through a link or over an existing name; 0 or errno.
int CreateExclusive(const std::string& path);
// Where a file keeps its resource fork: the AppleDouble "._name" beside it.
std::string ForkSidecar(const std::string& path);

}  // namespace ConflictDisk
}  // namespace Installer
}  // namespace Agent
