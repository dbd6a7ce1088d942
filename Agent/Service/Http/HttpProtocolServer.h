// The Agent's local HTTP/1.0 server: a listening socket, the accept thread
// "Agent HTTP accept" and a core-library worker pool on which every
// connection runs as one HTTPJob (one request, one response, then closed).
#pragma once

#include <atomic>
#include <cstdint>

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
    int ActiveJobs() const { return m_activeJobs.load(std::memory_order_acquire); }
    HttpRequestHandler Handler() const { return m_handler; }

private:
    friend bool StartHttpProtocolServer(HttpProtocolServer*, HttpRequestHandler, int, bool, uint16_t,
                                        uint16_t, uint16_t*);
    friend bool StopHttpProtocolServer(HttpProtocolServer*);
    friend bool QueueHttpJob(HttpProtocolServer*, int, const sockaddr_in&);
    friend class HTTPJob;
    struct Workers;

    static int32_t AcceptLoop(void* server);
    void JobEnded() { m_activeJobs.fetch_sub(1, std::memory_order_acq_rel); }

    Workers* m_workers = nullptr;
    int m_listener = -1;
    uint16_t m_port = 0;
    std::atomic<int> m_activeJobs{0};
    std::atomic<bool> m_stopping{false};
    std::atomic<int> m_jobCounter{0};
    int m_userValue = 0;
    HttpRequestHandler m_handler = nullptr;
};

// Binds the first port of [lowest, highest] that can be listened on (0 means
// 1119), makes the pool of max(2, processors) threads and starts the accept
// thread. False when already started or when any step fails.
bool StartHttpProtocolServer(HttpProtocolServer* server, HttpRequestHandler handler, int userValue,
                             bool loopbackOnly, uint16_t lowest, uint16_t highest, uint16_t* outPort);
// Stops accepting, waits for every job, ends the pool. Always true.
bool StopHttpProtocolServer(HttpProtocolServer* server);
// The server's port, or -1 without a server.
int GetHttpServerPort(const HttpProtocolServer* server);
// Hands a connection to the pool; on refusal answers 408 and closes it.
bool QueueHttpJob(HttpProtocolServer* server, int socket, const sockaddr_in& peer);

}  // namespace Agent
