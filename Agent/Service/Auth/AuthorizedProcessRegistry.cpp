#include "Agent/Service/Auth/AuthorizedProcessRegistry.h"

#include <arpa/inet.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "Agent/Service/App/AgentLog.h"
#include "Agent/Service/Store/AgentDatabase.h"
#include "Tarnwell/Sys/Hash/Hash.h"
#include "Tarnwell/Sys/Platform/ConnectionOwner.h"
#include "Tarnwell/Sys/Platform/Regex.h"
#include "Tarnwell/Sys/Platform/Spawn.h"
#include "Tarnwell/Sys/Process/Process.h"
#include "Tarnwell/Sys/Text/LineCursor.h"
#include "Tarnwell/Sys/Time/Time.h"

namespace Agent {

namespace {

const char* const kBrowserNames[] = {
    "Safari",
    "WebProcess",
    "Google Chrome",
    "Google",
    "Opera",
    "Explorer",
    "Firefox",
    "firefox-bin",
    // The same programs as Linux names them.
    "chrome",
    "chromium",
    "firefox",
    "firefox-esr",
    "Web Content",
    "epiphany",
    "opera",
    "vivaldi-bin",
    "brave",
    "msedge",
};

constexpr const char* kLsofPath = "/usr/bin/lsof";
constexpr uint32_t kLsofTimeoutMs = 5000;
constexpr uint32_t kProcessNameSize = 1024;

bool IsOwnerAlive(const AuthorizedProcess& entry) {
    return entry.watch ? entry.watch->IsAlive() : Tarnwell::Process::IsProcessAlive(entry.pid);
}

bool IsLoopback(const sockaddr_in& peer) { return peer.sin_addr.s_addr == htonl(INADDR_LOOPBACK); }

// lsof's whole output, read within the time-out; empty when it cannot run.
std::string RunLsof() {
    Tarnwell::Platform::SpawnRequest request;
    request.path = kLsofPath;
    request.argv = {kLsofPath, "-i@127.0.0.1", "-nP", "-Fn"};
    request.captureStdout = true;
    Tarnwell::Platform::SpawnResult spawned;
    if (access(kLsofPath, X_OK) != 0 || Tarnwell::Platform::Spawn(request, &spawned) != 0) return std::string();
    std::string output;
    const uint32_t start = Tarnwell::Time::GetTickMs();
    for (;;) {
        uint32_t spent = Tarnwell::Time::GetTickMs() - start;
        if (spent >= kLsofTimeoutMs) break;
        pollfd readable{spawned.stdoutFd, POLLIN, 0};
        if (poll(&readable, 1, static_cast<int>(kLsofTimeoutMs - spent)) <= 0) break;
        char buffer[4096];
        ssize_t got = read(spawned.stdoutFd, buffer, sizeof buffer);
        if (got <= 0) break;
        output.append(buffer, static_cast<size_t>(got));
    }
    close(spawned.stdoutFd);
    int status = 0;
    if (Tarnwell::Platform::WaitChild(spawned.pid, &status, 1000) == 0) {
        kill(spawned.pid, SIGKILL);
        Tarnwell::Platform::ReapLater(spawned.pid);
    }
    return output;
}

long GroupNumber(const std::string& line, const Tarnwell::Platform::RegexSpan& span) {
    return std::strtol(line.substr(static_cast<size_t>(span.begin), static_cast<size_t>(span.end - span.begin)).c_str(),
                       nullptr, 10);
}

// The fallback when the kernel tables do not list the connection.
int LsofFindPid(uint16_t clientPort, uint16_t serverPort) {
    using namespace Tarnwell::Platform;
    RegexPtr pidPattern(RegexCompile("^p(?P<pid>\\d+)$", true));
    RegexPtr namePattern(RegexCompile("^n127.0.0.1:(?P<from>\\d+)->127.0.0.1:(?P<to>\\d+)$", true));
    int found = -1;
    if (pidPattern && namePattern) {
        const std::string output = RunLsof();
        Tarnwell::Text::LineCursor cursor(output.c_str());
        std::string line;
        std::vector<RegexSpan> groups;
        int current = -1;
        while (found < 0 && cursor.ReadLine(line)) {
            if (RegexMatch(pidPattern.get(), line.c_str(), groups) && groups.size() > 1) {
                current = static_cast<int>(GroupNumber(line, groups[1]));
            } else if (RegexMatch(namePattern.get(), line.c_str(), groups) && groups.size() > 2 &&
                       GroupNumber(line, groups[1]) == clientPort && GroupNumber(line, groups[2]) == serverPort) {
                found = current;
            }
        }
    }
    return found;
}

}  // namespace

AuthorizedProcessRegistry::AuthorizedProcessRegistry() {
    for (const char* name : kBrowserNames) m_browserNames.push_back(Tarnwell::String::HashNoCase(name));
}

bool AuthorizedProcessRegistry::AuthorizeClient(const sockaddr_in& peer, uint16_t serverPort,
                                                uint8_t tokenOut[kAuthTokenSize], int headerPid,
                                                const uint8_t* presented) {
    int pid = -1;
    uid_t uid = 0;
    bool uidKnown = FindConnectionOwner(peer, serverPort, &pid, &uid);
    if (pid < 0) {
        // A root client's descriptors are hidden from us; it is trusted with
        // the pid it names, and only when that process runs as root too.
        if (!IsLoopback(peer) || !uidKnown || uid != 0 || headerPid < 0 || !IsRootProcess(headerPid)) return false;
        pid = headerPid;
    }
    if (!uidKnown || (uid != geteuid() && uid != 0)) return false;
    char name[kProcessNameSize] = {};
    if (!Tarnwell::Process::GetProcessName(pid, name, sizeof name)) return false;
    if (IsBrowserProcess(name)) return false;
    if (presented && IsZeroToken(presented)) presented = nullptr;
    return IssueFor(name, tokenOut, pid, presented);
}

bool AuthorizedProcessRegistry::FindReplacement(int pid, const uint8_t presented[kAuthTokenSize],
                                                uint8_t tokenOut[kAuthTokenSize]) const {
    for (const AuthorizedProcess& entry : m_entries) {
        if (entry.pid != pid || !TokensEqual(entry.replaces, presented) || !IsOwnerAlive(entry)) continue;
        std::copy(entry.token, entry.token + kAuthTokenSize, tokenOut);
        return true;
    }
    return false;
}

bool AuthorizedProcessRegistry::CheckAuthToken(const uint8_t token[kAuthTokenSize]) {
    AuthorizedProcess owner;
    {
        std::shared_lock<std::shared_mutex> hold(m_lock);
        for (const AuthorizedProcess& entry : m_entries) {
            if (!TokensEqual(entry.token, token)) continue;
            owner.pid = entry.pid;
            owner.watch = entry.watch;
            break;
        }
    }
    return owner.pid >= 0 && IsOwnerAlive(owner);
}

bool AuthorizedProcessRegistry::HasAuthorizedProcess() {
    std::shared_lock<std::shared_mutex> hold(m_lock);
    for (const AuthorizedProcess& entry : m_entries) {
        if (!entry.spawnedAgent) return true;
    }
    return false;
}

std::vector<std::string> AuthorizedProcessRegistry::RemoveEntriesWhere(
    const std::function<bool(const AuthorizedProcess&)>& doomed) {
    std::vector<AuthorizedProcess> gone;
    for (size_t i = 0; i < m_entries.size();) {
        if (!doomed(m_entries[i])) {
            ++i;
            continue;
        }
        gone.push_back(std::move(m_entries[i]));
        m_entries.erase(m_entries.begin() + static_cast<long>(i));
    }
    std::vector<std::string> unwanted;
    for (const AuthorizedProcess& entry : gone) {
        for (const std::string& uri : entry.urisOfInterest) {
            if (DropUriInterest(uri)) unwanted.push_back(uri);
        }
    }
    return unwanted;
}

void AuthorizedProcessRegistry::SweepDeadProcesses() {
    std::vector<std::string> unwanted;
    {
        std::unique_lock<std::shared_mutex> hold(m_lock);
        unwanted = RemoveEntriesWhere([](const AuthorizedProcess& entry) { return !IsOwnerAlive(entry); });
    }
    DeleteUnwantedResources(unwanted);
}

void AuthorizedProcessRegistry::UnregisterToken(const uint8_t token[kAuthTokenSize]) {
    std::vector<std::string> unwanted;
    {
        std::unique_lock<std::shared_mutex> hold(m_lock);
        unwanted =
            RemoveEntriesWhere([token](const AuthorizedProcess& entry) { return TokensEqual(entry.token, token); });
    }
    DeleteUnwantedResources(unwanted);
}

void AuthorizedProcessRegistry::AddUriInterest(const uint8_t token[kAuthTokenSize], const std::string& uri) {
    std::unique_lock<std::shared_mutex> hold(m_lock);
    for (AuthorizedProcess& entry : m_entries) {
        if (!TokensEqual(entry.token, token)) continue;
        bool listed = false;
        for (const std::string& known : entry.urisOfInterest)
            listed = listed || strcasecmp(known.c_str(), uri.c_str()) == 0;
        if (listed) continue;
        entry.urisOfInterest.push_back(uri);
        ++m_interestCounts[HashUri(uri.c_str())];
    }
}

void AuthorizedProcessRegistry::MarkSpawnedAgent(int pid) {
    std::unique_lock<std::shared_mutex> hold(m_lock);
    for (AuthorizedProcess& entry : m_entries) {
        if (entry.pid != pid) continue;
        entry.spawnedAgent = true;
        return;
    }
}

bool AuthorizedProcessRegistry::IssueAuthToken(const char* processName, uint8_t tokenOut[kAuthTokenSize], int pid) {
    return IssueFor(processName, tokenOut, pid, nullptr);
}

bool AuthorizedProcessRegistry::IssueFor(const char* processName, uint8_t tokenOut[kAuthTokenSize], int pid,
                                         const uint8_t* replaces) {
    if (replaces) {
        std::shared_lock<std::shared_mutex> hold(m_lock);
        if (FindReplacement(pid, replaces, tokenOut)) return true;
    }
    AuthorizedProcess entry;
    if (!MakeRandomToken(entry.token)) return false;
    entry.pid = pid;
    entry.watch = std::make_shared<const Tarnwell::Platform::ProcessWatch>(pid);
    entry.processName = processName ? processName : "";
    if (replaces) std::copy(replaces, replaces + kAuthTokenSize, entry.replaces);
    std::unique_lock<std::shared_mutex> hold(m_lock);
    // Another request with the same token may have been given one meanwhile.
    if (replaces && FindReplacement(pid, replaces, tokenOut)) return true;
    RetireOldestTokenOf(pid, entry);
    std::copy(entry.token, entry.token + kAuthTokenSize, tokenOut);
    m_entries.push_back(std::move(entry));
    return true;
}

void AuthorizedProcessRegistry::RetireOldestTokenOf(int pid, AuthorizedProcess& successor) {
    size_t held = 0;
    auto oldest = m_entries.end();
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        if (it->pid != pid) continue;
        if (held++ == 0) oldest = it;
    }
    if (held < kMaxTokensPerProcess) return;
    // The newest token carries on what the retired one held, so the
    // process keeps its resources and its standing as a child Agent.
    successor.urisOfInterest = std::move(oldest->urisOfInterest);
    successor.spawnedAgent = successor.spawnedAgent || oldest->spawnedAgent;
    m_entries.erase(oldest);
}

