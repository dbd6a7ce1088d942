// Deletes nodes whose last reference went away on one thread of its own,
// "ResourceCleanup", so that destructors never run inside the releasing
// call (which may hold locks of the tree). One collector per process.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>

#include "Tarnwell/Sys/Lock/Event.h"
#include "Tarnwell/Sys/Lock/RefCounted.h"
#include "Tarnwell/Sys/Thread/Thread.h"

namespace Agent {

class UriNode;

class ResourceGarbageCollector : public Tarnwell::Lock::RefCounted {
public:
    // Deletes what is still queued, then ends the thread.
    ~ResourceGarbageCollector() override;

    // False when no collector exists or it has shut down: the caller then
    // deletes the node itself.
    static bool QueueForDelete(UriNode* node);

private:
    ResourceGarbageCollector();
    friend ResourceGarbageCollector* GetResourceGarbageCollector();

    static int32_t Run(void* collector);
    void DeleteQueued();
    void Shutdown();

    Tarnwell::Thread::ThreadRecord* m_thread = nullptr;
    std::deque<UriNode*> m_queue;
    bool m_running = false;
    Tarnwell::Lock::Event m_wakeEvent;
    std::mutex m_lock;
};

// The process's collector with a reference added for the caller (made, and
// its thread started, on the first call); null when it cannot be made.
ResourceGarbageCollector* GetResourceGarbageCollector();

}  // namespace Agent
