#include "Agent/Service/Admin/RootFileSafety.h"

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "Tarnwell/Sys/Platform/ConnectionOwner.h"

namespace Agent {
namespace Admin {

namespace {

constexpr unsigned kRead = 1, kWrite = 2, kExecute = 4;  // as Shared::AccessFlags
constexpr char kHelperName[] = "tarnwell-elevate";
constexpr int kHelperSearchDepth = 32;

// A descriptor closed on every way out.
struct Fd {
    int fd = -1;
    explicit Fd(int value) : fd(value) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

void SplitLast(const std::string& path, std::string& folder, std::string& name) {
    std::string text = path;
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    std::size_t slash = text.rfind('/');
    folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : text.substr(0, slash));
    name = slash == std::string::npos ? text : text.substr(slash + 1);
}

// Opens an entry of `folderFd` without following a link: folders for
// walking, regular files for their mode; -1 for anything else.
int OpenEntry(int folderFd, const char* name, bool& isFolder) {
    struct stat st;
    if (::fstatat(folderFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return -1;
    if (S_ISDIR(st.st_mode)) {
        isFolder = true;
        return ::openat(folderFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (S_ISREG(st.st_mode)) {
        isFolder = false;
        return ::openat(folderFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    }
    return -1;
}

std::vector<std::string> EntriesOf(int folderFd) {
    std::vector<std::string> names;
    int copy = ::fcntl(folderFd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return names;
    DIR* stream = ::fdopendir(copy);
    if (!stream) {
        ::close(copy);
        return names;
    }
    ::rewinddir(stream);  // the copy shares its position with every earlier read
    while (const dirent* entry = ::readdir(stream))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    ::closedir(stream);
    return names;
}

bool InsideBundle(const std::string& path) {
    for (std::size_t end = path.find(".app"); end != std::string::npos; end = path.find(".app", end + 1)) {
        std::size_t after = end + 4;
        if (after == path.size() || path[after] == '/') return true;
    }
    return false;
}

mode_t OwnerBits(unsigned needs) {
    return ((needs & kRead) ? S_IRUSR : 0) | ((needs & kWrite) ? S_IWUSR : 0) | ((needs & kExecute) ? S_IXUSR : 0);
}

bool IsBundleName(const std::string& name) { return name.size() > 4 && name.compare(name.size() - 4, 4, ".app") == 0; }

// Whether the opened folder holds the elevation helper or a bundle (a
// program that may be started as root) anywhere beneath it.
bool HoldsPrograms(int folderFd, dev_t device, int depth) {
    for (const std::string& name : EntriesOf(folderFd)) {
        if (name == kHelperName || IsBundleName(name)) return true;
        bool isFolder = false;
        Fd child(OpenEntry(folderFd, name.c_str(), isFolder));
        struct stat st;
        if (child.fd < 0 || !isFolder || depth <= 0 || ::fstat(child.fd, &st) != 0 || st.st_dev != device) continue;
        if (HoldsPrograms(child.fd, device, depth - 1)) return true;
    }
    return false;
}

struct GrantWalk {
    dev_t device;
    bool keepOwners;  // only the owner's bits may change
    UserRights user;
};

// Hands an item to the user the repair is for: not in a tree that holds the
// elevation helper or a bundle (the user could then replace what runs as
// root), and not a file with other names (a hard link may lead anywhere).
bool TakeOver(int fd, const struct stat& st, bool isFolder, const GrantWalk& walk) {
    if (walk.keepOwners || !walk.user.Known() || st.st_uid == walk.user.uid || ::geteuid() != 0) return true;
    if (!isFolder && st.st_nlink != 1) return true;
    return ::fchown(fd, walk.user.uid, walk.user.gid) == 0;
}

// Gives the opened item's owner what the Agent needs of it and, for a folder
// on the walk's device, everything beneath it. Group and others never gain
// a bit; links and special files are left alone.
bool GrantTree(int fd, const std::string& path, bool isFolder, const GrantWalk& walk) {
    struct stat st;
    if (::fstat(fd, &st) != 0 || st.st_dev != walk.device) return false;
    bool ok = TakeOver(fd, st, isFolder, walk) && ::fstat(fd, &st) == 0;
    const mode_t mode = st.st_mode & 07777;
    const mode_t wanted = mode | OwnerBits(NeededAccess(path, st.st_mode));
    if (ok && wanted != mode) ok = ::fchmod(fd, wanted) == 0;
    if (!isFolder) return ok;
    for (const std::string& name : EntriesOf(fd)) {
        bool childIsFolder = false;
        Fd child(OpenEntry(fd, name.c_str(), childIsFolder));
        if (child.fd < 0) continue;
        if (!GrantTree(child.fd, path + "/" + name, childIsFolder, walk)) ok = false;
    }
    return ok;
}

bool DeleteContents(int folderFd, dev_t device) {
    bool ok = true;
    for (const std::string& name : EntriesOf(folderFd)) {
        struct stat st;
        if (::fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            ok = false;
            continue;
        }
        if (!S_ISDIR(st.st_mode)) {
            // Files, links and special files go themselves; a link's target stays.
            if (::unlinkat(folderFd, name.c_str(), 0) != 0) ok = false;
            continue;
        }
        if (st.st_dev != device) {
            ok = false;  // a mount point: never delete into it
            continue;
        }
        Fd child(::openat(folderFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (child.fd < 0 || !DeleteContents(child.fd, device)) {
            ok = false;
            continue;
        }
        if (::unlinkat(folderFd, name.c_str(), AT_REMOVEDIR) != 0) ok = false;
    }
    return ok;
}

// The real path of `path`, whose last elements may not exist yet (a folder
// to be made with its parents); those may not be "." or "..".
std::string RealPath(const std::string& path) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved)) return resolved;
    if (errno != ENOENT) return std::string();
    std::string folder, name;
    SplitLast(path, folder, name);
    if (name.empty() || name == "." || name == ".." || folder == path) return std::string();
    std::string joined = RealPath(folder);
    if (joined.empty()) return joined;
    if (joined.back() != '/') joined += '/';
    return joined + name;
}

bool ReadIdLine(const std::string& line, const char* key, std::vector<unsigned long>& values) {
    if (line.compare(0, std::strlen(key), key) != 0) return false;
    std::istringstream in(line.substr(std::strlen(key)));
    unsigned long value;
    while (in >> value) values.push_back(value);
    return true;
}

// 1 the process holds the socket, 0 it does not, -1 its descriptors are
// hidden from us (another user's process while we are not root).
int HasSocketInode(int pid, unsigned long inode) {
    std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    DIR* stream = ::opendir(folder.c_str());
    if (!stream) return errno == EACCES ? -1 : 0;
    char wanted[64];
    std::snprintf(wanted, sizeof wanted, "socket:[%lu]", inode);
    bool found = false;
    while (const dirent* entry = ::readdir(stream)) {
        char target[128];
        std::string link = folder + "/" + entry->d_name;
        ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
        if (length <= 0) continue;
        target[length] = '\0';
        if (std::strcmp(target, wanted) == 0) {
            found = true;
            break;
        }
    }
    ::closedir(stream);
    return found ? 1 : 0;
}

}  // namespace

bool ReadProcessRights(int pid, UserRights& rights) {
    if (pid <= 0) return false;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::vector<unsigned long> uids, gids, groups;
    bool sawGroups = false;
    for (std::string line; std::getline(status, line);) {
        ReadIdLine(line, "Uid:", uids);
        ReadIdLine(line, "Gid:", gids);
        if (ReadIdLine(line, "Groups:", groups)) sawGroups = true;
    }
    if (uids.empty() || gids.empty() || !sawGroups) return false;
    rights.uid = static_cast<uid_t>(uids[0]);
    rights.gid = static_cast<gid_t>(gids[0]);
    rights.groups.assign(groups.begin(), groups.end());
    return true;
}

bool IsPathConfined(const std::string& path, const std::vector<std::string>& roots) {
    std::string real = RealPath(path);
    if (real.empty()) return false;
    for (const std::string& root : roots) {
        char resolved[PATH_MAX];
        if (root.empty() || !::realpath(root.c_str(), resolved)) continue;
        std::string base = resolved;
        if (real == base) return true;
        if (base.back() != '/') base += '/';
        if (real.compare(0, base.size(), base) == 0) return true;
    }
    return false;
}

unsigned NeededAccess(const std::string& path, mode_t mode) {
    unsigned needs = kRead;
    if (S_ISDIR(mode) || (mode & 0111)) needs |= kExecute;
    if (!InsideBundle(path)) needs |= kWrite;
    return needs;
}

bool GrantUserAccessSafely(const std::string& path, const UserRights& user) {
    std::string folder, name;
    SplitLast(path, folder, name);
    if (name.empty()) return false;
    Fd parent(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (parent.fd < 0) return false;
    bool isFolder = false;
    Fd item(OpenEntry(parent.fd, name.c_str(), isFolder));
    struct stat st;
    if (item.fd < 0 || ::fstat(item.fd, &st) != 0) return false;
    if (CheckAccessAs(path, user, NeededAccess(path, st.st_mode))) return true;
    GrantWalk walk = {st.st_dev, false, user};
    walk.keepOwners = InsideBundle(path) || name == kHelperName ||
                      (isFolder && HoldsPrograms(item.fd, st.st_dev, kHelperSearchDepth));
    return GrantTree(item.fd, path, isFolder, walk);
}

bool DeleteTreeSafely(const std::string& path) {
    std::string folder, name;
    SplitLast(path, folder, name);
    if (name.empty() || name == "." || name == "..") return false;
    Fd parent(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (parent.fd < 0) return false;
    Fd item(::openat(parent.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (item.fd < 0 || ::fstat(item.fd, &st) != 0) return false;
    if (!DeleteContents(item.fd, st.st_dev)) return false;
    return ::unlinkat(parent.fd, name.c_str(), AT_REMOVEDIR) == 0;
}

bool CheckAccessAs(const std::string& path, const UserRights& rights, unsigned flags) {
    int mode = ((flags & 1) ? R_OK : 0) | ((flags & 2) ? W_OK : 0) | ((flags & 4) ? X_OK : 0);
    if (!rights.Known() || rights.uid == ::geteuid()) return ::access(path.c_str(), mode) == 0;
    // The child only makes system calls, so it is safe after fork in a
    // threaded process; it takes the user's rights for good and asks the
    // kernel, which knows every rule (ACLs, folders above, mounts).
    pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        if (::syscall(SYS_setgroups, rights.groups.size(), rights.groups.data()) != 0 ||
            ::syscall(SYS_setresgid, rights.gid, rights.gid, rights.gid) != 0 ||
            ::syscall(SYS_setresuid, rights.uid, rights.uid, rights.uid) != 0)
            ::_exit(2);
        ::_exit(::syscall(SYS_faccessat, AT_FDCWD, path.c_str(), mode, 0) == 0 ? 0 : 1);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0)
        if (errno != EINTR) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool IsListeningOn(int pid, int port) {
    if (pid <= 0 || port <= 0 || port > 65535) return false;
    const uint32_t addresses[] = {htonl(INADDR_LOOPBACK), htonl(INADDR_ANY)};
    for (uint32_t address : addresses) {
        uid_t uid = 0;
        unsigned long inode = 0;
        if (!Tarnwell::Platform::FindTcpSocket(address, static_cast<uint16_t>(port), 0, 0, &uid, &inode) || !inode)
            continue;
        int held = HasSocketInode(pid, inode);
        if (held == 1) return true;
        // A process of another user hides its descriptors; then the socket
        // must at least belong to that process's user, whom we cannot become.
        uid_t owner = 0;
        if (held < 0 && Tarnwell::Platform::ProcessEffectiveUid(pid, &owner) && owner == uid) return true;
    }
    return false;
}

}  // namespace Admin
}  // namespace Agent
