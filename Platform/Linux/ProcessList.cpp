#include "Platform/Linux/ProcessList.h"

#include <vector>

#include "Platform/Linux/ProcessFacts.h"

namespace Tarnwell {
namespace Platform {

std::string BundlePathOfExecutable(const std::string& executable) {
    size_t macos = executable.rfind("/Contents/MacOS/");
    if (macos == std::string::npos || executable.find('/', macos + 16) != std::string::npos) return executable;
    std::string bundle = executable.substr(0, macos);
    if (bundle.size() > 4 && bundle.compare(bundle.size() - 4, 4, ".app") == 0) return bundle;
    return executable;
}

int FindChildProcess(pid_t parent, pid_t& child, std::string& bundlePath) {
    std::vector<pid_t> pids;
    if (!ListProcessIds(&pids)) return -1;
    pid_t found = -1;
    for (pid_t pid : pids) {
        pid_t parentPid = 0;
        if (!ProcessParentPid(pid, &parentPid) || parentPid != parent) continue;
        if (found < 0 || pid < found) found = pid;
    }
    if (found < 0) return 0;
    child = found;
    bundlePath = BundlePathOfExecutable(ProcessExecutable(found));
    return 1;
}

}  // namespace Platform
}  // namespace Tarnwell
