// "AgentUpdater": applies the next patch archive of a product's "Updates"
// folder with the installer, once the download that feeds the folder has
// ended, and then checks that the product reached its current build. The
// archive must carry the publisher's signature before the installer sees it.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "Agent/Products/Product.h"
#include "Agent/Products/StatusInfo.h"
#include "Agent/Service/Tasks/AsyncTask.h"

namespace Agent {

class Updater : public IAsyncTask {
public:
    static constexpr int kStage = 4;

    // The status record stays its owner's and outlives the task.
    Updater(Product* product, StatusInfo* status);
    ~Updater() override;

    int Run() override;
    void Stop() override;

    bool IsDone() const { return m_done.load(); }
    int GetState() const { return m_state.load(); }
    int GetErrorCode() const { return m_error.load(); }
    bool IsUpToDate() const { return GetState() == Code(TaskState::kNone); }
    double GetProgressSeconds() const;
    void AppendTotalSeconds(std::vector<double>& list) const;

private:
    int InstalledBuild() const;
    // The next archive of the "Updates" folder from the installed build.
    std::string NextArchive() const;
    bool DownloadPending() const;
    void WaitForDownload();
    void Apply(const std::string& archive);
    void Fail(const char* line);
    void Discard(const std::string& archive);

    ProductRef m_product;
    std::atomic<bool> m_done{false};
    std::atomic<double> m_total{0};
    std::atomic<int> m_error{0};
    std::atomic<int> m_state{Code(TaskState::kIdle)};
    std::atomic<bool> m_installerRunning{false};
    std::atomic<bool> m_stopped{false};
    StatusInfo* m_status;
};

}  // namespace Agent
