// The installation of one game, the task behind "/install/<uid>": it takes
// the install form through configuration posts, and once the handshake is
// ready it downloads the installation source by torrent (when given as
// one), runs the installer into the game folder, binds the new product to
// "/game/<uid>" and, for a game updated on demand, runs its first update.
// Every game folder a client names passes the path rules before anything
// else (IsValidPathName, IsProtectedFolder). The new product takes the stored
// form without "uninstall_path", "config_url" and "install_dir": its folder
// is the checked one and its uninstaller the one the installer reported.
// Only this task's own run cancels the process-wide installer board. A failed
// or cancelled run deletes its downloaded source and the game folder it made
// while that is still empty; a run the Agent's end interrupted keeps its
// download, and the task (saved with its form) comes back at the next start.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "Agent/Products/DownloadTasks.h"
#include "Agent/Products/Install/InstallHandshake.h"
#include "Agent/Products/Install/ProductTaskMakers.h"
#include "Agent/Products/Product.h"
#include "Agent/Service/Tasks/AsyncTask.h"

namespace Agent {

class InstallerObj : public IAsyncHandler {
public:
    explicit InstallerObj(const std::string& uid);
    ~InstallerObj() override;

    static constexpr const char* kTypeName = "install";

    int Run() override;
    void Stop() override;
    int GetStatus(json::Object& out) override;
    int Command(const json::Object& in, json::Object& out) override;
    int CancelRequest(json::Object& out) override;
    bool ShouldStartAfterCommand(const json::Object& out) override;
    void WriteConfig(const char* name, json::Object& out) override;
    const char* TypeName() const override;
    // The first update's download, when it runs.
    void WriteDownloadStatus(json::Object& out);

    const std::string& Uid() const { return m_uid; }
    const InstallerHandshaking& Handshake() const { return m_handshake; }
    int32_t State() const { return m_state.load(); }
    int32_t Error() const { return m_error.load(); }

private:
    bool RunTorrentPhase();
    bool FetchTorrentFile(const std::string& folder, std::string& path);
    bool FollowDownload(DownloaderObj& downloader, StatusInfo& status);
    bool RunInstallerPhase();
    bool RunFinishPhase();
    bool BindGame();
    ProductRef MakeProduct();
    void DeleteTomeFolder();
    void EndInstallOperation();
    // Whether the product's installation operation is still this task's.
    bool IsOperationOpen();
    double Overall(double fraction) const;
    void WriteUpdaterStatus(json::Object& out, OnDemandUpdateHandler& updater, bool& problem);
    void WriteBoardStatus(json::Object& out, bool& problem);
    static void StopDownloadCallback(void* context);

    const std::string m_uid;
    InstallerHandshaking m_handshake;
    json::Object m_config;
    std::atomic<int32_t> m_state;
    std::atomic<int32_t> m_error{0};
    std::string m_tomeFolder;
    std::string m_tomeSource;   // the downloaded source inside it
    std::string m_madeGameDir;  // the game folder this task made, while it is still empty

    std::mutex m_mutex;  // the download, the updater, the product, cancelled
    std::unique_ptr<StatusInfo> m_status;
    NodeRef<DownloaderObj> m_downloader;
    OnDemandUpdateRef m_updater;
    ProductRef m_product;
    bool m_operationOpen = false;
    bool m_cancelled = false;
    // Set while Run is in progress: only then is the process-wide
    // installer board this task's to cancel.
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_hasUpdater{false};
};

// The whole task's share done, 0 to 1, for a state and the fraction its
// phase reports: the download takes its share of the installation's, the
// installation its share of the whole, the first update the rest.
double OverallProgress(int32_t state, double fraction, double installPercent, double tomePercent);

// A copy of a configuration for the new product without the members a
// client may not set: the uninstaller's path, the remote configuration's
// address and the install folder (the checked game folder sets it).
json::Object ProductConfigFrom(const json::Object& config);

}  // namespace Agent
