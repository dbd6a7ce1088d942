// The manager's own disk primitives, in slash form. A place is a folder the
// program trusts (one of the run's roots, under whatever name the manager
// gave it) and the part below it; the part below is resolved beneath that
// folder, so neither ".." nor a link planted inside leads out of it, and no
// primitive follows a link at the last component.
#pragma once

#include <string>
#include <vector>

#include "Agent/Installer/Conflict/ConflictTypes.h"

namespace Agent {
namespace Installer {
namespace ConflictDisk {

struct Place {
    std::string anchor;  // absolute, trusted
    std::string below;   // relative to the anchor; empty for the anchor itself
    std::string Shown() const { return below.empty() ? anchor : anchor + "/" + below; }
};

// A trusted absolute path: only its last component is guarded.
inline Place Trusted(const std::string& path) { return Place{path.empty() ? "/" : path, std::string()}; }

// While one lives, the primitives on its thread keep the last folder they
// reached (beneath its anchor, as ever) open for the next place in it, instead
// of walking from the anchor again. A rename or removal through these
// primitives lets go of every held folder at or below its names; one made
// by other means must call Forget.
class HeldFolders {
public:
    HeldFolders();
    ~HeldFolders();
    HeldFolders(const HeldFolders&) = delete;
    HeldFolders& operator=(const HeldFolders&) = delete;
};
void Forget(const Place& place);

// One folder kept open by its owner for the places it opens one after
// another in it, reached beneath their anchor as ever. For a time in which
// the run renames or removes no folder (a target's, which ends before the
// commit); other threads' primitives do not let go of it.
class KeptFolder {
public:
    KeptFolder() = default;
    ~KeptFolder();
    KeptFolder(const KeptFolder&) = delete;
    KeptFolder& operator=(const KeptFolder&) = delete;
    // As OpenFile, through the kept folder when the place lies in it.
    [[nodiscard]] int OpenFile(const Place& place, int flags);

private:
    std::string m_anchor, m_path;
    int m_fd = -1;
};

// What is at the place: kKindNothing also when it is not reachable beneath
// the anchor; a link counts as a file.
[[nodiscard]] ObjectKind PathType(const Place& place);
[[nodiscard]] bool IsReadOnly(const Place& place);
// Names of the entries, links among the files; false when it cannot be read.
[[nodiscard]] bool List(const Place& folder, std::vector<std::string>& files, std::vector<std::string>& folders);
[[nodiscard]] bool IsEmptyFolder(const Place& folder);
// 0 or errno; never replaces what stands at `to`.
[[nodiscard]] int MoveNoReplace(const Place& from, const Place& to);
// Swaps two names in one step, so neither is ever missing; 0 or errno
// (EINVAL where the filesystem cannot).
[[nodiscard]] int Exchange(const Place& a, const Place& b);
// A new empty file (mode 0644 under the umask), never through a link or
// over an existing name; 0 or errno.
[[nodiscard]] int CreateExclusive(const Place& place);
// The place opened with `flags` (O_NOFOLLOW added); -1 with errno set.
[[nodiscard]] int OpenFile(const Place& place, int flags);
// 0 or errno of mkdir (mode 0755 under the umask), rmdir and unlink at the place.
[[nodiscard]] int MakeFolder(const Place& place);
[[nodiscard]] int RemoveFolder(const Place& place);
[[nodiscard]] int RemoveFile(const Place& place);
// Removes a file, a link or a whole folder, entries first, never following
// a link and going no deeper than `depth`; true when nothing is left.
[[nodiscard]] bool RemoveTree(const Place& place, int depth);
// The place's data and entry on disk (fsync); a link, or nothing at the
// place (a folder the run removed), is left alone.
[[nodiscard]] bool Sync(const Place& place);
// A file the run wrote, the place it takes at the commit, and whether it
// runs by where it lies (a bundle's programs).
struct WrittenFile {
    Place file;
    Place final;
    bool program = false;
    // Set by the sync when it looked: what stood at `final`, as PathType tells.
    bool finalSeen = false;
    ObjectKind finalKind = kKindNothing;
};
// Each written file takes the mode it is committed with (`final`'s when a
// file stands there, else the run bit only for a program: ELF, Mach-O or
// "#!", or `program`) and is synced, both on the one descriptor; on a few
// threads, so that the filesystem can join their journal commits. False
// when any sync failed.
[[nodiscard]] bool SyncWritten(std::vector<WrittenFile>& files);
// Where a file keeps its resource fork: the AppleDouble "._name" beside it.
std::string ForkSidecar(const std::string& path);

// The same on trusted absolute paths.
[[nodiscard]] inline ObjectKind PathType(const std::string& path) { return PathType(Trusted(path)); }
[[nodiscard]] inline bool List(const std::string& folder, std::vector<std::string>& files,
                               std::vector<std::string>& folders) {
    return List(Trusted(folder), files, folders);
}
[[nodiscard]] inline bool IsEmptyFolder(const std::string& folder) { return IsEmptyFolder(Trusted(folder)); }

}  // namespace ConflictDisk
}  // namespace Installer
}  // namespace Agent
