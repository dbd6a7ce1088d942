// Sockets are made close-on-exec so that programs the Agent starts never
// inherit its listener. Linux has no SO_NOSIGPIPE; writes go through Send,
// which asks for MSG_NOSIGNAL on every call instead.
#include "Tarnwell/Sys/Net/Socket.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Tarnwell/Sys/Time/Time.h"

namespace Tarnwell {
namespace Net {

namespace {

// One error code for the whole process, shared by all threads. Failing calls overwrite it and
// successful ones leave it alone, so read it only after a call has returned false. Relaxed order
// is enough because the code stands alone and publishes no other data.
std::atomic<int> g_error{0};

constexpr int kDefaultBufferSize = 16384;
constexpr int kMaxLookupRecords = 64;

// Linux reports twice the size that was set (it counts its bookkeeping), so
// the current size in the caller's terms is half the reported one.
void SetBufferSize(int descriptor, int option, int requested) {
    // A request of -1 leaves the system's size in place, while 0 selects kDefaultBufferSize.
    if (requested == -1) return;
    int size = requested == 0 ? kDefaultBufferSize : requested;
    int current = 0;
    socklen_t length = sizeof(current);
    // After 16384 has been set, Linux reports 32768; half of that equals the request, so the
    // second call is skipped.
    if (getsockopt(descriptor, SOL_SOCKET, option, &current, &length) == 0 && current / 2 == size) return;
    // The result is ignored, so a refused size does not make CreateSocket fail.
    setsockopt(descriptor, SOL_SOCKET, option, &size, sizeof(size));
}

// Reads the present flags first and changes only O_NONBLOCK, so the descriptor's other status
// flags survive. The caller's code is stored if either fcntl call fails.
bool SetFlag(int descriptor, bool nonBlocking, int code) {
    int flags = fcntl(descriptor, F_GETFL, 0);
    if (flags != -1) {
        flags = nonBlocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
        if (fcntl(descriptor, F_SETFL, flags) != -1) return true;
    }
    SetError(code);
    return false;
}

// The first IPv4 address of an interface that is up and not the loopback.
bool LocalNetworkAddress(in_addr& address) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    bool found = false;
    for (ifaddrs* entry = list; entry && !found; entry = entry->ifa_next) {
        // An interface may have no address at all, so the pointer is tested before its family is
        // read.
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
        if (!(entry->ifa_flags & IFF_UP) || (entry->ifa_flags & IFF_LOOPBACK)) continue;
        address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr;
        found = true;
    }
    // The address was copied by value, so it outlives the list freed here.
    freeifaddrs(list);
    return found;
}

// Returns how many addresses were copied, at most room, and 0 when the lookup fails. Only sin_addr
// is filled in; family and port stay zero for the caller to set.
int LookUp(const char* host, sockaddr_in* records, int room) {
    addrinfo hints;
    std::memset(&hints, 0, sizeof(hints));
    hints.ai_family = AF_INET;
    // Without a socket type, getaddrinfo may list the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* answer = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &answer) != 0) return 0;
    int copied = 0;
    for (addrinfo* entry = answer; entry && copied < room; entry = entry->ai_next) {
        std::memset(&records[copied], 0, sizeof(sockaddr_in));
        records[copied].sin_addr = reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr;
        ++copied;
    }
    freeaddrinfo(answer);
    return copied;
}

// Fisher-Yates shuffle: position j swaps with a random position from j to the end. With three
// records, j = 0 picks from 0 to 2 and j = 1 from 1 to 2; a single record is left as it is. The
// srand call reseeds the generator that the whole process shares.
void Shuffle(sockaddr_in* records, int count) {
    std::srand(Tarnwell::Time::GetTickMs());
    for (int i = 0; i < 5; ++i) std::rand();
    for (int j = 0; j + 1 < count; ++j) {
        int k = j + std::rand() % (count - j);
        if (k != j) {
            sockaddr_in swap = records[j];
            records[j] = records[k];
            records[k] = swap;
        }
    }
}

}  // namespace

int GetError() { return g_error.load(std::memory_order_relaxed); }
void SetError(int code) { g_error.store(code, std::memory_order_relaxed); }

bool CreateSocket(Socket& holder, int receiveBufferSize, int sendBufferSize) {
    holder.descriptor = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (holder.descriptor == -1) {
        SetError(kErrorCreate);
        return false;
    }
    SetBufferSize(holder.descriptor, SO_RCVBUF, receiveBufferSize);
    SetBufferSize(holder.descriptor, SO_SNDBUF, sendBufferSize);
    return true;
}

// On success the caller owns a non-blocking listening descriptor. On any failure after creation
// the socket is closed, the descriptor is -1 again and the code names the step that failed.
bool Listen(uint16_t port, Socket& holder, bool reuseAddress, int backlog, int receiveBufferSize, int sendBufferSize,
            bool loopbackOnly) {
    if (!CreateSocket(holder, receiveBufferSize, sendBufferSize)) return false;

    int code = 0;
    int on = 1;
    // The option has to be set before bind, which is the call that checks whether the address is
    // in use.
    if (reuseAddress && setsockopt(holder.descriptor, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0) {
        code = kErrorReuseAddress;
    } else if (!SetNonBlocking(holder.descriptor)) {
        code = kErrorNonBlocking;
    } else {
        sockaddr_in address;
        std::memset(&address, 0, sizeof(address));
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(loopbackOnly ? INADDR_LOOPBACK : INADDR_ANY);
        if (bind(holder.descriptor, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) code = kErrorBind;
        else if (listen(holder.descriptor, backlog) != 0) code = kErrorListen;
    }
    if (code == 0) return true;

    CloseSocket(holder.descriptor);
    SetError(code);
    return false;
}

bool Accept(int listeningDescriptor, int& descriptor, sockaddr_in* peer) {
    // BSD sockets hand the listener's non-blocking mode to the new socket;
    // Linux does not, so ask for it explicitly.
    int listenerFlags = fcntl(listeningDescriptor, F_GETFL, 0);
    // Passing the flags to accept4 sets them as the socket is made, so a program started by
    // another thread meanwhile cannot inherit it.
    int flags = SOCK_CLOEXEC | (listenerFlags != -1 && (listenerFlags & O_NONBLOCK) ? SOCK_NONBLOCK : 0);
    sockaddr_in address;
    socklen_t length = sizeof(address);
    descriptor = accept4(listeningDescriptor, reinterpret_cast<sockaddr*>(&address), &length, flags);
    // A non-blocking listener with no connection pending also ends here; errno (EAGAIN) tells that
    // case from a real failure.
    if (descriptor == -1) {
        SetError(kErrorAccept);
        return false;
    }
    if (peer) *peer = address;
    return true;
}

bool SetNonBlocking(int descriptor) { return SetFlag(descriptor, true, kErrorNonBlocking); }
bool SetBlocking(int descriptor) { return SetFlag(descriptor, false, kErrorBlocking); }

// Resets the caller's descriptor to -1, so a second call does nothing and cannot close a number
// the system has since given to another file.
bool CloseSocket(int& descriptor) {
    if (descriptor == -1) return true;
    // Cleanup must not hide the error that led to it, so errno is put back at the end.
    int savedErrno = errno;
    int flags = fcntl(descriptor, F_GETFL, 0);
    if (flags != -1) fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK);
    close(descriptor);
    descriptor = -1;
    errno = savedErrno;
    return true;
}

ssize_t Send(int descriptor, const void* data, size_t size) { return send(descriptor, data, size, MSG_NOSIGNAL); }

// On entry count is the room in records, on success the number filled in; on failure it is
// unchanged. A null host asks for this machine's own address.
bool ResolveHost(const char* host, sockaddr_in* records, int& count) {
    if (!records || count <= 0) return false;
    int found = 0;
    if (!host) {
        // The host name resolves to 127.0.1.1 on Debian; the address other
        // machines see comes from the interfaces.
        in_addr local;
        if (LocalNetworkAddress(local)) {
            std::memset(&records[0], 0, sizeof(sockaddr_in));
            records[0].sin_addr = local;
            found = 1;
        } else {
            // The zeroed array and the size less one keep the name terminated even if it is cut
            // short.
            char name[256] = {};
            if (gethostname(name, sizeof(name) - 1) == 0) found = LookUp(name, records, count);
        }
    } else {
        found = LookUp(host, records, count);
    }
    if (found == 0) {
        SetError(kErrorResolve);
        return false;
    }
    count = found;
    Shuffle(records, count);
    return true;
}

// ResolveHost has shuffled the records, so repeated calls may give different addresses of one
// host. Only sin_addr is written, which keeps a family and port the caller has already set.
bool ResolveFirstAddress(const char* host, sockaddr_in& address) {
    sockaddr_in records[kMaxLookupRecords];
    int count = kMaxLookupRecords;
    if (!ResolveHost(host, records, count)) return false;
    address.sin_addr = records[0].sin_addr;
    return true;
}

}  // namespace Net
}  // namespace Tarnwell
