// The Agent's local HTTP/1.0 server: a listening socket, the accept thread
// "Agent HTTP accept" and workers ("Agent HTTP worker"). The accept thread
// holds every connection whose request head is still arriving in one epoll
// set, costing no thread per connection; once a head is whole, a worker
// runs the connection as one HTTPJob (one request, one response, then
// closed). The connection limit counts requests being served: one beyond it
// is answered 503. Connections still waiting for their head are bounded
// apart (the oldest gives way to a new one) and each has the head's
// deadline. A worker left idle for the idle time ends, so a burst leaves no
// threads behind.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <string>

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
    // Requests handed to a worker and not yet ended.
    int ActiveJobs() const { return m_activeJobs.load(std::memory_order_acquire); }
    // Connections whose request head has not arrived yet.
    int WaitingConnections() const { return m_waiting.load(std::memory_order_acquire); }
    // Worker threads that exist now, busy or idle.
    int WorkerThreads() const;
    HttpRequestHandler Handler() const { return m_handler; }
    HttpHeadCheck HeadCheck() const { return m_headCheck; }

    // Set before the server starts.
    void SetHeadCheck(HttpHeadCheck check) { m_headCheck = check; }
    void SetConnectionLimit(int limit) { m_connectionLimit = limit > 0 ? limit : kDefaultConnectionLimit; }
    void SetWorkerIdleTime(uint32_t milliseconds) { m_workerIdleMs = milliseconds; }

    static constexpr int kDefaultConnectionLimit = 256;
    static constexpr int kMaxWaitingConnections = 16384;
    static constexpr uint32_t kDefaultWorkerIdleMs = 30 * 1000;

private:
    friend bool StartHttpProtocolServer(HttpProtocolServer*, HttpRequestHandler, int, bool, uint16_t,
                                        uint16_t, uint16_t*);
    friend bool StopHttpProtocolServer(HttpProtocolServer*);
    friend class HTTPJob;
    struct Workers;
    struct Loop;

    static int32_t AcceptLoop(void* server);
    static int32_t WorkerLoop(void* server);
    void RunLoop();
    void Serve();
    // Hands a connection with a whole head to a worker; false beyond the limit.
    bool HandOver(int socket, const sockaddr_in& peer, std::string&& received);
    void JobEnded() { m_activeJobs.fetch_sub(1, std::memory_order_acq_rel); }

    Workers* m_workers = nullptr;
    int m_listener = -1;
    uint16_t m_port = 0;
    std::atomic<int> m_activeJobs{0};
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
// 1119) and starts the accept thread; workers are made as requests come, at
// most one per allowed connection. False when already started or when any
// step fails.
bool StartHttpProtocolServer(HttpProtocolServer* server, HttpRequestHandler handler, int userValue,
                             bool loopbackOnly, uint16_t lowest, uint16_t highest, uint16_t* outPort);
// Stops accepting, closes the connections still waiting for their head,
// waits for every job, ends the workers. Always true.
bool StopHttpProtocolServer(HttpProtocolServer* server);
// The server's port, or -1 without a server.
int GetHttpServerPort(const HttpProtocolServer* server);

}  // namespace Agent
