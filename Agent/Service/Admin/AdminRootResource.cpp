/*
 * Receives commands in the elevated Agent and runs them for its parent. A request passes in a
 * fixed order: the sender is checked, the body is parsed into a command, a policy is built from
 * the body and the parent's rights, and then the command runs. A refused sender gets 403 and an
 * unusable body 400, while a command that fails keeps status 200 and carries an "error" member,
 * which the sending side looks for.
 */
#include "Agent/Service/Admin/AdminRootResource.h"

#include <strings.h>

#include "Agent/Service/Admin/RemoteCommands.h"
#include "Agent/Service/App/AgentLog.h"
#include "Agent/Service/App/AgentOptions.h"
#include "Agent/Service/App/AgentPlatform.h"
#include "Agent/Service/App/ShutdownState.h"
#include "Agent/Service/Auth/AuthorizedProcessRegistry.h"
#include "Agent/Service/Children/ParentLink.h"
#include "Agent/Service/Http/RequestPeer.h"
#include "Shared/Json/JsonDocument.h"

namespace Agent {

namespace {

// Commands come from the parent only: its token, and, where the connection
// is known, a connection that the parent's process holds.
bool FromParent(const ResourceCall& call, int parentPid) {
    // A pid of zero or less means there is no parent to compare with, so the request is refused.
    if (parentPid <= 0 || PidOfAgentToken(call.token) != parentPid) return false;
    sockaddr_in peer;
    uint16_t serverPort = 0;
    // Without a known connection the token match alone decides.
    if (!Admin::GetRequestPeer(peer, serverPort)) return true;
    return AuthorizedProcessRegistry::FindPidForConnection(peer, serverPort) == parentPid;
}

// The body itself names the extra roots, so this may be called only after FromParent has accepted
// the sender. Elements that are not strings are passed over, and the Agent root is present in any
// case.
Admin::CommandPolicy PolicyFor(const json::Object& body, int parentPid) {
    Admin::CommandPolicy policy;
    policy.roots.push_back(GetAgentRootDirectory());
    for (const json::Object::Member& member : body) {
        if (::strcasecmp(member.name.c_str(), "product_folders") != 0 || !JsonIsArray(member.element)) continue;
        for (const json::UnknownElement& folder : member.element.CastTo<json::Array>())
            if (JsonIsString(folder)) policy.roots.push_back(folder.CastTo<json::String>().Value());
    }
    // Success checks after a command are then made with the parent's rights; root's own access
    // would say nothing about whether the user can use the result.
    Admin::ReadProcessRights(parentPid, policy.user);
    return policy;
}

}  // namespace

const char* const* AdminRootResource::SecretMemberNames() const { return Admin::kCommandSecretMembers; }

void AdminRootResource::DoPost(const ResourceCall& call, ResourceResult& result) {
    result.status = 200;
    static const json::Object kEmpty;
    // A missing body becomes an empty object, which yields no command and so ends in status 400.
    const json::Object& body = call.body ? *call.body : kEmpty;
    int parentPid = GetParentAgentInfo().pid;
    if (!FromParent(call, parentPid)) {
        AgentErrorLog("Refused an admin command that did not come from the parent Agent (pid %d).\n", parentPid);
        result.status = 403;
        return;
    }
    Admin::RemoteCommandPtr command = Admin::ParseCommand(body);
    if (!command) {
        result.status = 400;
        result.body["error"] = json::Number(Code(AgentError::kBadRequest));
        return;
    }
    // Done before the command runs, so an accepted command resets the forced shutdown even if it
    // fails afterwards.
    Communication::ResetForcedShutdown();
    command->SetPolicy(PolicyFor(body, parentPid));
    if (!command->Run()) {
        result.body["error"] = json::Number(Code(AgentError::kCommandFailed));
        return;
    }
    if (GetAgentOptions().testAgentAdmin) GetShutdownState().RequestForcedShutdown("the admin test command");
}

}  // namespace Agent
