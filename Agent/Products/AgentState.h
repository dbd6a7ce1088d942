// The records that exist once per Agent process, under the names the
// product operations use: the shutdown request, the command-line options,
// the event manager, the parent Agent's record and the Agent's own port,
// version and release channel. The service core owns and fills them; the
// identity values are copies taken under the core's lock, so a reader never
// sees one half written.
#pragma once

#include "Agent/Service/App/AgentMain.h"
#include "Agent/Service/App/AgentOptions.h"
#include "Agent/Service/App/ShutdownState.h"
#include "Agent/Service/Children/RemoteAgentInfo.h"
#include "Agent/Service/Tasks/EventManager.h"

namespace Agent {

// Empty until an Agent in admin mode records its parent at start-up.
inline RemoteAgentInfo& GetRemoteAgentInfo() { return GetParentAgentInfo(); }

}  // namespace Agent
