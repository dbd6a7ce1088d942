/*
 * Keeps one process-wide registry of type makers, start resources and load finishers, and uses it
 * to rebuild nodes from stored JSON. A load has two phases that share a DatabaseLoadContext:
 * CreateResourceFromJson makes a node from one entry and notes what it cannot resolve yet, then
 * FinishDatabaseLoad resolves the notes against the filled database. The registry's lock covers
 * lookups and copies, not the type makers or finishers that are called afterwards. A type or
 * finisher has to be registered before the load that needs it.
 */
#include "Agent/Service/Tree/ResourceFactory.h"

#include <strings.h>

#include <mutex>

#include "Agent/Service/App/AgentPlatform.h"
#include "Agent/Service/Children/SpawnedRootResource.h"
#include "Agent/Service/Store/AgentDatabase.h"
#include "Agent/Service/Tree/AgentRootResource.h"
#include "Agent/Service/Tree/RootResource.h"

namespace Agent {

namespace {

template <typename T>
CompositeResource* Make(const UriKey& key) {
    return new T(key);
}

struct FactoryType {
    std::string name;
    CompositeMaker create;
};

struct Registry {
    std::mutex lock;
    std::vector<FactoryType> types{
        {CompositeResource::kTypeName, &Make<CompositeResource>},
        {AgentRootResource::kTypeName, &Make<AgentRootResource>},
        {RootResource::kTypeName, &Make<RootResource>},
        {SpawnedRootResource::kTypeName, &Make<SpawnedRootResource>},
    };
    std::vector<StartResource> startResources;
    std::vector<LoadFinisher> finishers;
};

// Built on the first call, so a registration made during static initialisation finds the four
// built-in types in place, whatever the order of the source files.
Registry& TheRegistry() {
    static Registry registry;
    return registry;
}

// Hands out the function pointer instead of calling it, so the lock is gone before a constructor
// runs. "ROOT" finds the maker of "root"; an unknown name gives null.
CompositeMaker FindCreator(const std::string& type) {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> guard(registry.lock);
    for (const FactoryType& entry : registry.types) {
        if (strcasecmp(entry.name.c_str(), type.c_str()) == 0) return entry.create;
    }
    return nullptr;
}

}  // namespace

void RegisterResourceType(const char* typeName, CompositeMaker make) {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> guard(registry.lock);
    for (FactoryType& entry : registry.types) {
        if (strcasecmp(entry.name.c_str(), typeName) == 0) {
            entry.create = make;
            return;
        }
    }
    registry.types.push_back({typeName, make});
}

void RegisterStartResource(const char* parentUri, const char* name, NodeMaker make) {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> guard(registry.lock);
    for (StartResource& entry : registry.startResources) {
        // The parent is compared exactly but the name in any case: "/agent" and "/Agent" count as
        // two parents. A replaced entry keeps its place in the order.
        if (entry.parentUri == parentUri && strcasecmp(entry.name.c_str(), name) == 0) {
            entry.make = make;
            return;
        }
    }
    registry.startResources.push_back({parentUri, name, make});
}

void RegisterLoadFinisher(LoadFinisher finish) {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> guard(registry.lock);
    for (LoadFinisher known : registry.finishers) {
        // A finisher registered twice still runs once per load.
        if (known == finish) return;
    }
    registry.finishers.push_back(finish);
}

std::vector<StartResource> RegisteredStartResources() {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> guard(registry.lock);
    return registry.startResources;
}

UriNodePtr CreateResourceFromJson(DatabaseLoadContext& context, const json::Object& resource, const std::string& uri) {
    if (resource.Size() != 1) return UriNodePtr();
    const json::Object::Member& member = *resource.Begin();
    const UriKey key(uri);
    if (member.name == AsyncTaskResource::kTypeName) {
        AsyncTaskResourcePtr task(new AsyncTaskResource(key, nullptr));
        // The task's JSON is set aside unread; FinishDatabaseLoad reads it once the other nodes
        // are connected.
        context.tasks.emplace_back(task, member.element);
        return UriNodePtr(task.Get());
    }
    CompositeMaker create = FindCreator(member.name);
    if (!create) return UriNodePtr();
    CompositeResourcePtr made(create(key));
    made->LoadFromJson(member.element);
    context.made.push_back(made);
    if (!made->EmptyChildNames().empty()) context.composites.push_back(made);
    if (auto* agent = dynamic_cast<AgentRootResource*>(made.Get())) {
        // Set after LoadFromJson, so the running Agent's values have the last word over whatever
        // the entry held.
        agent->SetVersion(GetAgentVersionString());
        agent->SetReleaseType(GetReleaseChannel());
    }
    return UriNodePtr(made.Get());
}

void FinishDatabaseLoad(DatabaseLoadContext& context, AgentDatabase& database) {
    for (const CompositeResourcePtr& composite : context.composites) {
        const UriKey own = composite->GetUri();
        for (const UriKey& name : composite->EmptyChildNames()) {
            // The name is relative: "x" below "/agent" is looked up as "/agent/x". The reference
            // Find returns lasts until the call ends.
            composite->ReconnectChild(name, database.Find(Child(own, name)).Get());
        }
    }
    // Finishers run on a copy because the mutex is not recursive: one that registered something
    // would otherwise deadlock.
    std::vector<LoadFinisher> finishers;
    {
        Registry& registry = TheRegistry();
        std::lock_guard<std::mutex> guard(registry.lock);
        finishers = registry.finishers;
    }
    for (LoadFinisher finish : finishers) finish(context.made, database);
    for (auto& entry : context.tasks) {
        const AsyncTaskResourcePtr& task = entry.first;
        if (task->LoadFromJson(entry.second)) continue;
        // The parent is asked to drop the failed task first, while the task can still name it;
        // without a composite parent just the database entry goes.
        if (CompositeResourcePtr parent = CompositePtrFromNode(database.Find(task->GetParentUri()).Get())) {
            parent->RemoveChild(task->GetName());
        }
        database.Remove(task->GetUri());
    }
}

}  // namespace Agent
