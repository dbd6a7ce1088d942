// The gateway's listener on its own: its bounds on connections and request
// heads, an idle listener that sleeps, and a stop that does not wait on
// idle connections but lets an answer under way go out.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Agent/P2P/Gateway/GatewayServer.h"
#include "Support/TestSupport.h"

using namespace Shared::BitTorrent;

namespace {

// A handler that holds each request until released, then answers 204.
struct HeldHandler {
    std::mutex lock;
    std::condition_variable changed;
    int held = 0;
    bool released = false;

    bool Handle(GatewayClient& client) {
        std::unique_lock<std::mutex> guard(lock);
        ++held;
        changed.notify_all();
        changed.wait(guard, [this] { return released; });
        guard.unlock();
        client.Send("HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n");
        return true;
    }
    bool WaitHeld(int n) {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(10), [&] { return held >= n; });
    }
    void Release() {
        std::lock_guard<std::mutex> guard(lock);
        released = true;
        changed.notify_all();
    }
};

int SendRequest(uint16_t port, const std::string& extra = "") {
    int fd = TestSupport::ConnectToLoopback(port);
    std::string request = "GET /x HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "\r\n";
    if (fd >= 0) ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    return fd;
}

}  // namespace

TEST(GatewayServer, ConnectionsBeyondTheBoundAreClosedAtOnce) {
    HeldHandler handler;
    auto server = std::make_unique<GatewayServer>(
        [&](const RequestHead&, GatewayClient& client) { return handler.Handle(client); });
    ASSERT_TRUE(server->Start());
    std::vector<int> fds;
    for (int i = 0; i < GatewayServer::kMaxConnections; ++i) fds.push_back(SendRequest(server->Port()));
    ASSERT_TRUE(handler.WaitHeld(GatewayServer::kMaxConnections));
    int extra = SendRequest(server->Port());
    EXPECT_EQ(TestSupport::ReadUntilClosed(extra, 5000), "") << "one connection over the bound was served";
    handler.Release();
    for (int fd : fds) {
        char buffer[64];
        EXPECT_GT(::recv(fd, buffer, sizeof buffer, 0), 0) << "a connection within the bound lost its answer";
        ::close(fd);
    }
    ::close(extra);
    EXPECT_EQ(handler.held, GatewayServer::kMaxConnections);
}

TEST(GatewayServer, RequestHeadOverTheBoundNeverReachesTheHandler) {
    std::atomic<int> calls{0};
    GatewayServer server([&](const RequestHead&, GatewayClient& client) {
        ++calls;
        client.Send("HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n");
        return false;
    });
    ASSERT_TRUE(server.Start());
    struct Case {
        std::size_t headerBytes;
        bool served;
    } cases[] = {{1000, true}, {GatewayServer::kMaxHeadBytes + 4096, false}};
    for (const Case& c : cases) {
        calls = 0;
        int fd = SendRequest(server.Port(), "X-Filler: " + std::string(c.headerBytes, 'a') + "\r\n");
        std::string answer = TestSupport::ReadUntilClosed(fd, 5000);
        ::close(fd);
        EXPECT_EQ(calls.load(), c.served ? 1 : 0) << c.headerBytes;
        EXPECT_EQ(answer.rfind("HTTP/1.1 204", 0) == 0, c.served) << c.headerBytes;
    }
}

TEST(GatewayServer, IdleListenerSleepsAndStopDoesNotWaitOnIdleConnections) {
    auto server = std::make_unique<GatewayServer>([](const RequestHead&, GatewayClient& client) {
        client.Send("HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n");
        return true;  // keeps the connection for the next request
    });
    ASSERT_TRUE(server->Start());
    int fd = SendRequest(server->Port());
    char buffer[64];
    ASSERT_GT(::recv(fd, buffer, sizeof buffer, 0), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::uint64_t before = TestSupport::ProcessRuns();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_LT(TestSupport::ProcessRuns() - before, 20u) << "an idle gateway woke up to look";
    auto start = std::chrono::steady_clock::now();
    server.reset();  // the connection waits in its 60 s read time-out
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    ::close(fd);
}

TEST(GatewayServer, StopLetsAnAnswerUnderWayGoOut) {
    HeldHandler handler;
    auto server = std::make_unique<GatewayServer>(
        [&](const RequestHead&, GatewayClient& client) { return handler.Handle(client); });
    ASSERT_TRUE(server->Start());
    int fd = SendRequest(server->Port());
    ASSERT_TRUE(handler.WaitHeld(1));
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        handler.Release();
    });
    server.reset();
    release.join();
    EXPECT_EQ(TestSupport::ReadUntilClosed(fd, 5000).rfind("HTTP/1.1 204", 0), 0u);
    ::close(fd);
}
