/*
 * Keeps the list of child Agents under "/spawned" and decides which processes may join it. A POST
 * either starts an admin Agent or goes to Register, which checks the caller, clears out ended
 * children and gives the new one a free number. GetPid of each child's SpawnedAgent tells whether
 * it still runs, and SweepDeadAgents relies on that before a listing, a search for an admin child
 * or a registration.
 */
#include "Agent/Service/Children/SpawnedRootResource.h"

#include "Agent/Service/Admin/AdminAgent.h"
#include "Agent/Service/Admin/RootFileSafety.h"
#include "Agent/Service/App/AgentLog.h"
#include "Agent/Service/Children/SpawnedResource.h"
#include "Agent/Service/Store/AgentDatabase.h"
#include "Agent/Service/Tree/JsonMembers.h"
#include "Shared/Json/JsonDocument.h"

namespace Agent {

namespace {

// Children are numbered from 1 to this value, so it is also the highest number in a child's URI.
constexpr int kMaxChildren = 19;
// The null entry marks the end of the list.
const char* const kSecretMembers[] = {"authorization", nullptr};

// The last member of that name and kind, as the registration reads it.
bool NumberMember(const json::Object& body, const char* name, int& out) {
    // When the member is missing, out keeps the caller's value; Register relies on this with its
    // -1 defaults.
    double value = 0;
    if (!ReadNumberMember(body, name, value)) return false;
    out = NumberToInt(value);
    return true;
}

// A missing member counts as false.
bool BoolMember(const json::Object& body, const char* name) {
    bool value = false;
    ReadBoolMember(body, name, value);
    return value;
}

}  // namespace

SpawnedRootResourcePtr FindSpawnedRoot() {
    auto database = GetAgentDatabase();
    if (!database) return SpawnedRootResourcePtr();
    UriNodePtr node = database->Find(UriKey("/spawned"));
    // The cast gives null for a node of another type, so callers have just one case to test.
    return SpawnedRootResourcePtr(dynamic_cast<SpawnedRootResource*>(node.Get()));
}

const char* const* SpawnedRootResource::SecretMemberNames() const { return kSecretMembers; }

void SpawnedRootResource::WriteFields(json::Object& out) { out[kTypeName] = json::Object(); }

void SpawnedRootResource::SweepDeadAgents() {
    // Names are collected first and removed afterwards, so that Children() isn't changed while the
    // loop walks it.
    std::vector<UriKey> dead;
    for (auto& [name, node] : Children()) {
        auto* child = dynamic_cast<SpawnedResource*>(node.Get());
        // A node that isn't a SpawnedResource has no process to ask about and is removed as well.
        if (!child || child->Agent()->GetPid() < 0) dead.push_back(name);
    }
    for (const UriKey& name : dead) {
        AgentLog("Process no longer active, removing '/spawned/%s'\n", name.c_str());
        RemoveChild(name);
    }
}

SpawnedAgentPtr SpawnedRootResource::FindAdminAgent(const char* version) {
    // Sweeping first means that an admin child whose process has ended is not handed out.
    SweepDeadAgents();
    for (auto& [name, node] : Children()) {
        auto* child = dynamic_cast<SpawnedResource*>(node.Get());
        SpawnedAgentPtr agent = child ? child->Agent() : SpawnedAgentPtr();
        if (!agent || !agent->IsAdmin()) continue;
        std::string childVersion = agent->Version();
        if (version && childVersion != version) continue;
        AgentLog("Found Admin process '%s' with version '%s'\n", child->GetUri().c_str(), childVersion.c_str());
        return agent;
    }
    return SpawnedAgentPtr();
}

void SpawnedRootResource::DoGet(const ResourceCall&, ResourceResult& result) {
    SweepDeadAgents();
    SerializeLinkDepth(result.body, 2);
    result.status = 200;
}

void SpawnedRootResource::DoPost(const ResourceCall& call, ResourceResult& result) {
    static const json::Object kEmpty;
    const json::Object& body = call.body ? *call.body : kEmpty;
    // "elevate" is handled before registration, so a body that sets it registers nothing, whatever
    // else it holds.
    if (BoolMember(body, "elevate")) {
        result.status = 200;
        // The status stays 200 when the launch fails; the client has to look for "error" in the
        // body.
        if (Admin::EnsureAdminAgent() != Admin::kAdminDone)
            result.body["error"] = json::Number(Code(AgentError::kCommandFailed));
        return;
    }
    Register(call, body, result);
}

void SpawnedRootResource::Register(const ResourceCall& call, const json::Object& body, ResourceResult& result) {
    // Only a process may register itself: the pid it names must be the one
    // behind its token, an admin child must really run as root, and the
    // port it names must be its own.
    int pid = -1, port = -1;
    NumberMember(body, "pid", pid);
    NumberMember(body, "port", port);
    int caller = PidOfAgentToken(call.token);
    // A missing pid is still -1 and fails the first test, whatever the token lookup gave. The
    // later tests need a real pid, so they come after it.
    if (pid <= 0 || pid != caller || !Admin::IsListeningOn(pid, port) ||
        (BoolMember(body, "admin") && !AuthorizedProcessRegistry::IsRootProcess(pid))) {
        AgentErrorLog("Refused registration of a child Agent (pid %d, port %d) from pid %d\n", pid, port, caller);
        result.status = 403;
        return;
    }

    // Ended children give up their numbers before a free one is looked for.
    SweepDeadAgents();
    std::string name;
    // Takes the lowest free number: with 1 and 3 in use the child becomes 2. With all 19 in use
    // the name stays empty and the answer is 500.
    for (int n = 1; n <= kMaxChildren && name.empty(); ++n)
        if (!FindChild(UriKey(std::to_string(n)))) name = std::to_string(n);
    if (name.empty()) {
        result.status = 500;
        return;
    }
    UriKey key = Child(GetUri(), UriKey(name, false));
    SpawnedResourcePtr child(new SpawnedResource(key, new SpawnedAgent));
    // The details are loaded before the child is added, so whoever finds it in the tree sees a
    // filled record.
    child->LoadRegistration(body);
    if (auto database = GetAgentDatabase()) database->Registry().MarkSpawnedAgent(child->Agent()->GetPid());
    if (!AddChildAs(child.Get(), false)) {
        result.status = 500;
        return;
    }
    result.status = 200;
    // Tells the child the URI under which it can later post its "forward_links".
    result.body["response_uri"] = json::String("/spawned/" + name);
}

}  // namespace Agent
