/*
 * Runs the socket layer against real kernel sockets on the loopback network and compares its
 * return values, descriptors and stored error codes with what the system reports. Listener opens
 * the server side on a port the kernel picks, ConnectTo plays the client with plain system calls,
 * and Readable waits until a connection is pending before Accept takes it. The layer's error code
 * is read straight after the call that set it. Clients made by ConnectTo are closed by the test
 * itself, while a Listener closes its own descriptor.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Tarnwell/Sys/Net/Socket.h"

using namespace Tarnwell::Net;

namespace {

// A listener opened with port 0 gets its port from the kernel, and getsockname is the way to learn
// it. The port comes in network byte order.
uint16_t BoundPort(int descriptor) {
    sockaddr_in address;
    socklen_t length = sizeof(address);
    getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// The option is SO_RCVBUF or SO_SNDBUF. The size stays 0 if the query fails.
int BufferSize(int descriptor, int option) {
    int size = 0;
    socklen_t length = sizeof(size);
    getsockopt(descriptor, SOL_SOCKET, option, &size, &length);
    return size;
}

// 1 when the descriptor is readable (a pending connection on a listener)
// within `timeoutMs`, 0 when not.
int Readable(int descriptor, int timeoutMs) {
    // poll takes descriptors of any number, while select stops at 1023. The test with a descriptor
    // of 1500 or more depends on that.
    pollfd entry = {descriptor, POLLIN, 0};
    return poll(&entry, 1, timeoutMs);
}

// A blocking connect to `host`:`port`; the descriptor, or -1.
int ConnectTo(const char* host, uint16_t port) {
    int descriptor = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address;
    std::memset(&address, 0, sizeof(address));
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    inet_pton(AF_INET, host, &address.sin_addr);
    if (connect(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        close(descriptor);
        return -1;
    }
    return descriptor;
}

// Holds a listening socket for the length of a test. A test must check ok before it uses the port,
// which is read back only after Listen succeeded.
struct Listener {
    explicit Listener(bool loopbackOnly, uint16_t port = 0) {
        ok = Listen(port, socket, true, 8, -1, -1, loopbackOnly);
        if (ok) socket.port = BoundPort(socket.descriptor);
    }
    // After a failed Listen the descriptor is -1, which CloseSocket accepts and leaves alone.
    ~Listener() { CloseSocket(socket.descriptor); }
    Socket socket;
    bool ok;
};

}  // namespace

// A size of -1 keeps the system's buffer, 0 selects 16384 bytes and a larger number is used as
// given. The socket made with -1 twice supplies the system's values to compare with.
TEST(Socket, BufferSizesDefaultOrStay) {
    Socket plain;
    ASSERT_TRUE(CreateSocket(plain, -1, -1));
    int systemReceive = BufferSize(plain.descriptor, SO_RCVBUF);
    int systemSend = BufferSize(plain.descriptor, SO_SNDBUF);

    Socket standard;
    ASSERT_TRUE(CreateSocket(standard, 0, 0));
    // The kernel reports twice the size that was set.
    EXPECT_EQ(2 * 16384, BufferSize(standard.descriptor, SO_RCVBUF));
    EXPECT_EQ(2 * 16384, BufferSize(standard.descriptor, SO_SNDBUF));

    Socket chosen;
    ASSERT_TRUE(CreateSocket(chosen, 65536, -1));
    // 65536 bytes are reported as 131072. The kernel caps such requests at its own maximum, so the
    // size chosen here must not exceed that.
    EXPECT_EQ(2 * 65536, BufferSize(chosen.descriptor, SO_RCVBUF));
    EXPECT_EQ(systemSend, BufferSize(chosen.descriptor, SO_SNDBUF));
    EXPECT_GT(systemReceive, 0);

    // A program started later with exec must not inherit the socket.
    EXPECT_TRUE(fcntl(plain.descriptor, F_GETFD) & FD_CLOEXEC);
    CloseSocket(plain.descriptor);
    CloseSocket(standard.descriptor);
    CloseSocket(chosen.descriptor);
    // CloseSocket takes the descriptor by reference and sets it to -1, so closing it a second time
    // cannot hit an unrelated file that got the same number.
    EXPECT_EQ(-1, plain.descriptor);
}

TEST(Socket, ListenOnATakenPortFailsWithBindError) {
    Listener first(true);
    ASSERT_TRUE(first.ok);
    EXPECT_TRUE(fcntl(first.socket.descriptor, F_GETFL) & O_NONBLOCK);

    Socket second;
    // The port is held by the first listener for the whole test. The failed call leaves no
    // descriptor behind, so there is nothing to close for the second socket.
    EXPECT_FALSE(Listen(first.socket.port, second, true, 8, -1, -1, true));
    EXPECT_EQ(kErrorBind, GetError());
    EXPECT_EQ(-1, second.descriptor);
}

TEST(Socket, LoopbackOnlyListenerRefusesOtherLocalAddresses) {
    Listener loopback(true);
    ASSERT_TRUE(loopback.ok);
    // No Accept is needed for this to succeed: the kernel completes the handshake for a listening
    // socket by itself.
    int client = ConnectTo("127.0.0.1", loopback.socket.port);
    EXPECT_NE(-1, client);
    close(client);
    EXPECT_EQ(-1, ConnectTo("127.0.0.2", loopback.socket.port));

    Listener everywhere(false);
    ASSERT_TRUE(everywhere.ok);
    int other = ConnectTo("127.0.0.2", everywhere.socket.port);
    EXPECT_NE(-1, other);
    close(other);
}

TEST(Socket, AcceptFailsAtOnceWithoutAPendingConnection) {
    Listener listener(true);
    ASSERT_TRUE(listener.ok);
    // Starts with a number other than -1, so that the check below proves that Accept wrote the
    // failure value.
    int accepted = 5;
    SetError(0);
    EXPECT_FALSE(Accept(listener.socket.descriptor, accepted, nullptr));
    EXPECT_EQ(-1, accepted);
    EXPECT_EQ(kErrorAccept, GetError());
    EXPECT_EQ(0, Readable(listener.socket.descriptor, 0));
}

TEST(Socket, AcceptTakesAPendingConnectionInTheListenersMode) {
    Listener listener(true);
    ASSERT_TRUE(listener.ok);
    int client = ConnectTo("127.0.0.1", listener.socket.port);
    ASSERT_NE(-1, client);
    // The listener does not block, so Accept would fail at once if it ran before the connection
    // had arrived.
    ASSERT_EQ(1, Readable(listener.socket.descriptor, 10000));

    int accepted = -1;
    sockaddr_in peer;
    ASSERT_TRUE(Accept(listener.socket.descriptor, accepted, &peer));
    EXPECT_EQ(htonl(INADDR_LOOPBACK), peer.sin_addr.s_addr);
    // Linux does not pass the non-blocking flag from a listener on to accepted sockets, so the
    // layer has to set it itself.
    EXPECT_TRUE(fcntl(accepted, F_GETFL) & O_NONBLOCK);
    EXPECT_TRUE(SetBlocking(accepted));
    EXPECT_FALSE(fcntl(accepted, F_GETFL) & O_NONBLOCK);

    // A write to a closed peer is an error, not a SIGPIPE that ends the test.
    // The peer's reset comes back asynchronously (later on a loaded
    // machine), so keep writing until it has arrived.
    close(client);
    char byte = 'x';
    ssize_t sent = 0;
    // The deadline ends the loop if no error ever comes; the check for -1 then fails instead of
    // the test hanging.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (sent >= 0 && std::chrono::steady_clock::now() < deadline) {
        sent = Send(accepted, &byte, 1);
        // Sleeps only after a successful write, so errno still belongs to the failed Send when it
        // is checked.
        if (sent >= 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(-1, sent);
    EXPECT_TRUE(errno == EPIPE || errno == ECONNRESET) << errno;
    CloseSocket(accepted);
}

TEST(Socket, CloseKeepsErrnoAndLeavesMinusOneAlone) {
    int none = -1;
    errno = 0;
    EXPECT_TRUE(CloseSocket(none));
    EXPECT_EQ(-1, none);

    Socket socket;
    ASSERT_TRUE(CreateSocket(socket, -1, -1));
    // The number is kept because CloseSocket overwrites the field, and the checks below need the
    // closed descriptor.
    int descriptor = socket.descriptor;
    // Any value that a successful close would not set by itself will do; it must still be there
    // afterwards.
    errno = ENOENT;
    EXPECT_TRUE(CloseSocket(socket.descriptor));
    EXPECT_EQ(ENOENT, errno);
    EXPECT_EQ(-1, socket.descriptor);
    EXPECT_EQ(-1, fcntl(descriptor, F_GETFD));

    EXPECT_FALSE(SetNonBlocking(descriptor));
    EXPECT_EQ(kErrorNonBlocking, GetError());
    EXPECT_FALSE(SetBlocking(descriptor));
    EXPECT_EQ(kErrorBlocking, GetError());
}

TEST(Socket, DescriptorsAbove1023Work) {
    rlimit limit;
    ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &limit));
    // Only the soft limit can be raised without privileges, and only up to the hard one.
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < 2048) GTEST_SKIP() << "hard limit too low";
    rlimit raised = limit;
    if (raised.rlim_cur < 2048) raised.rlim_cur = 2048;
    ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &raised));

    Listener listener(true);
    ASSERT_TRUE(listener.ok);
    // Gives the lowest free descriptor from 1500 up. It refers to the same listening socket, so a
    // client that connects to the listener can be accepted through it.
    int high = fcntl(listener.socket.descriptor, F_DUPFD_CLOEXEC, 1500);
    ASSERT_GE(high, 1500);

    EXPECT_EQ(0, Readable(high, 0));
    int client = ConnectTo("127.0.0.1", listener.socket.port);
    ASSERT_NE(-1, client);
    EXPECT_EQ(1, Readable(high, 10000));
    int accepted = -1;
    EXPECT_TRUE(Accept(high, accepted, nullptr));
    CloseSocket(accepted);
    close(client);
    CloseSocket(high);
    setrlimit(RLIMIT_NOFILE, &limit);
}

TEST(Socket, ResolvesLoopbackNamesAndThisMachine) {
    for (const char* host : {"127.0.0.1", "localhost"}) {
        sockaddr_in address;
        // Filled with ones so that a call that leaves the address untouched cannot pass.
        std::memset(&address, 0xff, sizeof(address));
        ASSERT_TRUE(ResolveFirstAddress(host, address)) << host;
        EXPECT_EQ(htonl(INADDR_LOOPBACK), address.sin_addr.s_addr) << host;
    }

    sockaddr_in records[4];
    // On entry the count is the room in the array, on return the number of addresses found. With
    // no room at all the call fails.
    int count = 4;
    ASSERT_TRUE(ResolveHost("127.0.0.1", records, count));
    EXPECT_EQ(1, count);
    EXPECT_EQ(AF_UNSPEC, records[0].sin_family);  // only the address is filled
    int none = 0;
    EXPECT_FALSE(ResolveHost("127.0.0.1", records, none));

    // This machine: the first up, non-loopback IPv4 interface address, not
    // the 127.0.1.1 that Debian's host name resolves to.
    in_addr_t expected = 0;
    ifaddrs* list = nullptr;
    ASSERT_EQ(0, getifaddrs(&list));
    for (ifaddrs* entry = list; entry && !expected; entry = entry->ifa_next) {
        if (entry->ifa_addr && entry->ifa_addr->sa_family == AF_INET && (entry->ifa_flags & IFF_UP) &&
            !(entry->ifa_flags & IFF_LOOPBACK))
            expected = reinterpret_cast<sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr;
    }
    freeifaddrs(list);
    sockaddr_in self;
    ASSERT_TRUE(ResolveFirstAddress(nullptr, self));
    // A machine with only a loopback interface has no address to compare, so there only the
    // success of the call is checked.
    if (expected) {
        EXPECT_EQ(expected, self.sin_addr.s_addr);
    }
}
