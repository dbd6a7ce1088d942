/*
 * Firing threads append the matching registered events to a queue and set a wake flag. The main
 * loop waits on that flag, then swaps the queue out, adds the periodic events that are due and
 * runs the handlers. Registrations, queue, periodic entries and wake flag have a lock each. The
 * flag stays set until a wait consumes it, so a firing between two waits is not missed.
 */
#include "Agent/Service/Tasks/EventManager.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "Agent/Service/App/AgentLog.h"
#include "Agent/Service/Tree/UriNode.h"
#include "Tarnwell/Sys/Time/Time.h"

namespace Agent {

using EventRef = NodeRef<AgentEvent>;

struct EventManager::Impl {
    struct PeriodicEvent : Tarnwell::Lock::RefCounted {
        EventRef event;
        int period = 0;
        // Tick of the last run, or a tick still to come while the start delay lasts.
        uint32_t lastRun = 0;
    };

    std::vector<EventRef> registered;
    std::vector<NodeRef<PeriodicEvent>> periodic;
    std::vector<EventRef> fired;

    std::mutex registrationLock;
    std::mutex queueLock;
    std::mutex periodicLock;

    // The wake-up event: set by firing, consumed by one wait.
    std::mutex wakeLock;
    std::condition_variable wakeCondition;
    bool wakeSet = false;

    void Wake() {
        {
            std::lock_guard<std::mutex> guard(wakeLock);
            wakeSet = true;
        }
        wakeCondition.notify_all();
    }
};

EventManager::EventManager() : m_impl(new Impl) {}
EventManager::~EventManager() = default;

bool EventManager::RegisterEvent(AgentEvent* event) {
    if (!event) return false;
    EventRef keep(event);
    AgentLog("Registered Event: \"%s\"\n", event->Name());
    std::lock_guard<std::mutex> guard(m_impl->registrationLock);
    m_impl->registered.push_back(keep);
    return true;
}

void EventManager::FireEvent(const UriKey& key) {
    AgentLog("Firing Event: \"%s\"\n", key.c_str());
    std::lock_guard<std::mutex> registration(m_impl->registrationLock);
    for (const EventRef& event : m_impl->registered) {
        // Only the hashes are compared, and the loop goes on after a match: an event registered
        // twice is queued twice.
        if (event->Key().hash != key.hash) continue;
        {
            std::lock_guard<std::mutex> queue(m_impl->queueLock);
            m_impl->fired.push_back(event);
        }
        m_impl->Wake();
    }
}

bool EventManager::RegisterPeriodicEvent(AgentEvent* event, int periodMs, int startDelayMs) {
    if (!event) return false;
    EventRef keep(event);
    AgentLog("Registered Periodic Event: \"%s\" with a resolution of %d and a start delay of %d\n", event->Name(),
             periodMs, startDelayMs);
    NodeRef<Impl::PeriodicEvent> entry(new Impl::PeriodicEvent);
    entry->event = keep;
    entry->period = periodMs;
    // Registered at tick 10000 with a delay of 500 and a period of 1000, the entry gets 10500 and
    // is first due at 11501, since more than the period has to pass.
    entry->lastRun = Tarnwell::Time::GetTickMs() + static_cast<uint32_t>(startDelayMs);
    {
        std::lock_guard<std::mutex> guard(m_impl->periodicLock);
        m_impl->periodic.push_back(entry);
    }
    m_impl->Wake();  // the main loop's wait may end after this one is due
    return true;
}

void EventManager::UnregisterPeriodicEvent(const UriKey& key) {
    AgentLog("Unregistered Periodic Event: \"%s\"\n", key.c_str());
    NodeRef<Impl::PeriodicEvent> removed;  // released after the lock
    std::lock_guard<std::mutex> guard(m_impl->periodicLock);
    for (auto it = m_impl->periodic.begin(); it != m_impl->periodic.end(); ++it) {
        if ((*it)->event->Key().hash != key.hash) continue;
        removed = *it;
        m_impl->periodic.erase(it);
        break;
    }
}

void EventManager::ResetPeriodicTimer(const UriKey& key) {
    AgentLog("Resetting Timer for Periodic Event: \"%s\"\n", key.c_str());
    std::lock_guard<std::mutex> guard(m_impl->periodicLock);
    for (auto& entry : m_impl->periodic) {
        if (entry->event->Key().hash != key.hash) continue;
        // Counts the period from now on, which also drops what is left of a start delay.
        entry->lastRun = Tarnwell::Time::GetTickMs();
        break;
    }
}

bool EventManager::ProcessEvents() {
    std::vector<EventRef> taken;
    {
        std::lock_guard<std::mutex> guard(m_impl->queueLock);
        // Events that handlers fire go into the emptied queue and wait for the next pump, so a
        // handler that fires its own event cannot keep this call running.
        taken.swap(m_impl->fired);
    }
    {
        std::lock_guard<std::mutex> guard(m_impl->periodicLock);
        const uint32_t now = Tarnwell::Time::GetTickMs();
        for (auto& entry : m_impl->periodic) {
            // The signed difference is negative during a start delay and stays right when the tick
            // count wraps: 0x100 - 0xFFFFFF00 gives 512.
            if (static_cast<int32_t>(now - entry->lastRun) <= entry->period) continue;
            taken.push_back(entry->event);
            // Set to now, not moved on by one period: after a long pause an entry runs once and
            // does not catch up.
            entry->lastRun = now;
        }
    }
    bool result = false;
    // The periodic events were appended behind the fired ones, so taking from the back runs them
    // first.
    while (!taken.empty()) {
        EventRef event = taken.back();
        taken.pop_back();
        AgentLog("Handle Event: \"%s\"\n", event->Name());
        result = event->Handle();
    }
    return result;
}

void EventManager::WaitForEvents(int milliseconds) {
    std::unique_lock<std::mutex> guard(m_impl->wakeLock);
    auto isSet = [this] { return m_impl->wakeSet; };
    if (milliseconds < 0) m_impl->wakeCondition.wait(guard, isSet);
    else m_impl->wakeCondition.wait_for(guard, std::chrono::milliseconds(milliseconds), isSet);
    // Cleared after a timeout too. Firing queues the event before it sets the flag, so the pump
    // that follows this wait finds the event.
    m_impl->wakeSet = false;
}

int EventManager::MillisecondsToNextPeriodic() {
    std::lock_guard<std::mutex> guard(m_impl->periodicLock);
    const uint32_t now = Tarnwell::Time::GetTickMs();
    int64_t nearest = -1;
    for (const auto& entry : m_impl->periodic) {
        // Due once more than `period` has passed since its last run.
        const int64_t left = int64_t(entry->period) + 1 - static_cast<int32_t>(now - entry->lastRun);
        // With a period of 1000 and 400 passed, 601 are left; an overdue entry counts as 0.
        const int64_t wait = left < 0 ? 0 : left;
        if (nearest < 0 || wait < nearest) nearest = wait;
    }
    // A long period plus a start delay can exceed an int, hence the 64-bit sum and the cap.
    return static_cast<int>(nearest > INT32_MAX ? INT32_MAX : nearest);
}

void EventManager::Wake() { m_impl->Wake(); }

// Never destroyed: task threads may still fire events while the process
// runs its exit handlers.
EventManager& GetEventManager() {
    static EventManager* manager = new EventManager;
    return *manager;
}

}  // namespace Agent
