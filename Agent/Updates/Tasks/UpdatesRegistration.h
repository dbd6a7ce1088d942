// Makes the updates area known to the service core: "/version" (its type
// name and its place at every start) and the maker of the Agent's
// self-updater that "/agent" runs. The Agent program calls it once before
// the service starts.
#pragma once

namespace Agent {

void RegisterUpdatesArea();

}  // namespace Agent
