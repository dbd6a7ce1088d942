// The Agent downloader on a thread of its own: the plain download task that
// installations and updates run, and the background download behind a task
// under "/backfill", which answers its figures and takes commands.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "Agent/Products/AgentDownloader.h"
#include "Agent/Service/Tasks/AsyncTask.h"
#include "Tarnwell/Agent/AgentCodes.h"

namespace Agent {

class DownloaderObj : public IDownloader, public IAsyncTask {
public:
    DownloaderObj(const std::string& torrentPath, StatusInfo* status, Downloader::Configuration* configuration);
    ~DownloaderObj() override;
    // 0 when the download ran, 1 when there was no torrent.
    int Run() override;
    void Stop() override { StopRunning(); }
};

enum BackfillState : int32_t {
    kBackfillBusy = Code(TaskState::kBusy),
    kBackfillEnded = Code(TaskState::kEnded),
};

class BackfillDownloader : public IDownloader, public IAsyncHandler {
public:
    // Takes ownership of the status record.
    BackfillDownloader(const std::string& torrentPath, StatusInfo* status, Downloader::Configuration* configuration);
    ~BackfillDownloader() override;
    int Run() override;
    void Stop() override { StopRunning(); }
    int GetStatus(json::Object& out) override;
    // 200 when every command present was applied; 400 at the first value of
    // the wrong type, with "error" 2311 and that member.
    int Command(const json::Object& in, json::Object& out) override;
    void WriteConfig(const char* name, json::Object& out) override;
    bool AcceptsCommandWhileRunning() override { return true; }
    static constexpr const char* kTypeName = "backfill";
    const char* TypeName() const override { return kTypeName; }
    int32_t State() const { return m_state.load(); }

private:
    bool CommandPaused(const json::UnknownElement& value);
    bool CommandLimit(const json::UnknownElement& value, bool local);
    bool CommandBins(const json::UnknownElement& value);
    bool CommandFiles(const json::UnknownElement& value);
    bool CommandStopAtBin(const json::UnknownElement& value);
    bool CommandThresholds(const json::UnknownElement& value);

    std::atomic<int32_t> m_state{0};
    std::unique_ptr<StatusInfo> m_ownedStatus;
};

}  // namespace Agent
