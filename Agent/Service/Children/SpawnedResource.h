// One registered child Agent under "/spawned/<n>": GET shows how to reach
// it (never its token), POST "forward_links" makes this Agent forward URIs
// to it, DELETE is refused.
#pragma once

#include <string>

#include "Agent/Service/Children/SpawnedAgent.h"
#include "Agent/Service/Tree/Resource.h"

namespace Agent {

class SpawnedResource : public Resource {
public:
    SpawnedResource(const UriKey& key, SpawnedAgent* agent);

    static constexpr const char* kTypeName = "spawned";
    const char* TypeName() const override { return kTypeName; }
    void DoGet(const ResourceCall& call, ResourceResult& result) override;
    void DoPost(const ResourceCall& call, ResourceResult& result) override;
    void DoDelete(const ResourceCall& call, ResourceResult* result) override;
    void SerializeLink(json::Object& parent, int depth, const std::string& name) override;
    void WriteFields(json::Object&) override {}

    // "authorization", "version", "type", "admin", "port", "pid" of a
    // registration body (names in any case, other kinds ignored).
    void LoadRegistration(const json::Object& body);
    // 200, 500 when a node could not be put in the database, or 2311 for an
    // element that is not a string.
    int AddForwardLinks(const json::Object& body);

    SpawnedAgentPtr Agent() const { return m_agent; }
    const std::string& Name() const { return m_name; }

private:
    SpawnedAgentPtr m_agent;
    std::string m_name;
};

using SpawnedResourcePtr = NodeRef<SpawnedResource>;

}  // namespace Agent
