/*
 * Finds the running program's file and derives its bundle folder, or the plain containing folder
 * when the path has no bundle layout.
 */
#include "Tarnwell/Sys/Platform/Bundle.h"

#include <climits>

#include <unistd.h>

namespace Tarnwell {
namespace Platform {

namespace {

bool EndsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

std::string ExecutablePath() {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
    // readlink cuts long paths without an error, so a completely filled buffer counts as failure.
    if (n <= 0 || std::size_t(n) >= sizeof buf) return "";
    return std::string(buf, std::size_t(n));
}

std::string BundlePathFor(const std::string& executable) {
    std::string::size_type slash = executable.rfind('/');
    if (slash == std::string::npos) return "";
    std::string folder = executable.substr(0, slash);
    const std::string macos = "/Contents/MacOS";
    if (EndsWith(folder, macos)) {
        std::string bundle = folder.substr(0, folder.size() - macos.size());
        std::string::size_type nameStart = bundle.rfind('/') + 1;  // npos + 1 == 0
        // The name needs more than ".app" itself: /opt/X.app/Contents/MacOS/x gives /opt/X.app,
        // but /.app/Contents/MacOS/x gives its folder.
        if (EndsWith(bundle, ".app") && bundle.size() - nameStart > 4) return bundle;
    }
    // For "/tool" the folder part is empty, meaning the root.
    return folder.empty() ? "/" : folder;
}

std::string MainBundlePath() {
    std::string exe = ExecutablePath();
    return exe.empty() ? "" : BundlePathFor(exe);
}

}  // namespace Platform
}  // namespace Tarnwell
