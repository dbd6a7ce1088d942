// "/agent": what every client asks first. GET answers the Agent's pid,
// version, release channel, the state of its self-update and the caller's
// token; DELETE signs the caller off and, with "forced_shutdown", stops the
// Agent. The self-update addresses persist in "agent.db".
#pragma once

#include <mutex>
#include <string>

#include "Agent/Service/Tasks/AsyncTask.h"
#include "Agent/Service/Tree/CompositeResource.h"

namespace Agent {

class AgentRootResource : public CompositeResource {
public:
    explicit AgentRootResource(const UriKey& key, const std::string& patchUrl = std::string());
    ~AgentRootResource() override;

    static constexpr const char* kTypeName = "agentroot";
    const char* TypeName() const override { return kTypeName; }
    void DoGet(const ResourceCall& call, ResourceResult& result) override;
    void DoPost(const ResourceCall& call, ResourceResult& result) override;
    // The entry point itself: no "Request Issued" line, the node stays.
    void HandleDelete(const AgentRequest* request, AgentResponse* response) override;
    // {"agentroot": {"patch_url", "patch_url_beta"}}
    void WriteFields(json::Object& out) override;
    void LoadFromJson(const json::UnknownElement& value) override;

    void SetVersion(const std::string& version);
    void SetReleaseType(const std::string& type);
    std::string ReleaseType();
    std::string PatchUrl();
    // The release type is "beta" in any case.
    bool IsBeta();
    // Starts the self-updater once; false (and a log line) when it cannot.
    bool StartUpdateThread();

private:
    std::mutex m_fieldLock;  // guards the fields below
    int m_pid;
    AsyncHandlerPtr m_updateTask;
    std::string m_version;
    std::string m_patchUrl;
    std::string m_betaPatchUrl;
    std::string m_releaseType = "retail";
};

using AgentRootResourcePtr = NodeRef<AgentRootResource>;

}  // namespace Agent
