// The Agent's local HTTP/1.0 server: a listening socket and its event loop
// ("Agent HTTP loop") with its own epoll set. The loop holds every
// connection while its request head arrives, costing no thread per
// connection, and serves it on its own thread once the head is whole (one
// request, one response, then closed), with no hand-over to another thread.
// A request that takes long (a slow handler or body) does not hold the
// loop's other connections: the watch ("Agent HTTP watch") gives the loop
// to another thread, and the one serving finishes without it, then waits
// the idle time to take on a loop again before it ends. The connection
// limit counts requests being served: one beyond it is answered 503, and so
// is one whose body the body budget has no room for.
// Connections still waiting for their head are bounded apart (the oldest
// gives way to a new one) and each has the head's deadline.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "Agent/Service/Http/HttpProtocol.h"
#include "Agent/Service/Http/HttpRequest.h"

namespace Agent {

class HTTPJob;

class HttpProtocolServer {
public:
    HttpProtocolServer();
    ~HttpProtocolServer();  // stops the server when it still runs
    HttpProtocolServer(const HttpProtocolServer&) = delete;
    HttpProtocolServer& operator=(const HttpProtocolServer&) = delete;

    // 0 when no port is bound.
    uint16_t Port() const { return m_port; }
    // Requests being served and not yet ended.
    int ActiveJobs() const { return m_activeJobs.load(std::memory_order_acquire); }
    // The bytes of the bodies in service that count against kBodyBudget.
    int64_t BodyBytes() const { return m_bodyBytes.load(std::memory_order_acquire); }
    // Connections whose request head has not arrived yet.
    int WaitingConnections() const { return m_waiting.load(std::memory_order_acquire); }
    // Threads beyond the loop's own that exist now: those serving a request
    // after their loop was given away, and those waiting to take one on.
    int WorkerThreads() const;
    HttpRequestHandler Handler() const { return m_handler; }
    HttpHeadCheck HeadCheck() const { return m_headCheck; }

    // Set before the server starts.
    void SetHeadCheck(HttpHeadCheck check) { m_headCheck = check; }
    void SetConnectionLimit(int limit) { m_connectionLimit = limit > 0 ? limit : kDefaultConnectionLimit; }
    void SetWorkerIdleTime(uint32_t milliseconds) { m_workerIdleMs = milliseconds; }

    static constexpr int kDefaultConnectionLimit = 256;
    // What the bodies of the requests in service may hold at once: a body
    // and what is parsed from it take many times its size, so a few large
    // ones at a time would take the machine's memory. Bodies up to
    // kSmallBody are not counted (the connection limit bounds them).
    static constexpr int64_t kBodyBudget = HttpProtocol::kMaxBodySize;
    static constexpr int64_t kSmallBody = 64 * 1024;
    static constexpr int kMaxWaitingConnections = 16384;
    static constexpr uint32_t kDefaultWorkerIdleMs = 30 * 1000;

private:
    friend bool StartHttpProtocolServer(HttpProtocolServer*, HttpRequestHandler, int, bool, uint16_t, uint16_t,
                                        uint16_t*);
    friend bool StopHttpProtocolServer(HttpProtocolServer*);
    friend class HTTPJob;
    struct Threads;
    struct Loop;
    struct AsideJob;

    static int32_t ThreadEntry(void* argument);
    static int32_t WatchEntry(void* server);
    static int32_t AsideEntry(void* job);
    // Serves one request on a thread of its own; false (the text left with
    // the caller) when no thread can be made.
    [[nodiscard]] bool RunJobAside(int socket, const sockaddr_in& peer, std::string& text);
    [[nodiscard]] bool StartLoops();
    [[nodiscard]] bool StartLoopThread(Loop* loop, uint64_t generation);
    void ReapThreads(bool all = false);
    bool RunThread(Loop* loop, uint64_t generation);
    void Watch();
    void RescueLoop(Loop& loop, uint32_t now);
    // Counts a request with a whole head in service; false beyond the limit.
    [[nodiscard]] bool Admit();
    void RunJob(int socket, const sockaddr_in& peer, std::string&& received);
    void JobEnded() { m_activeJobs.fetch_sub(1, std::memory_order_acq_rel); }
    // Counts a body of `bytes` in service (what is counted goes to
    // `reserved`, to be given back with ReleaseBody); false when the budget
    // has no room for it.
    [[nodiscard]] bool ReserveBody(int64_t bytes, int64_t& reserved);
    void ReleaseBody(int64_t reserved) { m_bodyBytes.fetch_sub(reserved, std::memory_order_acq_rel); }

    Threads* m_threads = nullptr;
    int m_listener = -1;
    uint16_t m_port = 0;
    std::atomic<int> m_activeJobs{0};
    std::atomic<int64_t> m_bodyBytes{0};  // counted bodies in service
    std::atomic<int> m_waiting{0};
    std::atomic<bool> m_stopping{false};
    std::atomic<int> m_jobCounter{0};
    int m_userValue = 0;
    HttpRequestHandler m_handler = nullptr;
    HttpHeadCheck m_headCheck = nullptr;
    int m_connectionLimit = kDefaultConnectionLimit;
    uint32_t m_workerIdleMs = kDefaultWorkerIdleMs;
};

// Binds the first port of [lowest, highest] that can be listened on (0 means
// 1119) and starts the loops and the watch; further threads are made only
// for requests that take long, at most one per allowed connection. False
// when already started or when any step fails.
[[nodiscard]] bool StartHttpProtocolServer(HttpProtocolServer* server, HttpRequestHandler handler, int userValue,
                                           bool loopbackOnly, uint16_t lowest, uint16_t highest, uint16_t* outPort);
// Stops accepting, closes the connections still waiting for their head,
// waits for every request, ends the threads. Always true.
bool StopHttpProtocolServer(HttpProtocolServer* server);

}  // namespace Agent
