// Everything the Agent takes from outside when it starts, in one record: its
// command line and where its update service lives (with their TARNWELL_*
// overrides). The Agent's start reads it once and hands it down; the service
// reads these from the record, never from the environment again.
#pragma once

#include "Agent/Service/App/AgentOptions.h"
#include "Agent/Service/App/UpdateServiceSettings.h"

namespace Agent {

struct AgentSettings {
    AgentOptions options;
    UpdateServiceSettings updateService;
};

// The process's record (its options are GetAgentOptions()).
AgentSettings& GetAgentSettings();

// Fills the record from the process's own command line and environment.
void ReadAgentSettings(AgentSettings& settings);

}  // namespace Agent
