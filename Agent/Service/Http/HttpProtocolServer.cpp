#include "Agent/Service/Http/HttpProtocolServer.h"

#include <algorithm>
#include <cstdint>

#include "Agent/Service/Http/AgentPorts.h"
#include "Agent/Service/Http/HTTPJob.h"
#include "Agent/Service/Http/HttpStatusLine.h"
#include "Tarnwell/Sys/Net/Socket.h"
#include "Tarnwell/Sys/System/SystemInfo.h"
#include "Tarnwell/Sys/Thread/Thread.h"
#include "Tarnwell/Sys/Thread/ThreadPool.h"

namespace Agent {

namespace {

constexpr int kBacklog = 10;
constexpr int kQueueTries = 101;
constexpr uint32_t kJobDrainIntervalMs = 25;
constexpr int kAcceptWaitMs = 1;

}  // namespace

// The core-library pool that runs the jobs, and the accept thread.
struct HttpProtocolServer::Workers {
    Tarnwell::Thread::ThreadPool* pool = nullptr;
    Tarnwell::Thread::ThreadRecord* acceptThread = nullptr;
};

namespace {

std::int32_t RunJob(void* argument) {
    auto* job = static_cast<HTTPJob*>(argument);
    job->Run();
    delete job;
    return 0;
}

}  // namespace

HttpProtocolServer::HttpProtocolServer() {
    HttpStatusLine(200);  // builds the status table before any worker needs it
}

HttpProtocolServer::~HttpProtocolServer() { StopHttpProtocolServer(this); }

int32_t HttpProtocolServer::AcceptLoop(void* argument) {
    auto* server = static_cast<HttpProtocolServer*>(argument);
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
    int threads = std::max(2, static_cast<int>(Tarnwell::System::GetCpuCount()));
    auto* workers = new HttpProtocolServer::Workers();
    if (!Tarnwell::Thread::ThreadPool::Create(&workers->pool, threads, 0, 0, 1, 0)) {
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
        Tarnwell::Thread::ThreadPool::Free(workers->pool);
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
    Tarnwell::Thread::Wait(server->m_workers->acceptThread);
    Tarnwell::Thread::Release(server->m_workers->acceptThread);
    Tarnwell::Net::CloseSocket(server->m_listener);
    server->m_port = 0;
    Tarnwell::Thread::ThreadPool::Free(server->m_workers->pool);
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
        Tarnwell::Thread::ThreadRecord* work = nullptr;
        if (Tarnwell::Thread::RunOnPool(server->m_workers->pool, &RunJob, job, &work, false, 0)) {
            Tarnwell::Thread::Release(work);
            return true;
        }
        Tarnwell::Thread::Sleep(1);
    }
    bool answered = job->protocol().WriteText(HttpStatusLine(408) + "\r\n");
    delete job;
    return answered;
}

}  // namespace Agent
