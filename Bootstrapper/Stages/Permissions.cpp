/*
 * Checks or repairs the mode bits of a path and, if asked, of the tree below it. Both public
 * functions go through RunWalk into the recursive Visit, and a flag in the shared Walk decides
 * whether a failing item is merely logged or also repaired. Entries are reached by name relative
 * to their open parent folder, and links are skipped. One failing item makes the whole result
 * false, but the walk goes on to the rest.
 */
#include "Bootstrapper/Stages/Permissions.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "Bootstrapper/Core/SetupLog.h"
#include "Bootstrapper/Core/SetupPaths.h"
#include "Tarnwell/Sys/Platform/Spawn.h"

namespace Bootstrapper {
namespace {

// Deep enough for any installation; a deeper tree is reported as failing.
constexpr int kMaxDepth = 64;

// Folders and programs need an execute bit; data files only read and write.
bool Passes(mode_t mode, bool executable) { return (mode & 0444) && (mode & 0222) && (!executable || (mode & 0111)); }

// A program begins with an ELF or Mach-O magic or "#!". A file that cannot
// be read yet counts as data until its repair makes it readable.
bool IsProgram(int parent, const std::string& name) {
    // O_NONBLOCK keeps the open from hanging should the name have become a FIFO since it was
    // examined.
    const int fd = openat(parent, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    unsigned char head[4] = {};
    const ssize_t got = read(fd, head, sizeof head);
    close(fd);
    if (got >= 2 && head[0] == '#' && head[1] == '!') return true;
    if (got < 4) return false;
    static const unsigned char kMagics[][4] = {{0x7f, 'E', 'L', 'F'},    {0xfe, 0xed, 0xfa, 0xce},
                                               {0xce, 0xfa, 0xed, 0xfe}, {0xfe, 0xed, 0xfa, 0xcf},
                                               {0xcf, 0xfa, 0xed, 0xfe}, {0xca, 0xfe, 0xba, 0xbe}};
    for (const auto& magic : kMagics)
        if (std::memcmp(head, magic, sizeof head) == 0) return true;
    return false;
}

// A file with an execute bit keeps it either way: only the others are read.
bool NeedsExecute(int parent, const std::string& name, const struct stat& info) {
    return S_ISDIR(info.st_mode) || (!(info.st_mode & 0111) && IsProgram(parent, name));
}

struct Walk {
    bool recursive = false;
    bool repair = false;
    bool result = true;
    Tarnwell::Platform::LoginUser owner;
};

// The entries of an open folder; the descriptor stays the caller's.
std::vector<std::string> Entries(int folder) {
    std::vector<std::string> names;
    // closedir closes the descriptor it was given, so it gets a copy. If the listing cannot be
    // made, the folder counts as empty.
    const int copy = dup(folder);
    if (copy < 0) return names;
    DIR* listing = fdopendir(copy);
    if (!listing) {
        close(copy);
        return names;
    }
    while (dirent* entry = readdir(listing)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(listing);
    return names;
}

// Changes the item's mode (and owner) through a descriptor where it can be
// opened, else by name after checking it is still no link.
bool RepairItem(int parent, const std::string& name, const struct stat& before, bool executable, const Walk& walk) {
    const mode_t mode = RepairedMode(before.st_mode, executable);
    const int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (S_ISDIR(before.st_mode) ? O_DIRECTORY : 0);
    const int fd = openat(parent, name.c_str(), flags);
    bool ok;
    if (fd >= 0) {
        ok = fchmod(fd, mode) == 0;
        // A group of -1 leaves the group unchanged.
        if (ok && walk.owner.found) ok = fchown(fd, walk.owner.uid, gid_t(-1)) == 0;
        close(fd);
        return ok;
    }
    struct stat again;
    // The fchmodat below would follow a link and change its target.
    if (fstatat(parent, name.c_str(), &again, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(again.st_mode)) return false;
    ok = fchmodat(parent, name.c_str(), mode, 0) == 0;
    if (ok && walk.owner.found)
        ok = fchownat(parent, name.c_str(), walk.owner.uid, gid_t(-1), AT_SYMLINK_NOFOLLOW) == 0;
    return ok;
}

// The mode is read back, not assumed. A script of mode 0200 cannot be opened for reading without
// privileges, so it is first repaired as data to 0644; now its "#!" can be read, 0644 lacks an
// execute bit, and a second repair makes it 0755.
bool Repaired(int parent, const std::string& name, const struct stat& before, bool executable, const Walk& walk) {
    struct stat after;
    if (!RepairItem(parent, name, before, executable, walk) ||
        fstatat(parent, name.c_str(), &after, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    // A program unreadable before its repair shows its magic only now.
    if (!executable && S_ISREG(after.st_mode) && IsProgram(parent, name)) {
        executable = true;
        if (!Passes(after.st_mode, true) && (!RepairItem(parent, name, after, true, walk) ||
                                             fstatat(parent, name.c_str(), &after, AT_SYMLINK_NOFOLLOW) != 0))
            return false;
    }
    return Passes(after.st_mode, executable);
}

bool RepairAndLog(int parent, const std::string& name, const std::string& path, const struct stat& before,
                  bool executable, const Walk& walk) {
    const bool repaired = Repaired(parent, name, before, executable, walk);
    SetupLog::Get().Printf(repaired ? "Successfully repaired the permission of the path \"%s\""
                                    : "Failed to repair the permission of the path \"%s\"",
                           path.c_str());
    return repaired;
}

void Visit(int parent, const std::string& name, const std::string& path, Walk& walk, int depth) {
    struct stat info;
    if (fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return;  // unreadable: passes
    if (S_ISLNK(info.st_mode)) return;
    if (!S_ISDIR(info.st_mode) && !S_ISREG(info.st_mode)) return;
    const bool executable = NeedsExecute(parent, name, info);
    if (!walk.repair) {
        if (!Passes(info.st_mode, executable)) {
            SetupLog::Get().Printf("Found permissions issue with the file or folder \"%s\"", path.c_str());
            walk.result = false;
        }
    } else if (!Passes(info.st_mode, executable)) {
        if (!RepairAndLog(parent, name, path, info, executable, walk)) walk.result = false;
    }
    if (!S_ISDIR(info.st_mode) || !walk.recursive) return;
    // The start has depth 0, so a folder at depth 64 fails the walk even when it is empty.
    if (depth >= kMaxDepth) {
        walk.result = false;
        return;
    }
    // The folder's own repair came first, so one that was unreadable can now be entered. If it
    // still cannot be opened, its contents go unexamined and this does not change the result.
    const int folder = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) return;
    // The joined path serves the log; access goes through the descriptor and the bare name.
    for (const std::string& entry : Entries(folder)) Visit(folder, entry, JoinPath(path, entry), walk, depth + 1);
    close(folder);
}

bool RunWalk(const std::string& path, bool recursive, bool repair) {
    struct stat info;
    // A path that cannot be examined passes a check but fails a repair. A check also passes a path
    // that is not a folder.
    if (lstat(path.c_str(), &info) != 0) return !repair;
    if (!repair && !S_ISDIR(info.st_mode)) return true;
    Walk walk;
    walk.recursive = recursive;
    walk.repair = repair;
    // Giving files to another user normally takes root, so the login user is looked up just for
    // that case.
    if (repair && geteuid() == 0) walk.owner = Tarnwell::Platform::FindLoginUser();
    Visit(AT_FDCWD, path, path, walk, 0);
    return walk.result;
}

}  // namespace

// Type bits drop out, while set-id and sticky bits stay. Read for everyone and write for the owner
// are added, and write for group and others is removed: 0600 becomes 0644, or 0755 for a program,
// and 0666 becomes 0644.
mode_t RepairedMode(mode_t mode, bool executable) {
    const mode_t execute = executable ? mode_t(S_IXUSR | S_IXGRP | S_IXOTH) : 0;
    const mode_t granted = (mode & 07777) | S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH | execute;
    return granted & ~mode_t(S_IWGRP | S_IWOTH);
}

bool CheckPermissionTree(const std::string& path, bool recursive) { return RunWalk(path, recursive, false); }

bool RepairPermissionTree(const std::string& path, bool recursive) { return RunWalk(path, recursive, true); }

}  // namespace Bootstrapper
