// Fixed names of the bundles the launcher looks for or starts.
#pragma once

#include <string>

namespace Aurelis {

const char* GetAgentAppName();          // "Agent.app"
const char* GetApplicationExtension();  // "app"
std::string GetLauncherAppName();       // "Tarnwell Launcher.app"
const char* const* GetCrashReporterApps(int* count);

}  // namespace Aurelis
