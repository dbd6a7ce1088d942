// What a hostile local client cannot do to the HTTP server: lock others
// out with idle connections, run more than the allowed requests at once,
// keep a worker with a head that never ends, make it read a body it will
// refuse, leave threads behind, or pass a NUL in the path.
#include <arpa/inet.h>
#include <dirent.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Agent/Service/Http/HttpProtocol.h"
#include "Agent/Service/Http/HttpProtocolServer.h"
#include "Support/TestSupport.h"

namespace {

using Agent::HttpReply;
using Agent::HttpRequest;

bool Answer(HttpRequest& request, HttpReply& reply) {
    reply.status = 200;
    reply.body = std::string("path=") + request.GetPath() + " body=" + request.GetBody();
    return true;
}

// Refuses every request that names no "/open" path.
bool OpenOnly(HttpRequest& request, HttpReply& reply) {
    if (std::string(request.GetPath()) == "/open") return true;
    reply.status = 401;
    return false;
}

void Send(int fd, const std::string& text) { ::send(fd, text.data(), text.size(), MSG_NOSIGNAL); }

// "/slow" requests block in their handler until released.
std::mutex g_slowLock;
std::condition_variable g_slowRelease;
bool g_slowReleased = false;

bool SlowUnlessQuick(HttpRequest& request, HttpReply& reply) {
    if (std::string(request.GetPath()) == "/slow") {
        std::unique_lock<std::mutex> hold(g_slowLock);
        g_slowRelease.wait_for(hold, std::chrono::seconds(60), [] { return g_slowReleased; });
    }
    reply.status = 200;
    return true;
}

void ReleaseSlow(bool released) {
    {
        std::lock_guard<std::mutex> hold(g_slowLock);
        g_slowReleased = released;
    }
    g_slowRelease.notify_all();
}

// Each request takes a little while, as a save to a loaded disk does.
std::atomic<int> g_begun{0};

bool Unhurried(HttpRequest&, HttpReply& reply) {
    g_begun.fetch_add(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    reply.status = 200;
    return true;
}

class HttpServerLimitsTest : public ::testing::Test {
protected:
    void Start(Agent::HttpHeadCheck check = nullptr, Agent::HttpRequestHandler handler = &Answer) {
        m_server.SetHeadCheck(check);
        bool started = false;
        for (int attempt = 0; attempt < 5 && !started; ++attempt) {
            uint16_t port = TestSupport::FreeLoopbackPort();
            started = port && Agent::StartHttpProtocolServer(&m_server, handler, 0, true, port, port, &m_port);
        }
        ASSERT_TRUE(started);
    }
    void TearDown() override { Agent::StopHttpProtocolServer(&m_server); }

    std::string Exchange(const std::string& request) {
        int fd = TestSupport::ConnectToLoopback(m_port);
        EXPECT_GE(fd, 0);
        Send(fd, request);
        std::string answer = TestSupport::ReadUntilClosed(fd);
        ::close(fd);
        return answer;
    }

    Agent::HttpProtocolServer m_server;
    uint16_t m_port = 0;
};

// The limit counts requests being served: idle connections beyond it wait
// for their heads without a thread, and a request beyond it is answered 503.
TEST_F(HttpServerLimitsTest, RequestsBeyondTheLimitAreRefusedAndIdleConnectionsAreNot) {
    m_server.SetConnectionLimit(2);
    Start(nullptr, &SlowUnlessQuick);
    ReleaseSlow(false);
    std::vector<int> idle;
    for (int i = 0; i < 40; ++i) idle.push_back(TestSupport::ConnectToLoopback(m_port));
    ASSERT_TRUE(TestSupport::Eventually([&] { return m_server.WaitingConnections() == 40; }));
    EXPECT_EQ(m_server.WorkerThreads(), 0);
    EXPECT_NE(std::string::npos, Exchange("GET /quick HTTP/1.0\r\n\r\n").find("200 OK"));
    std::vector<int> slow;
    for (int i = 0; i < 2; ++i) {
        slow.push_back(TestSupport::ConnectToLoopback(m_port));
        Send(slow.back(), "GET /slow HTTP/1.0\r\n\r\n");
    }
    ASSERT_TRUE(TestSupport::Eventually([&] { return m_server.ActiveJobs() == 2; }));
    EXPECT_EQ("HTTP/1.0 503 Service Unavailable\r\n\r\n", Exchange("GET /quick HTTP/1.0\r\n\r\n"));
    EXPECT_LE(m_server.WorkerThreads(), 2);
    ReleaseSlow(true);
    for (int fd : slow) {
        EXPECT_NE(std::string::npos, TestSupport::ReadUntilClosed(fd).find("200 OK"));
        ::close(fd);
    }
    // The idle ones were never refused: each still gets its answer.
    for (int fd : idle) {
        Send(fd, "GET /quick HTTP/1.0\r\n\r\n");
        const std::string answer = TestSupport::ReadUntilClosed(fd);
        EXPECT_NE(std::string::npos, answer.find("200 OK")) << answer;
        ::close(fd);
    }
}

// Bodies in service share one budget: one beyond it is answered 503 before
// it is read, while small requests and, once room is back, large ones are
// served.
TEST_F(HttpServerLimitsTest, LargeBodiesBeyondTheirBudgetAreRefusedUntilRoomIsBack) {
    Start(nullptr, &SlowUnlessQuick);
    ReleaseSlow(false);
    const int64_t large = Agent::HttpProtocolServer::kBodyBudget / 2 + 1;
    const std::string head = "POST /slow HTTP/1.0\r\nContent-Length: " + std::to_string(large) + "\r\n\r\n";
    const std::string body(static_cast<size_t>(large), '1');
    int held = TestSupport::ConnectToLoopback(m_port);
    ASSERT_GE(held, 0);
    std::thread sender([&] { Send(held, head + body); });
    ASSERT_TRUE(TestSupport::Eventually([&] { return m_server.BodyBytes() == large; }));
    EXPECT_EQ("HTTP/1.0 503 Service Unavailable\r\n\r\n", Exchange(head));
    const std::string small(static_cast<size_t>(Agent::HttpProtocolServer::kSmallBody), 's');
    EXPECT_NE(std::string::npos,
              Exchange("POST /quick HTTP/1.0\r\nContent-Length: " + std::to_string(small.size()) + "\r\n\r\n" + small)
                  .find("200 OK"));
    ReleaseSlow(true);
    sender.join();
    EXPECT_NE(std::string::npos, TestSupport::ReadUntilClosed(held).find("200 OK"));
    ::close(held);
    EXPECT_NE(std::string::npos, Exchange(head + body).find("200 OK"));
}

// The budget holds a body of the largest allowed size: alone in service,
// one is served.
TEST_F(HttpServerLimitsTest, ABodyOfTheLargestAllowedSizeAloneIsServed) {
    Start(nullptr, &SlowUnlessQuick);
    const std::string body(static_cast<size_t>(Agent::HttpProtocol::kMaxBodySize), 'b');
    const std::string answer =
        Exchange("POST /quick HTTP/1.0\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    EXPECT_NE(std::string::npos, answer.find("200 OK")) << answer.substr(0, 200);
    EXPECT_TRUE(TestSupport::Eventually([&] { return m_server.BodyBytes() == 0; }));
}

int ThreadsOfThisProcess() {
    int count = 0;
    if (DIR* tasks = ::opendir("/proc/self/task")) {
        while (dirent* entry = ::readdir(tasks)) count += entry->d_name[0] != '.';
        ::closedir(tasks);
    }
    return count;
}

// Many silent connections (a web page can open them) cost no thread, and a
// request among them is answered at once.
TEST_F(HttpServerLimitsTest, ThousandsOfIdleConnectionsCostNoThreadAndDelayNoRequest) {
    constexpr int kIdle = 3000;
    rlimit limit = {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < 2 * kIdle + 200) GTEST_SKIP() << "descriptor limit";
    const rlimit before = limit;
    limit.rlim_cur = limit.rlim_max;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    Start();
    const int threadsBefore = ThreadsOfThisProcess();
    std::vector<int> idle;
    for (int i = 0; i < kIdle; ++i) idle.push_back(TestSupport::ConnectToLoopback(m_port));
    ASSERT_TRUE(TestSupport::Eventually([&] { return m_server.WaitingConnections() == kIdle; }));
    EXPECT_LE(ThreadsOfThisProcess(), threadsBefore + 1);
    const auto began = std::chrono::steady_clock::now();
    EXPECT_NE(std::string::npos, Exchange("GET /x HTTP/1.0\r\n\r\n").find("200 OK"));
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(1));
    for (int fd : idle) ::close(fd);
    EXPECT_TRUE(TestSupport::Eventually([&] { return m_server.WaitingConnections() == 0; }));
    Agent::StopHttpProtocolServer(&m_server);
    ::setrlimit(RLIMIT_NOFILE, &before);
}

TEST_F(HttpServerLimitsTest, IdleWorkersEnd) {
    m_server.SetWorkerIdleTime(100);
    Start();
    std::vector<int> open;
    for (int i = 0; i < 6; ++i) open.push_back(TestSupport::ConnectToLoopback(m_port));
    ASSERT_TRUE(TestSupport::Eventually([&] { return m_server.WaitingConnections() == 6; }));
    for (int fd : open) Send(fd, "GET /x HTTP/1.0\r\n\r\n");
    for (int fd : open) {
        EXPECT_NE(std::string::npos, TestSupport::ReadUntilClosed(fd).find("200 OK"));
        ::close(fd);
    }
    EXPECT_TRUE(TestSupport::Eventually([&] { return m_server.WorkerThreads() == 0; }));
    EXPECT_NE(std::string::npos, Exchange("GET /again HTTP/1.0\r\n\r\n").find("path=/again"));
}

// Requests whose handlers block hold every worker started so far; a quick
// request behind them is still served, by a worker started for it.
TEST_F(HttpServerLimitsTest, AQuickRequestIsServedWhileSlowOnesHoldEveryThread) {
    Start(nullptr, &SlowUnlessQuick);
    ReleaseSlow(false);
    std::vector<int> slow;
    for (int i = 0; i < 8; ++i) {
        slow.push_back(TestSupport::ConnectToLoopback(m_port));
        Send(slow.back(), "GET /slow HTTP/1.0\r\n\r\n");
    }
    ASSERT_TRUE(TestSupport::Eventually([&] { return m_server.ActiveJobs() == 8; }));
    EXPECT_NE(std::string::npos, Exchange("GET /quick HTTP/1.0\r\n\r\n").find("200 OK"));
    ReleaseSlow(true);
    for (int fd : slow) {
        EXPECT_NE(std::string::npos, TestSupport::ReadUntilClosed(fd).find("200 OK"));
        ::close(fd);
    }
}

// Connections already waiting beside requests that block their threads are
// served all the same, without waiting for the slow ones to end.
TEST_F(HttpServerLimitsTest, ConnectionsWaitingBesideSlowRequestsAreStillServed) {
    Start(nullptr, &SlowUnlessQuick);
    ReleaseSlow(false);
    std::vector<int> idle;
    for (int i = 0; i < 8; ++i) idle.push_back(TestSupport::ConnectToLoopback(m_port));
    ASSERT_TRUE(TestSupport::Eventually([&] { return m_server.WaitingConnections() == 8; }));
    std::vector<int> slow;
    for (int i = 0; i < 8; ++i) {
        slow.push_back(TestSupport::ConnectToLoopback(m_port));
        Send(slow.back(), "GET /slow HTTP/1.0\r\n\r\n");
    }
    ASSERT_TRUE(TestSupport::Eventually([&] { return m_server.ActiveJobs() == 8; }));
    for (int fd : idle) {
        Send(fd, "GET /quick HTTP/1.0\r\n\r\n");
        EXPECT_NE(std::string::npos, TestSupport::ReadUntilClosed(fd, 5000).find("200 OK"));
        ::close(fd);
    }
    ReleaseSlow(true);
    for (int fd : slow) {
        EXPECT_NE(std::string::npos, TestSupport::ReadUntilClosed(fd).find("200 OK"));
        ::close(fd);
    }
}

// A stop waits for the requests being served, not for every whole head
// queued behind them: those are closed unanswered.
TEST_F(HttpServerLimitsTest, AStopServesNoQueueOfWaitingRequests) {
    constexpr int kQueued = 100;
    g_begun = 0;
    Start(nullptr, &Unhurried);
    // Connected first, so that their heads arrive together and queue up.
    std::vector<int> clients;
    for (int i = 0; i < kQueued; ++i) clients.push_back(TestSupport::ConnectToLoopback(m_port));
    ASSERT_TRUE(TestSupport::Eventually([&] { return m_server.WaitingConnections() == kQueued; }));
    for (int fd : clients) Send(fd, "GET /queued HTTP/1.0\r\n\r\n");
    ASSERT_TRUE(TestSupport::Eventually([] { return g_begun.load() >= 5; }));
    EXPECT_TRUE(Agent::StopHttpProtocolServer(&m_server));
    const int begun = g_begun.load();
    EXPECT_LT(begun, kQueued / 2) << "the queue was served before the stop ended";
    EXPECT_EQ(m_server.ActiveJobs(), 0);
    for (int fd : clients) ::close(fd);
}

// Large bodies are read beside the loop, not on it: small requests are
// answered while the large ones that came first are still being read. Their
// senders hold the bodies' last bytes, so no large request can end before
// the small answers. A loop held by a request beyond its hold time is given
// to another thread: a small request slow to be served makes at most one.
// Served on the loop, every large body held it so, and the small answers
// came only after as many threads as there are large requests.
TEST_F(HttpServerLimitsTest, ASmallRequestIsAnsweredAtOnceWhileLargeBodiesAreRead) {
    constexpr int kLarge = 32;
    constexpr int kSmall = 21;
    static_assert(kSmall < kLarge, "the threads made for small requests must be told from those for large ones");
    Start();
    const std::string body(Agent::HttpProtocolServer::kSmallBody + 16 * 1024, 'x');
    const size_t held = body.size() / 2;
    std::vector<int> large;
    for (int i = 0; i < kLarge; ++i) {
        large.push_back(TestSupport::ConnectToLoopback(m_port));
        Send(large.back(), "POST /large HTTP/1.0\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                               body.substr(0, body.size() - held));
    }
    for (int i = 0; i < kSmall; ++i)
        EXPECT_NE(std::string::npos, Exchange("GET /small HTTP/1.0\r\n\r\n").find("200 OK"));
    EXPECT_LE(m_server.WorkerThreads(), kSmall) << "small requests waited for large bodies holding the loop";
    for (int fd : large) {
        pollfd entry = {fd, POLLIN, 0};
        EXPECT_EQ(::poll(&entry, 1, 0), 0) << "a large request ended before its body was sent";
        Send(fd, body.substr(body.size() - held));
    }
    for (int fd : large) {
        EXPECT_NE(std::string::npos, TestSupport::ReadUntilClosed(fd).find("200 OK"));
        ::close(fd);
    }
}

TEST_F(HttpServerLimitsTest, AHeadThatTricklesIsCutAtItsDeadline) {
    Start();
    int fd = TestSupport::ConnectToLoopback(m_port);
    ASSERT_GE(fd, 0);
    Send(fd, "GET /x HTTP/1.0\r\n");
    const auto began = std::chrono::steady_clock::now();
    bool closed = false;
    // One header byte every 500 ms would keep a per-read wait alive forever;
    // the server ends it without an answer, which reads as the end.
    while (!closed && std::chrono::steady_clock::now() - began < std::chrono::seconds(30)) {
        Send(fd, "X");
        pollfd entry = {fd, POLLIN, 0};
        closed = ::poll(&entry, 1, 500) > 0;
    }
    const auto spent = std::chrono::steady_clock::now() - began;
    ::close(fd);
    EXPECT_TRUE(closed);
    EXPECT_LT(spent, std::chrono::milliseconds(Agent::HttpProtocol::kHeadDeadlineMs + 5000));
}

TEST_F(HttpServerLimitsTest, ARefusedHeadIsAnsweredBeforeItsBody) {
    Start(&OpenOnly);
    int fd = TestSupport::ConnectToLoopback(m_port);
    ASSERT_GE(fd, 0);
    // Announces 8 MiB and sends none of it: the answer must not wait for it.
    Send(fd, "POST /closed HTTP/1.0\r\nContent-Length: 8388608\r\n\r\n");
    EXPECT_EQ("HTTP/1.0 401 Unauthorized\r\n\r\n", TestSupport::ReadUntilClosed(fd, 5000));
    ::close(fd);
    EXPECT_NE(std::string::npos, Exchange("POST /open HTTP/1.0\r\nContent-Length: 2\r\n\r\nok").find("body=ok"));
}

TEST_F(HttpServerLimitsTest, APathWithANulIsRefused) {
    Start();
    EXPECT_EQ("HTTP/1.0 400 Bad Request\r\n\r\n", Exchange(std::string("GET /agent\0/x HTTP/1.0\r\n\r\n", 26)));
    EXPECT_NE(std::string::npos, Exchange("GET /agent HTTP/1.0\r\n\r\n").find("path=/agent"));
}

// Threads waiting for connections sleep in the kernel: an idle server adds
// no wake-ups, and a stop ends every wait at once, even with an idle time
// far longer than any test.
TEST_F(HttpServerLimitsTest, WaitingThreadsSleepUntilAClientOrTheStop) {
    m_server.SetWorkerIdleTime(3600 * 1000);
    Start();
    std::vector<int> open;
    for (int i = 0; i < 3; ++i) open.push_back(TestSupport::ConnectToLoopback(m_port));
    ASSERT_TRUE(TestSupport::Eventually([&] { return m_server.WaitingConnections() == 3; }));
    EXPECT_EQ(m_server.WorkerThreads(), 0);
    for (int fd : open) {
        Send(fd, "GET /x HTTP/1.0\r\n\r\n");
        EXPECT_NE(std::string::npos, TestSupport::ReadUntilClosed(fd).find("200 OK"));
        ::close(fd);
    }
    ASSERT_TRUE(TestSupport::Eventually([&] { return m_server.ActiveJobs() == 0; }));
    const uint64_t before = TestSupport::ProcessRuns();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_LE(TestSupport::ProcessRuns() - before, 5u);
    EXPECT_TRUE(Agent::StopHttpProtocolServer(&m_server));
    EXPECT_EQ(0, m_server.WorkerThreads());
    EXPECT_EQ(0, m_server.Port());
}

}  // namespace
