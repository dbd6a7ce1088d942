// Fixed names of the bundles the launcher looks for or starts.
#pragma once

#include <string>

namespace Aurelis {

const char* GetAgentAppName();          // "Agent.app"
const char* GetApplicationExtension();  // "app"
std::string GetLauncherAppName();       // "Tarnwell Launcher.app"
const char* const* GetCrashReporterApps(int* count);
const char* GetBundleFileName(std::string& out);
// A process-wide folder text: `folder` replaces it; an empty one is filled
// with the main bundle's folder.
const char* GetBaseFolder(const char* folder = nullptr);

}  // namespace Aurelis
