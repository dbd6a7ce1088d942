#include "Platform/Linux/ProcessList.h"

#include <dirent.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace Tarnwell {
namespace Platform {

namespace {

// The parent pid from /proc/<pid>/stat; the command name in parentheses may
// hold blanks and parentheses itself, so the fields are read after the last ')'.
bool ReadParentPid(pid_t pid, pid_t& parent) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    FILE* file = std::fopen(path, "re");
    if (!file) return false;
    char buffer[1024];
    size_t length = std::fread(buffer, 1, sizeof buffer - 1, file);
    std::fclose(file);
    buffer[length] = 0;
    const char* close = std::strrchr(buffer, ')');
    if (!close) return false;
    char state = 0;
    int parentPid = 0;
    if (std::sscanf(close + 1, " %c %d", &state, &parentPid) != 2) return false;
    parent = static_cast<pid_t>(parentPid);
    return true;
}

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
        if (!ReadParentPid(static_cast<pid_t>(pid), parentPid) || parentPid != parent) continue;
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
