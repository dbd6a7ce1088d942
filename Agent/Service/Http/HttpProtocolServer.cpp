#include "Agent/Service/Http/HttpProtocolServer.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "Agent/Service/Http/AgentPorts.h"
#include "Agent/Service/Http/HTTPJob.h"
#include "Agent/Service/Http/HttpProtocol.h"
#include "Agent/Service/Http/HttpStatusLine.h"
#include "Tarnwell/Sys/Net/Socket.h"
#include "Tarnwell/Sys/Thread/Thread.h"
#include "Tarnwell/Sys/Time/Time.h"

namespace Agent {

namespace {

// A burst of clients must not overflow the queue: a dropped SYN costs its
// client a one-second retransmission.
constexpr int kBacklog = SOMAXCONN;
constexpr uint32_t kResourcePauseMs = 100;
constexpr char kWorkerName[] = "Agent HTTP worker";
constexpr int kEventsPerWait = 256;
// Reads per readiness of one connection, so one fast sender cannot hold
// the loop while others wait.
constexpr int kReadsPerTurn = 8;

bool Due(uint32_t deadline, uint32_t now) { return static_cast<int32_t>(deadline - now) <= 0; }

// What the loop holds of a connection whose head is still arriving, or
// whose refusal was sent and whose further input is read away.
struct Waiting {
    uint64_t serial = 0;
    sockaddr_in peer = {};
    std::string text;
    bool draining = false;
    bool inSet = false;  // in the epoll set
    size_t drained = 0;
};

struct Deadline {
    uint32_t at;
    int socket;
    uint64_t serial;
};

struct Ready {
    int socket;
    sockaddr_in peer;
    std::string text;
};

}  // namespace

// The workers and the connections handed to them. A worker ends after the
// idle time without a connection, or at the stop once none is left.
struct HttpProtocolServer::Workers {
    std::mutex lock;
    std::condition_variable work;   // a connection is ready, or the stop
    std::condition_variable ended;  // a worker ended
    std::deque<Ready> ready;
    int live = 0;
    int idle = 0;
    int wake = -1;  // an eventfd: the stop's signal to the accept thread
    Tarnwell::Thread::ThreadRecord* acceptThread = nullptr;
};

// The accept thread's own state: the epoll set with the listener, the stop
// signal and every waiting connection, and their deadlines in the order
// they fall due (every connection gets the same span, so arrival order is
// deadline order; entries of closed connections are skipped by serial).
struct HttpProtocolServer::Loop {
    explicit Loop(HttpProtocolServer& owner) : server(owner) {}
    ~Loop() {
        for (auto& entry : waiting) ::close(entry.first);
        server.m_waiting.store(0, std::memory_order_release);
        if (epoll >= 0) ::close(epoll);
    }

    bool Open();
    void Run();
    int Timeout(uint32_t now);
    void AcceptAll(uint32_t now);
    void Add(int socket, const sockaddr_in& peer, uint32_t now);
    void Read(int socket, uint32_t now);
    void Drain(int socket, Waiting& entry);
    void Refuse(int socket, Waiting& entry, int status, uint32_t now);
    void Close(int socket);
    bool CloseOldest();
    void Expire(std::deque<Deadline>& queue, bool draining, uint32_t now);
    void PauseListener(uint32_t now);
    void Count() { server.m_waiting.store(static_cast<int>(waiting.size()), std::memory_order_release); }

