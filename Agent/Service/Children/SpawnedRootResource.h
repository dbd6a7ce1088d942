// "/spawned": the parent's registry of the child Agents it started. A child
// registers by POSTing how to reach it; the root forgets children whose
// process has ended, finds the admin child, and launches one on request.
#pragma once

#include "Agent/Service/Children/SpawnedAgent.h"
#include "Agent/Service/Tree/BaseRootResource.h"

namespace Agent {

class SpawnedRootResource : public BaseRootResource {
public:
    explicit SpawnedRootResource(const UriKey& key) : BaseRootResource(key) {}

    static constexpr const char* kTypeName = "spawnedroot";
    const char* TypeName() const override { return kTypeName; }
    void DoGet(const ResourceCall& call, ResourceResult& result) override;
    void DoPost(const ResourceCall& call, ResourceResult& result) override;
    void WriteFields(json::Object& out) override;
    // Children are never restored from "agent.db": they register again.
    void LoadFromJson(const json::UnknownElement&) override {}
    // Registration bodies carry the child's token.
    const char* const* SecretMemberNames() const override;

    // An admin child of exactly `version` (any version for null), or null.
    SpawnedAgentPtr FindAdminAgent(const char* version);
    void SweepDeadAgents();

private:
    // Fills result; the caller's token must belong to the registering pid.
    void Register(const ResourceCall& call, const json::Object& body, ResourceResult& result);
};

using SpawnedRootResourcePtr = NodeRef<SpawnedRootResource>;

// "/spawned" of the Agent database, or null.
SpawnedRootResourcePtr FindSpawnedRoot();

}  // namespace Agent