bool AuthorizedProcessRegistry::IsBrowserProcess(const char* processName) {
    const uint32_t hash = Tarnwell::String::HashNoCase(processName);
    for (uint32_t browser : m_browserNames) {
        if (browser == hash) return true;
    }
    return false;
}

std::vector<AuthorizedProcess> AuthorizedProcessRegistry::Entries() {
    std::shared_lock<std::shared_mutex> hold(m_lock);
    return m_entries;
}

int AuthorizedProcessRegistry::PidOfToken(const uint8_t token[kAuthTokenSize]) {
    if (IsZeroToken(token)) return -1;
    std::shared_lock<std::shared_mutex> hold(m_lock);
    for (const AuthorizedProcess& entry : m_entries)
        if (TokensEqual(entry.token, token)) return entry.pid;
    return -1;
}

bool AuthorizedProcessRegistry::DropUriInterest(const std::string& uri) {
    const int64_t hash = HashUri(uri.c_str());
    auto count = m_interestCounts.find(hash);
    if (count != m_interestCounts.end() && --count->second > 0) return false;
    m_interestCounts.erase(hash);
    return true;
}

void AuthorizedProcessRegistry::DeleteUnwantedResources(const std::vector<std::string>& uris) {
    std::shared_ptr<AgentDatabase> database = GetAgentDatabase();
    if (!database) return;
    for (const std::string& uri : uris) {
        // Held for the whole call, so the delete cannot free it under us.
        if (UriNodePtr node = database->Find(UriKey(uri))) {
            AgentLog("Removing uri \"%s\" since it has no process interested in it.\n", uri.c_str());
            node->HandleDelete(nullptr, nullptr);
        }
    }
}

