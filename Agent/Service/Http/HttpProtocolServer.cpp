#include "Agent/Service/Http/HttpProtocolServer.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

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
constexpr char kLoopName[] = "Agent HTTP loop";
constexpr char kWatchName[] = "Agent HTTP watch";
constexpr char kJobName[] = "Agent HTTP request";
constexpr int kEventsPerWait = 256;
// Reads per readiness of one connection, so one fast sender cannot hold
// the loop while others wait.
constexpr int kReadsPerTurn = 8;
// Connections taken from the listener per readiness, so one loop does not
// take a burst that others, idle, could serve.
constexpr int kAcceptsPerTurn = 8;
// Measured against nginx: loops beyond one, sharing the listener, cost more
// processor time per request (kernel lock contention, wake-ups) than they
// gain, and one loop keeps up with nginx's single worker.
constexpr unsigned kLoops = 1;
// A request served longer than this leaves its loop to another thread, so
// the loop's other connections do not wait for a slow handler or body.
constexpr uint32_t kLoopHoldMs = 50;

// The body length a whole head declares; 0 without one.
int64_t DeclaredBodyBytes(const std::string& head) {
    static const char kName[] = "\r\ncontent-length:";
    const size_t end = head.find("\r\n\r\n");
    for (size_t at = head.find("\r\n"); at < end; at = head.find("\r\n", at + 2))
        if (::strncasecmp(head.c_str() + at, kName, sizeof kName - 1) == 0)
            return std::strtoll(head.c_str() + at + sizeof kName - 1, nullptr, 10);
    return 0;
}

bool Due(uint32_t deadline, uint32_t now) { return static_cast<int32_t>(deadline - now) <= 0; }

// What a loop holds of a connection whose head is still arriving, or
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

// One event loop: its own epoll set with the listener (shared by the loops
// there are, each connection waking one only) and the stop signal, its waiting
// connections with their deadlines in the order they fall due (every
// connection gets the same span, so arrival order is deadline order;
// entries of closed connections are skipped by serial), and the whole heads
// it serves itself. One thread owns a loop at a time; while it serves a
// request it touches none of the loop's state, so the watch can give the
// loop to another thread when the request takes long.
struct HttpProtocolServer::Loop {
    Loop(HttpProtocolServer& owner, size_t bound) : server(owner), maxWaiting(bound) {}
    ~Loop() {
        CloseAll();
        if (epoll >= 0) ::close(epoll);
        if (timer >= 0) ::close(timer);
    }

    bool Open();
    // Runs the loop for its owner of `generation`: true when the loop was
    // given to another thread while this one served, false at the stop.
    bool Run(uint64_t generation);
    bool Serve(Ready& next, uint64_t generation);
    void SetTimer(uint32_t milliseconds);
    int Timeout(uint32_t now);
    void AcceptSome(uint32_t now);
    void Add(int socket, const sockaddr_in& peer, uint32_t now);
    void Read(int socket, uint32_t now);
    void Drain(int socket, Waiting& entry);
    void Refuse(int socket, Waiting& entry, int status, uint32_t now);
    void Close(int socket);
    void CloseAll();
    bool CloseOldest();
    void Expire(std::deque<Deadline>& queue, bool draining, uint32_t now);
    void PauseListener(uint32_t now);
    void ResumeListener(uint32_t now);
    void Count();

    HttpProtocolServer& server;
    const size_t maxWaiting;
    int epoll = -1;
    int timer = -1;  // in the watch's set: rings when one request is served too long
    uint64_t nextSerial = 0;
    bool listenerPaused = false;
    uint32_t resumeAt = 0;
    int counted = 0;  // what this loop added to the server's waiting count
    std::unordered_map<int, Waiting> waiting;
    std::deque<Deadline> heads;   // head deadlines
    std::deque<Deadline> drains;  // ends of the reading-away after a refusal
    std::deque<Ready> ready;      // whole heads counted in service, not yet served

    // Who owns the loop; the watch takes it from an owner that serves too long.
    std::mutex hand;
    uint64_t generation = 0;
    bool serving = false;
    uint32_t servingSince = 0;
};

// The loops, the threads that run them and the watch. A thread whose loop
// was taken while it served finishes its request, then waits the idle time
// to be given a loop before it ends.
struct HttpProtocolServer::Threads {
    struct Adoption {
        Loop* loop;
        uint64_t generation;
    };
    // A thread the stop waits for; one that ended is waited for by the
    // next start.
    struct Member {
        Tarnwell::Thread::ThreadRecord* record = nullptr;
        bool ended = false;
    };
    struct Start {
        HttpProtocolServer* server;
        Adoption adoption;
        Member* member;
    };

