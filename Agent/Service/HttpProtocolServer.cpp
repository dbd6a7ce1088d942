/*
 * Listens on a TCP port, accepts connections on one thread and runs them as jobs on a pool of
 * workers. StartHttpProtocolServer binds the listener, builds the pool and then starts the accept
 * thread, which wraps each connection in an HTTPJob and submits it. The pool's lock guards its
 * queue, thread list and idle count, while atomics on the server carry the stop flag and the
 * number of active jobs. Stopping ends the accept thread first, then closes the listener, then
 * deletes the pool.
 */
#include "Agent/Service/HttpProtocolServer.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Agent/Service/HTTPJob.h"
#include "Agent/Service/HttpStatusLine.h"
#include "Tarnwell/Sys/Net/Socket.h"
#include "Tarnwell/Sys/System/SystemInfo.h"

namespace Agent {

namespace {

constexpr uint16_t kDefaultPort = 1119;
constexpr int kBacklog = 10;
constexpr int kQueueTries = 101;
constexpr auto kJobDrainInterval = std::chrono::milliseconds(25);
constexpr int kAcceptWaitMs = 1;

}  // namespace

// The worker pool: starts with a fixed number of threads and adds one
// whenever a job arrives while every thread is busy.
struct HttpProtocolServer::Workers {
    explicit Workers(int initial) {
        std::lock_guard<std::mutex> guard(lock);
        for (int i = 0; i < initial; ++i) {
            // A failed start leaves the pool with fewer threads than asked;
            // StartHttpProtocolServer gives up only when there are none.
            if (!AddThreadLocked()) break;
        }
    }

    ~Workers() {
        {
            std::lock_guard<std::mutex> guard(lock);
            // Set under the lock so that Submit adds no thread afterwards, which lets the joins
            // below walk the list without the lock.
            closing = true;
        }
        wake.notify_all();
        for (std::thread& thread : threads) thread.join();
        for (HTTPJob* job : queue) delete job;
    }

    bool AddThreadLocked() {
        try {
            threads.emplace_back([this] { Work(); });
            return true;
        } catch (const std::system_error&) {
            return false;
        }
    }

    // False when the pool is closing or has no thread to run the job.
    bool Submit(HTTPJob* job) {
        std::lock_guard<std::mutex> guard(lock);
        if (closing) return false;
        // A thread added here blocks on the lock in Work until Submit returns. The decrement below
        // takes idle from 0 to -1 and the new thread's own increment brings it back to 0, so it
        // counts as taken by this job.
        if (idle == 0 && !AddThreadLocked()) return false;
        queue.push_back(job);
        // Reserves a thread at queueing, not at pickup: with 2 idle threads and 3 quick submits,
        // the third sees 0 and adds a thread even if no worker has woken yet.
        --idle;
        wake.notify_one();
        return true;
    }

    void Work() {
        pthread_setname_np(pthread_self(), "Agent HTTP job");
        std::unique_lock<std::mutex> guard(lock);
        ++idle;
        for (;;) {
            wake.wait(guard, [this] { return closing || !queue.empty(); });
            // The queue can be empty here only when closing, so jobs already queued still run
            // before the threads end.
            if (queue.empty()) return;
            HTTPJob* job = queue.front();
            queue.pop_front();
            guard.unlock();
            job->Run();
            delete job;
            guard.lock();
            ++idle;
        }
    }

