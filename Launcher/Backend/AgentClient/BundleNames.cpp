/*
 * Hands out fixed bundle names, assembling only the launcher's from its base name and suffix.
 */
#include "Launcher/Backend/AgentClient/BundleNames.h"

#include <string>

namespace Aurelis {

namespace {
constexpr const char kLauncherName[] = "Tarnwell Launcher";
}

const char* GetAgentAppName() { return "Agent.app"; }
const char* GetApplicationExtension() { return "app"; }

std::string GetLauncherAppName() { return std::string(kLauncherName) + ".app"; }

// The array is static, so the caller never frees it; `count` may be null.
const char* const* GetCrashReporterApps(int* count) {
    static const char* const kApps[] = {"Fault Reporter.app"};
    if (count) *count = 1;
    return kApps;
}

}  // namespace Aurelis
