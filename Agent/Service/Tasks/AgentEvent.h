// Named, reference-counted events: any thread fires one, the main loop
// handles it at its next pump (see EventManager). The four events the Agent
// itself registers are declared here.
#pragma once

#include "Agent/Service/Tree/UriKey.h"
#include "Tarnwell/Sys/Lock/RefCounted.h"

namespace Agent {

constexpr const char* kDatabaseFlushEventName = "database flush event";
constexpr const char* kShutdownEventName = "shutdown event";
constexpr const char* kAuthValidationEventName = "auth validation event";
constexpr const char* kForcedShutdownEventName = "forced shutdown event";

class AgentEvent : public Tarnwell::Lock::RefCounted {
public:
    explicit AgentEvent(const char* name) : m_key(name) {}

    // The manager ignores the value except as the pump's result.
    virtual bool Handle() = 0;

    const UriKey& Key() const { return m_key; }
    const char* Name() const { return m_key.c_str(); }

private:
    UriKey m_key;  // never persistent
};

// Saves the Agent database.
class AgentDatabaseFlushEvent : public AgentEvent {
public:
    AgentDatabaseFlushEvent() : AgentEvent(kDatabaseFlushEventName) {}
    bool Handle() override;
};

// Stops the Agent unless a client came back, in which case it unregisters
// itself as a periodic event.
class AgentShutdownEvent : public AgentEvent {
public:
    AgentShutdownEvent() : AgentEvent(kShutdownEventName) {}
    bool Handle() override;
};

// Sweeps clients that have ended; when none is left, schedules a shutdown
// event 10 s later.
class AgentAuthValidationEvent : public AgentEvent {
public:
    AgentAuthValidationEvent() : AgentEvent(kAuthValidationEventName) {}
    bool Handle() override;
};

// Idle time-out of a child or elevated Agent: sets the shutdown flag.
class ForcedShutdownEvent : public AgentEvent {
public:
    ForcedShutdownEvent() : AgentEvent(kForcedShutdownEventName) {}
    bool Handle() override;
};

}  // namespace Agent