    std::mutex lock;
    std::condition_variable spare;  // a loop to adopt, or the stop
    std::condition_variable ended;  // a thread ended
    std::vector<std::unique_ptr<Loop>> loops;
    std::deque<Adoption> adoptions;
    std::list<Member> members;
    int live = 0;    // threads running loops or requests, spares included
    int extra = 0;   // of them, the ones without a loop
    int spares = 0;  // of them, the ones waiting for a loop
    int wake = -1;   // an eventfd: the stop's signal to every loop and the watch
    int watch = -1;  // the watch's epoll set: the loops' timers and the stop
    Tarnwell::Thread::ThreadRecord* watchThread = nullptr;
};

// A request served on a thread of its own, which ends with it.
struct HttpProtocolServer::AsideJob {
    HttpProtocolServer* server;
    int socket;
    sockaddr_in peer;
    std::string text;
    Threads::Member* member;
};

HttpProtocolServer::HttpProtocolServer() {
    HttpStatusLine(200);  // builds the status table before any request needs it
}

HttpProtocolServer::~HttpProtocolServer() { StopHttpProtocolServer(this); }

int HttpProtocolServer::WorkerThreads() const {
    if (!m_threads) return 0;
    std::lock_guard<std::mutex> hold(m_threads->lock);
    return m_threads->extra;
}

bool HttpProtocolServer::Loop::Open() {
    epoll = ::epoll_create1(EPOLL_CLOEXEC);
    timer = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    if (epoll < 0 || timer < 0) return false;
    epoll_event ring = {};
    ring.events = EPOLLIN;
    ring.data.ptr = this;
    if (::epoll_ctl(server.m_threads->watch, EPOLL_CTL_ADD, timer, &ring) != 0) return false;
    epoll_event wake = {};
    wake.events = EPOLLIN;
    wake.data.fd = server.m_threads->wake;
    if (::epoll_ctl(epoll, EPOLL_CTL_ADD, server.m_threads->wake, &wake) != 0) return false;
    epoll_event listen = {};
    listen.events = EPOLLIN | EPOLLEXCLUSIVE;
    listen.data.fd = server.m_listener;
    return ::epoll_ctl(epoll, EPOLL_CTL_ADD, server.m_listener, &listen) == 0;
}

