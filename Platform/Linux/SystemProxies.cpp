#include "Tarnwell/Sys/Platform/SystemProxies.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>

#include "Tarnwell/Sys/Platform/Spawn.h"

namespace Tarnwell {
namespace Platform {

namespace {

constexpr const char* kProxyTool = "/usr/bin/proxy";
// The tool prints its answer only when it exits, after libproxy's teardown,
// and that teardown unloads the script engine while the engine's own
// threads still run: on a busy machine it crashes there and the buffered
// answer is lost. Line-buffered output hands the answer over first.
constexpr const char* kLineBuffered = "/usr/bin/stdbuf";
constexpr std::size_t kMaxAnswer = 64 * 1024;
constexpr std::size_t kMaxEntries = 64;

constexpr unsigned kReapMs = 1000;

// Reads the child's answer line (one per URL asked), or stops at the
// deadline, the stop or an end without a whole line; false then.
bool ReadAnswerLine(int fd, int stopFd, std::chrono::steady_clock::time_point deadline, std::string& answer) {
    char buffer[4096];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd entries[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
        int ready = ::poll(entries, stopFd >= 0 ? 2 : 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0 || (stopFd >= 0 && entries[1].revents)) return false;
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        if (answer.size() + static_cast<std::size_t>(n) > kMaxAnswer) return false;
        answer.append(buffer, static_cast<std::size_t>(n));
        std::size_t end = answer.find('\n');
        if (end != std::string::npos) {
            answer.resize(end);
            return true;
        }
    }
}

// A killed child ends at once; it is collected here unless something keeps
// it (then the reaper takes it).
void KillAndReap(pid_t pid) {
    ::kill(pid, SIGKILL);
    int status = 0;
    if (WaitChild(pid, &status, kReapMs) == 0) ReapLater(pid);
}

}  // namespace

ProxyLookupStop::ProxyLookupStop() : m_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

ProxyLookupStop::~ProxyLookupStop() {
    if (m_fd >= 0) ::close(m_fd);
}

void ProxyLookupStop::Stop() {
    uint64_t one = 1;
    ssize_t written = m_fd >= 0 ? ::write(m_fd, &one, sizeof one) : 0;
    (void)written;  // fails only when signalled past the counter's range: still signalled
}

bool ProxyLookupStop::Stopped() const {
    pollfd entry = {m_fd, POLLIN, 0};
    return m_fd >= 0 && ::poll(&entry, 1, 0) == 1;
}

bool CopyProxiesForUrl(const std::string& url, std::chrono::milliseconds limit, std::vector<std::string>& proxies,
                       const ProxyLookupStop* stop) {
    proxies.clear();
    if (stop && stop->Stopped()) return false;
    if (url.empty() || url[0] == '-' || url.find_first_of("\r\n") != std::string::npos) return false;
    auto deadline = std::chrono::steady_clock::now() + limit;
    SpawnRequest request;
    request.path = kLineBuffered;
    request.argv = {"stdbuf", "-oL", kProxyTool, url};
    request.captureStdout = true;
    SpawnResult child;
    if (Spawn(request, &child) != 0) return false;
    std::string answer;
    bool complete = ReadAnswerLine(child.stdoutFd, stop ? stop->WaitFd() : -1, deadline, answer);
    ::close(child.stdoutFd);
    // Whatever the helper still does is its teardown, which may crash or hang.
    KillAndReap(child.pid);
    if (!complete) return false;
    std::istringstream words(answer);
    std::string entry;
    while (words >> entry && proxies.size() < kMaxEntries) proxies.push_back(entry);
    return !proxies.empty();
}

}  // namespace Platform
}  // namespace Tarnwell
