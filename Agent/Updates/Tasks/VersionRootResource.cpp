/*
 * Answers a POST for a product's newest build by starting a background task, and lets the client
 * read the outcome from that task's status. The resource checks the uid and the product, then
 * finds or creates the child task named by the uid. The handler's Run reads the installed version,
 * queries the versioner that fits the product's update method and applies the answer to the
 * product. State and error are atomics and the local version has a lock, because status requests
 * read them while Run may be writing.
 */
#include "Agent/Updates/Tasks/VersionRootResource.h"

#include <strings.h>

#include "Agent/Products/GameResources.h"
#include "Agent/Service/App/AgentLog.h"
#include "Agent/Service/Tasks/AsyncTaskResource.h"
#include "Agent/Service/Text/StageReport.h"
#include "Agent/Service/Tree/JsonMembers.h"

namespace Agent {

namespace {

constexpr int kVersionStage = 1;

// Ignores case, so "Client Update" matches "client update".
bool IsMethod(const Product& product, const char* method) {
    return ::strcasecmp(product.updateMethod.c_str(), method) == 0;
}

}  // namespace

// The status is set to 200 up front, and an unknown product, a manual update or a failed start is
// told through "error" in the body. A missing body is read as an empty object.
void VersionRootResource::DoPost(const ResourceCall& call, ResourceResult& result) {
    result.status = 200;
    static const json::Object kEmpty;
    std::string uid;
    if (!ReadUid(call.body ? *call.body : kEmpty, uid, result)) return;
    ProductRef product = FindProduct(uid);
    if (!product) {
        result.body["error"] = json::Number(Code(AgentError::kNoProduct));
        return;
    }
    if (product->updateMethod == "manual update") {
        result.body["error"] = json::Number(Code(AgentError::kManualUpdate));
        result.body["update method"] = json::String(product->updateMethod);
        return;
    }
    if (!StartVersionTask(uid, product.Get()))
        result.body["error"] = json::Number(Code(AgentError::kOperationConflict));
    result.body["response_uri"] = json::String("/version/" + uid);
}

// Reuses the task if the uid already has one, so its handler keeps its versioners, and the product
// argument matters only for a new task. A child that is not an AsyncTaskResource leaves the
// handler empty and gives false. A new task must be added to the tree before it is started.
bool VersionRootResource::StartVersionTask(const std::string& uid, Product* product) {
    AsyncHandlerPtr handler;
    UriNodePtr child = FindChild(UriKey(uid, true));
    if (!child) {
        handler = AsyncHandlerPtr(new AsyncVersionHandler(product, uid));
        NodeRef<AsyncTaskResource> task(new AsyncTaskResource(UriKey(uid, true), handler.Get()));
        if (!AddChild(task.Get())) return false;
    } else if (auto* task = dynamic_cast<AsyncTaskResource*>(child.Get())) {
        handler = task->Handler();
    }
    if (!handler) return false;
    handler->Start();
    return true;
}

AsyncVersionHandler::AsyncVersionHandler(Product* product, const std::string& uid)
    : IAsyncHandler("Version " + uid, false), m_product(product), m_uid(uid) {}

AsyncVersionHandler::~AsyncVersionHandler() = default;

// Gives 0 unless the method is "client update". Beta is tested before ptr, so a product with both
// flags set gives 2, and one with neither gives 1.
int AsyncVersionHandler::ReleaseChannel() const {
    if (!IsMethod(*m_product, "client update")) return 0;
    return m_product->beta ? 2 : m_product->ptr ? 4 : 1;
}

// Each versioner is created on first use and kept for later runs of the same handler. The product
// is changed only after a successful query, so a failed one leaves its earlier remote data in
// place.
bool AsyncVersionHandler::QueryVersioner(const Quad& local) {
    const bool tool = IsMethod(*m_product, "simple update") || IsMethod(*m_product, "client update");
    if (tool) {
        if (!m_toolVersioner)
            m_toolVersioner = Tarnwell::Lock::Ref<ToolRemoteVersioner>(
                new ToolRemoteVersioner(m_product->patchUrl, m_product->product));
        // Must come before Query, because the request's build number is taken from this version.
        m_toolVersioner->SetLocalVersion(local);
        if (!m_toolVersioner->Query(false)) return false;
        m_product->ApplyRemoteVersion(*m_toolVersioner);
        return true;
    }
    if (!m_onDemandVersioner)
        m_onDemandVersioner = Tarnwell::Lock::Ref<OnDemandVersioner>(
            new OnDemandVersioner(m_product->patchUrl, m_product->product, m_product->GetOnDemandProductSpec()));
    if (!m_onDemandVersioner->Query(false)) return false;
    m_product->ApplyRemoteConfig(m_onDemandVersioner->buildConfig, m_onDemandVersioner->buildConfig.build);
    return true;
}

int AsyncVersionHandler::Run() {
    // The same handler can be started again, so the error of an earlier run is cleared first.
    m_error.store(0);
    m_state.store(Code(TaskState::kAsking));
    const Quad local = m_product->version.info.GetVersion(true, ReleaseChannel());
    {
        // The lock covers only the copy, so a status request never waits for the remote query that
        // follows.
        std::lock_guard<std::mutex> hold(m_versionLock);
        m_localVersion = local;
    }
    if (QueryVersioner(local)) {
        m_state.store(Code(TaskState::kNone));
        return 0;
    }
    m_error.store(Code(AgentError::kNoRemoteVersion));
    m_state.store(Code(TaskState::kNone));
    StageReport::Report(kVersionStage, Code(AgentError::kNoRemoteVersion));
    AgentErrorLog("AsyncVersionHandler - Failed to get remote version info for '%s'.\n", m_uid.c_str());
    return 1;
}

// The "error" member appears only when the code is not zero, and the call itself returns 200
// either way.
int AsyncVersionHandler::GetStatus(json::Object& out) {
    if (m_error.load() != 0) out["error"] = json::Number(m_error.load());
    const int state = m_state.load();
    out["state"] = json::Number(state);
    {
        std::lock_guard<std::mutex> hold(m_versionLock);
        out["local_version"] = json::String(m_localVersion.ToString());
    }
    out["playable"] = json::Boolean(m_product->playable);
    return 200;
}

}  // namespace Agent
