#include "Agent/Service/Tree/ResourceFactory.h"

#include <strings.h>

#include "Agent/Products/ProductRoots.h"
#include "Agent/Service/Store/AgentDatabase.h"
#include "Agent/Service/App/AgentPlatform.h"
#include "Agent/Service/Tree/AgentRootResource.h"
#include "Agent/Service/Tree/RootResource.h"
#include "Agent/Service/Children/SpawnedRootResource.h"
#include "Agent/Updates/VersionRootResource.h"

namespace Agent {

namespace {

using Creator = CompositeResource* (*)(const UriKey& key);

template <typename T>
CompositeResource* Make(const UriKey& key) {
    return new T(key);
}

struct FactoryType {
    const char* name;
    Creator create;
};

const FactoryType kTypes[] = {
    {"composite", &Make<CompositeResource>},
    {"agentroot", &Make<AgentRootResource>},
    {"backfillroot", &Make<BackfillRootResource>},
    {"game", &Make<GameResource>},
    {"gameroot", &Make<GameRootResource>},
    {"gamesessionroot", &Make<GameSessionRootResource>},
    {"installroot", &Make<InstallRootResource>},
    {"optionroot", &Make<OptionRootResource>},
    {"repairroot", &Make<RepairRootResource>},
    {"root", &Make<RootResource>},
    {"updateroot", &Make<UpdateRootResource>},
    {"versionroot", &Make<VersionRootResource>},
    {"spawnedroot", &Make<SpawnedRootResource>},
};

Creator FindCreator(const std::string& type) {
    for (const FactoryType& entry : kTypes) {
        if (strcasecmp(entry.name, type.c_str()) == 0) return entry.create;
    }
    return nullptr;
}

}  // namespace

UriNodePtr CreateResourceFromJson(DatabaseLoadContext& context, const json::Object& resource, const std::string& uri) {
    if (resource.Size() != 1) return UriNodePtr();
    const json::Object::Member& member = *resource.Begin();
    const UriKey key(uri);
    if (member.name == AsyncTaskResource::kTypeName) {
        AsyncTaskResourcePtr task(new AsyncTaskResource(key, nullptr));
        context.tasks.emplace_back(task, member.element);
        return UriNodePtr(task.Get());
    }
    Creator create = FindCreator(member.name);
    if (!create) return UriNodePtr();
    CompositeResourcePtr made(create(key));
    made->LoadFromJson(member.element);
    if (!made->EmptyChildNames().empty()) context.composites.push_back(made);
    if (auto* agent = dynamic_cast<AgentRootResource*>(made.Get())) {
        agent->SetVersion(GetAgentVersionString());
        agent->SetReleaseType(GetReleaseChannel());
    }
    if (auto* game = dynamic_cast<GameResource*>(made.Get())) context.games.emplace_back(game);
    return UriNodePtr(made.Get());
}

void FinishDatabaseLoad(DatabaseLoadContext& context, AgentDatabase& database) {
    for (const CompositeResourcePtr& composite : context.composites) {
        const UriKey own = composite->GetUri();
        for (const UriKey& name : composite->EmptyChildNames()) {
            composite->ReconnectChild(name, database.Find(Child(own, name)).Get());
        }
    }
    UriNodePtr sessionNode = database.Find(UriKey("/gamesession"));
    if (auto* sessions = dynamic_cast<GameSessionRootResource*>(sessionNode.Get())) {
        for (const NodeRef<GameResource>& game : context.games) game->AddRecordedSessions(*sessions);
    }
    for (auto& entry : context.tasks) {
        const AsyncTaskResourcePtr& task = entry.first;
        if (task->LoadFromJson(entry.second)) continue;
        if (CompositeResourcePtr parent = CompositePtrFromNode(database.Find(task->GetParentUri()).Get())) {
            parent->RemoveChild(task->GetName());
        }
        database.Remove(task->GetUri());
    }
}

}  // namespace Agent
