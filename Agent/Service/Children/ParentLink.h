// The child's link to the Agent that started it ("--adminport=" or
// "--betaport="): learn the parent's token and pid from its "/agent", give
// it a token of our own and register in its "/spawned"; the idle shutdown
// of a child; and the beta Agent's request that a retail Agent stop.
#pragma once

#include "Agent/Service/Children/RemoteAgentInfo.h"
#include "Shared/Json/Elements.h"

namespace Agent {
namespace Communication {

// "authorization", "type" (strings), "port", "pid" (numbers), any case.
void ReadAgentInfo(RemoteAgentInfo& info, const json::Object& object);
bool ReadParentInfo(RemoteAgentInfo& info, unsigned timeoutMs);
// The parent must still serve its port from the pid it named before it is
// given a token of ours.
bool RegisterWithParent(RemoteAgentInfo& info, unsigned timeoutMs);
// Tries for 30 s, the time-out starting at 1000 ms and doubling (bounded).
bool ConnectToParent(RemoteAgentInfo& info, bool registerWithParent);
void ScheduleForcedShutdown();
void ResetForcedShutdown();

// The time-out of the attempt after one of `timeoutMs`.
unsigned NextAttemptTimeout(unsigned timeoutMs);

}  // namespace Communication

void ShutdownRetailAgent(int port);

}  // namespace Agent
