/*
 * Answers questions about processes from /proc: whether one is alive, its name, parent and
 * executable, and which ones exist. ReadStat supplies the text that the state, parent and group
 * checks parse, and ListProcessIds supplies the ids for the group check and the full list.
 * ProcessWatch instead holds a pidfd and falls back to /proc without one. Processes can end
 * between two steps, so an answer may be outdated when it arrives.
 */
#include "Tarnwell/Sys/Platform/ProcessFacts.h"

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace Tarnwell {
namespace Platform {

namespace {

// /proc/<pid>/stat; the command name in parentheses may hold blanks and
// parentheses itself, so `after` points behind the last ')'.
bool ReadStat(pid_t pid, std::string* name, std::string* after) {
    if (pid <= 0) return false;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    FILE* file = std::fopen(path, "re");
    if (!file) return false;
    char buffer[2048];
    size_t length = std::fread(buffer, 1, sizeof buffer - 1, file);
    std::fclose(file);
    // fread adds no terminator; one byte was kept free for it, as the string searches need it.
    buffer[length] = 0;
    const char* open = std::strchr(buffer, '(');
    const char* close = std::strrchr(buffer, ')');
    if (!open || !close || close < open) return false;
    if (name) name->assign(open + 1, close);
    if (after) after->assign(close + 1);
    return true;
}

}  // namespace

// A zombie still has its /proc entry until its parent collects it, so the state letter decides: Z,
// X and x count as ended.
bool ProcessIsAlive(pid_t pid) {
    std::string rest;
    if (!ReadStat(pid, nullptr, &rest)) return false;
    char state = 0;
    if (std::sscanf(rest.c_str(), " %c", &state) != 1) return false;
    return state != 'Z' && state != 'X' && state != 'x';
}

// Signal 0 only tests for existence, and EPERM means that a member exists but may not be
// signalled. Since kill also counts zombies, the process list is searched for a living member. If
// /proc cannot be listed, the answer stays true, as kill did find something.
bool ProcessGroupIsAlive(pid_t group) {
    // A cheap answer first: no member at all, not even a zombie.
    if (group <= 0 || (::kill(-group, 0) != 0 && errno != EPERM)) return false;
    std::vector<pid_t> pids;
    if (!ListProcessIds(&pids)) return true;
    for (pid_t pid : pids) {
        std::string rest;
        char state = 0;
        int parent = 0, memberOf = 0;
        // The text behind the name starts with state, parent and process group, as in " S 1 500".
        if (ReadStat(pid, nullptr, &rest) && std::sscanf(rest.c_str(), " %c %d %d", &state, &parent, &memberOf) == 3 &&
            memberOf == group && state != 'Z' && state != 'X' && state != 'x')
            return true;
    }
    return false;
}

// A pidfd stays tied to this one process, even if its number is later given to another. The
// descriptor is -1 for a pid that is not positive or when the kernel refuses, and IsAlive then
// goes by the number.
ProcessWatch::ProcessWatch(pid_t pid)
    : m_pid(pid), m_descriptor(pid > 0 ? static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)) : -1) {}

ProcessWatch::~ProcessWatch() {
    if (m_descriptor >= 0) ::close(m_descriptor);
}

bool ProcessWatch::IsAlive() const {
    if (m_descriptor < 0) return ProcessIsAlive(m_pid);
    // The descriptor turns readable when the process ends, zombie or not.
    pollfd watch{m_descriptor, POLLIN, 0};
    int ready;
    do {
        ready = ::poll(&watch, 1, 0);
    } while (ready < 0 && errno == EINTR);
    // With a timeout of 0, poll returns at once: 0 means not readable, so still alive. A failed
    // poll falls back to /proc.
    return ready < 0 ? ProcessIsAlive(m_pid) : ready == 0;
}

bool ProcessCommandName(pid_t pid, std::string* name) { return ReadStat(pid, name, nullptr); }

bool ProcessParentPid(pid_t pid, pid_t* parent) {
    std::string rest;
    if (!ReadStat(pid, nullptr, &rest)) return false;
    char state = 0;
    int parentPid = 0;
    if (std::sscanf(rest.c_str(), " %c %d", &state, &parentPid) != 2) return false;
    *parent = static_cast<pid_t>(parentPid);
    return true;
}

// `pids` is cleared once /proc is open, so a failure leaves the old content.
bool ListProcessIds(std::vector<pid_t>* pids) {
    DIR* proc = ::opendir("/proc");
    if (!proc) return false;
    pids->clear();
    while (dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        long pid = std::strtol(entry->d_name, &end, 10);
        // Keeps names that are a number from end to end; "self" leaves text behind `end` and is
        // skipped.
        if (!end || *end || pid <= 0) continue;
        pids->push_back(static_cast<pid_t>(pid));
    }
    ::closedir(proc);
    return true;
}

// Empty when the link cannot be read, as for kernel threads or, without the needed rights, other
// users' processes.
std::string ProcessExecutable(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/exe", static_cast<int>(pid));
    char target[PATH_MAX];
    ssize_t length = ::readlink(path, target, sizeof target - 1);
    if (length <= 0) return std::string();
    // readlink does not terminate its result, so the length is passed along.
    return std::string(target, static_cast<size_t>(length));
}

// Processes whose executable cannot be read are left out, so this list can be shorter than that of
// ListProcessIds.
bool ListProcesses(std::vector<RunningProcess>* out) {
    std::vector<pid_t> pids;
    if (!ListProcessIds(&pids)) return false;
    out->clear();
    for (pid_t pid : pids) {
        std::string executable = ProcessExecutable(pid);
        if (!executable.empty()) out->push_back({pid, std::move(executable)});
    }
    return true;
}

}  // namespace Platform
}  // namespace Tarnwell
