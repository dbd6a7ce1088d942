// Which local process owns one end of a TCP connection, from the kernel's
// socket tables in /proc/net/tcp and /proc/net/tcp6 (IPv4-mapped rows) and a
// scan of /proc/<pid>/fd for the socket's inode.
#pragma once

#include <sys/types.h>

#include <cstdint>

namespace Tarnwell {
namespace Platform {

// The socket whose local end is localAddress:localPort and whose remote end
// is remoteAddress:remotePort (addresses in network order, ports in host
// order): its owning user and inode. False when no such row exists.
bool FindTcpSocket(uint32_t localAddress, uint16_t localPort, uint32_t remoteAddress, uint16_t remotePort, uid_t* uid,
                   unsigned long* inode);
// A process with a descriptor on the socket inode; -1 when none is visible
// (another user's descriptors are hidden unless we are root).
pid_t FindSocketInodeOwner(unsigned long inode);
// The process's effective user; false when the process is unknown.
bool ProcessEffectiveUid(pid_t pid, uid_t* uid);

}  // namespace Platform
}  // namespace Tarnwell
