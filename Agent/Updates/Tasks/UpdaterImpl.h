// One program brought to the newest build the patch service names, in one
// piece: the tool versioner gives the latest build and the incremental and
// full downloads (torrents); the payload comes by the P2P downloader into a
// private temporary folder, is authenticated with the publisher's archive
// key and only then handed to the installer as "simple_patch". Kinds: a
// product ("simple update"), the launcher ("client update") and the Agent
// itself, which checks once an hour and relaunches after an update.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <utility>

#include "Agent/Products/DownloadTasks.h"
#include "Agent/Products/Product.h"
#include "Agent/Products/StatusInfo.h"
#include "Agent/Updates/ToolRemoteVersioner.h"
#include "Shared/Json/Elements.h"
#include "Shared/Shared/Version/Quad.h"
#include "Tarnwell/Sys/Lock/Event.h"

namespace Agent {

// What every update implementation shares: the download's status board,
// the current downloader, the state and the error code.
class BaseUpdaterImpl {
public:
    BaseUpdaterImpl() = default;
    virtual ~BaseUpdaterImpl() = default;
    BaseUpdaterImpl(const BaseUpdaterImpl&) = delete;
    BaseUpdaterImpl& operator=(const BaseUpdaterImpl&) = delete;

    int State() const { return m_state.load(); }
    int Error() const { return m_error.load(); }

protected:
    StatusInfo m_status;
    NodeRef<DownloaderObj> m_downloader;
    std::atomic<int> m_state{Code(TaskState::kIdle)};
    std::atomic<int> m_error{0};
};

class UpdaterImpl : public BaseUpdaterImpl {
public:
    static constexpr const char* kTempFolderName = "AgentUpdate";
    static constexpr int kStage = 2;

    UpdaterImpl(const std::string& patchUrl, const std::string& programCode);
    ~UpdaterImpl() override;

    virtual bool IsExclusive() const { return true; }
    virtual void Stop();
    virtual void Run();
    virtual void OnUpToDate() {}
    virtual std::string GetLocalVersionPath() = 0;
    virtual std::string GetInstallFolder() = 0;
    virtual std::string GetUninstallPath() { return std::string(); }

    // Fills the task's status object.
    void WriteStatus(json::Object& out);
    bool UpdateApplied() const { return m_updateApplied.load(); }
    // Runs when a check's work is done, before its final state shows: the
    // task ends its operation there, so whoever sees the end may begin the
    // next one at once.
    void SetWorkEnd(std::function<void()> workEnd) { m_workEnd = std::move(workEnd); }

protected:
    // One check; true when an update was applied.
    bool CheckAndUpdate();
    // The downloader's configuration before it starts (a test set-up keeps
    // it on the loopback interface).
    virtual void PrepareDownload(Downloader::Configuration&) {}
    // How long a download may go without progress before it counts as
    // failed: the Agent's check holds the concurrency guard meanwhile.
    virtual std::chrono::milliseconds DownloadStallLimit() const { return std::chrono::minutes(10); }
    bool IsRunning() const { return m_running.load(); }
    void SetRunning(bool running);
    void DropDownloader();
    Tarnwell::Lock::Event& WakeEvent() { return m_wake; }

private:
    bool ReadLocalVersion(bool force);
    bool IsUpToDate();
    bool IsCriticalUpdate();
    bool GetRemoteVersion();
    bool Update();
    bool ApplyPatch(bool incremental);
    bool PreparePatchPaths(const std::string& url, std::string& folder, std::string& torrent, std::string& payload);
    bool DownloadPatch(const std::string& url, const std::string& folder, const std::string& torrent);
    bool StartDownloader(const std::string& folder, const std::string& torrent);
    bool ClassifyDownloadStatus();
    bool InstallPayload(const std::string& payload, bool incremental);
    // Sets the error, reports the stage and logs "UpdaterImpl - <line>".
    void Fail(int error, const std::string& line);
    void RaiseState(int state);

    Tarnwell::Lock::Ref<ToolRemoteVersioner> m_versioner;
    Tarnwell::Lock::Event m_wake;
    std::mutex m_versionLock;  // the local version is read by status requests
    Quad m_localVersion;
    std::atomic<bool> m_updateApplied{false};
    std::atomic<bool> m_running{false};
    std::recursive_mutex m_mutex;     // the downloader reference and the running flag against Stop
    std::function<void()> m_workEnd;  // set before the run starts
};

class ProductImpl : public UpdaterImpl {
public:
    explicit ProductImpl(Product* product);

    void OnUpToDate() override { m_product->SetPlayable(true); }
    std::string GetLocalVersionPath() override { return m_product->GetBinaryVersionPath(); }
    std::string GetInstallFolder() override { return m_product->installDir; }
    std::string GetUninstallPath() override { return m_product->uninstallPath; }

protected:
    ProductRef m_product;
};

// The launcher: its newest versioned bundle beside its binary.
class AurelisImpl : public ProductImpl {
public:
    using ProductImpl::ProductImpl;
    std::string GetLocalVersionPath() override;
};

// The Agent's own update. Its payload is one signed archive (signature
// "ARCHIVE") that serves the installer's "simple_patch" run as data archive
// and patch archive: "Localization.xml", "ProductData.xml", "patch.cmd"
// ("Universal", "TargetVersion"), "patch.lst" and "hdfiles.lst" naming every
// file of "Agent.<N+1>\Agent.app\..." with the tag "base", empty
// "revert.lst" and "delete.lst", and the files. The run copies them below the
// Agent's root folder beside the running version folder; the Agent then
// relaunches through the Selector, which starts the newest. The bundle's
// version is "<project version>.<N>" (cmake/StampAgentVersion.cmake); the
// check compares its last part.
class AgentImpl : public UpdaterImpl {
public:
    static constexpr unsigned int kCheckIntervalMs = 3600000;

    AgentImpl(const std::string& patchUrl, const std::string& relaunchPath, const std::string& channel);

    bool IsExclusive() const override { return false; }
    void Run() override;
    std::string GetLocalVersionPath() override;
    std::string GetInstallFolder() override;

private:
    void Relaunch();

    std::string m_relaunchPath;
    std::string m_optionText;
};

// Agnt, AgtB, AgtP or AgtC by the release channel (case ignored).
const char* GetAgentProgramCode(const char* channel);

// Whether the archive at path carries the strong signature of the
// publisher's archive key (the setting); nothing else authenticates.
bool IsAuthenticPayload(const std::string& path);

}  // namespace Agent
