/*
 * Starts games on request and publishes their sessions as a tree, with a tracker for each product
 * and an instance for each session id. A POST passes from parsing through FindProduct and an
 * operation to the product's StartSession, and AddSession then hangs the new id under the tracker.
 * Instances keep no session data: they ask the product by id, and their destruction removes the
 * session from it. Malformed requests answer 400, while later refusals answer 200 with an error
 * code in the body.
 */
#include "Agent/Products/GameSessionResources.h"

#include "Agent/Products/GameResources.h"
#include "Agent/Products/Operation.h"
#include "Agent/Service/App/AgentLog.h"
#include "Agent/Service/Text/StageReport.h"
#include "Agent/Service/Tree/JsonMembers.h"
#include "Shared/Json/JsonDocument.h"
#include "Tarnwell/Agent/AgentCodes.h"

namespace Agent {

namespace {

constexpr int kLaunchStage = 5;

}  // namespace

// Unknown members and members of the wrong type are skipped, so a numeric "uid" ends up as a
// missing one in DoPost. Launch arguments are stricter: ["-w", 3] fails the whole request, because
// dropping one would start the game with other arguments than were asked for.
bool GameSessionRootResource::ParseLaunchRequest(const json::Object& body, LaunchRequestFields& request) {
    for (const json::Object::Member& member : body) {
        const json::UnknownElement& value = member.element;
        if (IsMemberNamed(member.name, "run64bit") && json::JsonIsBoolean(value)) {
            request.run64bit = value.CastTo<json::Boolean>().Value();
        } else if (IsMemberNamed(member.name, "uid") && json::JsonIsString(value)) {
            request.uid = value.CastTo<json::String>().Value();
        } else if (IsMemberNamed(member.name, "launch_arguments") && json::JsonIsArray(value)) {
            for (const json::UnknownElement& element : value.CastTo<json::Array>()) {
                if (!json::JsonIsString(element)) return false;
                request.launchArguments.push_back(element.CastTo<json::String>().Value());
            }
        }
    }
    return true;
}

void GameSessionRootResource::DoPost(const ResourceCall& call, ResourceResult& result) {
    result.status = 200;
    LaunchRequestFields request;
    if (call.body && !ParseLaunchRequest(*call.body, request)) {
        result.status = 400;
        result.body["error"] = Code(AgentError::kBadRequest);
        return;
    }
    // Also catches a POST without a body, which leaves the request at its defaults.
    if (request.uid.empty()) {
        result.status = 400;
        result.body["error"] = Code(AgentError::kMissingMember);
        return;
    }
    // Checked before FindProduct joins the uid to "/game/" to form a database key.
    if (!IsSafeUid(request.uid)) {
        result.status = 400;
        result.body["error"] = Code(AgentError::kBadRequest);
        return;
    }
    // The lookup itself removes a game whose install folder is gone, so such a game gets the same
    // answer as an unknown one.
    ProductRef product = FindProduct(request.uid);
    if (!product) {
        result.body["error"] = Code(AgentError::kNoProduct);
        return;
    }
    OperationRef operation = product->BeginOperation(kOperationGameSession);
    if (operation->GetResult() != kOperationOk) {
        result.body["error"] = Code(AgentError::kOperationConflict);
        result.body["conflict_uri"] = operation->GetConflictUri();
        return;
    }
    int32_t sessionId = -1;
    if (product->StartSession(operation.Get(), request.run64bit, request.launchArguments, sessionId)) {
        AddSession(product.Get(), sessionId);
        // The client is given the operation's URI, not that of the session instance.
        result.body["response_uri"] = operation->GetUri();
        return;
    }
    std::string launchPath = product->GetLaunchPath();
    result.body["error"] = Code(AgentError::kCommandFailed);
    result.body["launch_path"] = launchPath;
    StageReport::Report(kLaunchStage, Code(AgentError::kCommandFailed));
    AgentErrorLog("GameSessionRootResource - Failed to execute (%s).\n", launchPath.c_str());
}

// The mutex is held from the search to the add, so two launches of one product cannot each make a
// tracker. The first session of a product creates it, and later ones join it.
void GameSessionRootResource::AddSession(Product* product, int32_t sessionId) {
    std::lock_guard<std::recursive_mutex> hold(m_rootMutex);
    UriNodePtr node = FindChild(UriKey(product->Uid()));
    NodeRef<SessionTracker> tracker(dynamic_cast<SessionTracker*>(node.Get()));
    if (!tracker) {
        tracker = NodeRef<SessionTracker>(new SessionTracker(UriKey(product->Uid()), product));
        if (!AddChild(tracker.Get())) return;
    }
    tracker->AddInstance(sessionId);
}

void GameSessionRootResource::RemoveSessionTracker(Product* product) {
    std::lock_guard<std::recursive_mutex> hold(m_rootMutex);
    RemoveChild(UriKey(product->Uid()));
}

// The id in decimal is the child's key, so session 7 is found under "7". Adding an id that is
// already listed changes nothing.
void SessionTracker::AddInstance(int32_t sessionId) {
    UriKey key(std::to_string(sessionId));
    if (FindChild(key)) return;
    NodeRef<SessionInstance> instance(new SessionInstance(key, sessionId, m_product.Get()));
    AddChild(instance.Get());
}

void SessionTracker::DoDelete(const ResourceCall& call, ResourceResult* result) {
    // Each instance gets a null result, so none writes an answer of its own; the tracker gives the
    // single status for them all.
    for (auto& child : Children())
        if (ResourcePtr instance = ResourcePtrFromNode(child.second.Get())) instance->DoDelete(call, nullptr);
    if (result) result->status = 200;
}

// Passes false where DoDelete passes true, so the product can tell a resource that merely goes
// away from a requested delete. An instance that was deleted still comes through here later, so
// RemoveSession has to accept an id it has already removed.
SessionInstance::~SessionInstance() {
    if (m_product) m_product->RemoveSession(m_sessionId, false);
}

void SessionInstance::DoGet(const ResourceCall&, ResourceResult& result) {
    m_product->WriteSessionFields(m_sessionId, result.body);
    result.status = 200;
}

void SessionInstance::DoDelete(const ResourceCall&, ResourceResult* result) {
    m_product->RemoveSession(m_sessionId, true);
    if (result) result->status = 200;
}

// Ignores the depth and writes the session's fields in full, unlike GameResource, which gives only
// a link at depth 0.
void SessionInstance::SerializeLink(json::Object& parent, int, const std::string& name) {
    json::Object fields;
    m_product->WriteSessionFields(m_sessionId, fields);
    parent[name] = fields;
}

}  // namespace Agent
