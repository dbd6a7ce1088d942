#include "Agent/Service/Tasks/AgentEvent.h"

#include "Agent/Service/App/ShutdownState.h"
#include "Agent/Service/Store/AgentDatabase.h"
#include "Agent/Service/Tasks/EventManager.h"

namespace Agent {

namespace {

constexpr int kShutdownEventPeriodMs = 10000;

// No database means no registry, hence no client.
bool AnyClient() {
    std::shared_ptr<AgentDatabase> database = GetAgentDatabase();
    return database && database->Registry().HasAuthorizedProcess();
}

}  // namespace

// A request that changed something saved before its answer already; the
// event saves only what no save holds yet.
bool AgentDatabaseFlushEvent::Handle() {
    if (std::shared_ptr<AgentDatabase> database = GetAgentDatabase()) database->Commit(database->LatestChange());
    return true;
}

bool AgentShutdownEvent::Handle() {
    if (AnyClient()) GetEventManager().UnregisterPeriodicEvent(UriKey(kShutdownEventName));
    else GetShutdownState().RequestShutdown();
    return true;
}

bool AgentAuthValidationEvent::Handle() {
    if (std::shared_ptr<AgentDatabase> database = GetAgentDatabase()) database->Registry().SweepDeadProcesses();
    if (!AnyClient() && !GetShutdownState().IsShutdownRequested())
        GetEventManager().RegisterPeriodicEvent(new AgentShutdownEvent, kShutdownEventPeriodMs, 0);
    return true;
}

bool ForcedShutdownEvent::Handle() {
    GetShutdownState().RequestForcedShutdown("the forced shutdown event");
    return true;
}

}  // namespace Agent
