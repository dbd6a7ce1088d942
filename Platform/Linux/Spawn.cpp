#include "Tarnwell/Sys/Platform/Spawn.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

extern char** environ;

namespace Tarnwell {
namespace Platform {

namespace {

// A child is watched through its process descriptor, which turns readable
// when it ends, so the reaper sleeps in one poll while its children live.
// Past this many descriptors (or on a kernel without them) a child is
// looked at every kFallbackPeriodMs instead, which keeps the reaper's share
// of the descriptor table small.
constexpr std::size_t kWatchedBound = 256;
constexpr int kFallbackPeriodMs = 20;

// The child's process descriptor, readable once it ends; -1 on a kernel
// without them.
int OpenProcessDescriptor(pid_t pid) { return pid > 0 ? static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)) : -1; }

struct Child {
    pid_t pid;
    int descriptor;  // -1: none, looked at every kFallbackPeriodMs
};

class Reaper {
public:
    static Reaper& Get() {
        // Never destroyed: children may be handed over during exit.
        static Reaper* reaper = new Reaper;
        return *reaper;
    }

    void Add(pid_t pid) {
        std::lock_guard<std::mutex> lock(m_mutex);
        const bool watch = m_watched < kWatchedBound;
        const int descriptor = watch ? OpenProcessDescriptor(pid) : -1;
        if (descriptor >= 0) ++m_watched;
        m_children.push_back({pid, descriptor});
        if (!m_started) {
            m_started = true;
            m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
            std::thread([this] { Run(); }).detach();
        }
        const uint64_t one = 1;
        const ssize_t written = m_wakeFd >= 0 ? ::write(m_wakeFd, &one, sizeof one) : 0;
        (void)written;  // fails only past the counter's range: still signalled
        m_childAdded.notify_one();
    }

private:
    void Run() {
        std::vector<pollfd> waits;
        for (;;) {
            int timeoutMs = -1;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                CollectEnded();
                // Without a wake descriptor (the table was full when the
                // reaper started) nothing would end the poll below for a
                // child added to an empty list: an idle reaper sleeps here
                // instead, and with children it looks every period.
                if (m_wakeFd < 0) m_childAdded.wait(lock, [this] { return !m_children.empty(); });
                // Only this thread closes descriptors, so they stay valid
                // through the poll below without the lock.
                waits.assign(1, pollfd{m_wakeFd, POLLIN, 0});
                for (const Child& child : m_children) {
                    if (child.descriptor >= 0) waits.push_back({child.descriptor, POLLIN, 0});
                    else timeoutMs = kFallbackPeriodMs;
                }
                if (m_wakeFd < 0 && !m_children.empty()) timeoutMs = kFallbackPeriodMs;
            }
            if (::poll(waits.data(), waits.size(), timeoutMs) > 0 && (waits[0].revents & POLLIN)) {
                uint64_t count = 0;
                const ssize_t got = ::read(m_wakeFd, &count, sizeof count);
                (void)got;  // only clears the signal; the children are looked at anyway
            }
        }
    }

