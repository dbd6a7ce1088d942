#include "Agent/Service/Http/HttpProtocolServer.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "Agent/Service/Http/AgentPorts.h"
#include "Agent/Service/Http/HTTPJob.h"
#include "Agent/Service/Http/HttpStatusLine.h"
#include "Tarnwell/Sys/Net/Socket.h"
#include "Tarnwell/Sys/Thread/Thread.h"

namespace Agent {

namespace {

// A burst of clients must not overflow the queue: a dropped SYN costs its
// client a one-second retransmission.
constexpr int kBacklog = SOMAXCONN;
constexpr uint32_t kResourcePauseMs = 100;
constexpr char kWorkerName[] = "Agent HTTP worker";
// A connection that finds every thread busy waits in the listen queue for
// a thread that comes back, or for the watch to start one when no thread
// took a connection for kBusyWait: quick requests queued in the kernel cost
// less than sleeping threads woken in turn for each of them. Once every
// thread was seen busy the watch looks every kBusyWait; when they stop being
// busy it looks less and less often and then sleeps without a time-out, so
// neither a steady stream of requests nor an idle server wakes it often.
constexpr auto kBusyWait = std::chrono::milliseconds(10);
constexpr auto kLongestQuietLook = std::chrono::milliseconds(160);

}  // namespace

// The threads that take connections. Each waits in the kernel's accept and
// serves what it accepted itself, so a request costs no hand-over between
// threads. The watch ("Agent HTTP watch") starts another one when every
// thread has stayed busy for kBusyWait with a connection waiting, so a slow
// request never holds up the others for longer. The accept thread and the
// watch stay for the server's life; workers end after the idle time without
// a connection. A stop shuts the listener down, which ends every accept at
// once.
struct HttpProtocolServer::Workers {
    std::mutex lock;
    std::condition_variable ended;  // a worker ended
    std::condition_variable busy;   // the watch's wake-up: every thread busy, or the stop
    int live = 0;                   // workers, not counting the accept thread
    bool watching = false;          // the watch looks again after a while
    bool busySeen = false;          // every thread was busy since the watch's last look
    std::atomic<int> accepting{0};  // threads waiting in accept
    Tarnwell::Thread::ThreadRecord* acceptThread = nullptr;
    Tarnwell::Thread::ThreadRecord* watchThread = nullptr;
};

HttpProtocolServer::HttpProtocolServer() {
    HttpStatusLine(200);  // builds the status table before any worker needs it
}

HttpProtocolServer::~HttpProtocolServer() { StopHttpProtocolServer(this); }

int HttpProtocolServer::WorkerThreads() const {
    if (!m_workers) return 0;
    std::lock_guard<std::mutex> hold(m_workers->lock);
    return m_workers->live;
}

namespace {

// Best effort and without waiting: a refused client gets its status line.
void Refuse(int socket, int status) {
    std::string line = HttpStatusLine(status) + "\r\n";
    ::send(socket, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::close(socket);
}

}  // namespace

// Admits an accepted connection: false when it was refused beyond the
// connection limit. When no other thread is left waiting for the next
// connection, the watch is told to look.
bool HttpProtocolServer::Admit(int socket) {
    if (m_activeJobs.load(std::memory_order_acquire) >= m_connectionLimit) {
        Refuse(socket, 503);
        return false;
    }
    m_activeJobs.fetch_add(1, std::memory_order_acq_rel);
    Workers& workers = *m_workers;
    if (workers.accepting.load(std::memory_order_acquire) > 0) return true;
    std::lock_guard<std::mutex> hold(workers.lock);
    workers.busySeen = true;
    if (!workers.watching) {
        workers.watching = true;
        workers.busy.notify_one();
    }
    return true;
}

// Caller holds the workers' lock.
void HttpProtocolServer::StartWorker() {
    Workers& workers = *m_workers;
    if (workers.live >= m_connectionLimit) return;
    ++workers.live;
    if (!Tarnwell::Thread::Start(&HttpProtocolServer::WorkerLoop, this, kWorkerName)) --workers.live;
}

// Sleeps until told that every thread is busy, then looks again and again:
// a connection waiting that no thread took since the last look gets a new
// thread.
void HttpProtocolServer::Watch() {
    Workers& workers = *m_workers;
    std::unique_lock<std::mutex> hold(workers.lock);
    auto stopping = [&] { return m_stopping.load(std::memory_order_acquire); };
    for (;;) {
        workers.busy.wait(hold, [&] { return workers.watching || stopping(); });
        if (stopping()) return;
        for (auto wait = kBusyWait; workers.watching; workers.watching = wait <= kLongestQuietLook) {
            workers.busySeen = false;
            const int before = m_jobCounter.load(std::memory_order_acquire);
            if (workers.busy.wait_for(hold, wait, stopping)) return;
            pollfd waiting{m_listener, POLLIN, 0};
            const bool busy = ::poll(&waiting, 1, 0) == 1 && workers.accepting.load(std::memory_order_acquire) == 0;
            if (busy && m_jobCounter.load(std::memory_order_acquire) == before) StartWorker();
            wait = busy || workers.busySeen ? kBusyWait : 4 * wait;
        }
    }
}

void HttpProtocolServer::StopWatch() {
    Workers& workers = *m_workers;
    m_stopping.store(true, std::memory_order_release);
    {
        std::lock_guard<std::mutex> hold(workers.lock);
        workers.busy.notify_all();
    }
    Tarnwell::Thread::Wait(workers.watchThread);
    Tarnwell::Thread::Release(workers.watchThread);
}

int32_t HttpProtocolServer::WatchLoop(void* argument) {
    static_cast<HttpProtocolServer*>(argument)->Watch();
    return 0;
}

// Accepts and serves connections until the server stops or, for a worker,
// the idle time passes without one (the listener's receive time-out).
void HttpProtocolServer::Serve(bool worker) {
    Workers& workers = *m_workers;
    for (;;) {
        workers.accepting.fetch_add(1, std::memory_order_acq_rel);
        sockaddr_in peer = {};
        socklen_t length = sizeof peer;
        const int socket = ::accept4(m_listener, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
        const int error = errno;
        workers.accepting.fetch_sub(1, std::memory_order_acq_rel);
        const bool admitted = socket >= 0 && Admit(socket);
        if (socket >= 0) {
            if (admitted) {
                const int id = m_jobCounter.fetch_add(1, std::memory_order_acq_rel) + 1;
                HTTPJob job(*this, id, socket, peer, m_userValue);
                job.Run();
            }
            continue;
        }
        if (m_stopping.load(std::memory_order_acquire)) return;
        if (error == EAGAIN || error == EWOULDBLOCK) {
            if (worker) return;  // idle for the idle time
            continue;
        }
        // Out of descriptors or memory the listener stays ready: pause
        // rather than spin.
        if (error != EINTR && error != ECONNABORTED) Tarnwell::Thread::Sleep(kResourcePauseMs);
    }
}

int32_t HttpProtocolServer::WorkerLoop(void* argument) {
    auto* server = static_cast<HttpProtocolServer*>(argument);
    server->Serve(true);
    Workers& workers = *server->m_workers;
    std::lock_guard<std::mutex> hold(workers.lock);
    --workers.live;
    workers.ended.notify_all();
    return 0;
}

int32_t HttpProtocolServer::AcceptLoop(void* argument) {
    static_cast<HttpProtocolServer*>(argument)->Serve(false);
    return 0;
}

namespace {

// The first port of the range that can be listened on; false when none.
bool ListenOnFirstFreePort(uint16_t lowest, uint16_t highest, bool loopbackOnly, Tarnwell::Net::Socket& listener) {
    for (uint32_t port = lowest; port <= highest; ++port) {
        if (Tarnwell::Net::Listen(static_cast<uint16_t>(port), listener, lowest == highest, kBacklog, 0, 0,
                                  loopbackOnly)) {
            listener.port = static_cast<uint16_t>(port);
            return true;
        }
    }
    return false;
}

// Accept blocks, and gives up after the idle time: a worker's idle end.
bool SetAcceptWait(int listener, uint32_t idleMs) {
    timeval wait{static_cast<time_t>(idleMs / 1000), static_cast<suseconds_t>(idleMs % 1000) * 1000};
    if (idleMs == 0) wait.tv_usec = 1000;  // 0 would mean for ever
    return Tarnwell::Net::SetBlocking(listener) &&
           ::setsockopt(listener, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait) == 0;
}

}  // namespace

bool StartHttpProtocolServer(HttpProtocolServer* server, HttpRequestHandler handler, int userValue,
                             bool loopbackOnly, uint16_t lowest, uint16_t highest, uint16_t* outPort) {
    if (!server || server->m_workers) return false;
    if (lowest == 0) lowest = kServerDefaultPort;
    if (highest == 0) highest = kServerDefaultPort;
    Tarnwell::Net::Socket listener;
    if (!ListenOnFirstFreePort(lowest, highest, loopbackOnly, listener) ||
        !SetAcceptWait(listener.descriptor, server->m_workerIdleMs)) {
        Tarnwell::Net::CloseSocket(listener.descriptor);
        return false;
    }
    auto* workers = new HttpProtocolServer::Workers();
    // Everything the accept thread reads is in place before it starts.
    server->m_listener = listener.descriptor;
    server->m_port = listener.port;
    server->m_handler = handler;
    server->m_userValue = userValue;
    server->m_stopping.store(false, std::memory_order_release);
    server->m_workers = workers;
    if (!Tarnwell::Thread::Create(&HttpProtocolServer::WatchLoop, server, &workers->watchThread, "Agent HTTP watch",
                                  false, 0)) {
        server->m_workers = nullptr;
        delete workers;
        Tarnwell::Net::CloseSocket(server->m_listener);
        server->m_port = 0;
        return false;
    }
    if (!Tarnwell::Thread::Create(&HttpProtocolServer::AcceptLoop, server, &workers->acceptThread,
                                  "Agent HTTP accept", false, 0)) {
        server->StopWatch();
        server->m_workers = nullptr;
        delete workers;
        Tarnwell::Net::CloseSocket(server->m_listener);
        server->m_port = 0;
        return false;
    }
    if (outPort) *outPort = listener.port;
    return true;
}

bool StopHttpProtocolServer(HttpProtocolServer* server) {
    if (!server || !server->m_workers) return true;
    // Shutting the listener down ends every accept at once; the threads
    // finish the requests they hold first. The listener is closed only after
    // they all ended, so none accepts on a descriptor reused meanwhile.
    server->m_stopping.store(true, std::memory_order_release);
    ::shutdown(server->m_listener, SHUT_RDWR);
    Tarnwell::Thread::Wait(server->m_workers->acceptThread);
    Tarnwell::Thread::Release(server->m_workers->acceptThread);
    server->StopWatch();
    {
        HttpProtocolServer::Workers& workers = *server->m_workers;
        std::unique_lock<std::mutex> hold(workers.lock);
        workers.ended.wait(hold, [&] { return workers.live == 0; });
    }
    Tarnwell::Net::CloseSocket(server->m_listener);
    server->m_port = 0;
    delete server->m_workers;
    server->m_workers = nullptr;
    return true;
}

int GetHttpServerPort(const HttpProtocolServer* server) { return server ? server->Port() : -1; }

}  // namespace Agent
