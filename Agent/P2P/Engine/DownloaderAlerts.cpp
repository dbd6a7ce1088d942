// What the worker thread makes of each of libtorrent's alerts.
#include <cstdio>
#include <future>
#include <mutex>
#include <vector>

#include <boost/system/error_code.hpp>
#include <libtorrent/alert_types.hpp>
#include <libtorrent/error_code.hpp>
#include <libtorrent/session.hpp>

#include "Agent/P2P/Engine/Downloader.h"
#include "Agent/P2P/Gateway/WebSeedGateway.h"
#include "Agent/P2P/Storage/TarnwellDiskIo.h"
#include "Tarnwell/Sys/Time/Time.h"

namespace Shared {
namespace BitTorrent {

namespace {

// The alerts the statistics report keeps as error or message lines.
void ReportAlert(StatsReport& report, const lt::alert* alert, const std::string& text) {
    switch (alert->type()) {
        case lt::tracker_error_alert::alert_type:
        case lt::peer_error_alert::alert_type:
        case lt::url_seed_alert::alert_type:
        case lt::file_error_alert::alert_type:
        case lt::listen_failed_alert::alert_type: report.LogError(text); break;
        case lt::state_changed_alert::alert_type:
        case lt::tracker_warning_alert::alert_type:
        case lt::peer_ban_alert::alert_type:
        case lt::incoming_connection_alert::alert_type:
        case lt::tracker_reply_alert::alert_type:
        case lt::torrent_paused_alert::alert_type:
        case lt::torrent_resumed_alert::alert_type:
        case lt::external_ip_alert::alert_type:
        case lt::portmap_error_alert::alert_type:
        case lt::portmap_alert::alert_type:
        case lt::portmap_log_alert::alert_type:
        case lt::lsd_peer_alert::alert_type: report.LogMessage(text); break;
        default: break;
    }
}

constexpr const char* kNotAuthorized = "Requested download is not authorized for use with this tracker.";
constexpr uint32_t kWarningQuietSeconds = 119;
constexpr int32_t kDiskFullRetryMs = 5000;  // between the tries of a download a full disk stopped

bool WasChecking(lt::torrent_status::state_t state) {
    return state == lt::torrent_status::checking_files || state == lt::torrent_status::checking_resume_data;
}

}  // namespace

int32_t TrackerStatusCode(const lt::error_code& error) {
    if (error.category() == lt::http_category()) return error.value();
    // The tracker answered, but with a failure reason or a reply we refuse.
    if (error.category() == lt::libtorrent_category()) return 200;
    return -1;  // no answer: refused, timed out, unresolved
}

int32_t TrackerErrorBit(int32_t statusCode, const std::string& message) {
    switch (statusCode) {
        case 0:
        case -1: return kErrorTrackerUnreachable;
        case 404: return kErrorTrackerNotFound;
        case 410: return kErrorTrackerGone;
        case 400: return kErrorTrackerBadRequest;
        case 200: return message == kNotAuthorized ? kErrorTrackerNotFound : 0;
        default: return 0;
    }
}

int32_t FileErrorCode(const lt::error_code& error) {
    namespace errc = boost::system::errc;
    if (error == errc::io_error) return kCouldNotInitializeStorage;
    if (error == errc::no_space_on_device) return kInsufficientSpaceFree;
    if (error == errc::permission_denied) return kCouldNotWriteStorage;
    if (error.value() == 1) return kAlreadyRunning;
    return 0;
}

void Downloader::HandleAlert(const lt::alert* alert) {
    if (m_report) ReportAlert(*m_report, alert, RealText(alert->message()));
    if (const auto* ta = dynamic_cast<const lt::torrent_alert*>(alert)) {
        TorrentEntry* entry = FindEntry(ta->handle);
        if (entry) HandleTorrentAlert(alert, entry);
        return;
    }
    switch (alert->type()) {
        case lt::session_stats_alert::alert_type: TakeSessionTotals(alert); break;
        case lt::external_ip_alert::alert_type: {
            std::lock_guard<std::mutex> guard(m_addressMutex);
            m_externalAddress = lt::alert_cast<lt::external_ip_alert>(alert)->external_address.to_string();
            break;
        }
        case lt::listen_failed_alert::alert_type:
            LogText("%s", alert->message().c_str());
            m_sink->ErrorFlagRaised(kErrorListenFailed);
            break;
        case lt::portmap_error_alert::alert_type:
            LogText("Portmap error: %s", alert->message().c_str());
            SetPortMappingFlag(true);
            break;
        case lt::portmap_alert::alert_type: SetPortMappingFlag(false); break;
        case lt::listen_succeeded_alert::alert_type: SizeUdpSocket(alert); break;
        case lt::state_update_alert::alert_type: HandleStateUpdate(alert); break;
        default: break;
    }
}

// One handler per alert type a torrent's alerts are read for; the others
// only reach the statistics report.
void Downloader::HandleTorrentAlert(const lt::alert* alert, TorrentEntry* entry) {
    using Handler = void (Downloader::*)(const lt::alert* alert, TorrentEntry* entry);
    static constexpr struct {
        int type;
        Handler handler;
    } kHandlers[] = {
        {lt::torrent_removed_alert::alert_type, &Downloader::OnTorrentRemoved},
        {lt::performance_alert::alert_type, &Downloader::OnPerformanceWarning},
        {lt::state_changed_alert::alert_type, &Downloader::OnStateChanged},
        {lt::tracker_error_alert::alert_type, &Downloader::OnTrackerError},
        {lt::tracker_reply_alert::alert_type, &Downloader::OnTrackerReply},
        {lt::torrent_checked_alert::alert_type, &Downloader::OnTorrentChecked},
        {lt::torrent_finished_alert::alert_type, &Downloader::OnTorrentFinished},
        {lt::file_completed_alert::alert_type, &Downloader::OnFileCompleted},
        {lt::piece_finished_alert::alert_type, &Downloader::OnPieceFinished},
        {lt::torrent_paused_alert::alert_type, &Downloader::OnTorrentPaused},
        {lt::torrent_resumed_alert::alert_type, &Downloader::OnTorrentResumed},
        {lt::url_seed_alert::alert_type, &Downloader::OnUrlSeedError},
        {lt::file_error_alert::alert_type, &Downloader::OnFileError},
    };
    for (const auto& row : kHandlers) {
        if (row.type == alert->type()) return (this->*row.handler)(alert, entry);
    }
}

// The entry goes with the torrent: nothing may use it after this.
void Downloader::OnTorrentRemoved(const lt::alert* alert, TorrentEntry* entry) {
    LogText("%s", alert->message().c_str());
    m_sink->TorrentRemoved(entry);
    if (m_gateway && entry->info) m_gateway->RemoveTorrent(entry->info->info_hashes().v1);
    std::lock_guard<std::recursive_mutex> lock(m_torrentsMutex);
    auto it = m_torrents.find(entry->handle);
    if (it == m_torrents.end()) return;
    delete it->second;
    m_torrents.erase(it);
}

void Downloader::OnStateChanged(const lt::alert* alert, TorrentEntry* entry) {
    const auto* a = lt::alert_cast<lt::state_changed_alert>(alert);
    LogText("%s", alert->message().c_str());
    if (!a->handle.is_valid() || !WasChecking(a->prev_state)) return;
    if (a->state == lt::torrent_status::downloading) {
        // Who hears of the start finds the piece classes' progress already there.
        PublishPriorityProgress(entry);
        m_sink->DownloadStarted(entry);
    } else if (a->state == lt::torrent_status::finished || a->state == lt::torrent_status::seeding) {
        // Complete already when checked (a resumed download that had
        // ended): its piece classes are all done, and those waiting
        // for them go on.
        PublishPriorityProgress(entry);
    }
}

void Downloader::OnTrackerReply(const lt::alert* alert, TorrentEntry* entry) {
    LogText("Received reply from tracker: %s",
            RealText(lt::alert_cast<lt::tracker_reply_alert>(alert)->tracker_url()).c_str());
    entry->status.ClearErrorFlags(kErrorTrackerNotFound | kErrorTrackerUnreachable);
    LogTrackerReply(alert, entry);
}

void Downloader::OnTorrentChecked(const lt::alert*, TorrentEntry* entry) {
    entry->checkingAfterFullDisk = false;
    OnChecked(entry);
}

void Downloader::OnTorrentFinished(const lt::alert* alert, TorrentEntry* entry) {
    LogText("%s", alert->message().c_str());
    OnLibraryFinished(entry);
    {
        std::lock_guard<std::mutex> hold(entry->priorities.Mutex());
        if (!entry->buckets.AllWantedHad()) return;  // only a window of the bucket model ended
    }
    lt::torrent_status status = entry->handle.status(lt::status_flags_t::all());
    {
        std::lock_guard<std::recursive_mutex> lock(m_torrentsMutex);
        UpdateStatus(entry, status);
    }
    FinishWhenWrittenOut(entry);
}

// A client that opens the files on "finished" must find all of them. A full
// disk holds the finish as it holds a download, until there is room.
void Downloader::FinishWhenWrittenOut(TorrentEntry* entry) {
    const lt::error_code error = WriteOutFiles(entry);
    const bool again = entry->writeOutDue;
    entry->writeOutDue = false;
    if (!error) {
        if (entry->diskFullSinceMs != 0) ClearDiskFull(entry);
        m_sink->TorrentFinished(entry);
        return;
    }
    LogText("The downloaded files could not be written out: %s", error.message().c_str());
    if (FileErrorCode(error) != kInsufficientSpaceFree) {
        if (again) ClearDiskFull(entry);  // no longer what holds it
        m_sink->DownloadError(kCouldNotWriteStorage);
        return;
    }
    entry->writeOutDue = true;
    RaiseDiskFull(entry);
    if (!again) m_sink->DownloadError(kInsufficientSpaceFree);
}

// Every piece of the file passed its check: the loose file is written out.
void Downloader::OnFileCompleted(const lt::alert* alert, TorrentEntry* entry) {
    if (!m_disk || !entry->info) return;
    m_disk->FinalizeFile(entry->info->info_hashes().v1,
                         static_cast<int>(lt::alert_cast<lt::file_completed_alert>(alert)->index));
}

void Downloader::OnPieceFinished(const lt::alert* alert, TorrentEntry* entry) {
    int32_t piece = static_cast<int32_t>(lt::alert_cast<lt::piece_finished_alert>(alert)->piece_index);
    m_sink->PieceFinished(entry, piece);
    OnPieceHad(entry, piece);
    OnDiskTookPiece(entry);
}

void Downloader::OnTorrentPaused(const lt::alert* alert, TorrentEntry* entry) {
    LogText("%s", alert->message().c_str());
    m_sink->TorrentPaused(entry);
}

void Downloader::OnTorrentResumed(const lt::alert* alert, TorrentEntry* entry) {
    LogText("%s", alert->message().c_str());
    m_sink->TorrentResumed(entry);
}

void Downloader::OnUrlSeedError(const lt::alert* alert, TorrentEntry*) {
    const auto* a = lt::alert_cast<lt::url_seed_alert>(alert);
    std::string error = a->error ? a->error.message() : std::string(a->error_message());
    LogText("Http request error occurred (%s): %s", error.c_str(), RealText(a->server_url()).c_str());
}

lt::error_code Downloader::WriteOutFiles(TorrentEntry* entry) {
    if (!m_disk || !entry->info) return lt::error_code();
    // The disk worker writes them out without waiting on anything but the
    // disk, so this wait ends.
    std::promise<lt::error_code> written;
    std::future<lt::error_code> done = written.get_future();
    m_disk->FinalizeComplete(entry->info->info_hashes().v1,
                             [&written](const lt::error_code& error) { written.set_value(error); });
    return done.get();
}

void Downloader::OnTrackerError(const lt::alert* alert, TorrentEntry* entry) {
    const auto* a = lt::alert_cast<lt::tracker_error_alert>(alert);
    LogText("%s", RealText(alert->message()).c_str());
    int32_t bit = TrackerErrorBit(TrackerStatusCode(a->error), a->failure_reason());
    if (!bit) return;
    entry->status.RaiseErrorFlags(bit);
    m_sink->ErrorFlagRaised(bit);
}

// A full disk stops the torrent. It stays a download problem, tried again
// now and then, until the disk takes a piece: the errors of the tries in
// between keep it so.
void Downloader::OnFileError(const lt::alert* alert, TorrentEntry* entry) {
    LogText("File Error: %s", alert->message().c_str());
    int32_t code = FileErrorCode(lt::alert_cast<lt::file_error_alert>(alert)->error);
    if (code == kInsufficientSpaceFree || entry->diskFullSinceMs != 0) {
        entry->recheckDue = true;
        RaiseDiskFull(entry);
    }
    if (code) m_sink->DownloadError(code);
}

void Downloader::RaiseDiskFull(TorrentEntry* entry) {
    entry->diskFullSinceMs = Tarnwell::Time::GetTickMs() | 1;
    entry->status.RaiseErrorFlags(kErrorDiskFull);
    m_sink->ErrorFlagRaised(kErrorDiskFull);
}

void Downloader::ClearDiskFull(TorrentEntry* entry) {
    entry->diskFullSinceMs = 0;
    entry->status.ClearErrorFlags(kErrorDiskFull);
    LogText("%s: the disk has room again", entry->info ? entry->info->name().c_str() : "");
    m_sink->ErrorFlagRaised(kErrorDiskFull);  // the sink takes the flags as they are now
}

// Pieces hashed before the error may report after it: only a piece of a
// torrent that runs again after its check says the disk took it.
void Downloader::OnDiskTookPiece(TorrentEntry* entry) {
    if (entry->diskFullSinceMs == 0 || entry->writeOutDue || entry->recheckDue || entry->checkingAfterFullDisk) return;
    if (!entry->handle.status(lt::status_flags_t{}).errc) ClearDiskFull(entry);
}

void Downloader::RetryFullDisks(uint32_t now) {
    std::vector<TorrentEntry*> writeOuts;
    {
        std::unique_lock<std::recursive_mutex> lock(m_torrentsMutex, std::try_to_lock);
        if (!lock.owns_lock()) return;
        for (const auto& item : m_torrents) {
            TorrentEntry* entry = item.second;
            if (entry->diskFullSinceMs == 0 || entry->pausedByRequest) continue;
            // Alerts handled after now was read are newer than it: a negative age, not a huge one.
            if (static_cast<int32_t>(now - entry->diskFullSinceMs) < kDiskFullRetryMs) continue;
            entry->diskFullSinceMs = now | 1;
            if (entry->writeOutDue) writeOuts.push_back(entry);
            else RetryDownload(entry);
        }
    }
    // Unlocked: the write-out waits for the disk, and the finish tells the
    // sink. Only this thread removes entries, so they stay.
    for (TorrentEntry* entry : writeOuts) {
        LogText("%s: writing the files out again after a full disk", entry->info ? entry->info->name().c_str() : "");
        FinishWhenWrittenOut(entry);
    }
}

void Downloader::RetryDownload(TorrentEntry* entry) {
    // The error stopped it, unless a resume cleared it since. The pieces
    // whose bytes did not reach the disk are asked for again only once the
    // files are checked anew.
    if (!entry->recheckDue && !entry->handle.status(lt::status_flags_t{}).errc) return;
    entry->recheckDue = false;
    LogText("%s: trying again after a full disk", entry->info ? entry->info->name().c_str() : "");
    entry->handle.clear_error();
    entry->checkingAfterFullDisk = true;
    Recheck(entry);
    entry->handle.resume();
}

void Downloader::OnPerformanceWarning(const lt::alert* alert, TorrentEntry*) {
    std::size_t code = static_cast<std::size_t>(lt::alert_cast<lt::performance_alert>(alert)->warning_code);
    if (code >= m_warningTimes.size()) return;
    uint32_t now = Tarnwell::Time::GetTickSeconds();
    if (now - m_warningTimes[code] > kWarningQuietSeconds) {
        // A tuning hint about this machine: it goes with the statistics report.
        if (m_report) m_report->LogMessage(RealText(alert->message()));
        m_warningTimes[code] = now;
    }
}

void Downloader::HandleStateUpdate(const lt::alert* alert) {
    for (const lt::torrent_status& status : lt::alert_cast<lt::state_update_alert>(alert)->status) {
        if (status.handle.is_valid()) m_pendingStatus[status.handle] = status;
    }
    ApplyPendingStatus();
}

// The thread never waits for the torrents' lock here: a status it cannot
// apply now is applied on a later turn of its loop.
void Downloader::ApplyPendingStatus() {
    if (m_pendingStatus.empty()) return;
    std::unique_lock<std::recursive_mutex> lock(m_torrentsMutex, std::try_to_lock);
    if (!lock.owns_lock()) return;
    for (const auto& [handle, status] : m_pendingStatus) {
        auto it = m_torrents.find(handle);
        if (it != m_torrents.end()) UpdateStatus(it->second, status);
    }
    m_pendingStatus.clear();
}

void Downloader::SetPortMappingFlag(bool failed) {
    std::lock_guard<std::recursive_mutex> lock(m_torrentsMutex);
    for (auto& item : m_torrents) {
        if (failed) item.second->status.RaiseErrorFlags(kErrorPortMapping);
        else item.second->status.ClearErrorFlags(kErrorPortMapping);
    }
}

}  // namespace BitTorrent
}  // namespace Shared