    std::mutex lock;
    std::condition_variable wake;
    std::deque<HTTPJob*> queue;
    std::vector<std::thread> threads;
    int idle = 0;  // threads free for a job not yet queued
    bool closing = false;
    std::thread acceptThread;
};

HttpProtocolServer::HttpProtocolServer() {
    HttpStatusLine(200);  // builds the status table before any worker needs it
}

HttpProtocolServer::~HttpProtocolServer() { StopHttpProtocolServer(this); }

// Once the stop flag is seen, the loop still waits for the active job count to reach zero,
// checking every 25 ms, so joining this thread also waits for the jobs.
void HttpProtocolServer::AcceptLoop(void* argument) {
    auto* server = static_cast<HttpProtocolServer*>(argument);
    // Linux allows 15 characters in a thread name and refuses a longer one; this name uses all 15.
    pthread_setname_np(pthread_self(), "Agent HTTP acce");
    while (!server->m_stopping.load(std::memory_order_acquire)) {
        int socket = -1;
        sockaddr_in peer = {};
        if (Tarnwell::Net::Accept(server->m_listener, socket, &peer)) {
            Tarnwell::Net::SetBlocking(socket);
            QueueHttpJob(server, socket, peer);
            continue;
        }
        Tarnwell::Net::WaitReadable(server->m_listener, kAcceptWaitMs);
    }
    while (server->m_activeJobs.load(std::memory_order_acquire) > 0) std::this_thread::sleep_for(kJobDrainInterval);
}

bool StartHttpProtocolServer(HttpProtocolServer* server, HttpRequestHandler handler, int userValue,
                             bool loopbackOnly, uint16_t lowest, uint16_t highest, uint16_t* outPort) {
    if (!server || server->m_workers) return false;
    if (lowest == 0) lowest = kDefaultPort;
    if (highest == 0) highest = kDefaultPort;
    Tarnwell::Net::Socket listener;
    bool listening = false;
    // The counter is wider than uint16_t because with a highest port of 65535 a 16-bit one would
    // wrap to 0 and never pass the limit. For 6881 to 6999 the lowest port that can be bound wins.
    for (uint32_t port = lowest; port <= highest && !listening; ++port) {
        listening = Tarnwell::Net::Listen(static_cast<uint16_t>(port), listener, lowest == highest, kBacklog, 0, 0,
                                          loopbackOnly);
        if (listening) listener.port = static_cast<uint16_t>(port);
    }
    if (!listening || !Tarnwell::Net::SetNonBlocking(listener.descriptor)) {
        Tarnwell::Net::CloseSocket(listener.descriptor);
        return false;
    }
    server->m_listener = listener.descriptor;
    server->m_port = listener.port;
    if (outPort) *outPort = listener.port;

    // One CPU still gives 2 threads; eight give 8.
    int threads = std::max(2, static_cast<int>(Tarnwell::System::GetCpuCount()));
    auto workers = std::make_unique<HttpProtocolServer::Workers>(threads);
    if (workers->threads.empty()) {
        Tarnwell::Net::CloseSocket(server->m_listener);
        server->m_port = 0;
        return false;
    }
    server->m_handler = handler;
    server->m_userValue = userValue;
    server->m_stopping.store(false, std::memory_order_release);
    try {
        workers->acceptThread = std::thread(&HttpProtocolServer::AcceptLoop, server);
    } catch (const std::system_error&) {
        Tarnwell::Net::CloseSocket(server->m_listener);
        server->m_port = 0;
        return false;
    }
    // The server owns the pool from here until StopHttpProtocolServer deletes it. A non-null
    // pointer also marks the server as started, so a second start is refused.
    server->m_workers = workers.release();
    return true;
}

bool StopHttpProtocolServer(HttpProtocolServer* server) {
    if (!server || !server->m_workers) return true;
    // The accept thread ends before the listener is closed, so it never polls
    // a descriptor that another thread may already have reused.
    server->m_stopping.store(true, std::memory_order_release);
    server->m_workers->acceptThread.join();
    Tarnwell::Net::CloseSocket(server->m_listener);
    server->m_port = 0;
    delete server->m_workers;
    server->m_workers = nullptr;
    return true;
}

int GetHttpServerPort(const HttpProtocolServer* server) { return server ? server->Port() : -1; }

bool QueueHttpJob(HttpProtocolServer* server, int socket, const sockaddr_in& peer) {
    server->m_activeJobs.fetch_add(1, std::memory_order_acq_rel);
    int id = server->m_jobCounter.fetch_add(1, std::memory_order_acq_rel) + 1;
    auto* job = new HTTPJob(*server, id, socket, peer, server->m_userValue);
    for (int attempt = 0; attempt < kQueueTries; ++attempt) {
        // After a successful Submit the job belongs to the pool and may already be deleted, so it
        // must not be touched here.
        if (server->m_workers->Submit(job)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // After 101 refused tries, each followed by a 1 ms sleep, the client gets a bare 408 from the
    // calling thread. The result then tells whether that answer was written.
    bool answered = job->protocol().WriteText(HttpStatusLine(408) + "\r\n");
    delete job;
    return answered;
}

}  // namespace Agent
