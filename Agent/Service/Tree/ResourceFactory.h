// Turns the entries of "agent.db" back into live resources, by their type
// names, and reconnects afterwards what the entries only name. The service
// core knows its own types; the areas above it (products, updates, ...)
// register theirs when the program starts, with the resources a normal Agent
// builds at every start and the steps that finish a load.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "Agent/Service/Tasks/AsyncTaskResource.h"
#include "Agent/Service/Tree/CompositeResource.h"
#include "Shared/Json/Elements.h"

namespace Agent {

class AgentDatabase;

using CompositeMaker = CompositeResource* (*)(const UriKey& key);
using NodeMaker = UriNode* (*)(const UriKey& key);
// Runs once the children are reconnected, before the tasks come back, with
// every composite the load made (in file order).
using LoadFinisher = void (*)(const std::vector<CompositeResourcePtr>& made, AgentDatabase& database);

// A type name (any case) the factory makes; a second registration of a name
// replaces the first.
void RegisterResourceType(const char* typeName, CompositeMaker make);
// A child named `name` that a normal Agent ensures below the composite at
// `parentUri` ("/" or "/agent") at every start, in order of registration.
void RegisterStartResource(const char* parentUri, const char* name, NodeMaker make);
void RegisterLoadFinisher(LoadFinisher finish);

struct StartResource {
    std::string parentUri;
    std::string name;
    NodeMaker make;
};
std::vector<StartResource> RegisteredStartResources();

// One per load.
struct DatabaseLoadContext {
    std::vector<CompositeResourcePtr> made;
    std::vector<CompositeResourcePtr> composites;  // left child entries to reconnect
    std::vector<std::pair<AsyncTaskResourcePtr, json::UnknownElement>> tasks;
};

// From the "resource" object of one entry; null for no member, several
// members or an unknown type name.
UriNodePtr CreateResourceFromJson(DatabaseLoadContext& context, const json::Object& resource, const std::string& uri);
// Children, then the registered load steps, then tasks (a task that cannot
// be restored leaves the tree).
void FinishDatabaseLoad(DatabaseLoadContext& context, AgentDatabase& database);

}  // namespace Agent
