// The program's own wrapper around one libtorrent session: a worker thread
// that pumps the session's alerts and asks for status at a fixed period, and
// one TorrentEntry per added torrent. Everything that happens is reported
// through the NotificationSink.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/error_code.hpp>
#include <libtorrent/fwd.hpp>
#include <libtorrent/settings_pack.hpp>
#include <libtorrent/torrent_handle.hpp>
#include <libtorrent/torrent_status.hpp>

#include <functional>
#include <mutex>
#include "Agent/P2P/Engine/NotificationSink.h"
#include "Agent/P2P/Engine/TorrentEntry.h"
#include "Agent/P2P/Report/StatsReport.h"
#include "Agent/Service/Http/AgentPorts.h"
#include "Tarnwell/Sys/Thread/Thread.h"

namespace Shared {
namespace BitTorrent {

// Writes its owner's values into the session's settings.
class Config {
public:
    virtual ~Config() = default;
    virtual void Apply(lt::settings_pack& settings) = 0;
    // Whether tracker-supplied direct seeds may be on loopback or private addresses.
    virtual bool AllowPrivateDirectSeeds() const { return false; }
};

using ThreadStart = bool (*)(Tarnwell::Thread::Entry entry, void* argument, Tarnwell::Thread::ThreadRecord** record,
                             const char* name);

// Makes a named core-library thread, started at once with the default stack.
bool StartNamedThread(Tarnwell::Thread::Entry entry, void* argument, Tarnwell::Thread::ThreadRecord** record,
                      const char* name);

struct DownloaderParams {
    int fingerprint[4] = {0, 0, 0, 0};  // major, minor, revision, tag
    int listenPortFirst = Agent::kBitTorrentPortLowest;
    int listenPortLast = Agent::kBitTorrentPortHighest;
    ThreadStart threadStart = &StartNamedThread;
    uint32_t periodMs = 1000;
    bool decorateTexts = false;
    bool fullFileCheck = false;  // checks read and hash every piece
    // The statistics report: off while its host is empty. The storage
    // credentials come from this file (mode 0600).
    StatsReportSettings report;
    std::string reportCredentialsFile;
    int32_t numActiveWebSeeds = 0;  // shown in the report's header
    int32_t numTestingWebSeeds = 0;
};

// How a torrent is added: where its files go and how it starts.
struct AddTorrentParams {
    const char* savePath = nullptr;
    const char* priorityFilePath = nullptr;  // null: no priority file
    std::vector<std::string> storageTags;
    int32_t red = 0;  // the red and yellow thresholds
    int32_t yellow = 0;
    bool startReport = false;
    bool startPaused = false;
    bool useSparse = false;  // carried for the storage; not read yet
};

class TarnwellDiskIo;
class WebSeedGateway;

class Downloader {
public:
    Downloader(Config* config, NotificationSink* sink, const DownloaderParams& params);
    ~Downloader();
    Downloader(const Downloader&) = delete;
    Downloader& operator=(const Downloader&) = delete;

    // Reads and adds a torrent file; null (with the reason logged) when it
    // cannot be read, is refused or the worker thread is not running.
    TorrentEntry* AddTorrentFile(const char* torrentPath, const AddTorrentParams& params);
    TorrentEntry* AddTorrentBuffer(const char* buffer, std::size_t length, const AddTorrentParams& params);
    void RemoveTorrent(TorrentEntry* entry);
    void Pause(TorrentEntry* entry);
    void Resume(TorrentEntry* entry);
    // The named files (by their own name or their path in the torrent)
    // become the most urgent bins, in the order given.
    void PrioritizeFile(TorrentEntry* entry, const std::vector<std::string>& files);
    // The given bins become bins 0, 1, 2, ... in the order given.
    void PrioritizeBins(TorrentEntry* entry, const std::vector<int32_t>& order);
    // The red and yellow thresholds, which are also the bucket limits.
    void SetThresholds(TorrentEntry* entry, int32_t red, int32_t yellow);
    // Hands the class totals and piece sets to the entry's sink.
    void PublishPriorityProgress(TorrentEntry* entry);
    // Hashes every piece again, reading the data.
    void ForceRecheck(TorrentEntry* entry);
    // Runs `fn` with the entry's status under the lock its updates hold.
    void WithStatus(TorrentEntry* entry, const std::function<void(Status&)>& fn);
    TarnwellDiskIo* DiskIo() const { return m_disk; }
    // The loopback gateway of the direct seeds and trackers; null when it could not listen.
    WebSeedGateway* Gateway() const { return m_gateway.get(); }

