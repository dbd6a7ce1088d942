#include "Tarnwell/Sys/Platform/SystemProxies.h"

#include <poll.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>

#include "Tarnwell/Sys/Platform/Spawn.h"

namespace Tarnwell {
namespace Platform {

namespace {

constexpr const char* kProxyTool = "/usr/bin/proxy";
constexpr std::size_t kMaxAnswer = 64 * 1024;
constexpr std::size_t kMaxEntries = 64;

// Reads the child's whole answer, or stops at the deadline; false then.
bool ReadAnswer(int fd, std::chrono::steady_clock::time_point deadline, std::string& answer) {
    char buffer[4096];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd entry = {fd, POLLIN, 0};
        int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return true;
        if (answer.size() + static_cast<std::size_t>(n) > kMaxAnswer) return false;
        answer.append(buffer, static_cast<std::size_t>(n));
    }
}

}  // namespace

bool CopyProxiesForUrl(const std::string& url, std::chrono::milliseconds limit, std::vector<std::string>& proxies) {
    proxies.clear();
    if (url.empty() || url[0] == '-' || url.find_first_of("\r\n") != std::string::npos) return false;
    auto deadline = std::chrono::steady_clock::now() + limit;
    SpawnRequest request;
    request.path = kProxyTool;
    request.argv = {"proxy", url};
    request.captureStdout = true;
    SpawnResult child;
    if (Spawn(request, &child) != 0) return false;
    std::string answer;
    bool complete = ReadAnswer(child.stdoutFd, deadline, answer);
    ::close(child.stdoutFd);
    int status = 0;
    if (!complete) {
        ::kill(child.pid, SIGKILL);
        ReapLater(child.pid);
        return false;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (WaitChild(child.pid, &status, static_cast<unsigned>(left.count() > 0 ? left.count() : 0)) != 1) {
        ::kill(child.pid, SIGKILL);
        ReapLater(child.pid);
        return false;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
    std::istringstream words(answer);
    std::string entry;
    while (words >> entry && proxies.size() < kMaxEntries) proxies.push_back(entry);
    return !proxies.empty();
}

}  // namespace Platform
}  // namespace Tarnwell
