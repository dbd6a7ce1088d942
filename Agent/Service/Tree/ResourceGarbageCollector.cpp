/*
 * Runs one cleanup thread that deletes the nodes handed over by QueueForDelete. The nodes pass
 * through a queue guarded by the collector's own lock, and the wake event merely shortens the
 * thread's wait of at most 3000 ms. Where both locks are needed, the process-wide one is taken
 * first. Shutdown clears m_running, after which nothing more is accepted, and waits until the
 * thread has emptied the queue.
 */
#include "Agent/Service/Tree/ResourceGarbageCollector.h"

#include <mutex>

#include "Agent/Service/App/AgentLog.h"
#include "Agent/Service/Tree/UriNode.h"

namespace Agent {

namespace {

// Guards the process's collector pointer against a collector going away
// while a releasing thread hands it a node.
std::mutex& CollectorLock() {
    // Never freed, so nodes released during static destruction still find a working mutex.
    static auto* mutex = new std::mutex;
    return *mutex;
}
ResourceGarbageCollector* g_collector = nullptr;

constexpr uint32_t kWakeIntervalMs = 3000;

}  // namespace

ResourceGarbageCollector::ResourceGarbageCollector() {
    Tarnwell::Lock::Event::Init(&m_wakeEvent);
    // The thread reads the flag under the lock, so it sees the final value.
    std::lock_guard<std::mutex> guard(m_lock);
    m_running = Tarnwell::Thread::Create(&Run, this, &m_thread, "ResourceCleanup", false, 0);
}

ResourceGarbageCollector::~ResourceGarbageCollector() {
    {
        // The scope ends before Shutdown waits for the thread: a node's destructor may release
        // another node, and QueueForDelete then needs this lock.
        std::lock_guard<std::mutex> guard(CollectorLock());
        if (g_collector == this) g_collector = nullptr;
    }
    Shutdown();
    Tarnwell::Lock::Event::Close(&m_wakeEvent);
}

ResourceGarbageCollector* GetResourceGarbageCollector() {
    std::lock_guard<std::mutex> guard(CollectorLock());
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
    std::lock_guard<std::mutex> guard(CollectorLock());
    ResourceGarbageCollector* collector = g_collector;
    if (!collector) return false;
    std::lock_guard<std::mutex> queueGuard(collector->m_lock);
    if (!collector->m_running) return false;
    collector->m_queue.push_back(node);
    Tarnwell::Lock::Event::Set(&collector->m_wakeEvent);
    return true;
}

int32_t ResourceGarbageCollector::Run(void* argument) {
    auto* collector = static_cast<ResourceGarbageCollector*>(argument);
    for (;;) {
        Tarnwell::Lock::Event::WaitTimeout(kWakeIntervalMs, &collector->m_wakeEvent);
        bool running;
        {
            // Read before the queue is drained: once the flag is false nothing can be added, so
            // the drain that follows is the last one needed.
            std::lock_guard<std::mutex> guard(collector->m_lock);
            running = collector->m_running;
        }
        collector->DeleteQueued();
        if (!running) return 0;
    }
}

void ResourceGarbageCollector::DeleteQueued() {
    for (;;) {
        UriNode* node;
        {
            // Dropped before the delete, since a destructor that releases further nodes comes back
            // through QueueForDelete for the same lock.
            std::lock_guard<std::mutex> guard(m_lock);
            if (m_queue.empty()) return;
            node = m_queue.front();
            m_queue.pop_front();
        }
        AgentLog("Deferred delete of '%s' Resource\n", node->TypeName());
        delete node;
    }
}

void ResourceGarbageCollector::Shutdown() {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_running) return;
        m_running = false;
    }
    Tarnwell::Lock::Event::Set(&m_wakeEvent);
    AgentLog("Deleting remaining resources\n");
    Tarnwell::Thread::Wait(m_thread);
    Tarnwell::Thread::Release(m_thread);
    m_thread = nullptr;
}

}  // namespace Agent
