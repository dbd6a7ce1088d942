/*
 * Resizes the kernel receive buffer of a UDP socket that the caller knows only by its bound
 * address. SetUdpReceiveBuffer checks its arguments, has FindUdpSocket walk this process's open
 * descriptors in /proc/self/fd, and applies the option to the first match. The descriptor is only
 * borrowed and stays open.
 */
#include "Tarnwell/Sys/Platform/UdpSocketBuffer.h"

#include <dirent.h>
#include <netinet/in.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace Tarnwell {
namespace Platform {

namespace {

// Far above the descriptors a process of ours keeps open.
constexpr int kMaxDescriptors = 1 << 16;

// Family, address and port only: padding and scope are left out.
bool SameEndpoint(const sockaddr_storage& bound, const sockaddr* address) {
    // The family must agree before the casts below mean anything. Ports and addresses are compared
    // as stored, both in network byte order; a socket bound to the wildcard address does not match
    // a specific one.
    if (bound.ss_family != address->sa_family) return false;
    if (address->sa_family == AF_INET) {
        const auto& a = reinterpret_cast<const sockaddr_in&>(bound);
        const auto* b = reinterpret_cast<const sockaddr_in*>(address);
        return a.sin_port == b->sin_port && a.sin_addr.s_addr == b->sin_addr.s_addr;
    }
    if (address->sa_family == AF_INET6) {
        const auto& a = reinterpret_cast<const sockaddr_in6&>(bound);
        const auto* b = reinterpret_cast<const sockaddr_in6*>(address);
        return a.sin6_port == b->sin6_port && std::memcmp(&a.sin6_addr, &b->sin6_addr, sizeof a.sin6_addr) == 0;
    }
    return false;
}

bool IsUdpBoundTo(int fd, const sockaddr* address) {
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISSOCK(info.st_mode)) return false;
    int type = 0;
    socklen_t typeLength = sizeof type;
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeLength) != 0 || type != SOCK_DGRAM) return false;
    sockaddr_storage bound{};
    socklen_t boundLength = sizeof bound;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &boundLength) != 0) return false;
    return SameEndpoint(bound, address);
}

int FindUdpSocket(const sockaddr* address) {
    DIR* folder = opendir("/proc/self/fd");
    if (!folder) return -1;
    int found = -1;
    int seen = 0;
    while (found < 0 && seen++ < kMaxDescriptors) {
        const dirent* entry = readdir(folder);
        if (!entry) break;
        char* end = nullptr;
        long fd = std::strtol(entry->d_name, &end, 10);
        // Skips "." and "..", which are not numbers, and the descriptor opendir itself holds for
        // this walk.
        if (end == entry->d_name || *end != '\0' || fd == dirfd(folder)) continue;
        if (IsUdpBoundTo(static_cast<int>(fd), address)) found = static_cast<int>(fd);
    }
    closedir(folder);
    return found;
}

}  // namespace

int SetUdpReceiveBuffer(const sockaddr* address, socklen_t length, int bytes) {
    // A null address takes the IPv4 size here and is rejected just below. Families other than IPv4
    // and IPv6 can pass that check, but match no socket and end in ENOENT.
    const socklen_t least = address && address->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    if (!address || length < least || bytes <= 0) {
        errno = EINVAL;
        return -1;
    }
    int fd = FindUdpSocket(address);
    if (fd < 0) {
        errno = ENOENT;
        return -1;
    }
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) != 0) return -1;
    int effective = 0;
    socklen_t size = sizeof effective;
    if (getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &effective, &size) != 0) return -1;
    // The value read back differs from the request, since Linux caps it at a system limit and then
    // doubles it: 1048576 asked under a limit of 212992 returns 425984.
    return effective;
}

}  // namespace Platform
}  // namespace Tarnwell
