// Facts about any process, read from /proc.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Tarnwell {
namespace Platform {

// True while the kernel knows the process and it has not ended: a zombie
// (ended, not yet collected) counts as gone.
bool ProcessIsAlive(pid_t pid);
// Whether a process of the group lives (zombies do not count).
bool ProcessGroupIsAlive(pid_t group);
// A process watched through a descriptor the kernel keeps for it (a pidfd),
// so its liveness is known without reading /proc and a reused pid is never
// mistaken for it. Without such a descriptor (an older kernel), the pid is
// looked up instead. Not copyable; share it by pointer.
class ProcessWatch {
public:
    explicit ProcessWatch(pid_t pid);
    ~ProcessWatch();
    ProcessWatch(const ProcessWatch&) = delete;
    ProcessWatch& operator=(const ProcessWatch&) = delete;

    // As ProcessIsAlive, for the process that had the pid when watched.
    bool IsAlive() const;

private:
    pid_t m_pid;
    int m_descriptor;
};

// The kernel's short command name; false when the process is unknown.
bool ProcessCommandName(pid_t pid, std::string* name);
// The parent's pid; false when the process is unknown.
bool ProcessParentPid(pid_t pid, pid_t* parent);

// The pids listed in /proc, in its order; false when /proc cannot be read.
bool ListProcessIds(std::vector<pid_t>* pids);
// The resolved /proc/<pid>/exe; "" when it cannot be read.
std::string ProcessExecutable(pid_t pid);

struct RunningProcess {
    pid_t pid;
    std::string executable;  // resolved /proc/<pid>/exe
};
// Every process whose executable can be read (others' may be hidden).
bool ListProcesses(std::vector<RunningProcess>* out);

}  // namespace Platform
}  // namespace Tarnwell
