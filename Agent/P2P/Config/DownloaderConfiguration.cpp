/*
 * Holds a download session's configuration: a table of text settings, typed values such as ports
 * and rate limits, and a few atomic flags. One recursive mutex guards the table and the typed
 * values, and getters return copies taken under it. The constructor fills in defaults,
 * LoadSettingsXml writes over them, and the numbered getters turn a setting number into a table
 * text or a typed value. The Refresh methods copy the shared options record into the flags, and
 * SetSpeed picks the threshold that the red and yellow marks are read from.
 */
#include "Agent/P2P/Config/DownloaderConfiguration.h"

#include <expat.h>
#include <strings.h>

#include <cstdlib>
#include <limits>

#include "Agent/P2P/Config/SettingNames.h"
#include "Agent/Service/App/AgentPlatform.h"

namespace Downloader {

namespace BT = Shared::BitTorrent;

const char* const kReportBucket = "tarnwell-download-stats";

namespace {

// SetTargetPath keeps at most one character fewer than this.
constexpr std::size_t kLineSize = 1024;
// One mebibyte, which also keeps the length well within the int that XML_Parse takes.
constexpr std::size_t kMaxSettingsXml = 1 << 20;

// Not one of the numbered settings: the gateway reads it, not the session.
const char* const kAllowPrivateDirectSeeds = "AllowPrivateDirectSeeds";

// The settings table a text fills, held under the configuration's lock.
struct XmlState {
    std::map<std::string, std::string>* settings;
};

// Called by expat from inside XML_Parse, so the lock taken in LoadSettingsXml covers the write to
// the table.
void StartElement(void* data, const XML_Char* name, const XML_Char** attributes) {
    if (strcasecmp(name, "setting") != 0) return;
    const XML_Char* settingName = nullptr;
    const XML_Char* settingValue = nullptr;
    // Expat passes names and values alternately, ended by a null. The two attributes may come in
    // either order, and the loop stops once both are found.
    for (int i = 0; attributes[i] && attributes[i + 1] && !(settingName && settingValue); i += 2) {
        if (!settingName && strcasecmp(attributes[i], "name") == 0) settingName = attributes[i + 1];
        else if (!settingValue && strcasecmp(attributes[i], "value") == 0) settingValue = attributes[i + 1];
    }
    // A repeated setting replaces the earlier one. The setting's name keeps its case as the key,
    // unlike the element and attribute names, and names without a default are stored too.
    if (settingName && settingValue) (*static_cast<XmlState*>(data)->settings)[settingName] = settingValue;
}

}  // namespace

Configuration::Configuration() {
    // There is no ReportHost entry, and a setting missing from the table reads as an empty text.
    m_settings = {
        {"EnableOutgoingTCP", "1"},
        {"EnableOutgoingUTP", "1"},
        {"EnableIncomingTCP", "1"},
        {"EnableIncomingUTP", "1"},
        {"URLSeedWaitRetry", "5"},
        {"ConnectionsLimit", "50"},
        {"ConnectionSpeed", "6"},
        {"MaxPeerListSize", "300"},
        {"MaxPausedPeerListSize", "300"},
        {"MaxPexPeers", "10"},
        {"EnablePex", "1"},
        {"NumActiveWebSeeds", "5"},
        {"NumTestingWebSeeds", "2"},
        {"IntervalBetweenPerformanceAlerts", "120"},
        {"ReportEnabled", "0"},
        {"ReportPercentage", "0"},
        {"ReportBucket", kReportBucket},
        {"ReportStatsInterval", "20"},
        {"ReportSubmissionInterval", "360"},
        {"ReportDetailLevel", "3"},
        {kAllowPrivateDirectSeeds, "0"},
    };
}

std::string Configuration::GetTargetPath() const {
    std::lock_guard<std::recursive_mutex> lock(m_valuesMutex);
    return m_targetPath;
}

std::string Configuration::GetPriorityFilePath() const {
    std::lock_guard<std::recursive_mutex> lock(m_valuesMutex);
    return m_priorityFilePath;
}

std::vector<std::string> Configuration::GetTags() const {
    std::lock_guard<std::recursive_mutex> lock(m_valuesMutex);
    return m_tags;
}

PortRange Configuration::GetListenPortRange() const {
    std::lock_guard<std::recursive_mutex> lock(m_valuesMutex);
    return m_ports;
}

RateLimits Configuration::GetRateLimits() const {
    std::lock_guard<std::recursive_mutex> lock(m_valuesMutex);
    return m_rateLimits;
}

NetworkFeatures Configuration::GetNetworkFeatures() const {
    std::lock_guard<std::recursive_mutex> lock(m_valuesMutex);
    return m_network;
}

int32_t Configuration::Mark(bool red) const {
    std::lock_guard<std::recursive_mutex> lock(m_valuesMutex);
    // Without thresholds both marks are the largest int32.
    if (m_thresholds.empty()) return std::numeric_limits<int32_t>::max();
    // Entry 0 applies while the speed test is ignored. Otherwise the index is in range, because
    // SetThresholds starts it at the last entry and SetSpeed only lowers it, never below 0.
    std::size_t index = m_ignoreSpeedTest.load() ? 0 : static_cast<std::size_t>(m_thresholdIndex);
    return red ? m_thresholds[index].red : m_thresholds[index].yellow;
}

int32_t Configuration::GetRedThreshold() const { return Mark(true); }
int32_t Configuration::GetYellowThreshold() const { return Mark(false); }

std::string Configuration::TableText(int number) const {
    const char* name = BT::GetSettingName(number);
    std::lock_guard<std::recursive_mutex> lock(m_valuesMutex);
    // A number without a name and a name without an entry both end as an empty text.
    auto it = name ? m_settings.find(name) : m_settings.end();
    return it == m_settings.end() ? std::string() : it->second;
}

// An empty or non-numeric text gives 0, and trailing characters are ignored, so "5s" gives 5.
int32_t Configuration::TableInt(int number) const {
    return static_cast<int32_t>(std::strtol(TableText(number).c_str(), nullptr, 10));
}

// Only the exact text "1" is true; "true" or "01" is false.
bool Configuration::TableBool(int number) const { return TableText(number) == "1"; }

// False means the number is not an integer setting, and value is then left untouched; the bool and
// string getters follow the same rule.
bool Configuration::GetIntSetting(int number, int32_t& value) const {
    switch (number) {
        case BT::kURLSeedWaitRetry:
        case BT::kConnectionSpeed:
        case BT::kMaxPeerListSize:
        case BT::kMaxPausedPeerListSize:
        case BT::kMaxPexPeers:
        case BT::kNumActiveWebSeeds:
        case BT::kNumTestingWebSeeds:
        case BT::kIntervalBetweenPerformanceAlerts:
        case BT::kReportPercentage:
        case BT::kReportStatsInterval:
        case BT::kReportSubmissionInterval:
        case BT::kReportDetailLevel: value = TableInt(number); return true;
        // The connection limit and the four rates come from the typed rate limits, so the table's
        // text for them is not used here.
        case BT::kConnectionsLimit: value = GetRateLimits().connectionsLimit; return true;
        case BT::kDownloadRateLimit: value = GetRateLimits().remoteDownload; return true;
        case BT::kLocalDownloadRateLimit: value = GetRateLimits().localDownload; return true;
        case BT::kUploadRateLimit: value = GetRateLimits().remoteUpload; return true;
        case BT::kLocalUploadRateLimit: value = GetRateLimits().localUpload; return true;
        default: return false;
    }
}

bool Configuration::GetBoolSetting(int number, bool& value) const {
    switch (number) {
        case BT::kEnableOutgoingTCP:
        case BT::kEnableOutgoingUTP:
        case BT::kEnableIncomingTCP:
        case BT::kEnableIncomingUTP:
        case BT::kEnablePex:
        case BT::kReportEnabled: value = TableBool(number); return true;
        // These two are fixed at false, whatever the table holds.
        case BT::kStrictEndGameMode:
        case BT::kEnableFullFileCheck: value = false; return true;
        case BT::kEnableP2P: value = IsUpdateP2PEnabled(); return true;
        default: return false;
    }
}

bool Configuration::GetStringSetting(int number, std::string& value) const {
    // Built from the agent's version on each call, not read from the table.
    if (number == BT::kUserAgent) {
        value = "TarnwellAgent/" + Agent::GetAgentVersionString();
        return true;
    }
    if (number == BT::kReportHost || number == BT::kReportBucket) {
        value = TableText(number);
        return true;
    }
    return false;
}

int32_t Configuration::GetReportStatsInterval() const { return TableInt(BT::kReportStatsInterval); }
int32_t Configuration::GetReportSubmissionInterval() const { return TableInt(BT::kReportSubmissionInterval); }
std::string Configuration::GetReportHost() const { return TableText(BT::kReportHost); }

// Both are needed: the setting alone does not turn reporting on while the host is empty.
bool Configuration::IsReportingEnabled() const { return TableBool(BT::kReportEnabled) && !GetReportHost().empty(); }

// Looked up by its text name, since it has no number for TableBool.
bool Configuration::GetAllowPrivateDirectSeeds() const {
    std::lock_guard<std::recursive_mutex> lock(m_valuesMutex);
    auto it = m_settings.find(kAllowPrivateDirectSeeds);
    return it != m_settings.end() && it->second == "1";
}

void Configuration::SetStopAtBin(int32_t bin) { m_stopAtBin.store(bin); }

void Configuration::SetListenPortRange(PortRange range) {
    std::lock_guard<std::recursive_mutex> lock(m_valuesMutex);
    m_ports = range;
}

void Configuration::SetTargetPath(const std::string& path) {
    // Cut to 1023 characters and converted on a local copy, so the lock is held only for the
    // assignment. "C:\Games" is stored as "C:/Games".
    std::string converted = path.substr(0, kLineSize - 1);
    for (char& c : converted)
        if (c == '\\') c = '/';
    std::lock_guard<std::recursive_mutex> lock(m_valuesMutex);
    m_targetPath = converted;
}

void Configuration::SetThresholds(const std::vector<Agent::DownloadThreshold>& thresholds) {
    std::lock_guard<std::recursive_mutex> lock(m_valuesMutex);
    m_thresholds = thresholds;
    // Starts at the last entry, from which SetSpeed works toward the first. An empty list gives
    // -1, raised to 0 on the next line.
    m_thresholdIndex = static_cast<int32_t>(thresholds.size()) - 1;
    if (m_thresholdIndex < 0) m_thresholdIndex = 0;
}

void Configuration::AddTags(const std::vector<std::string>& tags) {
    std::lock_guard<std::recursive_mutex> lock(m_valuesMutex);
    m_tags.insert(m_tags.end(), tags.begin(), tags.end());
}

void Configuration::ClearTags() {
    std::lock_guard<std::recursive_mutex> lock(m_valuesMutex);
    m_tags.clear();
}

void Configuration::SetRateLimits(const RateLimits& limits) {
    std::lock_guard<std::recursive_mutex> lock(m_valuesMutex);
    m_rateLimits = limits;
    // Set after the limits and still under the lock, so a thread that sees the flag and then calls
    // GetRateLimits gets these limits or newer ones.
    m_rateLimitsChanged.store(true);
}

void Configuration::SetNetworkFeatures(const NetworkFeatures& features) {
    std::lock_guard<std::recursive_mutex> lock(m_valuesMutex);
    m_network = features;
}

void Configuration::SetPriorityFilePath(const std::string& path) {
    std::lock_guard<std::recursive_mutex> lock(m_valuesMutex);
    m_priorityFilePath = path;
}

// The new record must be in place before the two refreshes, as they read it. The result tells only
// whether the P2P flag changed; a change of the speed test flag is not reported here.
bool Configuration::RefreshOptions() {
    Agent::OptionsRef options;
    Agent::GetOptions(options);
    {
        std::lock_guard<std::recursive_mutex> lock(m_valuesMutex);
        m_options = options;
    }
    RefreshIgnoreSpeedTest();
    return RefreshP2PEnabled();
}

bool Configuration::RefreshIgnoreSpeedTest() {
    // Without a record the speed test is not ignored, matching the record's own default. True is
    // returned only when the flag changes.
    bool value = false;
    {
        std::lock_guard<std::recursive_mutex> lock(m_valuesMutex);
        if (m_options) value = m_options->ignorespeedtest.load();
    }
    bool previous = m_ignoreSpeedTest.load();
    if (value == previous) return false;
    m_ignoreSpeedTest.store(value);
    return true;
}

bool Configuration::RefreshP2PEnabled() {
    // P2P counts as enabled until a record says otherwise.
    bool value = true;
    {
        std::lock_guard<std::recursive_mutex> lock(m_valuesMutex);
        if (m_options) value = m_options->p2penable.load();
    }
    bool previous = m_p2pEnabled.load();
    if (value == previous) return false;
    m_p2pEnabled.store(value);
    return true;
}

bool Configuration::SetSpeed(int64_t bytesPerSecond) {
    // Only a new highest speed can move the threshold. The options record may have been changed in
    // place, so the flag is refreshed even when the speed is no higher.
    if (bytesPerSecond <= m_speed.load()) return RefreshIgnoreSpeedTest();
    m_speed.store(bytesPerSecond);
    bool moved = false;
    {
        std::lock_guard<std::recursive_mutex> lock(m_valuesMutex);
        // The walk relies on speeds falling from first to last. With 10000, 5000, 0 and index 2, a
        // speed of 6000 passes 5000 and stops at 10000, leaving index 1. An empty list skips the
        // loop.
        for (int32_t i = m_thresholdIndex - 1; i >= 0; --i) {
            if (m_thresholds[static_cast<std::size_t>(i)].speed > bytesPerSecond) break;
            m_thresholdIndex = i;
            moved = true;
        }
    }
    // Called on its own line so the flag is refreshed even when the threshold has moved. True
    // tells the caller that the marks may differ now.
    bool switched = RefreshIgnoreSpeedTest();
    return switched || moved;
}

bool Configuration::LoadSettingsXml(const char* text, std::size_t length) {
    if (!text || length > kMaxSettingsXml) return false;
    XML_Parser parser = XML_ParserCreate(nullptr);
    if (!parser) return false;
    // Held for the whole parse, so other threads see the table either before or after the load,
    // not halfway.
    std::lock_guard<std::recursive_mutex> lock(m_valuesMutex);
    XmlState state{&m_settings};
    XML_SetUserData(parser, &state);
    XML_SetStartElementHandler(parser, &StartElement);
    // The last argument marks the text as complete, so one that breaks off is an error. Settings
    // read before an error stay in the table even though false is returned.
    bool ok = XML_Parse(parser, text, static_cast<int>(length), 1) == XML_STATUS_OK;
    XML_ParserFree(parser);
    return ok;
}

}  // namespace Downloader
