// "AgentRepair": restores a streamed product's installation. It asks the
// patch service for the product's current build, takes the build
// configuration into the product, writes a fresh streaming manifest request
// into the product's manifest file and runs the installer over the
// installation with its "Updates" folder. Every file of that folder must
// carry the publisher's signature before the installer sees it.
#pragma once

#include <atomic>
#include <string>

#include "Agent/Products/Product.h"
#include "Agent/Service/Tasks/AsyncTask.h"
#include "Agent/Updates/OnDemandVersioner.h"

namespace Agent {

class HDFileRepairOnDemand : public IAsyncHandler {
public:
    static constexpr const char* kTypeName = "hdfile_repairondemand";

    explicit HDFileRepairOnDemand(Product* product);
    ~HDFileRepairOnDemand() override;

    int Run() override;
    // A repair in progress is not interrupted.
    void Stop() override {}
    int GetStatus(json::Object& out) override;
    void WriteConfig(const char*, json::Object&) override {}
    const char* TypeName() const override { return kTypeName; }

    int State() const { return m_state.load(); }
    int Error() const { return m_error.load(); }

private:
    // The repair's work; the state it ended in, shown once the task's
    // operation has ended.
    int Repair();
    void CheckFolder();
    bool WriteManifestRequest();
    // The state the installer's run ended in.
    int RunRepair();
    void Fail(int error, const char* line);

    ProductRef m_product;
    Tarnwell::Lock::Ref<OnDemandVersioner> m_versioner;
    std::atomic<int> m_state{Code(TaskState::kIdle)};
    std::atomic<int> m_error{0};
};

// "version=2", one server entry per build configuration server (each URL
// with a trailing '/', also in the configuration) and the partial manifest
// line, without a line end after it.
std::string MakeManifestRequest(ProductBuildConfig& config, const std::string& productCode);

// True when every regular file in the folder is an archive signed with the
// publisher's key (an absent or empty folder passes).
bool AreUpdatesAuthentic(const std::string& folder);

}  // namespace Agent
