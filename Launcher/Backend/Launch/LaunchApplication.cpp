/*
 * Resolves a bundle path to an executable, then either finds a process already running it or
 * spawns a new one in its own session. LaunchApplication splits the argument text and hands over
 * to Launch, which makes these choices in that order and gives up as soon as no executable is
 * found. Both outcomes meet in WatchProcess when the caller wants to hear of the end, on a
 * detached thread per process. No state is shared between launches, so the callback and its data
 * must stay valid until that thread has used them.
 */
#include "Launcher/Backend/Launch/LaunchApplication.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "Tarnwell/Sys/Platform/InfoPlist.h"
#include "Tarnwell/Sys/Platform/Spawn.h"

extern char** environ;

namespace Aurelis {
namespace {

// Resolves links and relative parts, as the kernel does for /proc/<pid>/exe, so the two can be
// compared as text. A path that does not exist gives "".
std::string RealPath(const std::string& path) {
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

bool IsDigits(const char* text) {
    if (!*text) return false;
    for (; *text; ++text) {
        if (*text < '0' || *text > '9') return false;
    }
    return true;
}

// Waits on the process's pidfd (an idle kernel wait), collects it when it is
// our child, then reports its end.
void WatchProcess(pid_t pid, bool ourChild, LaunchCallback onExit, void* data) {
    // Opened on the calling thread, before the waiter starts, so a child that ends at once is
    // still covered: it stays uncollected until the waitpid below and its pid cannot be reused.
    const int descriptor = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    std::thread([=] {
        if (descriptor >= 0) {
            pollfd entry{descriptor, POLLIN, 0};
            while (::poll(&entry, 1, -1) < 0 && errno == EINTR) {}
            ::close(descriptor);
        }
        // Only a parent may wait for a process, so a reused instance is followed by its pidfd
        // alone. For a child waitpid also blocks until the end if no pidfd could be opened.
        if (ourChild) {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        }
        onExit(data);
    }).detach();
}

bool SpawnDetached(const std::string& executable, const std::vector<std::string>& arguments, pid_t* pid) {
    // posix_spawn wants an array of mutable pointers ended by a null one. The pointers borrow from
    // the strings, which outlive the call.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(executable.c_str()));
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd = 0; fd <= 2; ++fd) {
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    }
    // Nothing else of the launcher's (locks, pipes) outlives it in the game.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    posix_spawnattr_t attributes;
    Tarnwell::Platform::InitDefaultSignalAttributes(&attributes, POSIX_SPAWN_SETSID);
    // The result is the error number itself, not -1 with errno. The path is used as given, without
    // a search through PATH.
    const int error = ::posix_spawn(pid, executable.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return error == 0;
}

bool Launch(const char* path, const std::vector<std::string>& arguments, LaunchCallback onExit, void* data, bool reuse,
            pid_t* pid) {
    if (!path || !*path) return false;
    std::string bundle(path);
    for (char& c : bundle) {
        if (c == '\\') c = '/';
    }
    const std::string executable = ApplicationExecutable(bundle);
    if (executable.empty()) return false;
    // A reused instance gets none of the new arguments; they matter only when a process is really
    // started.
    if (reuse) {
        const pid_t running = FindRunningInstance(executable);
        if (running > 0) {
            if (pid) *pid = running;
            if (onExit) WatchProcess(running, false, onExit, data);
            return true;
        }
    }
    pid_t started = -1;
    if (!SpawnDetached(executable, arguments, &started)) return false;
    if (pid) *pid = started;
    if (onExit) {
        WatchProcess(started, true, onExit, data);
    } else {
        // With no callback there is no waiter thread to collect the child, and an ended child that
        // nobody waits for stays a zombie.
        Tarnwell::Platform::ReapLater(started);
    }
    return true;
}

}  // namespace

std::vector<std::string> SplitArgumentText(const char* text) {
    std::vector<std::string> pieces;
    if (!text) return pieces;
    const char* start = text;
    // The terminator is handled like a line feed, so the last piece needs none. For "a\n\nb" the
    // second line feed finds p equal to start and adds nothing, which leaves "a" and "b".
    for (const char* p = text;; ++p) {
        if (*p == '\n' || *p == '\0') {
            if (p > start) pieces.emplace_back(start, static_cast<size_t>(p - start));
            if (*p == '\0') break;
            start = p + 1;
        }
    }
    return pieces;
}

std::string ApplicationExecutable(const std::string& path) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) return "";
    if (S_ISREG(info.st_mode)) return ::access(path.c_str(), X_OK) == 0 ? path : "";
    if (!S_ISDIR(info.st_mode)) return "";
    const std::string executable = Tarnwell::Platform::BundleExecutable(path);
    if (executable.empty() || ::access(executable.c_str(), X_OK) != 0) return "";
    return executable;
}

pid_t FindRunningInstance(const std::string& executable) {
    const std::string wanted = RealPath(executable);
    if (wanted.empty()) return -1;
    DIR* proc = ::opendir("/proc");
    if (!proc) return -1;
    pid_t found = -1;
    const uid_t self = ::getuid();
    while (dirent* entry = ::readdir(proc)) {
        if (!IsDigits(entry->d_name)) continue;
        const std::string folder = std::string("/proc/") + entry->d_name;
        struct stat info;
        if (::stat(folder.c_str(), &info) != 0 || info.st_uid != self) continue;
        char target[PATH_MAX];
        // readlink writes no terminator, so one byte is held back for it. The link cannot be read
        // for a process that has just ended, and such an entry is skipped.
        const ssize_t length = ::readlink((folder + "/exe").c_str(), target, sizeof target - 1);
        if (length <= 0) continue;
        target[length] = '\0';
        if (wanted == target) {
            found = static_cast<pid_t>(std::atoi(entry->d_name));
            break;
        }
    }
    ::closedir(proc);
    return found;
}

bool LaunchApplication(const char* path, const char* argumentText, LaunchCallback onExit, void* data, bool reuse,
                       pid_t* pid) {
    return Launch(path, SplitArgumentText(argumentText), onExit, data, reuse, pid);
}

}  // namespace Aurelis
