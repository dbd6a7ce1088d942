/*
 * Answers for "/agent": GET merges the running operations of the listed roots, the self-updater's
 * status and the Agent's own fields into one object, POST is refused, and DELETE signs the
 * caller's token off and may force a shutdown. The patch URLs are written to and loaded from the
 * saved state. One field lock guards the URLs, version, release type and update task; the task is
 * copied out under it and queried or started once it is free. At most one update task is made in
 * the resource's lifetime.
 */
#include "Agent/Service/Tree/AgentRootResource.h"

#include <strings.h>
#include <unistd.h>

#include "Agent/Service/Admin/AdminAgent.h"
#include "Agent/Service/Admin/PermissionRepair.h"
#include "Agent/Service/App/AgentLog.h"
#include "Agent/Service/App/AgentPlatform.h"
#include "Agent/Service/App/AgentSettings.h"
#include "Agent/Service/App/ShutdownState.h"
#include "Agent/Service/Auth/AuthToken.h"
#include "Agent/Service/Store/AgentDatabase.h"
#include "Agent/Service/Tasks/TaskMakers.h"
#include "Shared/Json/JsonDocument.h"
#include "Tarnwell/Sys/File/File.h"

namespace Agent {

namespace {

// The roots whose running operations GET "/agent" lists. The downloads
// below "/agent" are not among them: a client asks "/agent/download" itself.
const char* const kListedRoots[] = {"/update", "/install", "/backfill", "/download"};

}  // namespace

AgentRootResource::AgentRootResource(const UriKey& key, const std::string& patchUrl)
    : CompositeResource(key), m_pid(static_cast<int>(getpid())), m_patchUrl(patchUrl) {}

AgentRootResource::~AgentRootResource() {
    // Others may still hold references to the task, so it is told to stop and not merely released.
    if (m_updateTask) m_updateTask->Cancel();
    ClearChildren();
}

void AgentRootResource::DoGet(const ResourceCall& call, ResourceResult& result) {
    // Without a database the answer still carries the Agent's own members.
    if (std::shared_ptr<AgentDatabase> database = GetAgentDatabase()) {
        for (const char* uri : kListedRoots) {
            // The node reference is kept while its resource is serialised; a root that yields no
            // resource is left out.
            UriNodePtr node = database->Find(UriKey(uri));
            if (ResourcePtr resource = ResourcePtrFromNode(node.Get())) resource->SerializeSelf(result.body);
        }
    }
    AsyncHandlerPtr task;
    std::string version, type;
    {
        std::lock_guard<std::mutex> guard(m_fieldLock);
        result.body["pid"] = json::Number(m_pid);
        // The copied reference keeps the task alive, so GetStatus can run without the field lock.
        task = m_updateTask;
        version = m_version;
        type = m_releaseType;
    }
    if (task) task->GetStatus(result.body);
    else result.body["state"] = json::Number(Code(TaskState::kNone));
    // Written after the task's status, so these values replace members of the same name that it
    // may have set.
    result.body["version"] = json::String(version);
    result.body["type"] = json::String(type);
    char digits[kAuthTokenSize * 2 + 1];
    // A zero token, or one that cannot be formatted, leaves "authorization" out.
    if (!IsZeroToken(call.token) && FormatAuthToken(call.token, digits, sizeof digits))
        result.body["authorization"] = json::String(digits);
    result.status = 200;
}

void AgentRootResource::DoPost(const ResourceCall&, ResourceResult& result) { result.status = 405; }

void AgentRootResource::HandleDelete(const AgentRequest* request, AgentResponse* response) {
    if (request) {
        // The token is unregistered first, whether or not the body asks for a forced shutdown.
        if (std::shared_ptr<AgentDatabase> database = GetAgentDatabase())
            database->Registry().UnregisterToken(request->token);
        if (request->body && *request->body) {
            json::JsonDocumentPtr document(json::JsonDocument::Create(request->body));
            bool forced = false;
            // Only a body with "forced_shutdown" set to true has an effect; a missing or
            // unreadable one is ignored, and the answer is 200 either way.
            if (document && document->IsValid() && JsonGetBool(*document, "forced_shutdown", forced) && forced) {
                AgentLog("AgentRootResource - force shutdown requested.\n");
                GetShutdownState().RequestForcedShutdown("DELETE /agent");
            }
        }
    }
    if (response) WriteResponse(200, nullptr, response);
}

void AgentRootResource::WriteFields(json::Object& out) {
    std::lock_guard<std::mutex> guard(m_fieldLock);
    json::Object fields;
    fields["patch_url"] = json::String(m_patchUrl);
    fields["patch_url_beta"] = json::String(m_betaPatchUrl);
    out[kTypeName] = fields;
}

void AgentRootResource::LoadFromJson(const json::UnknownElement& value) {
    if (!JsonIsObject(value)) {
        AgentErrorLog("Database parse failure\n");
        return;
    }
    const json::Object& fields = value.CastTo<json::Object>();
    // An empty object is no error: the URLs in place stay.
    if (fields.Empty()) return;
    std::string patchUrl, betaPatchUrl;
    if (!JsonGetString(fields, "patch_url", patchUrl)) {
        AgentErrorLog("Database parse failure\n");
        return;
    }
    // The beta URL is optional, and the present one stays when it is absent. Both are read into
    // locals first, so a failed load changes nothing.
    bool hasBeta = JsonGetString(fields, "patch_url_beta", betaPatchUrl);
    std::lock_guard<std::mutex> guard(m_fieldLock);
    m_patchUrl = patchUrl;
    if (hasBeta) m_betaPatchUrl = betaPatchUrl;
}

void AgentRootResource::SetVersion(const std::string& version) {
    std::lock_guard<std::mutex> guard(m_fieldLock);
    m_version = version;
}

void AgentRootResource::SetReleaseType(const std::string& type) {
    std::lock_guard<std::mutex> guard(m_fieldLock);
    m_releaseType = type;
}

std::string AgentRootResource::ReleaseType() {
    std::lock_guard<std::mutex> guard(m_fieldLock);
    return m_releaseType;
}

std::string AgentRootResource::PatchUrl() {
    std::lock_guard<std::mutex> guard(m_fieldLock);
    return m_patchUrl;
}

// ReleaseType takes the field lock, which is not recursive: do not call this with the lock held.
bool AgentRootResource::IsBeta() { return strcasecmp(ReleaseType().c_str(), "beta") == 0; }

// Returns true only for the call that made the task and started it; once a task exists, later
// calls log the failure and return false.
bool AgentRootResource::StartUpdateThread() {
    bool haveTask;
    {
        std::lock_guard<std::mutex> guard(m_fieldLock);
        // An early look that spares the permission repair when there is a task already.
        haveTask = static_cast<bool>(m_updateTask);
    }
    std::string root = GetAgentRootDirectory();
    std::string bundle = (root + GetAgentBundleName()).substr(0, kMaxLongPathLength);
    if (!haveTask && Tarnwell::File::IsDirectory(bundle.c_str())) {
        // No lock held: the repair may ask the admin Agent, which asks "/agent" first.
        if (Tarnwell::File::IsDirectory(root.c_str()))
            RepairPathPermissions(root.c_str(), true, &DefaultRepairSkipTest);
        else AgentErrorLog("AgentRootResource - Could not properly detect rallypoint folder.\n");
        AsyncHandlerPtr task;
        {
            std::lock_guard<std::mutex> guard(m_fieldLock);
            // Checked again because another thread may have made the task while the lock was free
            // for the repair.
            if (!m_updateTask) {
                // Compared here directly, since IsBeta would take the held lock a second time.
                bool beta = strcasecmp(m_releaseType.c_str(), "beta") == 0;
                // A beta URL that was loaded takes precedence. The default is kept in the field,
                // so WriteFields saves it from then on.
                if (beta && m_betaPatchUrl.empty())
                    m_betaPatchUrl = DefaultBetaUpdateUrl(GetAgentSettings().updateService);
                // With no maker set this stays null, and a later call can try again.
                m_updateTask = MakeSelfUpdater(beta ? m_betaPatchUrl : m_patchUrl, bundle, m_releaseType);
                task = m_updateTask;
            }
        }
        // `task` is filled only in the call that made the updater, so two racing calls cannot both
        // start it.
        if (task && task->Start()) return true;
    }
    AgentErrorLog("StartUpdateThread Failed to start self-update thread in AgentRootResource.\r\n");
    return false;
}

}  // namespace Agent
