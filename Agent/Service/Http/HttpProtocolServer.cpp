#include "Agent/Service/Http/HttpProtocolServer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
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
constexpr uint32_t kJobDrainIntervalMs = 25;
constexpr int kResourcePauseMs = 100;
constexpr char kWorkerName[] = "Agent HTTP worker";

}  // namespace

// The jobs waiting for a worker, the workers' count and the accept thread.
// Workers wait in the kernel (a condition variable) and end after the idle
// time without work, or when the server stops and no job is left.
struct HttpProtocolServer::Workers {
    std::mutex lock;
    std::condition_variable wake;   // a job came, or the server stops
    std::condition_variable ended;  // a worker ended
    std::deque<HTTPJob*> jobs;
    int live = 0;
    int idle = 0;
    bool stopping = false;
    Tarnwell::Thread::ThreadRecord* acceptThread = nullptr;
    // A byte written here ends the accept thread's wait: it sleeps in the
    // kernel until a client connects or the server stops, never waking to look.
    int stopPipe[2] = {-1, -1};

    ~Workers() {
        for (int& end : stopPipe)
            if (end >= 0) ::close(end);
    }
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

int32_t HttpProtocolServer::WorkerLoop(void* argument) {
    auto* server = static_cast<HttpProtocolServer*>(argument);
    Workers& workers = *server->m_workers;
    const auto idleTime = std::chrono::milliseconds(server->m_workerIdleMs);
    std::unique_lock<std::mutex> hold(workers.lock);
    for (;;) {
        ++workers.idle;
        bool woken = workers.wake.wait_for(hold, idleTime, [&] { return !workers.jobs.empty() || workers.stopping; });
        --workers.idle;
        if (!woken || workers.jobs.empty()) break;  // idle too long, or stopping with nothing left
        HTTPJob* job = workers.jobs.front();
        workers.jobs.pop_front();
        hold.unlock();
        job->Run();
        delete job;
        hold.lock();
    }
    --workers.live;
    workers.ended.notify_all();
    return 0;
}

int32_t HttpProtocolServer::AcceptLoop(void* argument) {
    auto* server = static_cast<HttpProtocolServer*>(argument);
    pollfd waits[2] = {{server->m_listener, POLLIN, 0}, {server->m_workers->stopPipe[0], POLLIN, 0}};
    while (!server->m_stopping.load(std::memory_order_acquire)) {
        sockaddr_in peer = {};
        socklen_t length = sizeof peer;
        // The new socket blocks (the listener's mode is not handed on).
        int socket = ::accept4(server->m_listener, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
        if (socket >= 0) {
            QueueHttpJob(server, socket, peer);
            continue;
        }
        if (errno == EINTR || errno == ECONNABORTED) continue;
        // Out of descriptors or memory, the listener stays readable: pause
        // instead of spinning, still ending at once on a stop.
        const bool queueEmpty = errno == EAGAIN || errno == EWOULDBLOCK;
        ::poll(queueEmpty ? waits : waits + 1, queueEmpty ? 2 : 1, queueEmpty ? -1 : kResourcePauseMs);
    }
    while (server->m_activeJobs.load(std::memory_order_acquire) > 0) Tarnwell::Thread::Sleep(kJobDrainIntervalMs);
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

}  // namespace

bool StartHttpProtocolServer(HttpProtocolServer* server, HttpRequestHandler handler, int userValue,
                             bool loopbackOnly, uint16_t lowest, uint16_t highest, uint16_t* outPort) {
    if (!server || server->m_workers) return false;
    if (lowest == 0) lowest = kServerDefaultPort;
    if (highest == 0) highest = kServerDefaultPort;
    Tarnwell::Net::Socket listener;
    if (!ListenOnFirstFreePort(lowest, highest, loopbackOnly, listener) ||
        !Tarnwell::Net::SetNonBlocking(listener.descriptor)) {
        Tarnwell::Net::CloseSocket(listener.descriptor);
        return false;
    }
    auto* workers = new HttpProtocolServer::Workers();
    if (::pipe2(workers->stopPipe, O_CLOEXEC) != 0) {
        delete workers;
        Tarnwell::Net::CloseSocket(listener.descriptor);
        return false;
    }
    // Everything the accept thread reads is in place before it starts.
    server->m_listener = listener.descriptor;
    server->m_port = listener.port;
    server->m_handler = handler;
    server->m_userValue = userValue;
    server->m_stopping.store(false, std::memory_order_release);
    server->m_workers = workers;
    if (!Tarnwell::Thread::Create(&HttpProtocolServer::AcceptLoop, server, &workers->acceptThread,
                                  "Agent HTTP accept", false, 0)) {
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
    // The accept thread ends before the listener is closed, so it never polls
    // a descriptor that another thread may already have reused.
    server->m_stopping.store(true, std::memory_order_release);
    const char stop = 1;
    while (::write(server->m_workers->stopPipe[1], &stop, 1) < 0 && errno == EINTR) {
    }
    Tarnwell::Thread::Wait(server->m_workers->acceptThread);
    Tarnwell::Thread::Release(server->m_workers->acceptThread);
    Tarnwell::Net::CloseSocket(server->m_listener);
    server->m_port = 0;
    {
        HttpProtocolServer::Workers& workers = *server->m_workers;
        std::unique_lock<std::mutex> hold(workers.lock);
        workers.stopping = true;
        workers.wake.notify_all();
        workers.ended.wait(hold, [&] { return workers.live == 0; });
    }
    delete server->m_workers;
    server->m_workers = nullptr;
    return true;
}

int GetHttpServerPort(const HttpProtocolServer* server) { return server ? server->Port() : -1; }

namespace {

// Best effort and without waiting: a refused client gets its status line.
void Refuse(int socket, int status) {
    std::string line = HttpStatusLine(status) + "\r\n";
    ::send(socket, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    Tarnwell::Net::CloseSocket(socket);
}

}  // namespace

bool QueueHttpJob(HttpProtocolServer* server, int socket, const sockaddr_in& peer) {
    if (server->m_activeJobs.load(std::memory_order_acquire) >= server->m_connectionLimit) {
        Refuse(socket, 503);
        return false;
    }
    server->m_activeJobs.fetch_add(1, std::memory_order_acq_rel);
    int id = server->m_jobCounter.fetch_add(1, std::memory_order_acq_rel) + 1;
    auto* job = new HTTPJob(*server, id, socket, peer, server->m_userValue);
    HttpProtocolServer::Workers& workers = *server->m_workers;
    std::lock_guard<std::mutex> hold(workers.lock);
    workers.jobs.push_back(job);
    if (workers.idle >= static_cast<int>(workers.jobs.size())) {
        workers.wake.notify_one();
        return true;
    }
    ++workers.live;
    if (Tarnwell::Thread::Start(&HttpProtocolServer::WorkerLoop, server, kWorkerName)) return true;
    --workers.live;
    if (workers.live > 0) return true;  // a running worker takes it in turn
    workers.jobs.pop_back();
    bool answered = job->protocol().WriteText(HttpStatusLine(408) + "\r\n");
    delete job;
    return answered;
}

}  // namespace Agent
