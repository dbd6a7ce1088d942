// Helpers shared by the unit tests: a private temporary folder that is
// removed afterwards, environment variables set for one scope, a loopback
// listener, a whole-file read and a bounded wait on a condition.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <dirent.h>
#include <ftw.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

namespace TestSupport {

class TempDir {
public:
    TempDir() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/tarnwell-test-XXXXXX";
        char* made = mkdtemp(pattern.data());
        if (made) m_path = made;
    }
    ~TempDir() {
        if (!m_path.empty()) nftw(m_path.c_str(), &RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

private:
    static int RemoveEntry(const char* p, const struct stat*, int, struct FTW*) {
        ::remove(p);
        return 0;
    }
    std::string m_path;
};

// Sets (or with a null value, unsets) one variable and restores it on exit.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : m_name(name) {
        const char* old = std::getenv(name);
        m_hadOld = old != nullptr;
        if (old) m_old = old;
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    }
    ~ScopedEnv() {
        if (m_hadOld) setenv(m_name.c_str(), m_old.c_str(), 1);
        else unsetenv(m_name.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_name;
    std::string m_old;
    bool m_hadOld = false;
};

// Points HOME, the XDG folders and the TARNWELL_* folders at one temporary
// folder, so no test touches the real home.
class IsolatedHome {
public:
    IsolatedHome()
        : m_home("HOME", m_dir.Path().c_str()),
          m_data("XDG_DATA_HOME", (m_dir / ".local/share").c_str()),
          m_config("XDG_CONFIG_HOME", (m_dir / ".config").c_str()),
          m_runtime("XDG_RUNTIME_DIR", nullptr),
          m_users("TARNWELL_USERS_DIR", nullptr),
          m_tmp("TARNWELL_TMP_DIR", (m_dir / "tmp").c_str()) {}

    const TempDir& Dir() const { return m_dir; }

private:
    TempDir m_dir;
    ScopedEnv m_home, m_data, m_config, m_runtime, m_users, m_tmp;
};

// A listening TCP socket on 127.0.0.1 at a port the kernel picks; -1 on
// failure. The caller closes it.
inline int ListenOnLoopback(int backlog, uint16_t* port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, backlog) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        return -1;
    }
    if (port) *port = ntohs(address.sin_port);
    return fd;
}

// A port the kernel just picked for 127.0.0.1 and released again, for a
// server that binds a port it is given; 0 on failure.
inline uint16_t FreeLoopbackPort() {
    uint16_t port = 0;
    int fd = ListenOnLoopback(1, &port);
    if (fd < 0) return 0;
    ::close(fd);
    return port;
}

// The receive buffer the kernel grants an unprivileged request of `request`
// bytes: clamped to net.core.rmem_max, then doubled.
inline int GrantedReceiveBuffer(int request) {
    long most = 0;
    std::ifstream("/proc/sys/net/core/rmem_max") >> most;
    return 2 * static_cast<int>(std::min<long>(request, most));
}

// A TCP connection to 127.0.0.1 at `port`; -1 on failure. The caller closes it.
inline int ConnectToLoopback(uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Everything a peer sends until it closes, or until `patienceMs` pass with nothing.
inline std::string ReadUntilClosed(int fd, int patienceMs = 20000) {
    std::string text;
    char buffer[4096];
    for (;;) {
        pollfd entry = {fd, POLLIN, 0};
        if (::poll(&entry, 1, patienceMs) <= 0) break;
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    return text;
}

// What a shell command prints on its standard output.
inline std::string CommandOutput(const std::string& command) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::string out;
    char buffer[4096];
    for (size_t n; pipe && (n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) out.append(buffer, n);
    return out;
}

// The whole file as bytes; empty when it cannot be read.
inline std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Polls a condition until it holds or the patience runs out; generous, so a
// loaded machine still finishes in time.
template <class Condition>
bool Eventually(Condition condition, std::chrono::milliseconds patience = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + patience;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// The voluntary context switches a /proc status file counts; 0 for none.
inline std::uint64_t VoluntarySwitches(const std::string& statusFile) {
    std::ifstream in(statusFile);
    const std::string key = "voluntary_ctxt_switches:";
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, key.size(), key) == 0) return std::strtoull(line.c_str() + key.size(), nullptr, 10);
    return 0;
}

// How often the calling thread has gone to sleep of its own accord: a
// thread that sleeps in one kernel wait adds one, a thread that polls adds
// one per look. Being preempted on a loaded machine adds nothing, so the
// count does not grow with the load.
inline std::uint64_t ThreadRuns() { return VoluntarySwitches("/proc/thread-self/status"); }

// The same, summed over every thread of the process that is alive now.
inline std::uint64_t ProcessRuns() {
    std::uint64_t total = 0;
    if (DIR* tasks = ::opendir("/proc/self/task")) {
        while (dirent* entry = ::readdir(tasks)) {
            if (entry->d_name[0] == '.') continue;
            total += VoluntarySwitches(std::string("/proc/self/task/") + entry->d_name + "/status");
        }
        ::closedir(tasks);
    }
    return total;
}

// Whether a live thread of this process carries `name` as the kernel holds
// it (/proc/self/task/*/comm, at most 15 characters: a longer name is never
// set at all).
inline bool ThreadNamed(const std::string& name) {
    bool found = false;
    if (DIR* tasks = ::opendir("/proc/self/task")) {
        while (dirent* entry = ::readdir(tasks)) {
            if (entry->d_name[0] == '.') continue;
            std::ifstream in(std::string("/proc/self/task/") + entry->d_name + "/comm");
            std::string comm;
            if (std::getline(in, comm) && comm == name) found = true;
        }
        ::closedir(tasks);
    }
    return found;
}

// The calling thread's name as the kernel holds it.
inline std::string ThisThreadName() {
    std::ifstream in("/proc/thread-self/comm");
    std::string comm;
    std::getline(in, comm);
    return comm;
}

// This process's children running `name` (the file name they were started
// from) that have not been collected yet, zombies included.
inline int ChildrenNamed(const std::string& name) {
    int n = 0;
    if (DIR* all = ::opendir("/proc")) {
        while (dirent* entry = ::readdir(all)) {
            if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
            std::ifstream in(std::string("/proc/") + entry->d_name + "/stat");
            std::string line;
            std::getline(in, line);  // "pid (comm) state ppid ..."
            std::size_t open = line.find('('), close = line.rfind(')');
            if (open == std::string::npos || close == std::string::npos || close < open) continue;
            std::istringstream rest(line.substr(close + 1));
            char state = 0;
            int ppid = 0;
            rest >> state >> ppid;
            if (ppid == ::getpid() && line.compare(open + 1, close - open - 1, name) == 0) ++n;
        }
        ::closedir(all);
    }
    return n;
}

}  // namespace TestSupport
