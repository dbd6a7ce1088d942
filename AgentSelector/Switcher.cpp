/*
 * Finds the best installed bundle for the accepted channels, launches it with the remaining
 * arguments and returns the launch code. RunSwitcher drives the sequence: its own path, the
 * options, the scan, the launch, then the pruning. The path comes first because both the scan and
 * the default channel depend on it.
 */
#include "AgentSelector/Switcher.h"

#include <strings.h>

#include <memory>

#include "Shared/Shared/Version/VersionedBundleFinder.h"
#include "Tarnwell/Sys/Log/Log.h"
#include "Tarnwell/Sys/String/Path.h"

namespace Switcher {

namespace {

constexpr int kPathSize = 1024;
constexpr char kLogName[] = "Logs\\Switcher.log";
constexpr int kStatusNoBundlePath = -1;
constexpr int kStatusNothingFound = 1;

// An empty path counts as failure too.
bool OwnBundlePath(char (&path)[kPathSize]) {
    return Tarnwell::Process::GetBundlePath(path, kPathSize) && path[0] != '\0';
}

// Ends the launch's monitor on every way out of the run.
struct MonitorGuard {
    Tarnwell::Process::LaunchResult* result;
    ~MonitorGuard() { Tarnwell::Process::LaunchResult::StopMonitor(result); }
};

}  // namespace

// The text after the last dot is dropped, so "rallypoint.app" compares as "rallypoint" and gives
// Beta. A null path gives Retail.
int DefaultVariants(const char* bundlePath) {
    if (!bundlePath) return kVariantRetail;
    std::string file = Tarnwell::String::GetFileName(bundlePath);
    std::string name = file.substr(0, file.rfind('.'));
    return ::strcasecmp(name.c_str(), "Rallypoint") == 0 ? kVariantBeta : kVariantRetail;
}

SwitcherOptions ParseSwitcherArguments(const std::vector<std::string>& arguments) {
    SwitcherOptions options;
    // Starts at 1 to skip the program itself.
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        Tarnwell::Log::Printf(0, kLogName, "switcher argument[%d]: '%s'\n", static_cast<int>(i), argument.c_str());
        if (argument == "--switcherretail") {
            // Channel options add up: retail together with ptr gives 1 | 4 = 5. The switcher's own
            // options are consumed here and do not reach keptArguments.
            options.variants |= kVariantRetail;
        } else if (argument == "--switcherbeta") {
            options.variants |= kVariantBeta;
        } else if (argument == "--switcherptr") {
            options.variants |= kVariantPtr;
        } else if (argument == "--switcheradmin") {
            options.elevate = true;
        } else {
            options.keptArguments.push_back(argument);
        }
    }
    // The bundle name counts only when no channel option was given.
    if (options.variants == 0) {
        char path[kPathSize];
        options.variants = DefaultVariants(OwnBundlePath(path) ? path : nullptr);
    }
    return options;
}

Tarnwell::Process::LaunchRequest BuildLaunchRequest(const SwitcherOptions& options) {
    Tarnwell::Process::LaunchRequest request;
    for (const std::string& argument : options.keptArguments) request.arguments.push_back(argument);
    request.elevationMode = options.elevate ? Tarnwell::Process::kElevateAdmin : Tarnwell::Process::kElevateAsCaller;
    return request;
}

int RunSwitcher(const std::vector<std::string>& arguments) {
    Tarnwell::Process::LaunchResult result;
    // Declared after result and so destroyed before it, which means StopMonitor still gets a live
    // object on every return.
    MonitorGuard guard{&result};

    char self[kPathSize];
    // main keeps the low eight bits of the status, so -1 leaves the process as 255.
    if (!OwnBundlePath(self)) return kStatusNoBundlePath;

    SwitcherOptions options = ParseSwitcherArguments(arguments);
    using Finder = Version::VersionedBundleFinder;
    // The finder is released through its own Destroy function, also on the early return below.
    std::unique_ptr<Finder, decltype(&Finder::Destroy)> finder(Finder::Create(options.variants), &Finder::Destroy);
    finder->Scan(self);
    if (!finder->Found()) return kStatusNothingFound;
    Tarnwell::Process::LaunchRequest request = BuildLaunchRequest(options);
    Tarnwell::Process::Launch(finder->GetBestPath().c_str(), &request, &result);
    // Pruning never changes what the starter is told.
    finder->Prune();
    return result.code.load();
}

}  // namespace Switcher
