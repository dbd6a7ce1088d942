// Sizes the kernel receive buffer of a UDP socket this process already has
// open, for a library that owns the socket and sizes it together with its
// TCP sockets. The socket is found among the process's descriptors by the
// address it is bound to.
#pragma once

#include <sys/socket.h>

namespace Tarnwell {
namespace Platform {

// Asks for `bytes` of receive buffer on the UDP socket bound to `address`
// (IPv4 or IPv6; address and port as getsockname gives them). Returns the
// size the kernel then reports (twice the granted request, which it clamps
// to net.core.rmem_max); -1 with errno ENOENT when no UDP socket of this
// process is bound there, or the errno of the failed call.
int SetUdpReceiveBuffer(const sockaddr* address, socklen_t length, int bytes);

}  // namespace Platform
}  // namespace Tarnwell