int AuthorizedProcessRegistry::FindPidForConnection(const sockaddr_in& peer, uint16_t serverPort) {
    int pid = -1;
    uid_t uid = 0;
    FindConnectionOwner(peer, serverPort, &pid, &uid);
    return pid;
}

bool AuthorizedProcessRegistry::FindConnectionOwner(const sockaddr_in& peer, uint16_t serverPort, int* pid,
                                                    uid_t* uid) {
    *pid = -1;
    const uint16_t clientPort = ntohs(peer.sin_port);
    unsigned long inode = 0;
    if (Tarnwell::Platform::FindTcpSocket(peer.sin_addr.s_addr, clientPort, htonl(INADDR_LOOPBACK), serverPort, uid,
                                          &inode)) {
        *pid = Tarnwell::Platform::FindSocketInodeOwner(inode);
        return true;
    }
    if (!IsLoopback(peer)) return false;
    *pid = LsofFindPid(clientPort, serverPort);
    return *pid >= 0 && Tarnwell::Platform::ProcessEffectiveUid(*pid, uid);
}

int PidOfAgentToken(const uint8_t token[kAuthTokenSize]) {
    std::shared_ptr<AgentDatabase> database = GetAgentDatabase();
    return database ? database->Registry().PidOfToken(token) : -1;
}

bool AuthorizedProcessRegistry::IsRootProcess(int pid) {
    uid_t uid = 1;
    return pid > 0 && Tarnwell::Platform::ProcessEffectiveUid(pid, &uid) && uid == 0;
}

}  // namespace Agent
