// Every setting of one download: target folder, tags, speed thresholds with
// their current marks, rate limits, listening ports, the "/option" switches
// and the table of named session settings.
//
// The download's task thread, the downloader's worker thread and HTTP
// request threads all use one configuration, so the switches and the speed
// are atomics and the lists, texts and records sit behind one mutex.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <mutex>
#include "Agent/P2P/Config/DownloadOptions.h"
#include "Agent/P2P/Priorities/DownloadThreshold.h"
#include "Agent/Service/Http/AgentPorts.h"
#include "Tarnwell/Sys/Lock/RefCounted.h"

namespace Downloader {

struct RateLimits {
    int32_t localDownload = 0;
    int32_t localUpload = 0;
    int32_t remoteDownload = 0;
    int32_t remoteUpload = 0;
    int32_t connectionsLimit = 100;
};

struct PortRange {
    int32_t min = Agent::kBitTorrentPortLowest;
    int32_t max = Agent::kBitTorrentPortHighest;
};

// Peer discovery beyond the torrent's trackers and the interface the session
// listens on. Everything that reaches out on its own is off until asked for.
struct NetworkFeatures {
    std::string listenInterface = "0.0.0.0";
    bool dht = false;
    bool lsd = false;
    bool upnp = false;
    bool natpmp = false;
};

// The default of the statistics bucket setting, also the bucket the Agent
// hands to the downloader.
extern const char* const kReportBucket;

class Configuration : public Tarnwell::Lock::RefCounted {
public:
    Configuration();

    // Reading.
    std::string GetTargetPath() const;
    std::string GetPriorityFilePath() const;  // empty: none
    std::vector<std::string> GetTags() const;
    PortRange GetListenPortRange() const;
    RateLimits GetRateLimits() const;
    NetworkFeatures GetNetworkFeatures() const;
    int64_t GetSpeed() const { return m_speed.load(); }
    int32_t GetStopAtBin() const { return m_stopAtBin.load(); }
    bool IsUpdateP2PEnabled() const { return m_p2pEnabled.load(); }
    bool IsIgnoreSpeedTest() const { return m_ignoreSpeedTest.load(); }
    bool GetUseSparse() const { return m_useSparse.load(); }
    int32_t GetRedThreshold() const;
    int32_t GetYellowThreshold() const;
    bool TakeRateLimitsChanged() { return m_rateLimitsChanged.exchange(false); }

    // True when the getter serves that number; the out value is then set.
    bool GetIntSetting(int number, int32_t& value) const;
    bool GetBoolSetting(int number, bool& value) const;
    bool GetStringSetting(int number, std::string& value) const;
    int32_t GetReportStatsInterval() const;
    int32_t GetReportSubmissionInterval() const;
    std::string GetReportHost() const;
    bool IsReportingEnabled() const;
    // "AllowPrivateDirectSeeds": tracker-supplied direct seeds on loopback or
    // private addresses are used ("1") or refused (the default).
    bool GetAllowPrivateDirectSeeds() const;

    // Changing.
    void SetStopAtBin(int32_t bin);
    void SetListenPortRange(PortRange range);
    void SetTargetPath(const std::string& path);
    void SetThresholds(const std::vector<Agent::DownloadThreshold>& thresholds);
    void AddTags(const std::vector<std::string>& tags);
    void ClearTags();
    void SetRateLimits(const RateLimits& limits);
    void SetNetworkFeatures(const NetworkFeatures& features);
    bool RefreshOptions();
    bool RefreshIgnoreSpeedTest();
    bool RefreshP2PEnabled();
    // A faster measured speed may move the current threshold down; true
    // when it did or the ignore-speed-test switch changed.
    bool SetSpeed(int64_t bytesPerSecond);
    void SetPriorityFilePath(const std::string& path);
    void SetUseSparse(bool value) { m_useSparse.store(value); }
    // Named settings from <setting name=".." value=".."/> elements; false
    // when the text is no well-formed XML (settings read before stay set).
    bool LoadSettingsXml(const char* text, std::size_t length);

private:
    std::string TableText(int number) const;
    int32_t TableInt(int number) const;
    bool TableBool(int number) const;
    int32_t Mark(bool red) const;

    std::atomic<bool> m_p2pEnabled{true};
    std::atomic<bool> m_ignoreSpeedTest{false};
    std::atomic<bool> m_rateLimitsChanged{false};
    std::atomic<bool> m_useSparse{false};
    std::atomic<int64_t> m_speed{0};
    std::atomic<int32_t> m_stopAtBin{-1};

    mutable std::recursive_mutex m_valuesMutex;  // every field below
    std::string m_targetPath;
    std::string m_priorityFilePath;
    std::vector<Agent::DownloadThreshold> m_thresholds;
    int32_t m_thresholdIndex = 0;
    RateLimits m_rateLimits;
    PortRange m_ports;
    NetworkFeatures m_network;
    std::vector<std::string> m_tags;
    Agent::OptionsRef m_options;
    std::map<std::string, std::string> m_settings;
};

using ConfigurationRef = Agent::NodeRef<Configuration>;

}  // namespace Downloader
