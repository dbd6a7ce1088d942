// The update of a streamed product ("patch on demand"): the patch service
// names the current build; when the installed one is older the build's
// torrent and priority file are fetched, streaming starts, and three
// workers run side by side - the P2P downloader, the patch application and
// the installer-based patch archive updater - through three stages: stage 0
// makes the product playable, stages 1 and 2 complete it. One progress
// figure measures download, patching and installer work in estimated
// seconds.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "Agent/Products/Install/ProductTaskMakers.h"
#include "Agent/Products/Product.h"
#include "Agent/Updates/OnDemandVersioner.h"
#include "Agent/Updates/Tasks/Patch/Patcher.h"
#include "Agent/Updates/Tasks/PatchArchiveUpdater.h"
#include "Agent/Updates/Tasks/UpdaterImpl.h"
#include "Tarnwell/Sys/Lock/Event.h"

namespace Agent {

// The state an update reports for its stored state and error: a download
// problem (800 to 808) shows 1100 while the update applies, any other error
// 1200.
int32_t ReportedState(int32_t state, int32_t error);

// The stored state and error a run of the update ends with, from its last
// step and error.
struct RunEnd {
    int32_t state;
    int32_t error;
};
RunEnd EndOfRun(int32_t step, int32_t error);

class OnDemandUpdater : public OnDemandUpdateHandler {
public:
    static constexpr const char* kTypeName = "update";
    static constexpr int kStage = 4;

    enum Step : int32_t {
        kStepNone = -1,
        kStepInitialise = 0,
        kStepSizing = 1,
        kStepStage0 = 2,
        kStepStage1 = 4,
        kStepStage2 = 5,
        kStepFinished = 7,
        kStepRestart = 8,
        kStepUpToDate = 13,
        kStepFailed = 14,
    };

    // `engineWait` bounds each of the patcher's waits for the download.
    explicit OnDemandUpdater(Product* product, std::chrono::milliseconds engineWait = Patcher::kEngineWait);
    ~OnDemandUpdater() override;

    int Run() override;
    void Stop() override;
    int GetStatus(json::Object& out) override;
    void WriteConfig(const char*, json::Object&) override {}
    const char* TypeName() const override { return kTypeName; }
    int32_t GetErrorCode() override { return m_error.load(); }
    int32_t GetState() override;
    void WriteProgress(json::Object& out) override;
    void WriteDownloadStatus(json::Object& out) override { m_status.WriteStatusJson(out); }

    int32_t CurrentStep() const { return m_step.load(); }
    // The progress fraction (0 to 1) of a step from the work figures.
    static double Fraction(int32_t step, const std::vector<double> work[3], double totalWork, double liveDone,
                           double download, const std::vector<double>& recorded);

protected:
    // The download of the build's torrent, reporting to `status`; a test
    // puts in one of its own.
    virtual NodeRef<DownloaderObj> MakeDownloader(const std::string& torrent, StatusInfo* status,
                                                  Downloader::Configuration* configuration);

private:
    // The update's work, under the product's session lock; how it ended,
    // shown once the task's operation has ended.
    RunEnd RunSteps();
    bool QueryRemote();
    bool IsUpToDate();
    void StepLoop();
    bool RunStep();
    bool Initialise();
    bool CommonChecks(bool withUpdater);
    bool Sizing();
    bool StageStep(int stage);
    void Restart();
    void RecordStageSizes();
    bool WriteManifestRequest();
    void ConfigureDownloader(int64_t measuredSpeed);
    bool CreateWorkers();
    void FailStep(int error);
    void ReleaseWorkers();
    double StageWork(int stage) const;
    double CurrentFraction();
    void RaiseState(int state);

    ProductRef m_product;
    Tarnwell::Lock::Ref<OnDemandVersioner> m_versioner;
    StatusInfo m_status;
    NodeRef<DownloaderObj> m_downloader;
    Tarnwell::Lock::Ref<Patcher> m_patcher;
    NodeRef<Updater> m_updater;
    Downloader::ConfigurationRef m_configuration;
    const std::chrono::milliseconds m_engineWait;
    std::atomic<int> m_state{Code(TaskState::kIdle)};
    std::atomic<int> m_error{0};
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_stop{false};
    std::atomic<int32_t> m_step{kStepNone};
    Tarnwell::Lock::Event m_wake;
    std::recursive_mutex m_lock;  // the workers and the work figures against Stop and the progress
    // Work per stage in seconds: 0 the installer updater (stage 0 only),
    // 1 the downloader, 2 the patcher.
    std::vector<double> m_work[3];
    double m_totalWork = 0;
    std::atomic<bool> m_sizesKnown{false};
    std::vector<double> m_updateCurrent;
    std::vector<double> m_updateTotal;
};

// "Agent::DownloadIfChanged": true at once when the file's MD5 is the
// expected one; else fetched from the addresses and checked again. The
// measured speed (bits per second) is set only after a fetch.
bool DownloadIfChanged(const std::string& path, const uint8_t expected[16], const std::vector<std::string>& urls,
                       int64_t* speed);

}  // namespace Agent
