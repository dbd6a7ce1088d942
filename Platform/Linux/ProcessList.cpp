/*
 * Finds a direct child of a process by scanning the pid list, and reports the child's bundle, or
 * its executable when that is not inside one.
 */
#include "Tarnwell/Sys/Platform/ProcessList.h"

#include <vector>

#include "Tarnwell/Sys/Platform/Bundle.h"
#include "Tarnwell/Sys/Platform/ProcessFacts.h"

namespace Tarnwell {
namespace Platform {

std::string BundlePathOfExecutable(const std::string& executable) {
    std::string bundle = BundlePathFor(executable);
    // Outside a bundle BundlePathFor answers the folder; here the executable
    // stands for itself.
    bool inBundle = executable.compare(0, bundle.size() + 16, bundle + "/Contents/MacOS/") == 0;
    return inBundle ? bundle : executable;
}

// Answers 1 for a child, 0 for none, -1 when listing fails; the outputs change only on 1.
int FindChildProcess(pid_t parent, pid_t& child, std::string& bundlePath) {
    std::vector<pid_t> pids;
    if (!ListProcessIds(&pids)) return -1;
    pid_t found = -1;
    for (pid_t pid : pids) {
        pid_t parentPid = 0;
        if (!ProcessParentPid(pid, &parentPid) || parentPid != parent) continue;
        // The lowest pid wins, whatever order the list has.
        if (found < 0 || pid < found) found = pid;
    }
    if (found < 0) return 0;
    child = found;
    bundlePath = BundlePathOfExecutable(ProcessExecutable(found));
    return 1;
}

}  // namespace Platform
}  // namespace Tarnwell
