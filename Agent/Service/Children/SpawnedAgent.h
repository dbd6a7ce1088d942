// What a parent Agent knows of one child Agent that registered with it:
// how to reach it, the token it accepts, and whether it still runs.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "Agent/Service/Tree/UriNode.h"
#include "Tarnwell/Sys/Lock/RefCounted.h"

namespace Agent {

class SpawnedAgent : public Tarnwell::Lock::RefCounted {
public:
    // "http://127.0.0.1:<port>"
    void SetPort(int port);
    int Port() const { return m_port.load(); }
    std::string ServerUrl() const;
    // Kept only when a process with that pid is alive.
    void SetPid(int pid);
    // -1 (for good) once the process has ended.
    int GetPid();

    void SetAuthorization(const std::string& token);
    std::string Authorization() const;
    void SetVersion(const std::string& version);
    std::string Version() const;
    void SetType(const std::string& type);
    std::string Type() const;
    void SetAdmin(bool admin) { m_admin.store(admin); }
    bool IsAdmin() const { return m_admin.load(); }

private:
    mutable std::mutex m_lock;  // guards the texts
    std::string m_serverUrl;
    std::string m_authorization;
    std::string m_version;
    std::string m_type;
    std::atomic<bool> m_admin{false};
    std::atomic<int> m_pid{-1};
    std::atomic<int> m_port{0};
};

using SpawnedAgentPtr = NodeRef<SpawnedAgent>;

}  // namespace Agent
