// IPv4 TCP socket helpers. Failures answer false and leave a code in the
// layer's process-wide error cell (8000-8009); a success never clears it.
#pragma once

#include <cstddef>
#include <cstdint>

#include <netinet/in.h>
#include <sys/types.h>

namespace Tarnwell {
namespace Net {

enum ErrorCode {
    kErrorCreate = 8000,
    kErrorNonBlocking = 8001,
    kErrorBlocking = 8002,
    kErrorNoSigPipe = 8003,
    kErrorResolve = 8004,
    kErrorReuseAddress = 8005,
    kErrorAccept = 8006,
    kErrorBind = 8007,
    kErrorListen = 8008,
    kErrorConnect = 8009,
};

int GetError();
void SetError(int code);

// A listening socket: descriptor -1 and port 0 when there is none.
struct Socket {
    int descriptor = -1;
    uint16_t port = 0;
};

// Buffer sizes: -1 keeps the system's size, 0 means 16384.
bool CreateSocket(Socket& holder, int receiveBufferSize, int sendBufferSize);

// Port in host order. The caller stores the port in the holder.
bool Listen(uint16_t port, Socket& holder, bool reuseAddress, int backlog, int receiveBufferSize, int sendBufferSize,
            bool loopbackOnly);

// `peer` may be null. The new socket inherits the listener's blocking mode.
bool Accept(int listeningDescriptor, int& descriptor, sockaddr_in* peer);

bool SetNonBlocking(int descriptor);
bool SetBlocking(int descriptor);

// Leaves -1 alone; otherwise closes and sets -1. errno is kept. Always true.
bool CloseSocket(int& descriptor);

// send() that reports a closed peer as an error (EPIPE) instead of raising
// SIGPIPE. Answers what send() answers.
ssize_t Send(int descriptor, const void* data, size_t size);

// IPv4 addresses of `host` (null: this machine's address on the network),
// shuffled; `count` is the room in `records` on entry and the number found.
bool ResolveHost(const char* host, sockaddr_in* records, int& count);
// One address of `host` (at random when it has several) into `address`.
bool ResolveFirstAddress(const char* host, sockaddr_in& address);

}  // namespace Net
}  // namespace Tarnwell
