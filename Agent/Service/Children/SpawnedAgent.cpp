/*
 * Keeps the details of one child Agent for use by several threads. The texts are copied in and out
 * under m_lock, so no caller holds a reference to a string that another thread is changing; pid
 * and port are atomics read without the lock. The pid is checked against the running processes
 * both when it is set and when it is read.
 */
#include "Agent/Service/Children/SpawnedAgent.h"

#include "Agent/Service/Http/Communication.h"
#include "Tarnwell/Sys/Process/Process.h"

namespace Agent {

void SpawnedAgent::SetPort(int port) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_port = port;
    m_serverUrl = Communication::LocalUrl(port, nullptr);
}

std::string SpawnedAgent::ServerUrl() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_serverUrl;
}

void SpawnedAgent::SetPid(int pid) {
    // A pid with no live process leaves the former value, which is -1 in a new object.
    if (Tarnwell::Process::IsProcessAlive(pid)) m_pid = pid;
}

int SpawnedAgent::GetPid() {
    int pid = m_pid.load();
    if (pid < 0) return -1;
    if (Tarnwell::Process::IsProcessAlive(pid)) return pid;
    // Forgetting the pid keeps a later process that gets the same number from being taken for this
    // child.
    m_pid = -1;
    return -1;
}

void SpawnedAgent::SetAuthorization(const std::string& token) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_authorization = token;
}

std::string SpawnedAgent::Authorization() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_authorization;
}

void SpawnedAgent::SetVersion(const std::string& version) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_version = version;
}

std::string SpawnedAgent::Version() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_version;
}

void SpawnedAgent::SetType(const std::string& type) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_type = type;
}

std::string SpawnedAgent::Type() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_type;
}

}  // namespace Agent