    HttpProtocolServer& server;
    int epoll = -1;
    uint64_t nextSerial = 0;
    bool listenerPaused = false;
    uint32_t resumeAt = 0;
    std::unordered_map<int, Waiting> waiting;
    std::deque<Deadline> heads;   // head deadlines
    std::deque<Deadline> drains;  // ends of the reading-away after a refusal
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

bool HttpProtocolServer::Loop::Open() {
    epoll = ::epoll_create1(EPOLL_CLOEXEC);
    if (epoll < 0) return false;
    epoll_event listen = {};
    listen.events = EPOLLIN;
    listen.data.fd = server.m_listener;
    epoll_event wake = {};
    wake.events = EPOLLIN;
    wake.data.fd = server.m_workers->wake;
    return ::epoll_ctl(epoll, EPOLL_CTL_ADD, server.m_listener, &listen) == 0 &&
           ::epoll_ctl(epoll, EPOLL_CTL_ADD, server.m_workers->wake, &wake) == 0;
}

// Milliseconds until the next deadline or the listener's return; -1 for
// none, so an idle server sleeps in the kernel.
int HttpProtocolServer::Loop::Timeout(uint32_t now) {
    int64_t best = -1;
    auto consider = [&](uint32_t at) {
        const int64_t left = Due(at, now) ? 0 : static_cast<int64_t>(static_cast<uint32_t>(at - now));
        if (best < 0 || left < best) best = left;
    };
    if (!heads.empty()) consider(heads.front().at);
    if (!drains.empty()) consider(drains.front().at);
    if (listenerPaused) consider(resumeAt);
    return static_cast<int>(best);
}

void HttpProtocolServer::Loop::Run() {
    epoll_event events[kEventsPerWait];
    while (!server.m_stopping.load(std::memory_order_acquire)) {
        const int count = ::epoll_wait(epoll, events, kEventsPerWait, Timeout(Tarnwell::Time::GetTickMs()));
        if (count < 0 && errno != EINTR) Tarnwell::Thread::Sleep(kResourcePauseMs);
        const uint32_t now = Tarnwell::Time::GetTickMs();
        for (int i = 0; i < count; ++i) {
            const int socket = events[i].data.fd;
            if (socket == server.m_listener) AcceptAll(now);
            else if (socket != server.m_workers->wake) Read(socket, now);
        }
        Expire(heads, false, now);
        Expire(drains, true, now);
        if (listenerPaused && Due(resumeAt, now)) {
            epoll_event listen = {};
            listen.events = EPOLLIN;
            listen.data.fd = server.m_listener;
            listenerPaused = ::epoll_ctl(epoll, EPOLL_CTL_ADD, server.m_listener, &listen) != 0;
            if (listenerPaused) resumeAt = now + kResourcePauseMs;
        }
    }
}

void HttpProtocolServer::Loop::AcceptAll(uint32_t now) {
    for (;;) {
        sockaddr_in peer = {};
        socklen_t length = sizeof peer;
        // Left blocking for the worker; the loop reads with MSG_DONTWAIT.
        const int socket =
            ::accept4(server.m_listener, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
        if (socket >= 0) {
            Add(socket, peer, now);
            continue;
        }
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return;
        // Out of descriptors or memory: the oldest waiting connection gives
        // way; with none to give, the listener rests rather than spin.
        if ((errno == EMFILE || errno == ENFILE) && CloseOldest()) continue;
        PauseListener(now);
        return;
    }
}

void HttpProtocolServer::Loop::PauseListener(uint32_t now) {
    ::epoll_ctl(epoll, EPOLL_CTL_DEL, server.m_listener, nullptr);
    listenerPaused = true;
    resumeAt = now + kResourcePauseMs;
}

// Most clients send their request with the connection: it is read first,
// and a head already whole goes to a worker without ever entering the set.
void HttpProtocolServer::Loop::Add(int socket, const sockaddr_in& peer, uint32_t now) {
    if (waiting.size() >= static_cast<size_t>(kMaxWaitingConnections)) CloseOldest();
    Waiting& entry = waiting[socket];
    entry = Waiting();
    entry.serial = ++nextSerial;
    entry.peer = peer;
    heads.push_back({now + static_cast<uint32_t>(HttpProtocol::kHeadDeadlineMs), socket, entry.serial});
    Count();
    Read(socket, now);
    if (waiting.count(socket) == 0) return;  // handed over or closed
    epoll_event event = {};
    event.events = EPOLLIN;
    event.data.fd = socket;
    if (::epoll_ctl(epoll, EPOLL_CTL_ADD, socket, &event) != 0) Close(socket);
    else waiting[socket].inSet = true;
}

void HttpProtocolServer::Loop::Read(int socket, uint32_t now) {
    auto found = waiting.find(socket);
    if (found == waiting.end()) return;
    Waiting& entry = found->second;
    if (entry.draining) {
        Drain(socket, entry);
        return;
    }
    char buffer[HttpProtocol::kReceiveBufferSize];
    for (int turn = 0; turn < kReadsPerTurn; ++turn) {
        const ssize_t received = ::recv(socket, buffer, sizeof buffer, MSG_DONTWAIT);
        if (received < 0 && errno == EINTR) continue;
        if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (received < 0 || (received == 0 && entry.text.empty())) {
            Close(socket);
            return;
        }
        // A client that ends its side inside a head sent a request cut short.
        if (received == 0) {
            Refuse(socket, entry, 400, now);
            return;
        }
        entry.text.append(buffer, static_cast<size_t>(received));
        const int state = HttpProtocol::ScanHead(entry.text, nullptr);
        if (state == HttpProtocol::kHeadIncomplete) continue;
        if (state != HttpProtocol::kHeadComplete) {
            Refuse(socket, entry, state, now);
            return;
        }
        if (!server.HandOver(socket, entry.peer, std::move(entry.text))) {
            Refuse(socket, entry, 503, now);
            return;
        }
        // The worker owns the socket now: it leaves the set (when it was
        // added) and the map.
        if (entry.inSet) ::epoll_ctl(epoll, EPOLL_CTL_DEL, socket, nullptr);
        waiting.erase(found);
        Count();
        return;
    }
}

// Sends the refusal and ends our side, then reads away what the client
// still sends (within bounds) before closing, so a reset from closing on
// unread data does not destroy the answer before the client reads it.
void HttpProtocolServer::Loop::Refuse(int socket, Waiting& entry, int status, uint32_t now) {
    const std::string text = HttpProtocol::RefusalText(status);
    ::send(socket, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::shutdown(socket, SHUT_WR);
    entry.draining = true;
    std::string().swap(entry.text);
    drains.push_back({now + static_cast<uint32_t>(HttpProtocol::kDiscardDeadlineMs), socket, entry.serial});
    Drain(socket, entry);
}

void HttpProtocolServer::Loop::Drain(int socket, Waiting& entry) {
    char buffer[HttpProtocol::kReceiveBufferSize];
    for (int turn = 0; turn < kReadsPerTurn; ++turn) {
        const ssize_t received = ::recv(socket, buffer, sizeof buffer, MSG_DONTWAIT);
        if (received < 0 && errno == EINTR) continue;
        if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (received <= 0) break;
        entry.drained += static_cast<size_t>(received);
        if (entry.drained >= HttpProtocol::kMaxDiscard) break;
    }
    Close(socket);
}

void HttpProtocolServer::Loop::Close(int socket) {
    ::close(socket);  // also leaves the epoll set
    waiting.erase(socket);
    Count();
}

bool HttpProtocolServer::Loop::CloseOldest() {
    for (std::deque<Deadline>* queue : {&heads, &drains}) {
        while (!queue->empty()) {
            const Deadline oldest = queue->front();
            queue->pop_front();
            auto found = waiting.find(oldest.socket);
            if (found == waiting.end() || found->second.serial != oldest.serial) continue;
            Close(oldest.socket);
            return true;
        }
    }
    return false;
}

// Closes the connections whose time ran out: a head that did not arrive
// in time gets no answer, a refused one has had its chance to read.
void HttpProtocolServer::Loop::Expire(std::deque<Deadline>& queue, bool draining, uint32_t now) {
    while (!queue.empty()) {
        const Deadline next = queue.front();
        auto found = waiting.find(next.socket);
        const bool stale = found == waiting.end() || found->second.serial != next.serial ||
                           found->second.draining != draining;
        if (!stale && !Due(next.at, now)) return;
        queue.pop_front();
        if (!stale) Close(next.socket);
    }
}

bool HttpProtocolServer::HandOver(int socket, const sockaddr_in& peer, std::string&& received) {
    if (m_activeJobs.load(std::memory_order_acquire) >= m_connectionLimit) return false;
    m_activeJobs.fetch_add(1, std::memory_order_acq_rel);
    Workers& workers = *m_workers;
    {
        std::lock_guard<std::mutex> hold(workers.lock);
        workers.ready.push_back({socket, peer, std::move(received)});
        if (static_cast<int>(workers.ready.size()) > workers.idle && workers.live < m_connectionLimit) {
            ++workers.live;
            if (!Tarnwell::Thread::Start(&HttpProtocolServer::WorkerLoop, this, kWorkerName)) --workers.live;
        }
    }
    // Woken after the lock is free, the worker does not wait for it.
    workers.work.notify_one();
    return true;
}

void HttpProtocolServer::RunLoop() {
    Loop loop(*this);
    if (!loop.Open()) return;
    loop.Run();
}

int32_t HttpProtocolServer::AcceptLoop(void* argument) {
    static_cast<HttpProtocolServer*>(argument)->RunLoop();
    return 0;
}

// Serves handed-over connections until the idle time passes without one,
// or until the stop once none is left.
void HttpProtocolServer::Serve() {
    Workers& workers = *m_workers;
    const auto idleTime = std::chrono::milliseconds(m_workerIdleMs);
    std::unique_lock<std::mutex> hold(workers.lock);
    for (;;) {
        if (workers.ready.empty()) {
            if (m_stopping.load(std::memory_order_acquire)) return;
            ++workers.idle;
            const bool woken = workers.work.wait_for(hold, idleTime, [&] {
                return !workers.ready.empty() || m_stopping.load(std::memory_order_acquire);
            });
            --workers.idle;
            if (!woken) return;
            continue;
        }
        Ready next = std::move(workers.ready.front());
        workers.ready.pop_front();
        hold.unlock();
        {
            const int id = m_jobCounter.fetch_add(1, std::memory_order_acq_rel) + 1;
            HTTPJob job(*this, id, next.socket, next.peer, m_userValue);
            job.protocol().SetReceived(std::move(next.text));
            job.Run();
        }
        hold.lock();
    }
}

int32_t HttpProtocolServer::WorkerLoop(void* argument) {
    auto* server = static_cast<HttpProtocolServer*>(argument);
    server->Serve();
    Workers& workers = *server->m_workers;
    std::lock_guard<std::mutex> hold(workers.lock);
    --workers.live;
    workers.ended.notify_all();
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
    workers->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Everything the accept thread reads is in place before it starts.
    server->m_listener = listener.descriptor;
    server->m_port = listener.port;
    server->m_handler = handler;
    server->m_userValue = userValue;
    server->m_stopping.store(false, std::memory_order_release);
    server->m_workers = workers;
    if (workers->wake < 0 || !Tarnwell::Thread::Create(&HttpProtocolServer::AcceptLoop, server,
                                                       &workers->acceptThread, "Agent HTTP accept", false, 0)) {
        if (workers->wake >= 0) ::close(workers->wake);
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
    // The accept thread ends at the signal and closes what still waits for
    // its head; the workers finish what they were handed first. The
    // listener is closed only after the accept thread ended, so it never
    // accepts on a descriptor reused meanwhile.
    HttpProtocolServer::Workers& workers = *server->m_workers;
    server->m_stopping.store(true, std::memory_order_release);
    const uint64_t one = 1;
    if (::write(workers.wake, &one, sizeof one) < 0) ::shutdown(server->m_listener, SHUT_RDWR);
    Tarnwell::Thread::Wait(workers.acceptThread);
    Tarnwell::Thread::Release(workers.acceptThread);
    {
        std::unique_lock<std::mutex> hold(workers.lock);
        workers.work.notify_all();
        workers.ended.wait(hold, [&] { return workers.live == 0; });
    }
    Tarnwell::Net::CloseSocket(server->m_listener);
    ::close(workers.wake);
    server->m_port = 0;
    delete server->m_workers;
    server->m_workers = nullptr;
    return true;
}

int GetHttpServerPort(const HttpProtocolServer* server) { return server ? server->Port() : -1; }

}  // namespace Agent
