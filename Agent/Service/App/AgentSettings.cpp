#include "Agent/Service/App/AgentSettings.h"

#include <cstdlib>

namespace Agent {

namespace {

AgentSettings g_settings;
constexpr uint64_t kSmallestLogBytes = 4096;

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

uint64_t ByteSetting(const char* name, uint64_t fallback) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') return fallback;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    return *end == '\0' && value >= kSmallestLogBytes ? value : fallback;
}

}  // namespace

AgentSettings& GetAgentSettings() { return g_settings; }

AgentOptions& GetAgentOptions() { return g_settings.options; }

void ReadAgentSettings(AgentSettings& settings) {
    ParseCommandLine(settings.options);
    settings.updateService = ReadUpdateServiceSettings();
    settings.httpConnectionLimit = ConnectionLimitSetting();
    settings.logRunBytes = ByteSetting("TARNWELL_LOG_RUN_BYTES", settings.logRunBytes);
    settings.logTotalBytes = ByteSetting("TARNWELL_LOG_TOTAL_BYTES", settings.logTotalBytes);
    ReadInstallerSettings(settings);
}

void ReadInstallerSettings(AgentSettings& settings) {
    settings.verifyDownloadedInstallerData = SwitchSetting("TARNWELL_INSTALLER_VERIFY_DOWNLOADED", true);
    settings.verifyMediaInstallerData = SwitchSetting("TARNWELL_INSTALLER_VERIFY_MEDIA", false);
}

}  // namespace Agent