    static int32_t GetPieceLength(const TorrentEntry* entry);
    // Every file whose kind is not "alignment" and whose tags the storage
    // accepts, with its piece span and its path below the save path.
    static void GetFiles(const TorrentEntry* entry, std::vector<FileSpan>& files);

    void SetRateLimits(int32_t download, int32_t localDownload, int32_t upload, int32_t localUpload,
                       int32_t connections);
    void SetP2PEnabled(bool enabled);

    bool HasThread() const { return m_thread != nullptr; }
    int32_t ListenPort() const { return m_listenPort.load(); }
    lt::settings_pack CurrentSettings() const;

    // The open statistics report, null when reporting is off.
    StatsReport* Report() const { return m_report.get(); }

    // Exposed for the alert and status code of this class.
    void HandleAlert(const lt::alert* alert);
    void UpdateStatus(TorrentEntry* entry, const lt::torrent_status& status);

private:
    static int32_t ThreadEntry(void* argument);
    int32_t ThreadMain();
    void PumpAlerts();
    TorrentEntry* AddTorrent(std::shared_ptr<lt::torrent_info> info, TorrentKeys keys, const char* savePath,
                             const char* priorityFilePath, const std::vector<std::string>& storageTags, int32_t red,
                             int32_t yellow, bool startPaused);
    TorrentEntry* FindEntry(const lt::torrent_handle& handle);
    void ApplyToSession(const lt::settings_pack& changes);
    void LogText(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void HandleTorrentAlert(const lt::alert* alert, TorrentEntry* entry);
    // The handlers of HandleTorrentAlert's table, one per alert type.
    void OnTorrentRemoved(const lt::alert* alert, TorrentEntry* entry);
    void OnPerformanceWarning(const lt::alert* alert, TorrentEntry* entry);
    void OnStateChanged(const lt::alert* alert, TorrentEntry* entry);
    void OnTrackerError(const lt::alert* alert, TorrentEntry* entry);
    void OnTrackerReply(const lt::alert* alert, TorrentEntry* entry);
    void OnTorrentChecked(const lt::alert* alert, TorrentEntry* entry);
    void OnTorrentFinished(const lt::alert* alert, TorrentEntry* entry);
    void OnFileCompleted(const lt::alert* alert, TorrentEntry* entry);
    void OnPieceFinished(const lt::alert* alert, TorrentEntry* entry);
    void OnTorrentPaused(const lt::alert* alert, TorrentEntry* entry);
    void OnTorrentResumed(const lt::alert* alert, TorrentEntry* entry);
    void OnUrlSeedError(const lt::alert* alert, TorrentEntry* entry);
    void OnFileError(const lt::alert* alert, TorrentEntry* entry);
    // A piece reached the disk: a download a full disk held goes on.
    void OnDiskTookPiece(TorrentEntry* entry);
    // A full disk holds the download (error flag 512) until these clear it.
    void RaiseDiskFull(TorrentEntry* entry);
    void ClearDiskFull(TorrentEntry* entry);
    // Starts again, now and then, the downloads a full disk stopped, and
    // writes out again the files it kept from their place: a player who
    // freed room sees them go on.
    void RetryFullDisks(uint32_t now);
    void RetryDownload(TorrentEntry* entry);
    void HandleStateUpdate(const lt::alert* alert);
    void ApplyPendingStatus();
    // Checks every piece again from what the files say they hold.
    void Recheck(TorrentEntry* entry);
    void SetPortMappingFlag(bool failed);
    // Gives a new uTP listen socket a receive buffer of its own.
    void SizeUdpSocket(const lt::alert* alert);
    void InitPriorities(TorrentEntry* entry, const char* priorityFilePath, lt::add_torrent_params& params);
    void OnPieceHad(TorrentEntry* entry, int32_t piece);
    void OnChecked(TorrentEntry* entry);
    void OnLibraryFinished(TorrentEntry* entry);
    // Writes out the torrent's complete files and waits for them; the error
    // of the first that could not be written, none when all are in place.
    lt::error_code WriteOutFiles(TorrentEntry* entry);
    // Tells the sink the torrent finished once its files are written out; a
    // full disk keeps it due (writeOutDue) for the next try.
    void FinishWhenWrittenOut(TorrentEntry* entry);
    void ServiceBuckets(TorrentEntry* entry);
    void ServiceAllBuckets();
    void StartGateway();
    void KeepGatewayOutOfLocalClass();
    void LogTrackerReply(const lt::alert* alert, TorrentEntry* entry);
    void MakeReport(const DownloaderParams& params);
    void StartReport(TorrentEntry* entry);
    // Closes the torrent's report with "shutdown" and waits for its upload.
    void SubmitShutdownReport(TorrentEntry* entry);
    SessionFacts ReportFacts();
    TransferSample ReportSample();
    void TakeSessionTotals(const lt::alert* alert);
    std::string ExternalAddress();
    // Gateway URLs in a text as the real seeds and trackers they stand for.
    std::string RealText(const std::string& text) const;

    Config* m_config;
    NotificationSink* m_sink;
    TarnwellDiskIo* m_disk = nullptr;           // owned by the session
    std::unique_ptr<WebSeedGateway> m_gateway;  // outlives the session: its last announces pass it
    std::unique_ptr<lt::session> m_session;
    std::string m_externalAddress;
    std::mutex m_addressMutex;  // the external address, read by the report from other threads
    std::unique_ptr<StatsReport> m_report;
    lt::torrent_handle m_reported;  // the torrent the report is about
    // The session's byte totals of its last statistics alert, for the report.
    std::atomic<int64_t> m_sessionDown{0};
    std::atomic<int64_t> m_sessionUp{0};
    std::atomic<int64_t> m_sessionFailed{0};
    std::atomic<bool> m_sampleDue{false};  // a tick waits for the session's totals
    bool m_fullFileCheck = false;
    int32_t m_activeWebSeeds = 0;
    int32_t m_testingWebSeeds = 0;
    std::vector<uint32_t> m_warningTimes;
    Tarnwell::Thread::ThreadRecord* m_thread = nullptr;
    std::map<lt::torrent_handle, TorrentEntry*> m_torrents;
    // The newest status of each torrent that the thread could not apply yet
    // (libtorrent reports a torrent again only once it changes).
    std::map<lt::torrent_handle, lt::torrent_status> m_pendingStatus;
    mutable std::recursive_mutex m_torrentsMutex;
    mutable std::recursive_mutex m_settingsMutex;  // serialises read-change-write of settings
    std::string m_savePath;
    uint32_t m_period;
    std::atomic<bool> m_stop{false};
    std::atomic<int32_t> m_listenPort{0};
    std::string m_peerId;
    std::string m_localAddress;
    bool m_decorate;
};

// The holder form the Agent uses.
void CreateDownloader(std::unique_ptr<Downloader>& holder, Config* config, NotificationSink* sink,
                      const DownloaderParams& params);
void DestroyDownloader(std::unique_ptr<Downloader>& holder);

// What the alert handling makes of libtorrent's errors.
int32_t TrackerStatusCode(const lt::error_code& error);
int32_t TrackerErrorBit(int32_t statusCode, const std::string& message);
int32_t FileErrorCode(const lt::error_code& error);
// A file is taken when the storage takes any of its tags, or either list is empty.
bool TagsAccepted(const std::vector<std::string>& fileTags, const std::vector<std::string>& storageTags);

}  // namespace BitTorrent
}  // namespace Shared
