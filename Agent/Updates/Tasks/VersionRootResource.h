// "/version": a client asks for a product's newest build without starting
// an update. A POST with the product's uid starts (or starts again) the
// product's version task "/version/<uid>", which reads the installed build,
// asks the patch service through the product's versioner and hands the
// answer to the product; the client reads the task's status there.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "Agent/Products/Product.h"
#include "Agent/Service/Tasks/AsyncTask.h"
#include "Agent/Service/Tree/BaseRootResource.h"
#include "Agent/Updates/OnDemandVersioner.h"
#include "Agent/Updates/ToolRemoteVersioner.h"
#include "Shared/Shared/Version/Quad.h"
#include "Tarnwell/Sys/Lock/RefCounted.h"

namespace Agent {

class VersionRootResource : public BaseRootResource {
public:
    explicit VersionRootResource(const UriKey& key = UriKey("version", true)) : BaseRootResource(key) {}
    static constexpr const char* kTypeName = "versionroot";
    const char* TypeName() const override { return kTypeName; }

    void DoPost(const ResourceCall& call, ResourceResult& result) override;
    bool StartVersionTask(const std::string& uid, Product* product);
};

class AsyncVersionHandler : public IAsyncHandler {
public:
    AsyncVersionHandler(Product* product, const std::string& uid);
    ~AsyncVersionHandler() override;

    int Run() override;
    void Stop() override {}
    int GetStatus(json::Object& out) override;
    void WriteConfig(const char*, json::Object&) override {}

    int State() const { return m_state.load(); }
    int Error() const { return m_error.load(); }

private:
    int ReleaseChannel() const;
    bool QueryVersioner(const Quad& local);

    ProductRef m_product;
    std::string m_uid;
    std::atomic<int> m_state{Code(TaskState::kAsking)};
    std::atomic<int> m_error{0};
    std::mutex m_versionLock;  // the local version is read by status requests
    Quad m_localVersion;
    Tarnwell::Lock::Ref<ToolRemoteVersioner> m_toolVersioner;
    Tarnwell::Lock::Ref<OnDemandVersioner> m_onDemandVersioner;
};

}  // namespace Agent
