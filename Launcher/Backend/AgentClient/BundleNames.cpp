#include "Launcher/Backend/AgentClient/BundleNames.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "Tarnwell/Sys/Platform/Bundle.h"

namespace Aurelis {

namespace {
constexpr const char kLauncherName[] = "Tarnwell Launcher";
}

const char* GetAgentAppName() { return "Agent.app"; }
const char* GetApplicationExtension() { return "app"; }

std::string GetLauncherAppName() { return std::string(kLauncherName) + ".app"; }

const char* const* GetCrashReporterApps(int* count) {
    static const char* const kApps[] = {"Fault Reporter.app"};
    if (count) *count = 1;
    return kApps;
}

const char* GetBundleFileName(std::string& out) {
    const std::string bundle = Tarnwell::Platform::MainBundlePath();
    const std::size_t slash = bundle.find_last_of("/\\");
    out = slash == std::string::npos ? bundle : bundle.substr(slash + 1);
    return out.c_str();
}

const char* GetBaseFolder(const char* folder) {
    static std::mutex lock;
    static char buffer[1024];
    std::lock_guard<std::mutex> hold(lock);
    if (folder) std::snprintf(buffer, sizeof buffer, "%s", folder);
    if (!buffer[0]) {
        const std::string bundle = Tarnwell::Platform::MainBundlePath();
        const std::size_t slash = bundle.find_last_of('/');
        if (slash != std::string::npos) std::snprintf(buffer, sizeof buffer, "%s", bundle.substr(0, slash + 1).c_str());
    }
    return buffer;
}

}  // namespace Aurelis
