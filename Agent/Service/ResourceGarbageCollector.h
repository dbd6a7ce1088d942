// Deletes nodes whose last reference went away on one thread of its own,
// "ResourceCleanup", so that destructors never run inside the releasing
// call (which may hold locks of the tree). One collector per process.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

namespace Agent {

class UriNode;

class ResourceGarbageCollector {
public:
    // Deletes what is still queued, then ends the thread.
    ~ResourceGarbageCollector();

    int32_t AddRef();
    int32_t Release();

    // False when no collector exists or it has shut down: the caller then
    // deletes the node itself.
    static bool QueueForDelete(UriNode* node);

private:
    ResourceGarbageCollector();
    friend ResourceGarbageCollector* GetResourceGarbageCollector();

    void Run();
    void DeleteQueued();
    void Shutdown();

    std::atomic<int32_t> m_refCount{0};
    std::thread m_thread;
    std::deque<UriNode*> m_queue;
    bool m_running = false;
    bool m_wake = false;
    std::mutex m_lock;
    std::condition_variable m_wakeEvent;
};

// The process's collector with a reference added for the caller (made, and
// its thread started, on the first call); null when it cannot be made.
ResourceGarbageCollector* GetResourceGarbageCollector();

}  // namespace Agent
