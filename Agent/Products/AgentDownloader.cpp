/*
 * Runs one torrent through the engine and mirrors the engine's events into a status record.
 * OpenSession creates the engine and adds the torrent paused; RunDownload resumes it and then
 * sleeps on the wake event, looking at the sources after each timeout, until ThreadStopping sets
 * the event. Meanwhile the engine calls the overrides, which write the status record and may pause
 * the torrent or change its thresholds. The torrent pointer is shared under the object's mutex and
 * is null before OpenSession and after the run, so a pause or resume arriving then changes only
 * the request flag.
 */
#include "Agent/Products/AgentDownloader.h"

#include "Agent/P2P/Config/SettingNames.h"
#include "Agent/Service/App/AgentLog.h"
#include "Agent/Service/App/AgentPlatform.h"
#include "Agent/Service/App/AgentSettings.h"
#include "Agent/Service/Text/StatusText.h"
#include "Shared/Shared/Version/Quad.h"
#include "Tarnwell/Sys/Time/Time.h"

namespace Agent {

namespace BT = Shared::BitTorrent;

namespace {

constexpr const char* kDownloadLog = "Logs/AgentDownload.log";
constexpr uint32_t kStatusPeriodMs = 1000;
// How often a running download looks at its sources while it waits.
constexpr uint32_t kSourceCheckMs = 1000;

BT::DownloaderParams MakeParams(const Downloader::Configuration& configuration) {
    BT::DownloaderParams params;
    Quad version;
    GetAgentVersionQuad(version);
    // A negative version part goes into the fingerprint as 0: parts 2, 5, -1, -1 become 2, 5, 0,
    // 0.
    for (int i = 0; i < 4; ++i) params.fingerprint[i] = version.Part(i) < 0 ? 0 : version.Part(i);
    Downloader::PortRange ports = configuration.GetListenPortRange();
    params.listenPortFirst = ports.min;
    params.listenPortLast = ports.max;
    params.periodMs = kStatusPeriodMs;
    params.decorateTexts = false;
    if (configuration.IsReportingEnabled()) {
        BT::StatsReportSettings& report = params.report;
        report.host = configuration.GetReportHost();
        if (!configuration.GetStringSetting(BT::kReportBucket, report.bucket))
            report.bucket = Downloader::kReportBucket;
        report.statsInterval = configuration.GetReportStatsInterval();
        report.submissionInterval = configuration.GetReportSubmissionInterval();
        report.osVersion = "OSX";
        report.process = GetAgentRootDirectory();
        report.build = GetAgentVersionString();
        const std::string& file = GetAgentSettings().updateService.reportCredentialsFile;
        params.reportCredentialsFile = file.empty() ? GetAgentRootDirectory() + "ReportStorage.conf" : file;
        configuration.GetIntSetting(BT::kNumActiveWebSeeds, params.numActiveWebSeeds);
        configuration.GetIntSetting(BT::kNumTestingWebSeeds, params.numTestingWebSeeds);
    }
    return params;
}

}  // namespace

IDownloader::IDownloader(const std::string& torrentPath, StatusInfo* status, Downloader::Configuration* configuration)
    : m_configuration(configuration), m_provider(configuration), m_status(status), m_torrentPath(torrentPath) {}

IDownloader::~IDownloader() { BT::DestroyDownloader(m_downloader); }

void IDownloader::OpenSession() {
    Downloader::Configuration* configuration = m_configuration.Get();
    BT::CreateDownloader(m_downloader, &m_provider, this, MakeParams(*configuration));
    // Both paths stay in locals because the add parameters hold bare pointers into them; the
    // strings must outlive the AddTorrentFile call.
    std::string priorityFile = configuration->GetPriorityFilePath();
    std::string targetPath = configuration->GetTargetPath();
    BT::AddTorrentParams add;
    add.savePath = targetPath.c_str();
    add.priorityFilePath = priorityFile.empty() ? nullptr : priorityFile.c_str();
    add.storageTags = configuration->GetTags();
    add.red = configuration->GetRedThreshold();
    add.yellow = configuration->GetYellowThreshold();
    add.startReport = configuration->IsReportingEnabled();
    add.startPaused = true;
    add.useSparse = configuration->GetUseSparse();
    BT::TorrentEntry* added = m_downloader->AddTorrentFile(m_torrentPath.c_str(), add);
    // Other threads read the pointer through WithTorrent, so it is published under the mutex. A
    // failed add leaves it null, which RunDownload turns into kDownloadFailed.
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    m_torrent = added;
}

void IDownloader::SetConfiguration(Downloader::Configuration* configuration) {
    if (configuration != m_configuration.Get()) m_configuration = configuration;
}

bool IDownloader::RunDownload() {
    BT::TorrentEntry* torrent = nullptr;
    {
        std::lock_guard<std::recursive_mutex> guard(m_mutex);
        torrent = m_torrent;
    }
    if (!torrent) {
        m_status->SetState(kDownloadFailed);
        return false;
    }
    // The torrent was added paused, so a pause asked for earlier needs no engine call here, only
    // its mark in the status record.
    if (m_pauseRequested.load()) m_status->SetPaused(true);
    else m_downloader->Resume(torrent);
    m_status->SetState(kDownloadRunning);
    while (!m_wake.WaitFor(kSourceCheckMs)) CheckSources();
    {
        // Removal and clearing happen under one lock, so a concurrent Pause, Resume or command
        // finds either a live torrent or null, never a removed one.
        std::lock_guard<std::recursive_mutex> guard(m_mutex);
        m_downloader->RemoveTorrent(m_torrent);
        m_torrent = nullptr;
    }
    // TorrentAdded writes kDownloadAdded from a notification, so either of the two states may be
    // the last one written while the download was going well. Any other state was set for a reason
    // and stays as the result.
    int32_t state = m_status->GetState();
    if (state == kDownloadRunning || state == kDownloadAdded) m_status->SetState(kDownloadEnded);
    return true;
}

void IDownloader::Pause() {
    // The flag is stored first and without a torrent too, so that a pause asked for before the run
    // is still there when RunDownload looks.
    m_pauseRequested.store(true);
    WithTorrent([](BT::Downloader& d, BT::TorrentEntry* t) { d.Pause(t); });
}

void IDownloader::Resume() {
    m_pauseRequested.store(false);
    WithTorrent([](BT::Downloader& d, BT::TorrentEntry* t) { d.Resume(t); });
}

void IDownloader::TorrentAdded(BT::TorrentEntry* entry) {
    m_status->SetState(kDownloadAdded);
    std::vector<BT::FileSpan> files;
    BT::Downloader::GetFiles(entry, files);
    m_status->SetFiles(files, BT::Downloader::GetPieceLength(entry));
}

void IDownloader::StatusUpdated(BT::TorrentEntry* entry, BT::Status* status) {
    Downloader::Configuration* c = m_configuration.Get();
    if (status->GetState() == 3) {
        // A measured speed goes to the configuration, and the engine gets new thresholds only when
        // SetSpeed answers true. At rate zero the sourceless clock is consulted only if
        // CheckNetwork answers false.
        int32_t rate = status->GetDownloadRate();
        if (rate != 0 && c->SetSpeed(rate))
            m_downloader->SetThresholds(entry, c->GetRedThreshold(), c->GetYellowThreshold());
        else if (rate == 0 && !status->CheckNetwork()) MarkSourceless(*status);
    } else if (status->GetState() == 5 && status->GetUploadRate() == 0) {
        status->CheckNetwork();
    }
    if (c->RefreshP2PEnabled()) m_downloader->SetP2PEnabled(c->IsUpdateP2PEnabled());
    // Applied last, so that an error flag raised on this status by the steps above is already in
    // the snapshot.
    m_status->ApplyStatus(*status);
}

bool IDownloader::MarkSourceless(BT::Status& status) {
    std::lock_guard<std::mutex> guard(m_sourceLock);
    const uint32_t now = Tarnwell::Time::GetTickMs();
    const int64_t payload = status.Torrent().total_payload_download;
    // Any change of the payload, or any state but 3, restarts the clock. The field starts at -1,
    // so the first look at a fresh torrent with 0 bytes also starts it instead of measuring from
    // tick 0.
    if (payload != m_lastPayload || status.GetState() != 3) {
        m_lastPayload = payload;
        m_lastGrowthMs = now;
        return false;
    }
    // Unsigned subtraction keeps the elapsed time right when the tick counter wraps: a last growth
    // at 0xFFFFFFF0 and a tick of 0x10 give 32 ms.
    if (now - m_lastGrowthMs < GetAgentSettings().downloadSourcelessMs) return false;
    status.RaiseErrorFlags(BT::kErrorNetworkDown);
    return true;
}

// Only this object's own run removes the torrent, so it cannot go while
// the check looks at it; the engine's lock is taken without the object's,
// in the order its status updates take them.
void IDownloader::CheckSources() {
    BT::TorrentEntry* torrent = nullptr;
    {
        std::lock_guard<std::recursive_mutex> guard(m_mutex);
        torrent = m_torrent;
    }
    if (!torrent) return;
    m_downloader->WithStatus(torrent, [&](BT::Status& status) {
        // The record is rewritten only when the mark was made; a look that finds a rate, or a wait
        // not yet long enough, leaves it alone.
        if (status.GetDownloadRate() == 0 && MarkSourceless(status)) m_status->ApplyStatus(status);
    });
}

void IDownloader::BucketComplete(BT::TorrentEntry*, int32_t bucket) {
    // With a stop at 5, bucket 4 passes, while bucket 5 or a later one pauses the torrent and sets
    // the stop to -1, so that a resumed download is not paused again by the next bucket. A
    // negative stop means none. The bucket is signalled in either case.
    int32_t stop = m_configuration->GetStopAtBin();
    if (stop >= 0) {
        WithTorrent([&](BT::Downloader& d, BT::TorrentEntry* t) {
            if (bucket < stop) return;
            d.Pause(t);
            m_configuration->SetStopAtBin(-1);
        });
    }
    m_status->SignalBucketDone();
}

void IDownloader::DownloadError(int32_t code) { m_status->SetError(DownloadErrorText(code, 0).c_str()); }

// The snapshot takes the flag at once: libtorrent reports a torrent's status
// only when it changes, and a refused torrent may never change again. The
// full-disk flag also comes when it went (the disk took a piece again): the
// failure its file errors reported is over then, and the download ends as
// any other.
void IDownloader::ErrorFlagRaised(int32_t bit) {
    WithTorrent([&](BT::Downloader&, BT::TorrentEntry* t) {
        m_status->ApplyStatus(t->status);
        // The bit only says which flag changed; whether it came or went is read from the flags
        // themselves.
        if (bit == BT::kErrorDiskFull && !(t->status.GetErrorFlags() & BT::kErrorDiskFull)) m_status->ClearError();
    });
}

// Passing the text through "%s" keeps a percent sign in an engine message from being read as a
// format.
void IDownloader::Log(const char* text) { LogLine(kDownloadLog, "%s\n", text ? text : ""); }

}  // namespace Agent
