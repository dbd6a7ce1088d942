// The makers of the tasks that service resources run but an area above the
// service core implements. The area sets its maker when the program starts.
#pragma once

#include <string>

#include "Agent/Service/Tasks/AsyncTask.h"

namespace Agent {

// The Agent's self-updater that "/agent" owns.
using SelfUpdaterMaker = IAsyncHandler* (*)(const std::string& updateUrl, const std::string& bundlePath,
                                            const std::string& releaseType);
void SetSelfUpdaterMaker(SelfUpdaterMaker make);
// Null when no updater is set.
AsyncHandlerPtr MakeSelfUpdater(const std::string& updateUrl, const std::string& bundlePath,
                                const std::string& releaseType);

}  // namespace Agent
