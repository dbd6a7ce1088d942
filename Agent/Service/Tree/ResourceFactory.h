// Turns the entries of "agent.db" back into live resources, by their type
// names, and reconnects afterwards what the entries only name.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "Agent/Products/ProductRoots.h"
#include "Agent/Service/Tasks/AsyncTaskResource.h"
#include "Agent/Service/Tree/CompositeResource.h"
#include "Shared/Json/Elements.h"

namespace Agent {

class AgentDatabase;

// One per load.
struct DatabaseLoadContext {
    std::vector<NodeRef<GameResource>> games;
    std::vector<CompositeResourcePtr> composites;  // left child entries to reconnect
    std::vector<std::pair<AsyncTaskResourcePtr, json::UnknownElement>> tasks;
};

// From the "resource" object of one entry; null for no member, several
// members or an unknown type name.
UriNodePtr CreateResourceFromJson(DatabaseLoadContext& context, const json::Object& resource,
                                  const std::string& uri);
// Children, then game sessions, then tasks (a task that cannot be restored
// leaves the tree).
void FinishDatabaseLoad(DatabaseLoadContext& context, AgentDatabase& database);

}  // namespace Agent
