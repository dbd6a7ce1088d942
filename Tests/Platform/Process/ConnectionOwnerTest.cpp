/*
 * Looks up a TCP connection by its two endpoints and then finds the process that holds the socket.
 * The test plays both sides itself, so the right answers are known: fstat gives the client
 * socket's inode, and the owner must be this process. The inode from the first lookup is the input
 * of the second. A last lookup with one bit of the server port flipped must find nothing.
 */
#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Support/TestSupport.h"
#include "Tarnwell/Sys/Platform/ConnectionOwner.h"

namespace {

// Returns the port in host byte order; a failed getsockname leaves the zeroed address and so gives
// 0.
uint16_t LocalPort(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// A connection of this process to itself: its client end is found with its
// inode and user, and this process as its owner, again and again.
TEST(ConnectionOwner, FindsTheClientEndOfALoopbackConnectionAndItsProcess) {
    uint16_t serverPort = 0;
    int listener = TestSupport::ListenOnLoopback(4, &serverPort);
    ASSERT_GE(listener, 0);
    int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(serverPort);
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Completes before accept is called, because the kernel queues the connection on the listener;
    // one thread is enough.
    ASSERT_EQ(0, ::connect(client, reinterpret_cast<sockaddr*>(&server), sizeof server));
    int accepted = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(accepted, 0);
    struct stat own {};
    ASSERT_EQ(0, ::fstat(client, &own));

    // Preset to an unlikely user, so a lookup that leaves it unwritten fails the check below.
    uid_t uid = 12345;
    unsigned long inode = 0;
    // Addresses go in network byte order, ports in host order. The client's port comes first,
    // which selects the client's end and not the accepted one.
    ASSERT_TRUE(Tarnwell::Platform::FindTcpSocket(htonl(INADDR_LOOPBACK), LocalPort(client), htonl(INADDR_LOOPBACK),
                                                  serverPort, &uid, &inode));
    EXPECT_EQ(inode, static_cast<unsigned long>(own.st_ino));
    EXPECT_EQ(uid, ::geteuid());
    for (int round = 0; round < 2; ++round) EXPECT_EQ(::getpid(), Tarnwell::Platform::FindSocketInodeOwner(inode));

    // No such connection: nothing is found.
    EXPECT_FALSE(Tarnwell::Platform::FindTcpSocket(htonl(INADDR_LOOPBACK), LocalPort(client), htonl(INADDR_LOOPBACK),
                                                   static_cast<uint16_t>(serverPort ^ 1), &uid, &inode));
    ::close(accepted);
    ::close(client);
    ::close(listener);
}

}  // namespace
