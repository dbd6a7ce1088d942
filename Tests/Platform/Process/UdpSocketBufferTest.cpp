/*
 * Checks SetUdpReceiveBuffer, which is told a bound address and not a descriptor. The tests bind
 * loopback sockets, pass on their addresses, and read the outcome through the descriptors they
 * kept.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <gtest/gtest.h>

#include "Support/TestSupport.h"
#include "Tarnwell/Sys/Platform/UdpSocketBuffer.h"

namespace {

// A socket of `type` bound to 127.0.0.1 on a port the kernel picks; its
// address in `bound`.
int BoundSocket(int type, sockaddr_in* bound) {
    int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    // The port stays 0 from the initialisation, which asks bind for a free one; getsockname then
    // reports the port chosen.
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(bound), &length) != 0)
        return -1;
    return fd;
}

int ReceiveBuffer(int fd) {
    int size = 0;
    socklen_t length = sizeof size;
    ::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, &length);
    return size;
}

const sockaddr* AsAddress(const sockaddr_in& a) { return reinterpret_cast<const sockaddr*>(&a); }

}  // namespace

// Only the UDP socket bound to the address is sized; the others keep theirs.
TEST(UdpSocketBuffer, SizesOnlyTheSocketBoundThere) {
    sockaddr_in firstAddress{}, secondAddress{};
    int first = BoundSocket(SOCK_DGRAM, &firstAddress);
    int second = BoundSocket(SOCK_DGRAM, &secondAddress);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    const int before = ReceiveBuffer(first);
    const int request = 2 << 20;

    int size = Tarnwell::Platform::SetUdpReceiveBuffer(AsAddress(secondAddress), sizeof secondAddress, request);
    // Linux may cap the request and doubles what it grants, so the expected size comes from the
    // helper and not from the 2 MiB asked for.
    EXPECT_EQ(size, TestSupport::GrantedReceiveBuffer(request));
    EXPECT_EQ(ReceiveBuffer(second), size);
    EXPECT_EQ(ReceiveBuffer(first), before);
    ::close(first);
    ::close(second);
}

TEST(UdpSocketBuffer, NoUdpSocketThereOrABadRequestIsRefused) {
    sockaddr_in tcpAddress{}, closedAddress{};
    int tcp = BoundSocket(SOCK_STREAM, &tcpAddress);  // a TCP socket on the address is not it
    // Bound only to learn a free port; once closed, its address has no UDP socket.
    int closed = BoundSocket(SOCK_DGRAM, &closedAddress);
    ASSERT_GE(tcp, 0);
    ASSERT_GE(closed, 0);
    ::close(closed);
    sockaddr_in wrongFamily = tcpAddress;
    wrongFamily.sin_family = AF_UNIX;
    // The first three cases are complete addresses that match no UDP socket. The last three are
    // bad arguments: a null address, a length of 4, too short for a sockaddr_in, and a size of 0.
    // The closed address appears in both groups, so a bad argument has to win over the failed
    // lookup.
    struct Case {
        const sockaddr* address;
        socklen_t length;
        int bytes;
        int error;
    } cases[] = {
        {AsAddress(tcpAddress), sizeof tcpAddress, 1 << 20, ENOENT},
        {AsAddress(closedAddress), sizeof closedAddress, 1 << 20, ENOENT},
        {AsAddress(wrongFamily), sizeof wrongFamily, 1 << 20, ENOENT},
        {nullptr, sizeof tcpAddress, 1 << 20, EINVAL},
        {AsAddress(closedAddress), 4, 1 << 20, EINVAL},
        {AsAddress(closedAddress), sizeof closedAddress, 0, EINVAL},
    };
    for (const Case& c : cases) {
        // Cleared so that the error of the case before can't satisfy this one.
        errno = 0;
        EXPECT_EQ(Tarnwell::Platform::SetUdpReceiveBuffer(c.address, c.length, c.bytes), -1);
        EXPECT_EQ(errno, c.error);
    }
    ::close(tcp);
}
