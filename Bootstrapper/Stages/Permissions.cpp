#include "Bootstrapper/Stages/Permissions.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "Bootstrapper/Core/SetupLog.h"
#include "Bootstrapper/Core/SetupPaths.h"
#include "Tarnwell/Sys/Platform/Spawn.h"

namespace Bootstrapper {
namespace {

// Deep enough for any installation; a deeper tree is reported as failing.
constexpr int kMaxDepth = 64;

bool Passes(mode_t mode) { return (mode & 0444) && (mode & 0222) && (mode & 0111); }

struct Walk {
    bool recursive = false;
    bool repair = false;
    bool result = true;
    Tarnwell::Platform::LoginUser owner;
};

// The entries of an open folder; the descriptor stays the caller's.
std::vector<std::string> Entries(int folder) {
    std::vector<std::string> names;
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
bool RepairItem(int parent, const std::string& name, const struct stat& before, const Walk& walk) {
    const mode_t mode = RepairedMode(before.st_mode);
    const int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (S_ISDIR(before.st_mode) ? O_DIRECTORY : 0);
    const int fd = openat(parent, name.c_str(), flags);
    bool ok;
    if (fd >= 0) {
        ok = fchmod(fd, mode) == 0;
        if (ok && walk.owner.found) ok = fchown(fd, walk.owner.uid, gid_t(-1)) == 0;
        close(fd);
        return ok;
    }
    struct stat again;
    if (fstatat(parent, name.c_str(), &again, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(again.st_mode)) return false;
    ok = fchmodat(parent, name.c_str(), mode, 0) == 0;
    if (ok && walk.owner.found)
        ok = fchownat(parent, name.c_str(), walk.owner.uid, gid_t(-1), AT_SYMLINK_NOFOLLOW) == 0;
    return ok;
}

void Visit(int parent, const std::string& name, const std::string& path, Walk& walk, int depth) {
    struct stat info;
    if (fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return;  // unreadable: passes
    if (S_ISLNK(info.st_mode)) return;
    if (!S_ISDIR(info.st_mode) && !S_ISREG(info.st_mode)) return;
    if (!walk.repair) {
        if (!Passes(info.st_mode)) {
            SetupLog::Get().Printf("Found permissions issue with the file or folder \"%s\"", path.c_str());
            walk.result = false;
        }
    } else if (!Passes(info.st_mode)) {
        struct stat after;
        const bool repaired = RepairItem(parent, name, info, walk) &&
                              fstatat(parent, name.c_str(), &after, AT_SYMLINK_NOFOLLOW) == 0 && Passes(after.st_mode);
        SetupLog::Get().Printf(repaired ? "Successfully repaired the permission of the path \"%s\""
                                        : "Failed to repair the permission of the path \"%s\"",
                               path.c_str());
        if (!repaired) walk.result = false;
    }
    if (!S_ISDIR(info.st_mode) || !walk.recursive) return;
    if (depth >= kMaxDepth) {
        walk.result = false;
        return;
    }
    const int folder = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) return;
    for (const std::string& entry : Entries(folder)) Visit(folder, entry, JoinPath(path, entry), walk, depth + 1);
    close(folder);
}

bool RunWalk(const std::string& path, bool recursive, bool repair) {
    struct stat info;
    if (lstat(path.c_str(), &info) != 0) return !repair;
    if (!repair && !S_ISDIR(info.st_mode)) return true;
    Walk walk;
    walk.recursive = recursive;
    walk.repair = repair;
    if (repair && geteuid() == 0) walk.owner = Tarnwell::Platform::FindLoginUser();
    Visit(AT_FDCWD, path, path, walk, 0);
    return walk.result;
}

}  // namespace

mode_t RepairedMode(mode_t mode) {
    const mode_t granted = (mode & 07777) | S_IRWXU | S_IRGRP | S_IXGRP | S_IROTH | S_IXOTH;
    return granted & ~mode_t(S_IWGRP | S_IWOTH);
}

bool CheckPermissionTree(const std::string& path, bool recursive) { return RunWalk(path, recursive, false); }

bool RepairPermissionTree(const std::string& path, bool recursive) { return RunWalk(path, recursive, true); }

}  // namespace Bootstrapper
