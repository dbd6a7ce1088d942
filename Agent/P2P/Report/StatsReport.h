// The statistics report of one download: an XML text with a header naming
// the machine, the torrent and the program, a line of transfer figures every
// few seconds, one line per connected web seed, error lines, and a footer
// with the reason it was closed. Each closed report is encrypted and
// uploaded (ReportUploader), and the next one starts at once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Agent/P2P/Report/ReportUpload.h"

namespace Shared {
namespace BitTorrent {

enum ReportDetail : int32_t {
    kReportStatsLines = 1,
    kReportWebSeedLines = 2,
    kReportErrorLines = 4,
    kReportSessionSettings = 8,
    kReportMessageLines = 16,
};

struct StatsReportSettings {
    std::string host;  // storage service host[:port]
    std::string bucket;
    int32_t statsInterval = 20;        // ticks between statistics lines
    int32_t submissionInterval = 360;  // ticks between uploads
    std::string osVersion;
    std::string process;
    std::string build;
    int32_t detailFlags = kReportStatsLines | kReportWebSeedLines | kReportErrorLines | kReportSessionSettings;
};

struct WebSeedSample {
    std::string address;
    int64_t rate = 0;
    int64_t total = 0;
    int64_t requestIntervalMs = 0;
    int64_t downloadLimit = 0;
    int64_t collectionSize = 0;
};

struct TransferSample {
    int64_t totalDownloaded = 0;  // payload and overhead
    int64_t totalUploaded = 0;
    int64_t directPayload = 0;  // bytes from the publisher's web seeds
    int64_t connections = 0;
    int64_t failedBytes = 0;  // bytes that failed the hash check
    std::vector<WebSeedSample> webSeeds;
};

// What the header and footer say of the session.
struct SessionFacts {
    std::string externalIp = "0.0.0.0";
    std::string fingerprintHex;  // the 20-byte peer ID in hexadecimal
    // (name, value) of the session settings the header lists, in order.
    std::vector<std::pair<std::string, std::string>> settings;
};

class StatsReport {
public:
    using FactsSource = std::function<SessionFacts()>;
    using SampleSource = std::function<TransferSample()>;
    // Microseconds of a monotonic clock.
    using Clock = std::function<int64_t()>;

    StatsReport(const StatsReportSettings& settings, std::unique_ptr<ReportUploader> uploader, FactsSource facts,
                Clock clock = Clock());

    // Opens a report (replacing an open one without uploading it).
    void StartReport(const std::string& internalIp, const std::string& infoHashHex);
    // Once a second: a statistics sample every stats interval, an "interval"
    // upload every submission interval; nothing while no report is open.
    void OnTick(const SampleSource& sample);
    // Closes the report with the reason and uploads it; with `reopen` a new
    // report starts at once. `done` fires exactly once, at once when no
    // report is open.
    void Submit(const std::string& reason, UploadDone done, bool reopen = true);
    void LogError(const std::string& text);
    void LogMessage(const std::string& text);

    // "&" "<" ">" '"' "'" as entities, bytes outside 0x20-0x7F as "&#N;".
    static std::string Escape(const std::string& text);
    // "YYYYMMDDTHHMMSS" of a UTC time.
    static std::string TimeStamp(int64_t unixSeconds);
    // TS-hash-Base32(MD5(external + internal + process)).
    static std::string ObjectName(const std::string& timeStamp, const std::string& infoHashHex,
                                  const std::string& externalIp, const std::string& internalIp,
                                  const std::string& process);

private:
    std::string Stamp(bool withMs) const;
    std::string Header(const SessionFacts& facts) const;
    void AppendLine(const char* element, const std::string& text, int32_t flag);
    void TakeSample(const SampleSource& sample);

    StatsReportSettings m_settings;
    std::unique_ptr<ReportUploader> m_uploader;
    FactsSource m_facts;
    Clock m_clock;
    std::mutex m_lock;  // the report text and the fields below
    bool m_open = false;
    std::string m_text;
    std::string m_internalIp;
    std::string m_infoHash;
    int64_t m_ticks = 0;
    int64_t m_lastSampleUs = 0;
    int64_t m_previousDown = 0;
    int64_t m_previousUp = 0;
};

}  // namespace BitTorrent
}  // namespace Shared
