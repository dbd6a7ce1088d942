#include "Agent/Installer/Conflict/ConflictDisk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>

namespace Agent {
namespace Installer {
namespace ConflictDisk {

int PathType(const std::string& path) {
    struct stat info;
    if (::lstat(path.empty() ? "/" : path.c_str(), &info) != 0) return 0;
    return S_ISDIR(info.st_mode) ? 2 : 1;
}

bool IsReadOnly(const std::string& path) {
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0 || S_ISLNK(info.st_mode)) return false;
    if (S_ISDIR(info.st_mode)) return ::access(path.c_str(), W_OK) != 0 && errno != ENOENT;
    int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) {
        ::close(fd);
        return false;
    }
    return errno == EACCES || errno == EROFS || errno == EPERM;
}

bool List(const std::string& folder, std::vector<std::string>& files, std::vector<std::string>& folders) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return false;
    }
    while (struct dirent* e = ::readdir(dir)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        bool isFolder = e->d_type == DT_DIR;
        if (e->d_type == DT_UNKNOWN) {
            struct stat info;
            isFolder = ::fstatat(fd, e->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
        }
        (isFolder ? folders : files).push_back(name);
    }
    ::closedir(dir);
    return true;
}

bool IsEmptyFolder(const std::string& folder) {
    std::vector<std::string> files, folders;
    return List(folder, files, folders) && files.empty() && folders.empty();
}

int MoveNoReplace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A filesystem without the flag: a link cannot replace, then the old name goes.
    if (PathType(from) != 2) {
        if (::link(from.c_str(), to.c_str()) != 0) return errno;
        return ::unlink(from.c_str()) == 0 ? 0 : errno;
    }
    if (PathType(to) != 0) return EEXIST;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int CreateExclusive(const std::string& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return errno;
    ::close(fd);
    return 0;
}

std::string ForkSidecar(const std::string& path) {
    std::size_t slash = path.rfind('/');
    std::size_t cut = slash == std::string::npos ? 0 : slash + 1;
    return path.substr(0, cut) + "._" + path.substr(cut);
}

}  // namespace ConflictDisk
}  // namespace Installer
}  // namespace Agent
