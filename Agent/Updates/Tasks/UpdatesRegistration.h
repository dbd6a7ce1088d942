// Makes the updates area known to the service core: "/version" (its type
// name and its place at every start), the maker of the Agent's self-updater
// that "/agent" runs, the simple updater and repair task that "/update" and
// "/repair" start, the on-demand updater of "/update" and of an
// installation, and the restore of stored "simple_update", "update" and
// "hdfile_repairondemand" tasks. The Agent program calls it once before the
// service starts.
#pragma once

#include <string>

#include "Agent/Service/Tasks/AsyncTaskResource.h"

namespace Agent {

void RegisterUpdatesArea();

// A stored task of the product whose uid is the task's name: made only when
// the product's update (or repair) operation opens without a conflict.
AsyncHandlerPtr RestoreSimpleUpdate(AsyncTaskResource& task, const std::string& uid, const json::Object& value,
                                    json::Object& scratch);
AsyncHandlerPtr RestoreOnDemandUpdate(AsyncTaskResource& task, const std::string& uid, const json::Object& value,
                                      json::Object& scratch);
AsyncHandlerPtr RestoreRepair(AsyncTaskResource& task, const std::string& uid, const json::Object& value,
                              json::Object& scratch);

}  // namespace Agent
