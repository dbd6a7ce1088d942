// Facts about running processes: alive checks, names, start times, the
// walk over running applications, and opening a URL in the user's default
// application.
#include "Tarnwell/Sys/Process/Process.h"

#include <strings.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "Tarnwell/Sys/Platform/ProcessFacts.h"
#include "Tarnwell/Sys/Platform/ProcessList.h"
#include "Tarnwell/Sys/Platform/Spawn.h"

namespace Tarnwell {
namespace Process {

namespace {

constexpr std::size_t kMaxBundlePath = 1024;
constexpr char kOpenToolVariable[] = "TARNWELL_OPEN_URL_TOOL";
constexpr char kDefaultOpenTool[] = "/usr/bin/xdg-open";
// xdg-open hands the URL over and ends; one that takes longer than this is
// taken as having accepted it.
constexpr unsigned kOpenToolWaitMs = 10000;

struct Application {
    std::string bundle;  // the X.app around the executable, else the executable
    pid_t pid;
};

// Adds one entry per process, so an application with several processes appears several times.
// Returns false only if the process list cannot be read.
bool RunningApplications(std::vector<Application>* out) {
    std::vector<Platform::RunningProcess> processes;
    if (!Platform::ListProcesses(&processes)) return false;
    for (const Platform::RunningProcess& process : processes) {
        std::string bundle = Platform::BundlePathOfExecutable(process.executable);
        if (bundle.empty() || bundle.size() > kMaxBundlePath) continue;
        // The list is a snapshot, and a process may have ended since it was taken.
        if (!Platform::ProcessIsAlive(process.pid)) continue;
        out->push_back({bundle, process.pid});
    }
    return true;
}

// A path without a slash is returned whole; one that ends in a slash gives an empty string.
std::string LastComponent(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The given path is the bundle path, or lies inside it, ignoring case.
bool PathInBundle(const std::string& path, const std::string& bundle) {
    if (path.size() < bundle.size() || strncasecmp(path.c_str(), bundle.c_str(), bundle.size()) != 0) return false;
    // The character after the prefix must be a slash. For bundle "/opt/X.app", the path
    // "/opt/X.app/bin/x" has one at index 10 and matches, while "/opt/X.apple" has an 'l' there
    // and does not.
    return path.size() == bundle.size() || path[bundle.size()] == '/';
}

std::string SlashPath(const char* path) {
    std::string copy = path ? path : "";
    for (char& c : copy)
        if (c == '\\') c = '/';
    return copy;
}

}  // namespace

bool IsProcessAlive(std::int32_t pid) { return Platform::ProcessIsAlive(pid); }

// By name, the given text need only begin the application's name, ignoring case: "edit" finds
// "Editor.app". The path test applies with byName too. False can also mean that the processes
// could not be listed.
bool IsApplicationRunning(const char* path, bool byName) {
    std::string given = SlashPath(path);
    std::vector<Application> applications;
    if (!RunningApplications(&applications)) return false;
    for (const Application& application : applications) {
        std::string name = LastComponent(application.bundle);
        // An empty name would compare zero characters and match everything, hence the test.
        if (byName && !given.empty() && strncasecmp(name.c_str(), given.c_str(), given.size()) == 0) return true;
        if (PathInBundle(given, application.bundle)) return true;
    }
    return false;
}

// Here the given name must begin with the whole file name, the reverse of IsApplicationRunning:
// "Editor" does not find "Editor.app". Returns true even when nothing matched.
bool ForEachApplicationNamed(const char* name, ApplicationCallback callback, void* userValue) {
    std::string given = name ? name : "";
    std::vector<Application> applications;
    if (!RunningApplications(&applications)) return false;
    for (const Application& application : applications) {
        std::string fileName = LastComponent(application.bundle);
        if (fileName.empty() || strncasecmp(given.c_str(), fileName.c_str(), fileName.size()) != 0) continue;
        // The path pointer belongs to a local list, so a callback that needs it later must copy
        // it.
        if (callback) callback(application.bundle.c_str(), application.pid, userValue);
    }
    return true;
}

// Cuts the name to fit and always terminates it: "daemon" with size 5 becomes "daem". Without a
// buffer the call only tells whether a name was found.
bool GetProcessName(std::int32_t pid, char* buffer, std::uint32_t size) {
    std::string name;
    if (!Platform::ProcessCommandName(pid, &name)) return false;
    if (buffer && size > 0) {
        std::size_t length = std::min<std::size_t>(name.size(), size - 1);
        name.copy(buffer, length);
        buffer[length] = 0;
    }
    return true;
}

bool OpenURL(const char* url) {
    // A leading '-' would reach the tool as an option.
    if (!url || !*url || *url == '-') return false;
    const char* tool = std::getenv(kOpenToolVariable);
    Platform::SpawnRequest request;
    // An empty variable counts as unset.
    request.path = tool && *tool ? tool : kDefaultOpenTool;
    request.argv = {request.path, url};
    Platform::SpawnResult spawned;
    if (Platform::Spawn(request, &spawned) != 0) return false;
    int status = 0;
    int answer = Platform::WaitChild(spawned.pid, &status, kOpenToolWaitMs);
    // The tool is still running after the wait, so the reaper collects it later.
    if (answer == 0) {
        Platform::ReapLater(spawned.pid);
        return true;
    }
    // A tool ended by a signal or with a non-zero code counts as failure.
    return answer == 1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace Process
}  // namespace Tarnwell
