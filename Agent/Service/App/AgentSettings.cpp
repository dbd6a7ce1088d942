/*
 * Fills the process's single settings record from the command line and the environment.
 * ReadAgentSettings parses the options first, then reads each variable through a helper that
 * checks it and falls back to a default when it is unset, empty or out of range. GetAgentOptions
 * hands out a part of that same record, so a change made through either accessor shows in both.
 */
#include "Agent/Service/App/AgentSettings.h"

#include <cstdlib>
#include <string>

#include "Agent/Service/App/AgentLog.h"
#include "Agent/Service/Http/HttpProtocolServer.h"

namespace Agent {

namespace {

AgentSettings g_settings;
constexpr uint64_t kSmallestLogBytes = 4096;

constexpr long kMostConnections = 65536;
constexpr long kLongestSourcelessSeconds = 3600;

// A value out of range is no silent default: the log names the setting, the
// value refused (cut to a line's worth) and the value used instead.
void LogRefusedSetting(const char* name, const char* text, const std::string& used) {
    AgentErrorLog("Setting %s: \"%.64s\" is out of range; using %s\n", name, text, used.c_str());
}

// 0 leaves the server's own limit.
int ConnectionLimitSetting() {
    static const char kName[] = "TARNWELL_HTTP_MAX_CONNECTIONS";
    const char* text = std::getenv(kName);
    if (text == nullptr || *text == '\0') return 0;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    // The end test refuses trailing text such as "64k". A number too large for long comes back as
    // the largest long and fails the upper bound.
    if (*end == '\0' && value > 0 && value <= kMostConnections) return static_cast<int>(value);
    // The log names the server's own limit because that is what the returned 0 leads to.
    LogRefusedSetting(kName, text, std::to_string(HttpProtocolServer::kDefaultConnectionLimit));
    return 0;
}

bool SwitchSetting(const char* name, bool fallback) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') return fallback;
    // Any number other than 0 switches the setting on.
    return std::strtol(text, nullptr, 10) != 0;
}

uint64_t ByteSetting(const char* name, uint64_t fallback) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') return fallback;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    // strtoull accepts a minus sign and wraps the result, so "-1" would pass as an enormous size
    // without the test for "-".
    if (*end == '\0' && *text != '-' && value >= kSmallestLogBytes) return value;
    LogRefusedSetting(name, text, std::to_string(fallback));
    return fallback;
}

uint32_t SourcelessSetting(uint32_t fallbackMs) {
    static const char kName[] = "TARNWELL_DOWNLOAD_SOURCELESS_SECONDS";
    const char* text = std::getenv(kName);
    if (text == nullptr || *text == '\0') return fallbackMs;
    char* end = nullptr;
    const long seconds = std::strtol(text, &end, 10);
    // The upper bound also keeps the conversion to milliseconds within 32 bits: 3600 seconds
    // become 3600000.
    if (*end == '\0' && seconds >= 1 && seconds <= kLongestSourcelessSeconds)
        return static_cast<uint32_t>(seconds) * 1000;
    // The fallback is held in milliseconds but logged in seconds, the unit the variable uses.
    LogRefusedSetting(kName, text, std::to_string(fallbackMs / 1000));
    return fallbackMs;
}

}  // namespace

AgentSettings& GetAgentSettings() { return g_settings; }

AgentOptions& GetAgentOptions() { return g_settings.options; }

void ReadAgentSettings(AgentSettings& settings) {
    ParseCommandLine(settings.options);
    settings.updateService = ReadUpdateServiceSettings();
    settings.httpConnectionLimit = ConnectionLimitSetting();
    // The record's present value serves as the fallback, so a fresh record keeps its 16 MiB and
    // 256 MiB defaults.
    settings.logRunBytes = ByteSetting("TARNWELL_LOG_RUN_BYTES", settings.logRunBytes);
    settings.logTotalBytes = ByteSetting("TARNWELL_LOG_TOTAL_BYTES", settings.logTotalBytes);
    settings.downloadSourcelessMs = SourcelessSetting(settings.downloadSourcelessMs);
    ReadInstallerSettings(settings);
}

void ReadInstallerSettings(AgentSettings& settings) {
    // These fallbacks are constants, so with the variables unset this call resets both switches
    // whatever the record held before.
    settings.verifyDownloadedInstallerData = SwitchSetting("TARNWELL_INSTALLER_VERIFY_DOWNLOADED", true);
    settings.verifyMediaInstallerData = SwitchSetting("TARNWELL_INSTALLER_VERIFY_MEDIA", false);
}

}  // namespace Agent