void HttpProtocolServer::Loop::Count() {
    const int now = static_cast<int>(waiting.size());
    if (now != counted) server.m_waiting.fetch_add(now - counted, std::memory_order_acq_rel);
    counted = now;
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

bool HttpProtocolServer::Loop::Run(uint64_t mine) {
    epoll_event events[kEventsPerWait];
    for (;;) {
        while (!ready.empty() && !server.m_stopping.load(std::memory_order_acquire)) {
            Ready next = std::move(ready.front());
            ready.pop_front();
            // Reading and parsing a large body takes long: it is served on a
            // thread of its own, and the loop goes on with the small requests.
            if (DeclaredBodyBytes(next.text) > kSmallBody && server.RunJobAside(next.socket, next.peer, next.text))
                continue;
            if (!Serve(next, mine)) return true;
        }
        if (server.m_stopping.load(std::memory_order_acquire)) {
            CloseAll();
            return false;
        }
        const int count = ::epoll_wait(epoll, events, kEventsPerWait, Timeout(Tarnwell::Time::GetTickMs()));
        if (count < 0 && errno != EINTR) Tarnwell::Thread::Sleep(kResourcePauseMs);
        const uint32_t now = Tarnwell::Time::GetTickMs();
        for (int i = 0; i < count; ++i) {
            const int socket = events[i].data.fd;
            if (socket == server.m_listener) AcceptSome(now);
            else if (socket != server.m_threads->wake) Read(socket, now);
        }
        Expire(heads, false, now);
        Expire(drains, true, now);
        if (listenerPaused && Due(resumeAt, now)) ResumeListener(now);
    }
}

// Serves one request on this thread. False when the loop was given to
// another thread meanwhile: this one then owns nothing of it.
bool HttpProtocolServer::Loop::Serve(Ready& next, uint64_t mine) {
    {
        std::lock_guard<std::mutex> hold(hand);
        serving = true;
        servingSince = Tarnwell::Time::GetTickMs();
        SetTimer(kLoopHoldMs);
    }
    server.RunJob(next.socket, next.peer, std::move(next.text));
    std::lock_guard<std::mutex> hold(hand);
    if (generation != mine) return false;
    serving = false;
    SetTimer(0);
    return true;
}

// Arms the timer to ring once after `milliseconds`; 0 disarms it.
void HttpProtocolServer::Loop::SetTimer(uint32_t milliseconds) {
    itimerspec when = {};
    when.it_value.tv_sec = milliseconds / 1000;
    when.it_value.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    ::timerfd_settime(timer, 0, &when, nullptr);
}

void HttpProtocolServer::Loop::AcceptSome(uint32_t now) {
    for (int turn = 0; turn < kAcceptsPerTurn; ++turn) {
        sockaddr_in peer = {};
        socklen_t length = sizeof peer;
        // Left blocking for the request's own reads; the loop reads with
        // MSG_DONTWAIT.
        const int socket = ::accept4(server.m_listener, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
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

void HttpProtocolServer::Loop::ResumeListener(uint32_t now) {
    epoll_event listen = {};
    listen.events = EPOLLIN | EPOLLEXCLUSIVE;
    listen.data.fd = server.m_listener;
    listenerPaused = ::epoll_ctl(epoll, EPOLL_CTL_ADD, server.m_listener, &listen) != 0;
    if (listenerPaused) resumeAt = now + kResourcePauseMs;
}

// Most clients send their request with the connection: it is read first,
// and a head already whole is served without ever entering the set.
void HttpProtocolServer::Loop::Add(int socket, const sockaddr_in& peer, uint32_t now) {
    if (waiting.size() >= maxWaiting) CloseOldest();
    Waiting& entry = waiting[socket];
    entry = Waiting();
    entry.serial = ++nextSerial;
    entry.peer = peer;
    heads.push_back({now + static_cast<uint32_t>(HttpProtocol::kHeadDeadlineMs), socket, entry.serial});
    Count();
    Read(socket, now);
    if (waiting.count(socket) == 0) return;  // whole or closed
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
        if (!server.Admit()) {
            Refuse(socket, entry, 503, now);
            return;
        }
        // The request is served once this turn's events are done: it
        // leaves the set (when it was added) and the map.
        if (entry.inSet) ::epoll_ctl(epoll, EPOLL_CTL_DEL, socket, nullptr);
        ready.push_back({socket, entry.peer, std::move(entry.text)});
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

void HttpProtocolServer::Loop::CloseAll() {
    for (Ready& unserved : ready) {
        ::close(unserved.socket);
        server.JobEnded();
    }
    ready.clear();
    for (auto& entry : waiting) ::close(entry.first);
    waiting.clear();
    heads.clear();
    drains.clear();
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
        const bool stale =
            found == waiting.end() || found->second.serial != next.serial || found->second.draining != draining;
        if (!stale && !Due(next.at, now)) return;
        queue.pop_front();
        if (!stale) Close(next.socket);
    }
}

bool HttpProtocolServer::Admit() {
    if (m_activeJobs.fetch_add(1, std::memory_order_acq_rel) < m_connectionLimit) return true;
    m_activeJobs.fetch_sub(1, std::memory_order_acq_rel);
    return false;
}

bool HttpProtocolServer::ReserveBody(int64_t bytes, int64_t& reserved) {
    reserved = 0;
    if (bytes <= kSmallBody) return true;
    if (m_bodyBytes.fetch_add(bytes, std::memory_order_acq_rel) + bytes <= kBodyBudget) {
        reserved = bytes;
        return true;
    }
    m_bodyBytes.fetch_sub(bytes, std::memory_order_acq_rel);
    return false;
}

void HttpProtocolServer::RunJob(int socket, const sockaddr_in& peer, std::string&& received) {
    const int id = m_jobCounter.fetch_add(1, std::memory_order_acq_rel) + 1;
    HTTPJob job(*this, id, socket, peer, m_userValue);
    job.Protocol().SetReceived(std::move(received));
    (void)job.Run();  // a request that could not be answered has nobody left to tell: its connection closes
}

// Runs loops until the stop: the one it was started with, then, after
// that was taken while it served, any it adopts within the idle time. True
// when the thread ends without a loop.
bool HttpProtocolServer::RunThread(Loop* loop, uint64_t generation) {
    Threads& threads = *m_threads;
    const auto idleTime = std::chrono::milliseconds(m_workerIdleMs);
    while (loop->Run(generation)) {
        std::unique_lock<std::mutex> hold(threads.lock);
        if (m_stopping.load(std::memory_order_acquire)) return true;
        ++threads.spares;
        threads.spare.wait_for(
            hold, idleTime, [&] { return !threads.adoptions.empty() || m_stopping.load(std::memory_order_acquire); });
        --threads.spares;
        if (threads.adoptions.empty() || m_stopping.load(std::memory_order_acquire)) return true;
        loop = threads.adoptions.front().loop;
        generation = threads.adoptions.front().generation;
        threads.adoptions.pop_front();
        --threads.extra;
    }
    return false;
}

int32_t HttpProtocolServer::ThreadEntry(void* argument) {
    std::unique_ptr<Threads::Start> start(static_cast<Threads::Start*>(argument));
    HttpProtocolServer* server = start->server;
    const bool withoutLoop = server->RunThread(start->adoption.loop, start->adoption.generation);
    Threads& threads = *server->m_threads;
    std::lock_guard<std::mutex> hold(threads.lock);
    if (withoutLoop) --threads.extra;
    start->member->ended = true;
    --threads.live;
    threads.ended.notify_all();
    return 0;
}

int32_t HttpProtocolServer::AsideEntry(void* argument) {
    std::unique_ptr<AsideJob> job(static_cast<AsideJob*>(argument));
    job->server->RunJob(job->socket, job->peer, std::move(job->text));
    Threads& threads = *job->server->m_threads;
    std::lock_guard<std::mutex> hold(threads.lock);
    job->member->ended = true;
    --threads.live;
    threads.ended.notify_all();
    return 0;
}

// The thread is counted among the live ones, so the stop waits for it; the
// connection limit bounds how many there are.
bool HttpProtocolServer::RunJobAside(int socket, const sockaddr_in& peer, std::string& text) {
    Threads& threads = *m_threads;
    std::lock_guard<std::mutex> hold(threads.lock);
    ReapThreads();
    threads.members.emplace_back();
    auto* job = new AsideJob{this, socket, peer, std::move(text), &threads.members.back()};
    ++threads.live;
    if (Tarnwell::Thread::Create(&HttpProtocolServer::AsideEntry, job, &threads.members.back().record, kJobName, false,
                                 0))
        return true;
    text = std::move(job->text);
    delete job;
    --threads.live;
    threads.members.pop_back();
    return false;
}

// Under the threads' lock: a thread for the loop, a spare when one waits.
bool HttpProtocolServer::StartLoopThread(Loop* loop, uint64_t generation) {
    Threads& threads = *m_threads;
    if (threads.spares > static_cast<int>(threads.adoptions.size())) {
        threads.adoptions.push_back({loop, generation});
        threads.spare.notify_one();
        return true;
    }
    ReapThreads();
    threads.members.emplace_back();
    auto* start = new Threads::Start{this, {loop, generation}, &threads.members.back()};
    ++threads.live;
    if (Tarnwell::Thread::Create(&HttpProtocolServer::ThreadEntry, start, &threads.members.back().record, kLoopName,
                                 false, 0))
        return true;
    delete start;
    --threads.live;
    threads.members.pop_back();
    return false;
}

// Under the threads' lock (or after every thread ended): waits for the
// threads that ended, all of them when `all`.
void HttpProtocolServer::ReapThreads(bool all) {
    auto& members = m_threads->members;
    for (auto it = members.begin(); it != members.end();) {
        if (!all && !it->ended) {
            ++it;
            continue;
        }
        Tarnwell::Thread::Wait(it->record);
        Tarnwell::Thread::Release(it->record);
        it = members.erase(it);
    }
}

// Under the threads' lock: gives a loop whose owner has served one request
// too long to another thread; the owner finishes its request without it.
// Without a thread to be had, the owner keeps the loop and is looked at
// again later.
void HttpProtocolServer::RescueLoop(Loop& loop, uint32_t now) {
    uint64_t ring = 0;
    while (::read(loop.timer, &ring, sizeof ring) < 0 && errno == EINTR) {}
    std::lock_guard<std::mutex> hold(loop.hand);
    if (!loop.serving) return;
    const uint32_t due = loop.servingSince + kLoopHoldMs;
    if (!Due(due, now)) {
        loop.SetTimer(due - now);
        return;
    }
    if (!StartLoopThread(&loop, loop.generation + 1)) {
        loop.SetTimer(kResourcePauseMs);
        return;
    }
    ++loop.generation;
    loop.serving = false;
    ++m_threads->extra;
}

// Sleeps until a loop's timer rings (one of its requests has been served
// too long) or the stop.
void HttpProtocolServer::Watch() {
    Threads& threads = *m_threads;
    epoll_event events[kLoops + 1];
    while (!m_stopping.load(std::memory_order_acquire)) {
        const int count = ::epoll_wait(threads.watch, events, kLoops + 1, -1);
        if (count < 0 && errno != EINTR) Tarnwell::Thread::Sleep(kResourcePauseMs);
        std::lock_guard<std::mutex> hold(threads.lock);
        const uint32_t now = Tarnwell::Time::GetTickMs();
        for (int i = 0; i < count; ++i)
            if (events[i].data.ptr) RescueLoop(*static_cast<Loop*>(events[i].data.ptr), now);
    }
}

int32_t HttpProtocolServer::WatchEntry(void* argument) {
    static_cast<HttpProtocolServer*>(argument)->Watch();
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

// Under the threads' lock: the loops and a thread for each.
bool HttpProtocolServer::StartLoops() {
    Threads& threads = *m_threads;
    const size_t bound = (static_cast<size_t>(kMaxWaitingConnections) + kLoops - 1) / kLoops;
    for (unsigned i = 0; i < kLoops; ++i) {
        threads.loops.push_back(std::make_unique<Loop>(*this, bound));
        if (!threads.loops.back()->Open()) return false;
    }
    for (auto& loop : threads.loops)
        if (!StartLoopThread(loop.get(), 0)) return false;
    return true;
}

bool StartHttpProtocolServer(HttpProtocolServer* server, HttpRequestHandler handler, int userValue, bool loopbackOnly,
                             uint16_t lowest, uint16_t highest, uint16_t* outPort) {
    if (!server || server->m_threads) return false;
    if (lowest == 0) lowest = kServerDefaultPort;
    if (highest == 0) highest = kServerDefaultPort;
    Tarnwell::Net::Socket listener;
    if (!ListenOnFirstFreePort(lowest, highest, loopbackOnly, listener) ||
        !Tarnwell::Net::SetNonBlocking(listener.descriptor)) {
        Tarnwell::Net::CloseSocket(listener.descriptor);
        return false;
    }
    auto* threads = new HttpProtocolServer::Threads();
    threads->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    threads->watch = ::epoll_create1(EPOLL_CLOEXEC);
    epoll_event stop = {};
    stop.events = EPOLLIN;
    stop.data.ptr = nullptr;
    const bool watchable = threads->wake >= 0 && threads->watch >= 0 &&
                           ::epoll_ctl(threads->watch, EPOLL_CTL_ADD, threads->wake, &stop) == 0;
    // Everything the threads read is in place before they start.
    server->m_listener = listener.descriptor;
    server->m_port = listener.port;
    server->m_handler = handler;
    server->m_userValue = userValue;
    server->m_stopping.store(false, std::memory_order_release);
    server->m_threads = threads;
    bool started = watchable && Tarnwell::Thread::Create(&HttpProtocolServer::WatchEntry, server, &threads->watchThread,
                                                         kWatchName, false, 0);
    if (started) {
        std::lock_guard<std::mutex> hold(threads->lock);
        started = server->StartLoops();
    }
    if (!started) {
        StopHttpProtocolServer(server);
        return false;
    }
    if (outPort) *outPort = listener.port;
    return true;
}

bool StopHttpProtocolServer(HttpProtocolServer* server) {
    if (!server || !server->m_threads) return true;
    // Every loop ends at the signal and closes what still waits for its
    // head, and the whole heads it has not begun to serve: a stop waits for
    // the requests being served only, never for a queue of them that a
    // loaded machine takes minutes to work through. The listener is closed only after every thread ended, so none
    // accepts on a descriptor reused meanwhile.
    HttpProtocolServer::Threads& threads = *server->m_threads;
    server->m_stopping.store(true, std::memory_order_release);
    const uint64_t one = 1;
    if (threads.wake < 0 || ::write(threads.wake, &one, sizeof one) < 0) ::shutdown(server->m_listener, SHUT_RDWR);
    {
        std::lock_guard<std::mutex> hold(threads.lock);
        threads.spare.notify_all();
    }
    if (threads.watchThread) {
        Tarnwell::Thread::Wait(threads.watchThread);
        Tarnwell::Thread::Release(threads.watchThread);
    }
    {
        std::unique_lock<std::mutex> hold(threads.lock);
        threads.ended.wait(hold, [&] { return threads.live == 0; });
    }
    server->ReapThreads(true);
    threads.loops.clear();
    Tarnwell::Net::CloseSocket(server->m_listener);
    if (threads.wake >= 0) ::close(threads.wake);
    if (threads.watch >= 0) ::close(threads.watch);
    server->m_port = 0;
    delete server->m_threads;
    server->m_threads = nullptr;
    return true;
}

}  // namespace Agent
