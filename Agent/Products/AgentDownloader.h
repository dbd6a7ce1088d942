// The Agent's end of one download: it makes a downloader for one torrent
// file, adds the torrent paused, turns every notification into a change of
// the download's status record, follows the measured speed with new class
// marks, pauses at a stop bin, follows the P2P switch, and runs the
// download to its end for the task classes built on it.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "Agent/P2P/Config/DownloaderConfiguration.h"
#include "Agent/P2P/Config/ProvidedConfig.h"
#include "Agent/P2P/Engine/Downloader.h"
#include "Agent/Products/SignalEvent.h"
#include "Agent/Products/StatusInfo.h"

namespace Agent {

class IDownloader : public Shared::BitTorrent::NotificationSink {
public:
    // Keeps the settings only: the engine starts in OpenSession.
    IDownloader(const std::string& torrentPath, StatusInfo* status, Downloader::Configuration* configuration);
    ~IDownloader() override;
    IDownloader(const IDownloader&) = delete;
    IDownloader& operator=(const IDownloader&) = delete;

    // Starts the downloader's worker thread and adds the torrent paused; on
    // return the torrent waits (or the add failed and there is no torrent).
    // The creator calls it once the whole object is made, before anything
    // else: that thread calls the object's overrides, which a constructor
    // still running has not set up yet.
    void OpenSession();
    void SetConfiguration(Downloader::Configuration* configuration);
    // Resumes the torrent (unless a pause was asked for) and blocks until the
    // download ended; false at once when there is no torrent.
    bool RunDownload();
    void Pause();
    void Resume();
    void StopRunning() { m_keepRunning.store(false); }

    void TorrentAdded(Shared::BitTorrent::TorrentEntry* entry) override;
    void TorrentRemoved(Shared::BitTorrent::TorrentEntry*) override {}
    void DownloadStarted(Shared::BitTorrent::TorrentEntry*) override {}
    void TorrentFinished(Shared::BitTorrent::TorrentEntry*) override { m_keepRunning.store(false); }
    void TorrentPaused(Shared::BitTorrent::TorrentEntry*) override { m_status->SetPaused(true); }
    void TorrentResumed(Shared::BitTorrent::TorrentEntry*) override { m_status->SetPaused(false); }
    void StatusUpdated(Shared::BitTorrent::TorrentEntry* entry, Shared::BitTorrent::Status* status) override;
    void PriorityProgress(Shared::BitTorrent::TorrentEntry*, Shared::BitTorrent::ClassTotals* totals,
                          Shared::BitTorrent::PieceSets* sets) override {
        m_status->SetPriorityProgress(totals, sets);
    }
    void PieceFinished(Shared::BitTorrent::TorrentEntry*, int32_t piece) override { m_status->AddFinishedPiece(piece); }
    void BucketComplete(Shared::BitTorrent::TorrentEntry* entry, int32_t bucket) override;
    void ThreadStarted() override {}
    void ThreadStopping() override { m_wake.Set(); }
    bool KeepRunning() override { return m_keepRunning.load(); }
    void DownloadError(int32_t code) override;
    void ErrorFlagRaised(int32_t bit) override;
    void Log(const char* text) override;

protected:
    Downloader::Configuration* Configuration() const { return m_configuration.Get(); }
    StatusInfo* Status() const { return m_status; }
    // Runs `fn` with the downloader and the torrent under the object's mutex,
    // when there is a torrent.
    template <typename Fn>
    void WithTorrent(Fn fn) {
        std::lock_guard<std::recursive_mutex> guard(m_mutex);
        if (m_torrent && m_downloader) fn(*m_downloader, m_torrent);
    }
    // Stops the worker thread and ends the session, so that no notification
    // reaches the object any more. The most derived class calls it first in
    // its destructor, before its own part is gone.
    void ShutdownDownloader() { Shared::BitTorrent::DestroyDownloader(m_downloader); }
    Shared::BitTorrent::Downloader* Engine() const { return m_downloader.get(); }

private:
    Downloader::ConfigurationRef m_configuration;
    Shared::BitTorrent::ProvidedConfig<Downloader::Configuration> m_provider;
    StatusInfo* m_status;
    std::string m_torrentPath;
    Shared::BitTorrent::TorrentEntry* m_torrent = nullptr;
    std::unique_ptr<Shared::BitTorrent::Downloader> m_downloader;
    SignalEvent m_wake;
    std::atomic<bool> m_keepRunning{true};
    // A pause asked for before the run began (a restored background download)
    // holds when the run starts.
    std::atomic<bool> m_pauseRequested{false};
    std::recursive_mutex m_mutex;
    // The payload the torrent had at its last growth, and when that was
    // (milliseconds of the tick clock). Guarded by m_sourceLock, taken under
    // the engine's lock of the torrents' status.
    std::mutex m_sourceLock;
    int64_t m_lastPayload = -1;
    uint32_t m_lastGrowthMs = 0;

    // Marks a download that has had no byte from any source for the
    // settings' time as one whose network is down, and answers whether it did.
    bool MarkSourceless(Shared::BitTorrent::Status& status);
    // Run while the download waits: the same mark for a torrent whose status
    // no longer changes (libtorrent then reports none).
    void CheckSources();
};

}  // namespace Agent
