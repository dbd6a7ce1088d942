/*
 * Traces a TCP connection over IPv4 to the process that holds it. FindTcpSocket turns the two
 * endpoints into a user and a socket inode, asking the kernel directly first and reading the /proc
 * tables if that yields nothing. FindSocketInodeOwner then looks for a process with a descriptor
 * on that inode, trying recently found owners before all others. ProcessEffectiveUid reads a
 * process's effective user separately. Addresses are in network byte order throughout, ports in
 * host order.
 */
#include "Tarnwell/Sys/Platform/ConnectionOwner.h"

#include <dirent.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "Tarnwell/Sys/Platform/ProcessFacts.h"

namespace Tarnwell {
namespace Platform {

namespace {

struct Endpoint {
    uint32_t address;
    uint16_t port;
};

// "0100007F:1F90": the address word as the kernel prints it (its bytes in
// memory order) and the port in host order.
bool ParseV4(const char* text, Endpoint* out) {
    unsigned int address = 0, port = 0;
    if (std::sscanf(text, "%8X:%4X", &address, &port) != 2) return false;
    out->address = address;
    out->port = static_cast<uint16_t>(port);
    // Eight digits, a colon and four digits make 13; sscanf alone would accept shorter numbers or
    // trailing text. Port text 1F90 gives 8080.
    return std::strlen(text) == 13;
}

// Only ::ffff:a.b.c.d rows can carry an IPv4 connection.
bool ParseMappedV6(const char* text, Endpoint* out) {
    unsigned int words[4] = {}, port = 0;
    // Four words of eight digits, a colon and four digits make 37.
    if (std::strlen(text) != 37) return false;
    if (std::sscanf(text, "%8X%8X%8X%8X:%4X", &words[0], &words[1], &words[2], &words[3], &port) != 5) return false;
    // The third word holds the bytes 00 00 FF FF, printed as a little-endian number.
    if (words[0] != 0 || words[1] != 0 || words[2] != 0xFFFF0000u) return false;
    out->address = words[3];
    out->port = static_cast<uint16_t>(port);
    return true;
}

// Writes uid and inode only when a row matches both endpoints, and stops at the first such row.
bool SearchTable(const char* table, bool v6, const Endpoint& local, const Endpoint& remote, uid_t* uid,
                 unsigned long* inode) {
    FILE* file = std::fopen(table, "re");
    if (!file) return false;
    char line[512];
    bool found = false;
    if (!std::fgets(line, sizeof line, file)) line[0] = '\0';  // the heading
    while (!found && std::fgets(line, sizeof line, file)) {
        char localText[64], remoteText[64];
        unsigned long rowUid = 0, rowInode = 0;
        // Skipped columns are not counted, so a complete row yields 4. The widths of 63 leave room
        // for the terminator.
        if (std::sscanf(line, " %*s %63s %63s %*s %*s %*s %*s %lu %*s %lu", localText, remoteText, &rowUid,
                        &rowInode) != 4)
            continue;
        Endpoint l{}, r{};
        bool parsed = v6 ? ParseMappedV6(localText, &l) && ParseMappedV6(remoteText, &r)
                         : ParseV4(localText, &l) && ParseV4(remoteText, &r);
        if (!parsed || l.address != local.address || l.port != local.port || r.address != remote.address ||
            r.port != remote.port)
            continue;
        *uid = static_cast<uid_t>(rowUid);
        *inode = rowInode;
        found = true;
    }
    std::fclose(file);
    return found;
}

// A folder that cannot be opened, because the process has ended or access is denied, counts as not
// holding the socket.
bool HoldsSocket(const std::string& fdFolder, const std::string& wanted) {
    DIR* dir = opendir(fdFolder.c_str());
    if (!dir) return false;
    bool holds = false;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        char target[64];
        // readlink adds no terminator, so one byte is kept for it. A longer target is cut, which
        // is harmless as it cannot equal the short socket text.
        ssize_t length = readlink((fdFolder + "/" + entry->d_name).c_str(), target, sizeof target - 1);
        if (length <= 0) continue;
        target[length] = '\0';
        if (wanted == target) {
            holds = true;
            break;
        }
    }
    closedir(dir);
    return holds;
}

}  // namespace

namespace {

// Asks the kernel's socket diagnostics for the one connection instead of
// reading every row of the tables (a busy machine lists tens of thousands).
bool AskSocketDiagnostics(uint32_t localAddress, uint16_t localPort, uint32_t remoteAddress, uint16_t remotePort,
                          uid_t* uid, unsigned long* inode) {
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0) return false;
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    // Without the dump flag this asks for one exact socket, not a listing.
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.request.sdiag_family = AF_INET;
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = ~0u;
    // The message wants network order: ports are converted, while the addresses already have it.
    message.request.id.idiag_sport = htons(localPort);
    message.request.id.idiag_dport = htons(remotePort);
    message.request.id.idiag_src[0] = localAddress;
    message.request.id.idiag_dst[0] = remoteAddress;
    // No cookie is known, so the endpoints alone select the socket.
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    // The kernel answers a request on this socket at once; the time-out only
    // bounds a kernel that never does.
    timeval wait{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    alignas(nlmsghdr) char answer[8192];
    ssize_t got = -1;
    if (::sendto(fd, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) ==
        static_cast<ssize_t>(sizeof message))
        got = ::recv(fd, answer, sizeof answer, 0);
    ::close(fd);
    const auto* header = reinterpret_cast<const nlmsghdr*>(answer);
    // An error reply carries another message type and ends here too, which sends FindTcpSocket on
    // to the tables.
    if (got <= 0 || !NLMSG_OK(header, static_cast<unsigned>(got)) || header->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
        header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
        return false;
    const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
    // Inode 0 names no socket that a descriptor could lead to, so this counts as not found.
    if (found->idiag_inode == 0) return false;
    *uid = static_cast<uid_t>(found->idiag_uid);
    *inode = found->idiag_inode;
    return true;
}

}  // namespace

bool FindTcpSocket(uint32_t localAddress, uint16_t localPort, uint32_t remoteAddress, uint16_t remotePort, uid_t* uid,
                   unsigned long* inode) {
    if (AskSocketDiagnostics(localAddress, localPort, remoteAddress, remotePort, uid, inode)) return true;
    const Endpoint local{localAddress, localPort};
    const Endpoint remote{remoteAddress, remotePort};
    // The second table matters for an IPv6 socket that carries an IPv4 connection; its rows show
    // mapped addresses.
    return SearchTable("/proc/net/tcp", false, local, remote, uid, inode) ||
           SearchTable("/proc/net/tcp6", true, local, remote, uid, inode);
}

namespace {

// The owners found last, newest first: a client that connects again (one
// coming back with a stale token, say) is found in its own descriptor list
// instead of a scan of every process.
constexpr std::size_t kRecentOwners = 8;
std::mutex& RecentLock() {
    static auto* mutex = new std::mutex;
    return *mutex;
}
std::vector<pid_t> g_recentOwners;

void RememberOwner(pid_t pid) {
    std::lock_guard<std::mutex> hold(RecentLock());
    // Removing the old entry first keeps each process listed once: with 7, 5, 3 stored,
    // remembering 5 gives 5, 7, 3.
    g_recentOwners.erase(std::remove(g_recentOwners.begin(), g_recentOwners.end(), pid), g_recentOwners.end());
    g_recentOwners.insert(g_recentOwners.begin(), pid);
    if (g_recentOwners.size() > kRecentOwners) g_recentOwners.resize(kRecentOwners);
}

// Returns a copy, so the slow descriptor checks run without the lock.
std::vector<pid_t> RecentOwners() {
    std::lock_guard<std::mutex> hold(RecentLock());
    return g_recentOwners;
}

bool Holds(pid_t pid, const std::string& wanted) { return HoldsSocket("/proc/" + std::to_string(pid) + "/fd", wanted); }

}  // namespace

// Returns -1 when no holder is found. If several processes share the socket, as after a fork, the
// first one met is returned.
pid_t FindSocketInodeOwner(unsigned long inode) {
    if (inode == 0) return -1;
    const std::string wanted = "socket:[" + std::to_string(inode) + "]";
    const std::vector<pid_t> recent = RecentOwners();
    for (pid_t pid : recent) {
        // A remembered process may have closed the socket or ended, so its descriptors are checked
        // anew each time.
        if (!Holds(pid, wanted)) continue;
        RememberOwner(pid);
        return pid;
    }
    std::vector<pid_t> pids;
    if (!ListProcessIds(&pids)) return -1;
    for (pid_t pid : pids) {
        // The recent ones were checked above and are skipped.
        if (std::find(recent.begin(), recent.end(), pid) != recent.end() || !Holds(pid, wanted)) continue;
        RememberOwner(pid);
        return pid;
    }
    return -1;
}

bool ProcessEffectiveUid(pid_t pid, uid_t* uid) {
    if (pid <= 0) return false;
    FILE* file = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "re");
    if (!file) return false;
    char line[256];
    bool found = false;
    while (!found && std::fgets(line, sizeof line, file)) {
        unsigned long real = 0, effective = 0;
        // The first number is the real user, the second the effective one. Lines with another
        // label convert nothing and are passed over.
        if (std::sscanf(line, "Uid: %lu %lu", &real, &effective) == 2) {
            *uid = static_cast<uid_t>(effective);
            found = true;
        }
    }
    std::fclose(file);
    return found;
}

}  // namespace Platform
}  // namespace Tarnwell
