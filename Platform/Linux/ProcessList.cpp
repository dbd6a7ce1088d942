#include "Platform/Linux/ProcessList.h"

#include <dirent.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Platform/Linux/ProcessFacts.h"

namespace Tarnwell {
namespace Platform {

namespace {

std::string ExecutableOf(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/exe", static_cast<int>(pid));
    char target[PATH_MAX];
    ssize_t length = ::readlink(path, target, sizeof target - 1);
    if (length <= 0) return std::string();
    return std::string(target, static_cast<size_t>(length));
}

}  // namespace

std::string BundlePathOfExecutable(const std::string& executable) {
    size_t macos = executable.rfind("/Contents/MacOS/");
    if (macos == std::string::npos || executable.find('/', macos + 16) != std::string::npos) return executable;
    std::string bundle = executable.substr(0, macos);
    if (bundle.size() > 4 && bundle.compare(bundle.size() - 4, 4, ".app") == 0) return bundle;
    return executable;
}

int FindChildProcess(pid_t parent, pid_t& child, std::string& bundlePath) {
    DIR* proc = ::opendir("/proc");
    if (!proc) return -1;
    pid_t found = -1;
    while (dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        long pid = std::strtol(entry->d_name, &end, 10);
        if (!end || *end || pid <= 0) continue;
        pid_t parentPid = 0;
        if (!ProcessParentPid(static_cast<pid_t>(pid), &parentPid) || parentPid != parent) continue;
        if (found < 0 || pid < found) found = static_cast<pid_t>(pid);
    }
    ::closedir(proc);
    if (found < 0) return 0;
    child = found;
    bundlePath = BundlePathOfExecutable(ExecutableOf(found));
    return 1;
}

}  // namespace Platform
}  // namespace Tarnwell