    // Under m_mutex: collects every child that has ended (or is no longer ours).
    void CollectEnded() {
        for (auto it = m_children.begin(); it != m_children.end();) {
            int status = 0;
            const pid_t got = ::waitpid(it->pid, &status, WNOHANG);
            if (got != it->pid && !(got < 0 && errno == ECHILD)) {
                ++it;
                continue;
            }
            if (it->descriptor >= 0) {
                ::close(it->descriptor);
                --m_watched;
            }
            it = m_children.erase(it);
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_childAdded;  // with m_mutex; the wake when m_wakeFd is -1
    std::vector<Child> m_children;
    std::size_t m_watched = 0;
    int m_wakeFd = -1;
    bool m_started = false;
};

std::vector<char*> ArgvPointers(const std::vector<std::string>& argv) {
    std::vector<char*> pointers;
    pointers.reserve(argv.size() + 1);
    for (const std::string& a : argv) pointers.push_back(const_cast<char*>(a.c_str()));
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

void InitDefaultSignalAttributes(posix_spawnattr_t* attributes, short extraFlags) {
    posix_spawnattr_init(attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(attributes, &none);
    posix_spawnattr_setsigdefault(attributes, &all);
    posix_spawnattr_setflags(attributes, short(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | extraFlags));
}

int Spawn(const SpawnRequest& request, SpawnResult* result) {
    int pipeFds[2] = {-1, -1};
    if (request.captureStdout && ::pipe2(pipeFds, O_CLOEXEC) != 0) return errno;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int error = 0;
    if (request.workingDirectory && *request.workingDirectory)
        error = posix_spawn_file_actions_addchdir_np(&actions, request.workingDirectory);
    if (!error && request.captureStdout) error = posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);

    // The child keeps its standard streams only: whatever else this process
    // holds (locks, pipes, sockets, inherited or not) stays here.
    if (!error) error = posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

    posix_spawnattr_t attributes;
    InitDefaultSignalAttributes(&attributes, request.newProcessGroup ? POSIX_SPAWN_SETPGROUP : 0);
    if (request.newProcessGroup) posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = -1;
    if (!error) {
        std::vector<char*> argv = ArgvPointers(request.argv);
        error = ::posix_spawn(&pid, request.path.c_str(), &actions, &attributes, argv.data(), environ);
    }
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (pipeFds[1] >= 0) ::close(pipeFds[1]);
    if (error) {
        if (pipeFds[0] >= 0) ::close(pipeFds[0]);
        return error;
    }
    result->pid = pid;
    result->stdoutFd = pipeFds[0];
    return 0;
}

int PollChild(pid_t pid, int* status) {
    int s = 0;
    pid_t got;
    do got = ::waitpid(pid, &s, WNOHANG);
    while (got < 0 && errno == EINTR);
    if (got == pid) {
        if (status) *status = s;
        return 1;
    }
    return got == 0 ? 0 : -1;
}

// Sleeps on the child's process descriptor, which turns readable when it
// ends; only a kernel without one falls back to looking every millisecond.
int WaitChild(pid_t pid, int* status, unsigned timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    const int descriptor = OpenProcessDescriptor(pid);
    for (;;) {
        int answer = PollChild(pid, status);
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (answer != 0 || left.count() <= 0) {
            if (descriptor >= 0) ::close(descriptor);
            return answer;
        }
        if (descriptor < 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        pollfd ended = {descriptor, POLLIN, 0};
        ::poll(&ended, 1, static_cast<int>(left.count()));
    }
}

void ReapLater(pid_t pid) {
    if (pid > 0) Reaper::Get().Add(pid);
}

}  // namespace Platform
}  // namespace Tarnwell

namespace Tarnwell {
namespace Platform {
namespace {

// A uid from a decimal text; false for none, garbage or root.
bool UserId(const char* text, uid_t* uid) {
    if (!text || !*text) return false;
    char* end = nullptr;
    unsigned long long value = std::strtoull(text, &end, 10);
    if (*end != '\0' && *end != '\n') return false;
    if (value == 0 || value >= 0xFFFFFFFFull) return false;
    *uid = static_cast<uid_t>(value);
    return true;
}

// Whether path is a folder (not a link) that uid owns.
bool OwnedBy(const char* path, uid_t uid) {
    struct stat st;
    return lstat(path, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid;
}

bool AuditLoginUid(uid_t* uid) {
    int fd = open("/proc/self/loginuid", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char text[32] = "";
    ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0) return false;
    text[n] = '\0';
    return UserId(text, uid);
}

}  // namespace

LoginUser FindLoginUser() {
    LoginUser user;
    uid_t uid = 0;
    if (!AuditLoginUid(&uid) && !UserId(std::getenv("SUDO_UID"), &uid) && !UserId(std::getenv("PKEXEC_UID"), &uid))
        return user;
    struct passwd entry, *found = nullptr;
    std::vector<char> buffer(16384);
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return user;
    user.uid = uid;
    user.gid = found->pw_gid;
    int count = 64;
    user.groups.resize(static_cast<std::size_t>(count));
    if (getgrouplist(found->pw_name, found->pw_gid, user.groups.data(), &count) < 0) {
        user.groups.resize(static_cast<std::size_t>(count));
        getgrouplist(found->pw_name, found->pw_gid, user.groups.data(), &count);
    }
    user.groups.resize(static_cast<std::size_t>(std::max(count, 0)));
    std::string runtime = "XDG_RUNTIME_DIR=/run/user/" + std::to_string(uid);
    for (char** e = environ; *e; ++e) {
        std::string item = *e;
        if (item.rfind("HOME=", 0) == 0 || item.rfind("USER=", 0) == 0 || item.rfind("LOGNAME=", 0) == 0) continue;
        // Root's runtime folder is not the user's, nor a private temporary folder the user does not own.
        if (item.rfind("XDG_RUNTIME_DIR=", 0) == 0 && item != runtime) continue;
        if (item.rfind("TARNWELL_TMP_DIR=", 0) == 0 && !OwnedBy(item.c_str() + std::strlen("TARNWELL_TMP_DIR="), uid))
            continue;
        user.environment.push_back(item);
    }
    user.environment.push_back(std::string("HOME=") + found->pw_dir);
    user.environment.push_back(std::string("USER=") + found->pw_name);
    user.environment.push_back(std::string("LOGNAME=") + found->pw_name);
    user.found = true;
    return user;
}

namespace {

// Past close_range's reach (an old kernel) descriptors are closed one by one
// up to this many.
constexpr int kDescriptorBound = 1 << 16;

// Closes every descriptor above the standard streams but `keep`.
void CloseAbove(int keep) {
    const unsigned first = STDERR_FILENO + 1;
    const unsigned kept = static_cast<unsigned>(keep);
    if ((kept == first || syscall(SYS_close_range, first, kept - 1, 0) == 0) &&
        syscall(SYS_close_range, kept + 1, ~0U, 0) == 0)
        return;
    for (int fd = STDERR_FILENO + 1; fd < kDescriptorBound; ++fd)
        if (fd != keep) close(fd);
}

// Run in a vfork child: every handler back to its default before any signal
// is let through (the child still shares the parent's memory), the given
// descriptor as all three standard streams, and nothing else inherited but
// `report`, the pipe its failure goes back through.
void ResetChild(int streams, bool newSession, int report) {
    for (int sig = 1; sig < NSIG; ++sig) signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, sizeof(unsigned long));
    if (streams >= 0)
        for (int target = STDIN_FILENO; target <= STDERR_FILENO; ++target) dup2(streams, target);
    CloseAbove(report);
    if (newSession) setsid();
}

// The child's failure goes back through a close-on-exec pipe, not through
// the memory a vfork child shares: where vfork is a plain fork (a
// sanitizer's runtime) that memory is the child's own. Its write end lies
// above the standard streams, which the child replaces. 0, or the errno.
int OpenReport(int report[2]) {
    if (pipe2(report, O_CLOEXEC) != 0) return errno;
    if (report[1] > STDERR_FILENO) return 0;
    const int moved = fcntl(report[1], F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    const int error = errno;
    close(report[1]);
    report[1] = moved;
    if (moved >= 0) return 0;
    close(report[0]);
    return error;
}

[[noreturn]] void SendFailure(int report, int error) {
    ssize_t ignored = write(report, &error, sizeof error);
    (void)ignored;
    _exit(127);
}

// The child's errno, or 0 once it ran the program (the pipe closed).
int ReadFailure(int report) {
    int error = 0;
    ssize_t n;
    do n = read(report, &error, sizeof error);
    while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(sizeof error) ? error : 0;
}

// vfork: no fork handlers and no allocator locks, which a paused thread of
// a crashed process may hold. Every signal stays blocked around it so no
// handler of ours runs in the child. The child changes only itself (raw
// system calls, not the library's all-threads forms) and then runs the
// program; `drop` (may be null) takes its identity.
struct Identity {
    uid_t uid;
    gid_t gid;
    const gid_t* groups;
    int groupCount;
};

int VforkExec(const char* path, char* const argv[], char* const envp[], int streams, bool newSession,
              const Identity* drop, pid_t* started) {
    int report[2];
    if (const int error = OpenReport(report)) return error;
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    pid_t pid = vfork();
    if (pid == 0) {
        ResetChild(streams, newSession, report[1]);
        if (drop && (syscall(SYS_setgroups, static_cast<long>(drop->groupCount), drop->groups) != 0 ||
                     syscall(SYS_setresgid, drop->gid, drop->gid, drop->gid) != 0 ||
                     syscall(SYS_setresuid, drop->uid, drop->uid, drop->uid) != 0))
            SendFailure(report[1], errno ? errno : EPERM);
        execve(path, argv, envp);
        SendFailure(report[1], errno);
    }
    const int forkError = errno;
    close(report[1]);
    const int error = pid < 0 ? forkError : ReadFailure(report[0]);
    close(report[0]);
    if (started) *started = error ? -1 : pid;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return error;
}

}  // namespace

int SpawnAsUser(const char* path, char* const argv[], char* const envp[], uid_t uid, gid_t gid, const gid_t* groups,
                int groupCount) {
    const Identity drop = {uid, gid, groups, groupCount};
    return VforkExec(path, argv, envp, -1, false, &drop, nullptr);
}

int SpawnPlain(const char* path, char* const argv[], char* const envp[], int streams, bool newSession, pid_t* pid) {
    return VforkExec(path, argv, envp, streams, newSession, nullptr, pid);
}

}  // namespace Platform
}  // namespace Tarnwell
