// "Patch Application": while a product's build downloads piece by piece,
// turns its patch chains into whole files in the cache archives (and Ogg
// sounds into WAV files) as soon as the pieces holding every version of a
// file have arrived, stage 0 (what the game needs to start) first.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

#include "Agent/Products/Product.h"
#include "Agent/Products/StatusInfo.h"
#include "Agent/Updates/Tasks/Patch/Catalog.h"
#include "Agent/Updates/Tasks/Patch/PatchArchiveSet.h"
#include "Tarnwell/Sys/Lock/RefCounted.h"
#include "Tarnwell/Sys/Thread/Thread.h"

namespace Agent {

class Patcher : public Tarnwell::Lock::RefCounted {
public:
    // The longest wait for the download's file list and piece classes: they
    // come once the torrent is checked, which for a whole game on a slow disk
    // takes minutes. Past it the patcher ends, and with it the update.
    static constexpr std::chrono::milliseconds kEngineWait = std::chrono::minutes(10);

    // The status board stays its owner's and outlives the patcher;
    // `manifests` (may be null) are the streaming manifests of a product
    // without data sets; `engineWait` bounds each wait for the download.
    Patcher(Product* product, StatusInfo* status, Tarnwell::Streaming::Manifests::ManifestSet* manifests = nullptr,
            std::chrono::milliseconds engineWait = kEngineWait);
    ~Patcher() override;

    bool Start();
    void Stop();
    bool IsReady() const { return m_ready.load(); }
    int GetError() const { return m_error.load(); }
    bool IsThreadRunning() const;
    bool StageComplete(int stage) const;
    void GetStageWork(std::vector<double>& work) const;
    double GetStageFiles(int stage) const;
    double GetStageFilesDone(int stage) const;
    double GetStageWorkDone(int stage) const;

private:
    static int32_t ThreadBody(void* self);
    void Body();
    int Initialise();
    bool WaitForEvent(int32_t event);
    bool ReleaseArrived(uint32_t waitMs);
    void Work();

    StatusInfo* m_status;
    ProductRef m_product;
    Tarnwell::Streaming::Manifests::ManifestSet* m_manifests;
    const std::chrono::milliseconds m_engineWait;
    std::unique_ptr<PatchArchiveSet> m_set;
    std::unique_ptr<Catalog::Impl> m_catalog;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_ready{false};
    std::atomic<int> m_error{0};
    Tarnwell::Thread::ThreadRecord* m_thread = nullptr;
    // Copies of the stage counters for readers on other threads.
    std::atomic<uint64_t> m_totalBytes[Catalog::Impl::kStages] = {};
    std::atomic<uint64_t> m_doneBytes[Catalog::Impl::kStages] = {};
    std::atomic<int32_t> m_totalFiles[Catalog::Impl::kStages] = {};
    std::atomic<int32_t> m_doneFiles[Catalog::Impl::kStages] = {};
    void PublishCounters();
};

}  // namespace Agent
