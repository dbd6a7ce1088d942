#include "Tarnwell/Sys/Platform/Beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

namespace Tarnwell {
namespace Platform {

namespace {

// Kernels before 5.6 lack openat2: a walk one component at a time that
// refuses every link on the way, stricter than the kernel's check.
int WalkWithoutLinks(int dirfd, const char* relative, int flags, mode_t mode) {
    std::string rest = relative;
    int at = ::fcntl(dirfd, F_DUPFD_CLOEXEC, 0);
    if (at < 0) return -1;
    std::size_t start = 0;
    while (true) {
        std::size_t slash = rest.find('/', start);
        std::string part = rest.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        bool last = slash == std::string::npos;
        if (part == "..") {
            ::close(at);
            errno = EXDEV;
            return -1;
        }
        if (part.empty() || part == ".") {
            if (last) return at;
            start = slash + 1;
            continue;
        }
        int next = last ? ::openat(at, part.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode)
                        : ::openat(at, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        int error = errno;
        ::close(at);
        if (next < 0) {
            errno = error == ELOOP ? EXDEV : error;
            return -1;
        }
        if (last) return next;
        at = next;
        start = slash + 1;
    }
}

}  // namespace

int OpenBeneath(int dirfd, const char* relative, int flags, mode_t mode) {
    struct open_how how;
    std::memset(&how, 0, sizeof how);
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
    how.mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    long fd = -1;
    // EAGAIN: a rename raced the resolution; a few more tries, then the error.
    for (int tries = 0; tries < 8; ++tries) {
        fd = ::syscall(SYS_openat2, dirfd, relative, &how, sizeof how);
        if (fd >= 0 || errno != EAGAIN) break;
    }
    if (fd >= 0 || errno != ENOSYS) return static_cast<int>(fd);
    return WalkWithoutLinks(dirfd, relative, flags, mode);
}

}  // namespace Platform
}  // namespace Tarnwell
