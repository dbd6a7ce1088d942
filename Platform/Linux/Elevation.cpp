/*
 * Starts a program with root rights and hands back its process id and the pipe from its standard
 * output. LaunchElevated spawns the program directly if the process is already root. Otherwise it
 * checks the helper's path, runs the helper through an authorisation tool and waits for a marker
 * line on the pipe, which tells a granted request from a refused or failed one.
 */
#include "Tarnwell/Sys/Platform/Elevation.h"

#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>

#include "Tarnwell/Sys/Platform/Bundle.h"
#include "Tarnwell/Sys/Platform/Spawn.h"

namespace Tarnwell {
namespace Platform {

// Compared with the whole line, without its line feed, so helper and caller must agree on every
// character.
const char kElevationMarker[] = "tarnwell-elevate: authorised";

namespace {

constexpr char kToolVariable[] = "TARNWELL_ELEVATE_TOOL";
constexpr char kDefaultTool[] = "/usr/bin/pkexec";
constexpr char kHelperVariable[] = "TARNWELL_ELEVATE_HELPER";
constexpr char kHelperName[] = "tarnwell-elevate";
// How long the user may take at the administrator prompt.
constexpr int kPromptTimeoutMs = 10 * 60 * 1000;
// How long a tool that closed its output may take to exit.
constexpr unsigned kToolExitTimeoutMs = 10 * 1000;

// Accepts entries owned by root or uid that neither group nor others can write: 0755 passes, 0775
// does not. A directory such as /tmp with mode 1777 passes, because its sticky bit keeps others
// from renaming or deleting entries they do not own.
bool TrustedEntry(const struct stat& st, uid_t uid) {
    if (st.st_uid != 0 && st.st_uid != uid) return false;
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) == 0) return true;
    return S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX);
}

// Reads up to the first line feed; false on end, error or time-out.
bool ReadMarkerLine(int fd, std::string* line) {
    // One deadline covers the whole line, so output that trickles in cannot extend the wait.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPromptTimeoutMs);
    for (;;) {
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) return false;
        pollfd p = {fd, POLLIN, 0};
        int ready = ::poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        char c;
        // Reads one byte at a time so that nothing after the line feed is taken; the rest belongs
        // to whoever reads outputFd.
        ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        if (c == '\n') return true;
        // A longer line is read to its end but kept to 256 characters, which bounds the memory and
        // cannot match the much shorter marker.
        if (line->size() < 256) line->push_back(c);
    }
}

}  // namespace

std::string ElevationTool() {
    const char* set = std::getenv(kToolVariable);
    return set && *set ? set : kDefaultTool;
}

// An environment setting wins without any check here. Otherwise the first executable candidate is
// returned.
std::string ElevationHelper() {
    const char* set = std::getenv(kHelperVariable);
    if (set && *set) return set;
    std::string folder = ExecutablePath();
    if (folder.empty()) return kHelperName;
    folder.erase(folder.rfind('/'));
    std::vector<std::string> candidates = {folder};
    size_t macos = folder.rfind("/Contents/MacOS");
    // The suffix has 15 characters and must end the path. For /opt/t/App.app/Contents/MacOS, the
    // folders added are /opt/t and /opt.
    if (macos != std::string::npos && macos + 15 == folder.size()) {
        std::string bundleFolder = folder.substr(0, folder.rfind('/', macos - 1));
        candidates.push_back(bundleFolder);
        candidates.push_back(bundleFolder.substr(0, bundleFolder.rfind('/')));
    }
    for (const std::string& candidate : candidates) {
        std::string path = candidate + "/" + kHelperName;
        if (::access(path.c_str(), X_OK) == 0) return path;
    }
    // Names the first place even though no candidate was usable. If nothing exists there,
    // IsTrustedPath cannot resolve it and LaunchElevated returns kUnavailable.
    return candidates.front() + "/" + kHelperName;
}

// Resolves symbolic links, then tests the file and each folder above it, since whoever can write
// to a folder can swap what is in it. For /opt/t/x the steps are /opt/t/x, /opt/t, /opt and /. A
// null or unresolvable path gives false.
bool IsTrustedPath(const char* path, uid_t uid) {
    char resolved[PATH_MAX];
    if (!path || !::realpath(path, resolved)) return false;
    std::string walk = resolved;
    for (;;) {
        struct stat st;
        if (::stat(walk.c_str(), &st) != 0 || !TrustedEntry(st, uid)) return false;
        if (walk == "/") return true;
        size_t slash = walk.rfind('/');
        walk = slash == 0 ? "/" : walk.substr(0, slash);
    }
}

// Fills out only when it returns kAuthorised; the caller then has the process and the pipe to look
// after. May block for as long as the prompt is open, up to ten minutes.
ElevationOutcome LaunchElevated(const std::string& executable, const std::vector<std::string>& args,
                                ElevatedProcess* out) {
    SpawnRequest request;
    request.captureStdout = true;
    if (::geteuid() == 0) {
        // Root already: nothing to authorise, the program runs directly.
        request.path = executable;
        request.argv.push_back(executable);
        request.argv.insert(request.argv.end(), args.begin(), args.end());
        SpawnResult spawned;
        if (Spawn(request, &spawned) != 0) return ElevationOutcome::kFailed;
        out->pid = spawned.pid;
        out->outputFd = spawned.stdoutFd;
        // No marker is expected on this path, so the program's output starts at the first byte.
        return ElevationOutcome::kAuthorised;
    }

    // The helper runs as root, so it must be as safe from others as the target.
    std::string helper = ElevationHelper();
    if (!IsTrustedPath(helper.c_str(), ::getuid())) return ElevationOutcome::kUnavailable;
    request.path = ElevationTool();
    // The tool gets the helper as its program, and the helper gets the executable followed by its
    // arguments.
    request.argv = {request.path, helper, executable};
    request.argv.insert(request.argv.end(), args.begin(), args.end());
    SpawnResult spawned;
    if (Spawn(request, &spawned) != 0) return ElevationOutcome::kFailed;

    std::string line;
    if (ReadMarkerLine(spawned.stdoutFd, &line) && line == kElevationMarker) {
        out->pid = spawned.pid;
        out->outputFd = spawned.stdoutFd;
        return ElevationOutcome::kAuthorised;
    }
    ::close(spawned.stdoutFd);
    int status = 0;
    // Without a collected exit there is no status to judge, so the process id is passed to
    // ReapLater and the launch counts as failed.
    if (WaitChild(spawned.pid, &status, kToolExitTimeoutMs) != 1) {
        ReapLater(spawned.pid);
        return ElevationOutcome::kFailed;
    }
    // pkexec exits with 126 when the prompt is dismissed and with 127 when authorisation is not
    // obtained.
    if (WIFEXITED(status) && (WEXITSTATUS(status) == 126 || WEXITSTATUS(status) == 127))
        return ElevationOutcome::kDeclined;
    return ElevationOutcome::kFailed;
}

}  // namespace Platform
}  // namespace Tarnwell
