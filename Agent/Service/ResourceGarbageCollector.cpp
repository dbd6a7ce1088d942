/*
 * Hands nodes to a single cleanup thread that deletes them later, outside the caller's locks.
 * QueueForDelete appends a node and wakes the thread, and Run empties the queue on each wake or
 * after three seconds. When both locks are needed, the global collector lock is taken before the
 * collector's own.
 */
#include "Agent/Service/ResourceGarbageCollector.h"

#include <pthread.h>

#include <chrono>

#include "Agent/Service/AgentLog.h"
#include "Agent/Service/UriNode.h"

namespace Agent {

namespace {

// Guards the process's collector pointer against a collector going away
// while a releasing thread hands it a node.
std::mutex g_collectorLock;
ResourceGarbageCollector* g_collector = nullptr;

constexpr auto kWakeInterval = std::chrono::milliseconds(3000);

}  // namespace

ResourceGarbageCollector::ResourceGarbageCollector() {
    try {
        m_thread = std::thread([this] { Run(); });
        m_running = true;
    } catch (const std::system_error&) {
        m_running = false;
    }
}

// The global pointer is cleared first, so QueueForDelete can no longer find this collector while
// Shutdown drains and joins.
ResourceGarbageCollector::~ResourceGarbageCollector() {
    {
        std::lock_guard<std::mutex> guard(g_collectorLock);
        if (g_collector == this) g_collector = nullptr;
    }
    Shutdown();
}

int32_t ResourceGarbageCollector::AddRef() {
    return m_refCount.fetch_add(1, std::memory_order_acq_rel) + 1;
}

int32_t ResourceGarbageCollector::Release() {
    int32_t count = m_refCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (count == 0) delete this;
    return count;
}

ResourceGarbageCollector* GetResourceGarbageCollector() {
    std::lock_guard<std::mutex> guard(g_collectorLock);
    if (!g_collector) {
        auto* made = new ResourceGarbageCollector();
        if (!made->m_running) {
            delete made;
            return nullptr;
        }
        g_collector = made;
    }
    g_collector->AddRef();
    return g_collector;
}

bool ResourceGarbageCollector::QueueForDelete(UriNode* node) {
    std::lock_guard<std::mutex> guard(g_collectorLock);
    ResourceGarbageCollector* collector = g_collector;
    if (!collector) return false;
    std::lock_guard<std::mutex> queueGuard(collector->m_lock);
    if (!collector->m_running) return false;
    // From here the queue owns the node; on a false return the caller still does.
    collector->m_queue.push_back(node);
    collector->m_wake = true;
    collector->m_wakeEvent.notify_one();
    return true;
}

void ResourceGarbageCollector::Run() {
    pthread_setname_np(pthread_self(), "ResourceCleanup");
    for (;;) {
        bool running;
        {
            std::unique_lock<std::mutex> guard(m_lock);
            m_wakeEvent.wait_for(guard, kWakeInterval, [this] { return m_wake; });
            m_wake = false;
            // Read under the same lock that QueueForDelete checks it under. Once it is false no
            // node can be added, so the one pass that follows finds everything still queued.
            running = m_running;
        }
        DeleteQueued();
        if (!running) break;
    }
}

void ResourceGarbageCollector::DeleteQueued() {
    for (;;) {
        UriNode* node;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (m_queue.empty()) return;
            node = m_queue.front();
            m_queue.pop_front();
        }
        AgentLog("Deferred delete of '%s' Resource\n", node->TypeName());
        // Deleted with the lock released, so a destructor that itself calls QueueForDelete does
        // not deadlock; the loop picks up such nodes in the same pass.
        delete node;
    }
}

void ResourceGarbageCollector::Shutdown() {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Returns before the join when the thread never started or was already shut down.
        if (!m_running) return;
        m_running = false;
        m_wake = true;
        m_wakeEvent.notify_one();
    }
    AgentLog("Deleting remaining resources\n");
    m_thread.join();
}

}  // namespace Agent
