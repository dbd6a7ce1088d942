// Child processes: posix_spawn with an optional working directory and an
// optional pipe on the child's standard output; every child starts with no
// blocked signal, default handlers and its standard streams only. Also a
// non-blocking end check, and a process-wide reaper that collects children
// nobody watches any more, so a finished child never lingers as a zombie.
#pragma once

#include <spawn.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace Tarnwell {
namespace Platform {

struct SpawnRequest {
    std::string path;               // the executable
    std::vector<std::string> argv;  // argv[0] included
    const char* workingDirectory = nullptr;
    bool captureStdout = false;    // the read end lands in SpawnResult::stdoutFd
    bool newProcessGroup = false;  // the child leads a process group of its own
};

struct SpawnResult {
    pid_t pid = -1;
    int stdoutFd = -1;  // close-on-exec, blocking
};

// 0 on success, else the errno of the failed step.
int Spawn(const SpawnRequest& request, SpawnResult* result);

// 1 ended (status set, child collected), 0 still running, -1 not our child.
int PollChild(pid_t pid, int* status);
// Waits up to `timeoutMs` for the child's end; same answers as PollChild.
int WaitChild(pid_t pid, int* status, unsigned timeoutMs);

// Spawn attributes under which the child starts with no blocked signal and
// every handler at its default, whatever the caller has blocked or caught;
// `extraFlags` adds further POSIX_SPAWN_* flags. Only async-signal-safe calls,
// so a crash handler may use it.
void InitDefaultSignalAttributes(posix_spawnattr_t* attributes, short extraFlags);

// Hands a child to the reaper thread, which collects it once it ends.
void ReapLater(pid_t pid);

// The person a root process works for: the session's login user (the audit
// login uid, else SUDO_UID, else PKEXEC_UID; never root), with that user's
// groups and an environment whose HOME, USER and LOGNAME are the user's; the
// runtime folder and TARNWELL_TMP_DIR are kept only when they are the user's.
// Found before anything goes wrong, so a crash handler only reads it.
struct LoginUser {
    bool found = false;
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
    std::vector<std::string> environment;
};
LoginUser FindLoginUser();

// Starts path as another user (groups, gid, then uid set in the child before
// it runs the program), with no blocked signal, default handlers and the
// standard streams only, and does not wait. Only async-signal-safe steps, so
// a crash handler may use it. 0 on success, else the errno of the failed step.
int SpawnAsUser(const char* path, char* const argv[], char* const envp[], uid_t uid, gid_t gid, const gid_t* groups,
                int groupCount);

// The same start as this process's own user: `streams` (when >= 0) becomes
// the child's standard input, output and error, no other descriptor is
// inherited, and `newSession` makes it lead a session of its own. Sets *pid
// (may be null). Only async-signal-safe steps.
int SpawnPlain(const char* path, char* const argv[], char* const envp[], int streams, bool newSession, pid_t* pid);

}  // namespace Platform
}  // namespace Tarnwell
