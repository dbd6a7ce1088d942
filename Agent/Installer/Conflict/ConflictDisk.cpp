/*
 * Carries out file and folder operations on a place, which is an anchor path plus an optional path
 * below it. Most operations first open the folder that holds the place and then act on the last
 * name relative to that descriptor, so a link at the end of the name is not followed. While a
 * HeldFolders lives on a thread, the last folder reached stays open for reuse, so operations that
 * move or remove a folder must forget it first. SyncWritten flushes a batch of files over several
 * threads, each with its own held folder.
 */
#include "Agent/Installer/Conflict/ConflictDisk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "Tarnwell/Sys/Platform/Beneath.h"

namespace Agent {
namespace Installer {
namespace ConflictDisk {

namespace {

// "/a/b" gives "/a", "/a" gives "/", and a bare name gives an empty string, which callers must
// handle.
std::string FolderOf(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return std::string();
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string LeafOf(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The folder a place's name lies in, as an absolute path, and that name.
std::string FolderPathOf(const Place& place, std::string& name) {
    // With nothing below it, the anchor itself is the target: "/srv/game" gives folder "/srv" and
    // name "game". The path "/" leaves no name, so "." stands in.
    if (place.below.empty()) {
        name = LeafOf(place.anchor);
        if (name.empty()) name = ".";
        return FolderOf(place.anchor);
    }
    // Anchor "/srv/game" with "mods/a.txt" below gives folder "/srv/game/mods" and name "a.txt".
    name = LeafOf(place.below);
    std::string folder = FolderOf(place.below);
    return folder.empty() ? place.anchor : place.anchor + "/" + folder;
}

// The folder opened as the old walk opens it: beneath the anchor, no link.
int OpenFolderOf(const Place& place) {
    if (place.below.empty()) {
        std::string folder = FolderOf(place.anchor);
        return ::open(folder.empty() ? "." : folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    }
    int anchor = ::open(place.anchor.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    std::string folder = FolderOf(place.below);
    // An empty folder means the name lies directly in the anchor, so the anchor's descriptor is
    // the answer and passes to the caller.
    if (anchor < 0 || folder.empty()) return anchor;
    int fd = Tarnwell::Platform::OpenBeneath(anchor, folder.c_str(), O_PATH | O_DIRECTORY);
    // close may overwrite errno, and callers report the error of the open, so it is saved across
    // the close.
    int error = errno;
    ::close(anchor);
    errno = error;
    return fd;
}

// The last folder reached on this thread while a HeldFolders lives on it;
// a forgotten one closes when the last primitive using it ends.
struct HeldFolder {
    // scopes counts the live HeldFolders on this thread, users the Parent objects now borrowing
    // fd.
    int scopes = 0, users = 0;
    bool forgotten = false;
    std::string anchor, path;
    int fd = -1;
    void Drop() {
        // A borrowed descriptor must not be closed under its user. It is only marked here, and the
        // last Parent to end calls Drop again with users at 0.
        if (users > 0) {
            forgotten = true;
            return;
        }
        if (fd >= 0) ::close(fd);
        fd = -1;
        forgotten = false;
        path.clear();
    }
};

// Being per thread, it needs no lock, and a HeldFolders on one thread has no effect on another.
thread_local HeldFolder t_held;

// Whether `path` is `top` or lies below it, component by component.
bool IsAtOrBelow(const std::string& path, const std::string& top) {
    // With top "/a/b", the path "/a/b/c" matches but "/a/bc" does not, because the character after
    // the prefix is neither the end nor a slash.
    if (path.compare(0, top.size(), top) != 0) return false;
    return path.size() == top.size() || path[top.size()] == '/' || top == "/";
}

// The folder holding a place, open, and the place's name in it; the folder
// is reached beneath the anchor. fd < 0 (errno set) when it cannot be.
class Parent {
public:
    explicit Parent(const Place& place) {
        std::string path = FolderPathOf(place, m_name);
        // A forgotten folder is not reused even while its descriptor is still open, since its path
        // may by now name a different folder.
        if (t_held.scopes > 0 && t_held.fd >= 0 && !t_held.forgotten && t_held.anchor == place.anchor &&
            t_held.path == path) {
            m_fd = t_held.fd;
            ++t_held.users;
            return;
        }
        m_fd = OpenFolderOf(place);
        // The new descriptor stays private when no scope would close it later, when the open
        // failed, or when another Parent still borrows the held one. The last case arises in a
        // move between two folders, where both must stay open together.
        if (t_held.scopes == 0 || m_fd < 0 || t_held.users > 0) {
            m_owned = true;
            return;
        }
        t_held.Drop();
        t_held.anchor = place.anchor;
        t_held.path = path;
        t_held.fd = m_fd;
        ++t_held.users;
    }
    ~Parent() {
        // An owned descriptor is closed here. A borrowed one stays open for the next Parent unless
        // it was forgotten in the meantime.
        if (m_owned) {
            if (m_fd >= 0) ::close(m_fd);
        } else if (--t_held.users == 0 && t_held.forgotten) {
            t_held.Drop();
        }
    }
    Parent(const Parent&) = delete;
    Parent& operator=(const Parent&) = delete;
    bool Ok() const { return m_fd >= 0; }
    int Fd() const { return m_fd; }
    const char* Name() const { return m_name.c_str(); }

private:
    int m_fd = -1;
    bool m_owned = false;
    std::string m_name;
};

}  // namespace

HeldFolders::HeldFolders() { ++t_held.scopes; }

// Scopes may nest; only the outermost one on the thread lets the folder go.
HeldFolders::~HeldFolders() {
    if (--t_held.scopes == 0) t_held.Drop();
}

// Must run before a folder is moved or removed. Otherwise a later Parent with the same path would
// act in the old folder through the held descriptor.
void Forget(const Place& place) {
    if (t_held.fd >= 0 && IsAtOrBelow(t_held.path, place.Shown())) t_held.Drop();
}

namespace {

// The place itself, opened without following a link at its end.
int OpenPlace(const Place& place, int flags) {
    Parent parent(place);
    if (!parent.Ok()) return -1;
    return ::openat(parent.Fd(), parent.Name(), flags | O_NOFOLLOW | O_CLOEXEC);
}

bool IsProgram(int fd) {
    unsigned char head[4] = {0, 0, 0, 0};
    // pread leaves the file position alone. Two bytes are enough for a "#!" script, while the
    // table below needs all four.
    ssize_t got = ::pread(fd, head, sizeof head, 0);
    if (got >= 2 && head[0] == '#' && head[1] == '!') return true;
    if (got < 4) return false;
    static const unsigned char kMagics[][4] = {{0x7f, 'E', 'L', 'F'},    {0xfe, 0xed, 0xfa, 0xce},
                                               {0xfe, 0xed, 0xfa, 0xcf}, {0xce, 0xfa, 0xed, 0xfe},
                                               {0xcf, 0xfa, 0xed, 0xfe}, {0xca, 0xfe, 0xba, 0xbe}};
    for (const auto& magic : kMagics) {
        if (std::memcmp(head, magic, 4) == 0) return true;
    }
    return false;
}

// Empties an open folder but leaves the folder itself. depth is how many further levels may be
// opened: at 0 a subfolder is not entered and the result is false. One failure does not stop the
// remaining entries from being tried.
bool RemoveEntries(int folder, int depth) {
    // closedir closes the descriptor it was given, so it gets a duplicate and the caller's stays
    // usable for the unlinkat calls.
    int fd = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    DIR* dir = fd < 0 ? nullptr : ::fdopendir(fd);
    if (dir == nullptr) {
        if (fd >= 0) ::close(fd);
        return false;
    }
    // The names are gathered before anything is deleted, so that removals cannot disturb the
    // directory read.
    std::vector<std::string> names;
    while (struct dirent* e = ::readdir(dir)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
    }
    ::closedir(dir);
    bool ok = true;
    for (const std::string& name : names) {
        if (::unlinkat(folder, name.c_str(), 0) == 0) continue;
        // unlinkat refuses a folder with EISDIR on Linux, or with EPERM as POSIX has it.
        // O_NOFOLLOW keeps the descent from leaving the tree through a link.
        int sub = depth > 0 && (errno == EISDIR || errno == EPERM)
                      ? ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                      : -1;
        ok = sub >= 0 && RemoveEntries(sub, depth - 1) && ok;
        if (sub >= 0) ::close(sub);
        ok = ::unlinkat(folder, name.c_str(), AT_REMOVEDIR) == 0 && ok;
    }
    return ok;
}

}  // namespace

bool RemoveTree(const Place& place, int depth) {
    Forget(place);
    Parent parent(place);
    // If the holding folder does not exist, the tree does not either, and that counts as removed.
    if (!parent.Ok()) return errno == ENOENT;
    // A file or a link goes in this one step, the link without its target; only a folder gets past
    // it.
    if (::unlinkat(parent.Fd(), parent.Name(), 0) == 0 || errno == ENOENT) return true;
    int fd = ::openat(parent.Fd(), parent.Name(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = RemoveEntries(fd, depth);
    ::close(fd);
    return ::unlinkat(parent.Fd(), parent.Name(), AT_REMOVEDIR) == 0 && ok;
}

// A link counts as a file even when it points to a folder. A failed lookup of whatever cause reads
// as nothing there.
ObjectKind PathType(const Place& place) {
    Parent parent(place);
    struct stat info;
    if (!parent.Ok() || ::fstatat(parent.Fd(), parent.Name(), &info, AT_SYMLINK_NOFOLLOW) != 0) return kKindNothing;
    return S_ISDIR(info.st_mode) ? kKindFolder : kKindFile;
}

bool IsReadOnly(const Place& place) {
    Parent parent(place);
    struct stat info;
    if (!parent.Ok() || ::fstatat(parent.Fd(), parent.Name(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        S_ISLNK(info.st_mode)) {
        return false;
    }
    if (S_ISDIR(info.st_mode)) {
        return ::faccessat(parent.Fd(), parent.Name(), W_OK, AT_SYMLINK_NOFOLLOW) != 0 && errno != ENOENT;
    }
    // A file is tested by really opening it for writing, without truncating it. O_NONBLOCK keeps a
    // pipe with no reader from blocking the call.
    int fd = ::openat(parent.Fd(), parent.Name(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) {
        ::close(fd);
        return false;
    }
    // Only refusals of permission count as read-only; other failures, such as a file that has
    // vanished, give false.
    return errno == EACCES || errno == EROFS || errno == EPERM;
}

// Appends to both lists without clearing them. Links are listed among the files.
bool List(const Place& folder, std::vector<std::string>& files, std::vector<std::string>& folders) {
    int fd = OpenPlace(folder, O_RDONLY | O_DIRECTORY);
    if (fd < 0) return false;
    // From here the DIR owns fd, and closedir closes it; only when fdopendir fails must it be
    // closed by hand.
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return false;
    }
    while (struct dirent* e = ::readdir(dir)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        bool isFolder = e->d_type == DT_DIR;
        // Some filesystems do not report the entry type, so it is looked up, again without
        // following a link.
        if (e->d_type == DT_UNKNOWN) {
            struct stat info;
            isFolder = ::fstatat(fd, e->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
        }
        (isFolder ? folders : files).push_back(name);
    }
    ::closedir(dir);
    return true;
}

bool IsEmptyFolder(const Place& folder) {
    std::vector<std::string> files, folders;
    // A folder that cannot be listed gives false, so true means it was read and held nothing.
    return List(folder, files, folders) && files.empty() && folders.empty();
}

// Returns 0 or an errno value; EEXIST means the target name is taken.
int MoveNoReplace(const Place& from, const Place& to) {
    Forget(from);
    Forget(to);
    Parent a(from), b(to);
    if (!a.Ok() || !b.Ok()) return errno;
    if (::renameat2(a.Fd(), a.Name(), b.Fd(), b.Name(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A filesystem without the flag: a link cannot replace, then the old name goes.
    struct stat info;
    if (::fstatat(a.Fd(), a.Name(), &info, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    if (!S_ISDIR(info.st_mode)) {
        if (::linkat(a.Fd(), a.Name(), b.Fd(), b.Name(), 0) != 0) return errno;
        return ::unlinkat(a.Fd(), a.Name(), 0) == 0 ? 0 : errno;
    }
    // Folders cannot be hard linked, and a plain rename would silently replace an empty folder, so
    // the target is looked up first.
    if (::fstatat(b.Fd(), b.Name(), &info, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
    return ::renameat(a.Fd(), a.Name(), b.Fd(), b.Name()) == 0 ? 0 : errno;
}

// Swaps the two names in one step, so both must exist. There is no fallback: a kernel without the
// call is reported as EINVAL, the same code as a filesystem without the flag. Both are forgotten
// because each path then names the other object.
int Exchange(const Place& one, const Place& other) {
    Forget(one);
    Forget(other);
    Parent a(one), b(other);
    if (!a.Ok() || !b.Ok()) return errno;
    if (::renameat2(a.Fd(), a.Name(), b.Fd(), b.Name(), RENAME_EXCHANGE) == 0) return 0;
    return errno == ENOSYS ? EINVAL : errno;
}

// flags must leave out O_CREAT, since no mode is passed on to openat.
int OpenFile(const Place& place, int flags) { return OpenPlace(place, flags); }

KeptFolder::~KeptFolder() {
    if (m_fd >= 0) ::close(m_fd);
}

int KeptFolder::OpenFile(const Place& place, int flags) {
    std::string name;
    std::string path = FolderPathOf(place, name);
    // The folder is reopened only when the anchor or path changes, or when the last attempt
    // failed. The object owns this descriptor apart from the thread's held folder, so it needs no
    // HeldFolders and Forget does not reach it.
    if (m_fd < 0 || m_anchor != place.anchor || m_path != path) {
        if (m_fd >= 0) ::close(m_fd);
        m_anchor = place.anchor;
        m_path = path;
        m_fd = OpenFolderOf(place);
        if (m_fd < 0) return -1;
    }
    return ::openat(m_fd, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
}

// O_EXCL makes this fail with EEXIST if the name is taken, even by a link. The new file is left
// empty.
int CreateExclusive(const Place& place) {
    Parent parent(place);
    if (!parent.Ok()) return errno;
    int fd = ::openat(parent.Fd(), parent.Name(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return errno;
    ::close(fd);
    return 0;
}

int MakeFolder(const Place& place) {
    Parent parent(place);
    if (!parent.Ok()) return errno;
    // The mode is explicit, as a file's: a umask that lets others write
    // (000, 002) must not open the game's folders to them. The umask may
    // take more bits; it is never changed.
    return ::mkdirat(parent.Fd(), parent.Name(), 0755) == 0 ? 0 : errno;
}

// Removes only an empty folder; one with entries gives an error and stays.
int RemoveFolder(const Place& place) {
    Forget(place);
    Parent parent(place);
    if (!parent.Ok()) return errno;
    return ::unlinkat(parent.Fd(), parent.Name(), AT_REMOVEDIR) == 0 ? 0 : errno;
}

// No Forget is needed, because the held descriptor is always a folder and unlinkat without
// AT_REMOVEDIR does not remove one.
int RemoveFile(const Place& place) {
    Parent parent(place);
    if (!parent.Ok()) return errno;
    return ::unlinkat(parent.Fd(), parent.Name(), 0) == 0 ? 0 : errno;
}

bool Sync(const Place& place) {
    int fd = OpenPlace(place, O_RDONLY);
    // ELOOP is what O_NOFOLLOW gives for a link. A link or a missing file has no contents to
    // flush, so both count as synced.
    if (fd < 0) return errno == ELOOP || errno == ENOENT;
    bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

namespace {

// The written file, open, takes its committed mode; what stands at the
// final name is only looked at, never opened (no link is followed).
void SetCommittedMode(int fd, WrittenFile& written) {
    struct stat info, before;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return;
    mode_t mode = info.st_mode & 07777;
    Parent final(written.final);
    const bool stands = final.Ok() && ::fstatat(final.Fd(), final.Name(), &before, AT_SYMLINK_NOFOLLOW) == 0;
    written.finalSeen = true;
    written.finalKind = !stands ? kKindNothing : S_ISDIR(before.st_mode) ? kKindFolder : kKindFile;
    // A regular file already at the final name passes on its mode, and the program test is then
    // skipped. A link there is recorded as a file, but its mode is not used.
    if (stands && S_ISREG(before.st_mode)) {
        mode = before.st_mode & 07777;
    } else if (written.program || IsProgram(fd)) {
        // Whoever may read a program may run it; the umask already took its bits.
        mode |= (mode & 0444) >> 2;
    }
    if (mode != (info.st_mode & 07777)) ::fchmod(fd, mode);
}

bool SyncWrittenFile(WrittenFile& written) {
    int fd = OpenPlace(written.file, O_RDONLY);
    if (fd < 0) return errno == ELOOP || errno == ENOENT;
    // The mode is set before fsync so that the same flush covers it.
    SetCommittedMode(fd, written);
    bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

// A failure does not stop the batch: the remaining files are still synced, and the result is false
// if one or more failed.
bool SyncWritten(std::vector<WrittenFile>& files) {
    constexpr std::size_t kThreads = 8, kPerThread = 16;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> synced{true};
    auto work = [&] {
        // The files come grouped by folder: each thread keeps the last it reached.
        HeldFolders held;
        // fetch_add hands out each index once, so no two threads touch the same WrittenFile and
        // the entries need no lock.
        for (std::size_t i; (i = next.fetch_add(1)) < files.size();) {
            if (!SyncWrittenFile(files[i])) synced.store(false, std::memory_order_relaxed);
        }
    };
    // One helper per 16 files, at most 8, besides the calling thread: 15 files use no helper, 40
    // use 2, and 200 use 8.
    std::size_t helpers = std::min(kThreads, files.size() / kPerThread);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < helpers; ++t) threads.emplace_back(work);
    work();
    // All helpers must end before return, since they use the locals and files by reference. The
    // joins also make their relaxed stores visible to the load below.
    for (std::thread& t : threads) t.join();
    return synced.load();
}

// Puts "._" before the last name only: "/a/b.txt" gives "/a/._b.txt", and "b.txt" gives "._b.txt".
std::string ForkSidecar(const std::string& path) {
    std::size_t slash = path.rfind('/');
    std::size_t cut = slash == std::string::npos ? 0 : slash + 1;
    return path.substr(0, cut) + "._" + path.substr(cut);
}

}  // namespace ConflictDisk
}  // namespace Installer
}  // namespace Agent
