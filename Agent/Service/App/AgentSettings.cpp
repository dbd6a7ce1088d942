#include "Agent/Service/App/AgentSettings.h"

#include <cstdlib>

namespace Agent {

namespace {

AgentSettings g_settings;

int ConnectionLimitSetting() {
    const char* text = std::getenv("TARNWELL_HTTP_MAX_CONNECTIONS");
    long value = text ? std::strtol(text, nullptr, 10) : 0;
    return value > 0 && value <= 65536 ? static_cast<int>(value) : 0;
}

bool SwitchSetting(const char* name, bool fallback) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') return fallback;
    return std::strtol(text, nullptr, 10) != 0;
}

}  // namespace

AgentSettings& GetAgentSettings() { return g_settings; }

AgentOptions& GetAgentOptions() { return g_settings.options; }

void ReadAgentSettings(AgentSettings& settings) {
    ParseCommandLine(settings.options);
    settings.updateService = ReadUpdateServiceSettings();
    settings.httpConnectionLimit = ConnectionLimitSetting();
    ReadInstallerSettings(settings);
}

void ReadInstallerSettings(AgentSettings& settings) {
    settings.verifyDownloadedInstallerData = SwitchSetting("TARNWELL_INSTALLER_VERIFY_DOWNLOADED", true);
    settings.verifyMediaInstallerData = SwitchSetting("TARNWELL_INSTALLER_VERIFY_MEDIA", false);
}

}  // namespace Agent
