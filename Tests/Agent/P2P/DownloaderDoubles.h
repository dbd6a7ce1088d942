// What the download engine's tests hand the downloader: a sink that keeps
// the log and lets every event a test does not override go, and a
// configuration that listens on 127.0.0.1 only.
#pragma once

#include <mutex>
#include <string>

#include "Agent/P2P/Engine/Downloader.h"

namespace DownloaderDoubles {

class Sink : public Shared::BitTorrent::NotificationSink {
public:
    using Entry = Shared::BitTorrent::TorrentEntry;
    void TorrentAdded(Entry*) override {}
    void TorrentRemoved(Entry*) override {}
    void DownloadStarted(Entry*) override {}
    void TorrentFinished(Entry*) override {}
    void TorrentPaused(Entry*) override {}
    void TorrentResumed(Entry*) override {}
    void StatusUpdated(Entry*, Shared::BitTorrent::Status*) override {}
    void PriorityProgress(Entry*, Shared::BitTorrent::ClassTotals* t, Shared::BitTorrent::PieceSets* s) override {
        delete t;
        delete s;
    }
    void PieceFinished(Entry*, int32_t) override {}
    void BucketComplete(Entry*, int32_t) override {}
    void ThreadStarted() override {}
    void ThreadStopping() override {}
    bool KeepRunning() override { return true; }
    void DownloadError(int32_t) override {}
    void ErrorFlagRaised(int32_t) override {}
    void Log(const char* text) override {
        std::lock_guard<std::mutex> guard(lock);
        log += text;
        log += '\n';
    }
    std::string Logged() {
        std::lock_guard<std::mutex> guard(lock);
        return log;
    }

    std::mutex lock;
    std::string log;
};

class LoopbackConfig : public Shared::BitTorrent::Config {
public:
    void Apply(lt::settings_pack& s) override { s.set_str(lt::settings_pack::listen_interfaces, "127.0.0.1:0"); }
};

}  // namespace DownloaderDoubles
