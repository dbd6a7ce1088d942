// The Agent's own schedule. Other threads fire named events, which are
// queued and handled by the main loop at its next pump, together with the
// periodic events that are due. Handlers run with no manager lock held, so
// they may register, fire, unregister and reset events themselves.
// Lock order: the registration lock before the queue lock (firing only).
#pragma once

#include <memory>

#include "Agent/Service/Tasks/AgentEvent.h"
#include "Agent/Service/Tree/UriKey.h"

namespace Agent {

class EventManager {
public:
    EventManager();
    ~EventManager();
    EventManager(const EventManager&) = delete;
    EventManager& operator=(const EventManager&) = delete;

    // The manager takes its own reference on every event it keeps.
    bool RegisterEvent(AgentEvent* event);
    // Queues every registered event with this key's hash; any thread.
    void FireEvent(const UriKey& key);
    // First run at the first pump after startDelayMs + periodMs.
    bool RegisterPeriodicEvent(AgentEvent* event, int periodMs, int startDelayMs);
    void UnregisterPeriodicEvent(const UriKey& key);
    void ResetPeriodicTimer(const UriKey& key);

    // Main loop only: handles the due periodic events (newest registration
    // first), then the fired events (newest first). The last handler's
    // result, false when nothing ran.
    bool ProcessEvents();
    // Waits until an event is fired, at most `milliseconds` (negative: no
    // limit). Several firings between two waits end one wait.
    void WaitForEvents(int milliseconds);
    // Milliseconds until the next periodic event is due (0 when one is due
    // now), -1 when none is registered: the main loop sleeps that long.
    int MillisecondsToNextPeriodic();
    // Ends the current or next wait without an event (any thread), e.g. when
    // the main loop's state changed or a periodic event was registered.
    void Wake();

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

// The process's manager.
EventManager& GetEventManager();

}  // namespace Agent
