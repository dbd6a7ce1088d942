#include "Agent/Service/App/AgentSettings.h"

namespace Agent {

namespace {

AgentSettings g_settings;

}  // namespace

AgentSettings& GetAgentSettings() { return g_settings; }

AgentOptions& GetAgentOptions() { return g_settings.options; }

void ReadAgentSettings(AgentSettings& settings) {
    ParseCommandLine(settings.options);
    settings.updateService = ReadUpdateServiceSettings();
}

}  // namespace Agent
