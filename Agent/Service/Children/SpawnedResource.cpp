/*
 * Presents one registered child Agent as a node of the resource tree. LoadRegistration copies a
 * registration body into the shared SpawnedAgent, and SerializeLink reads it back for a GET, which
 * also removes the node once the child's process has ended. A POST goes to AddForwardLinks, which
 * puts a ForwardingNode for this child at each listed URI.
 */
#include "Agent/Service/Children/SpawnedResource.h"

#include "Agent/Service/Children/ForwardingNode.h"
#include "Agent/Service/Store/AgentDatabase.h"
#include "Agent/Service/Tree/JsonMembers.h"
#include "Shared/Json/JsonDocument.h"

namespace Agent {

namespace {}  // namespace

SpawnedResource::SpawnedResource(const UriKey& key, SpawnedAgent* agent)
    : Resource(key), m_agent(agent), m_name(LastSegment(key).uri) {}

// The depth is ignored, so the same five fields are written at any depth. The pid is written as -1
// if the process has ended.
void SpawnedResource::SerializeLink(json::Object& parent, int, const std::string& name) {
    json::Object fields;
    fields["admin"] = json::Boolean(m_agent->IsAdmin());
    fields["server_url"] = m_agent->ServerUrl();
    fields["pid"] = json::Number(m_agent->GetPid());
    fields["version"] = m_agent->Version();
    fields["type"] = m_agent->Type();
    parent[name] = fields;
}

void SpawnedResource::DoGet(const ResourceCall&, ResourceResult& result) {
    if (m_agent->GetPid() < 0) {
        result.status = 404;
        // A child found dead is dropped here at once, without waiting for the root's next sweep.
        if (auto database = GetAgentDatabase()) database->Remove(GetUri());
        return;
    }
    SerializeLink(result.body, 1, GetUri().uri);
    result.status = 200;
}

void SpawnedResource::DoPost(const ResourceCall& call, ResourceResult& result) {
    result.status = call.body ? AddForwardLinks(*call.body) : 200;
}

void SpawnedResource::DoDelete(const ResourceCall&, ResourceResult* result) {
    if (result) result->status = 405;
}

// The kind is tested before the name, so a "pid" sent as a string is ignored and not converted.
// Members that are absent leave the agent's defaults: pid -1, port 0, not admin.
void SpawnedResource::LoadRegistration(const json::Object& body) {
    for (const json::Object::Member& member : body) {
        const json::UnknownElement& value = member.element;
        if (JsonIsString(value)) {
            const std::string& text = value.CastTo<json::String>().Value();
            if (IsMemberNamed(member.name, "authorization")) m_agent->SetAuthorization(text);
            else if (IsMemberNamed(member.name, "version")) m_agent->SetVersion(text);
            else if (IsMemberNamed(member.name, "type")) m_agent->SetType(text);
        } else if (JsonIsBoolean(value) && IsMemberNamed(member.name, "admin")) {
            m_agent->SetAdmin(value.CastTo<json::Boolean>().Value());
        } else if (JsonIsNumber(value)) {
            int number = NumberToInt(value.CastTo<json::Number>().Value());
            if (IsMemberNamed(member.name, "port")) m_agent->SetPort(number);
            else if (IsMemberNamed(member.name, "pid")) m_agent->SetPid(number);
        }
    }
}

int SpawnedResource::AddForwardLinks(const json::Object& body) {
    const json::Array* links = nullptr;
    // The loop doesn't stop at a match, so the last "forward_links" array wins.
    for (const json::Object::Member& member : body)
        if (IsMemberNamed(member.name, "forward_links") && JsonIsArray(member.element))
            links = &member.element.CastTo<json::Array>();
    // A body without links is no error; there is just nothing to do.
    if (!links) return 200;
    auto database = GetAgentDatabase();
    if (!database) return 500;
    for (const json::UnknownElement& element : *links) {
        // Links handled before the bad element stay in place: for ["/a", 5, "/b"], "/a" is added,
        // 5 ends the call and "/b" is not reached.
        if (!JsonIsString(element)) return Code(AgentError::kBadRequest);
        UriKey key(element.CastTo<json::String>().Value());
        UriNodePtr existing = database->Find(key);
        if (!existing) {
            if (!database->Insert(key, new ForwardingNode(key, m_agent.Get()))) return 500;
            continue;
        }
        auto* forwarding = dynamic_cast<ForwardingNode*>(existing.Get());
        // The URI already leads to this child, so posting the same list again changes nothing.
        if (forwarding && forwarding->Agent().Get() == m_agent.Get()) continue;
        // Any other node at this URI, including one that forwards to a different child, gives way
        // to the child that asked last.
        database->Swap(key, new ForwardingNode(key, m_agent.Get()));
    }
    return 200;
}

}  // namespace Agent
