/*
 * Builds one XML text in memory under m_lock and hands it to the uploader when the report is
 * closed. StartReport writes the header, OnTick adds samples and triggers the periodic Submit, the
 * log calls add lines, and Submit writes the footer, uploads the text and may open the next
 * report. The facts and sample callbacks run before the lock is taken, so they can log to the
 * report without a deadlock. Header reads guarded fields without locking, so its callers must hold
 * the lock.
 */
#include "Agent/P2P/Report/StatsReport.h"

#include <chrono>
#include <cstdio>
#include <ctime>

#include "Tarnwell/Sys/Hash/MD5.h"

namespace Shared {
namespace BitTorrent {

namespace {

constexpr int kUploadTimeoutSeconds = 30;

// A steady clock does not jump when the system time is changed, so the intervals between samples
// stay true.
int64_t MonotonicUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Every value is followed by a comma, the last one too: 5 and 0 give "5,0,".
std::string Numbers(std::initializer_list<int64_t> values) {
    std::string text;
    for (int64_t value : values) text += std::to_string(value) + ",";
    return text;
}

}  // namespace

StatsReport::StatsReport(const StatsReportSettings& settings, std::unique_ptr<ReportUploader> uploader,
                         FactsSource facts, Clock clock)
    : m_settings(settings),
      m_uploader(std::move(uploader)),
      m_facts(std::move(facts)),
      m_clock(clock ? std::move(clock) : Clock(&MonotonicUs)) {
    // Zero or negative intervals would divide by zero in the tick.
    if (m_settings.statsInterval < 1) m_settings.statsInterval = 1;
    if (m_settings.submissionInterval < 1) m_settings.submissionInterval = 1;
}

// Adds 1900 and 1 because tm counts years from 1900 and months from 0. 784111777 gives
// "19941106T084937".
std::string StatsReport::TimeStamp(int64_t unixSeconds) {
    const time_t seconds = static_cast<time_t>(unixSeconds);
    tm utc = {};
    gmtime_r(&seconds, &utc);
    char text[32];
    std::snprintf(text, sizeof text, "%04d%02d%02dT%02d%02d%02d", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                  utc.tm_hour, utc.tm_min, utc.tm_sec);
    return text;
}

// Starts with a space so that it can follow an element's name directly. The ms attribute holds the
// clock's reading undivided, which is microseconds with the default clock.
std::string StatsReport::Stamp(bool withMs) const {
    std::string text = " timestamp=\"" + TimeStamp(std::time(nullptr)) + "\"";
    if (withMs) text += " ms=\"" + std::to_string(m_clock()) + "\"";
    return text;
}

std::string StatsReport::Escape(const std::string& text) {
    std::string out;
    // With a signed char, bytes from 0x80 up would turn negative and give references such as
    // "&#-61;". Each byte gets a reference of its own, so 0xC3 0xA9 becomes "&#195;&#169;".
    for (unsigned char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default:
                if (c < 0x20 || c > 0x7F) out += "&#" + std::to_string(c) + ";";
                else out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

std::string StatsReport::ObjectName(const std::string& timeStamp, const std::string& infoHashHex,
                                    const std::string& externalIp, const std::string& internalIp,
                                    const std::string& process) {
    const std::string joined = externalIp + internalIp + process;
    uint8_t digest[Tarnwell::MD5::kDigestSize];
    Tarnwell::MD5::Compute(joined.data(), static_cast<uint32_t>(joined.size()), digest);
    // The 16 digest bytes become 32 Base32 characters, the last 6 of them padding.
    return timeStamp + "-" + infoHashHex + "-" + Base32(digest, sizeof digest);
}

// Opens the report element and leaves it open; the footer written by Submit closes it.
std::string StatsReport::Header(const SessionFacts& facts) const {
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n<report version=\"1\">\r\n";
    text += "<header" + Stamp(true) + ">\r\n";
    text += "<internal_ip>" + m_internalIp + "</internal_ip>\r\n";
    text += "<external_ip>" + facts.externalIp + "</external_ip>\r\n";
    text += "<torrent_hash>" + m_infoHash + "</torrent_hash>\r\n";
    text += "<os_version>" + m_settings.osVersion + "</os_version>\r\n";
    text += "<process>" + m_settings.process + "</process>\r\n";
    text += "<build>" + m_settings.build + "</build>\r\n";
    text += "<fingerprint>" + facts.fingerprintHex + "</fingerprint>\r\n";
    if (m_settings.detailFlags & kReportSessionSettings) {
        text += "<session_settings>\r\n";
        for (const auto& setting : facts.settings)
            text += "<" + setting.first + ">" + setting.second + "</" + setting.first + ">\r\n";
        text += "</session_settings>\r\n";
    }
    return text + "</header>\r\n";
}

void StatsReport::StartReport(const std::string& internalIp, const std::string& infoHashHex) {
    const SessionFacts facts = m_facts ? m_facts() : SessionFacts();
    std::lock_guard<std::mutex> guard(m_lock);
    // Both fields must be set before Header runs, since it copies them into the text. The tick
    // count and the previous totals are not reset here.
    m_internalIp = internalIp;
    m_infoHash = infoHashHex;
    m_text = Header(facts);
    m_open = true;
}

void StatsReport::TakeSample(const SampleSource& source) {
    const TransferSample sample = source ? source() : TransferSample();
    std::lock_guard<std::mutex> guard(m_lock);
    // Closed while the sample was taken: the report it belonged to is gone.
    if (!m_open) return;
    const int64_t now = m_clock();
    // Whole milliseconds are used, so a gap of 900 microseconds counts as 0. With 20000 ms and
    // 40000000 more bytes the rate is 40000000 * 1000 / 20000 = 2000000 bytes per second.
    const int64_t elapsedMs = (now - m_lastSampleUs) / 1000;
    m_lastSampleUs = now;
    // No time passed: no rate can be told, so both are written as 0.
    const int64_t down = elapsedMs > 0 ? (sample.totalDownloaded - m_previousDown) * 1000 / elapsedMs : 0;
    const int64_t up = elapsedMs > 0 ? (sample.totalUploaded - m_previousUp) * 1000 / elapsedMs : 0;
    // Stored even when the statistics lines are switched off, and only after both rates are worked
    // out, because those need the old totals.
    m_previousDown = sample.totalDownloaded;
    m_previousUp = sample.totalUploaded;
    if (m_settings.detailFlags & kReportStatsLines)
        m_text += "<stats" + Stamp(true) + ">" +
                  Numbers({down, up, sample.totalDownloaded, sample.totalUploaded, sample.directPayload,
                           sample.connections, sample.failedBytes}) +
                  "</stats>\r\n";
    if (m_settings.detailFlags & kReportWebSeedLines)
        for (const WebSeedSample& seed : sample.webSeeds)
            m_text += "<cdn_stats address=\"" + seed.address + "\"" + Stamp(true) + ">" +
                      Numbers({seed.rate, seed.total, seed.requestIntervalMs, seed.downloadLimit, seed.downloadLimit,
                               seed.collectionSize}) +
                      "</cdn_stats>\r\n";
}

// The lock covers only the check and the count, as TakeSample and Submit take it themselves. The
// count stands still while no report is open.
void StatsReport::OnTick(const SampleSource& sample) {
    int64_t counter = 0;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_open) return;
        counter = m_ticks++;
    }
    // The counter starts at 0, so the first tick already samples. With the default intervals,
    // samples fall on 0, 20, 40 and so on, and uploads on 359, 719 and so on; the sample at 360
    // thus goes into the next report. When both fall on one tick, the sample still enters the
    // closing report.
    if (counter % m_settings.statsInterval == 0) TakeSample(sample);
    if ((counter + 1) % m_settings.submissionInterval == 0) Submit("interval", UploadDone());
}

// A line that arrives while no report is open is dropped, not kept for the next one.
void StatsReport::AppendLine(const char* element, const std::string& text, int32_t flag) {
    if (!(m_settings.detailFlags & flag)) return;
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_open) return;
    m_text += std::string("<") + element + Stamp(false) + ">" + Escape(text) + "</" + element + ">\r\n";
}

void StatsReport::LogError(const std::string& text) { AppendLine("error", text, kReportErrorLines); }
// The default detail flags leave out kReportMessageLines, so messages are dropped unless the
// settings ask for them.
void StatsReport::LogMessage(const std::string& text) { AppendLine("message", text, kReportMessageLines); }

void StatsReport::Submit(const std::string& reason, UploadDone done, bool reopen) {
    const SessionFacts facts = m_facts ? m_facts() : SessionFacts();
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_open || !m_uploader) {
        // Runs with m_lock held, so the callback must not call back into this report. A missing
        // uploader also ends here and leaves an open report open.
        if (done) done();
        return;
    }
    m_text += "<footer" + Stamp(true) + ">\r\n<reason>" + reason + "</reason>\r\n<external_ip>" + facts.externalIp +
              "</external_ip>\r\n</footer>\r\n</report>\r\n";
    // The name carries the closing time, not the time the report was opened.
    const std::string name =
        ObjectName(TimeStamp(std::time(nullptr)), m_infoHash, facts.externalIp, m_internalIp, m_settings.process);
    // The URL names the plain host, while the Host value carries the bucket as a prefix and the
    // resource carries it as the first path element. Put encrypts before it returns, so m_text may
    // be replaced only after this call.
    m_uploader->Put("http://" + m_settings.host + "/" + name, m_settings.bucket + "." + m_settings.host,
                    "/" + m_settings.bucket + "/" + name, m_text, kUploadTimeoutSeconds, std::move(done));
    // Without reopen, ticks and log lines do nothing until StartReport is called. The next header
    // reuses the facts fetched for this footer, and the previous totals carry over, so the first
    // rate spans the change of report.
    m_open = reopen;
    m_text = reopen ? Header(facts) : std::string();
}

}  // namespace BitTorrent
}  // namespace Shared
