// The product's running operations and the conflict rule that admits new
// ones, its game sessions (ids, start, watch, end) and its uninstall.
#include "Agent/Products/GameSession.h"
#include "Agent/Products/GameSessionResources.h"
#include "Agent/Products/Operation.h"
#include "Agent/Products/Product.h"
#include "Agent/Products/ProductUninstall.h"
#include "Agent/Service/App/AgentLog.h"

namespace Agent {

// PruneSessions runs before the check so that games which have ended release their operations
// before the running kinds are compared. The caller must look at result on the returned operation:
// a conflict is reported there, not by an empty reference.
Tarnwell::Lock::Ref<Operation> Product::BeginOperation(int32_t kind) {
    Tarnwell::Lock::Ref<Operation> operation(new Operation(this, kind));
    std::lock_guard<std::recursive_mutex> hold(m_stateMutex);
    PruneSessions();
    CheckOperationConflicts(*operation, m_runningKinds, supportsMultibox);
    if (operation->result != kOperationConflict) m_runningKinds.push_back(kind);
    return operation;
}

void Product::EndOperation(int32_t kind) {
    std::lock_guard<std::recursive_mutex> hold(m_stateMutex);
    for (auto it = m_runningKinds.begin(); it != m_runningKinds.end(); ++it) {
        if (*it != kind) continue;
        m_runningKinds.erase(it);
        return;
    }
}

// Returns a copy, so the caller can walk it without the lock; it may be out of date as soon as it
// is returned.
std::vector<int32_t> Product::RunningKinds() {
    std::lock_guard<std::recursive_mutex> hold(m_stateMutex);
    return m_runningKinds;
}

void Product::WriteOperations(json::Object& out) {
    // Kinds are copied under the lock and the URIs are built after it is released. A kind with an
    // empty list URI is left out, and operations is written even when the list ends up empty.
    std::vector<int32_t> kinds;
    {
        std::lock_guard<std::recursive_mutex> hold(m_stateMutex);
        PruneSessions();
        kinds = m_runningKinds;
    }
    json::Array list;
    for (int32_t kind : kinds) {
        std::string uri = Operation::GetListUri(kind, m_uid);
        if (uri.empty()) continue;
        json::Object entry;
        entry[Operation::GetKindName(kind)] = uri;
        list.Insert(entry);
    }
    out["operations"] = list;
}

bool Product::StartSession(Operation* operation, bool run64bitFlag, std::vector<std::string> arguments,
                           int32_t& sessionId) {
    AgentLog("Agent::Product::StartSession() - Begin Waiting\n");
    // The session mutex comes before the state mutex; code that needs both has to keep this order
    // or risk a deadlock. RunUninstall holds the session mutex too, so a start waits until a
    // running uninstall is over.
    std::lock_guard<std::recursive_mutex> session(m_sessionMutex);
    AgentLog("Agent::Product::StartSession() - End Waiting\n");
    std::lock_guard<std::recursive_mutex> state(m_stateMutex);
    // GetLaunchPath reads run64bit, so this must be set before the launch below; it keeps the new
    // value even if the launch fails.
    run64bit = run64bitFlag;
    int32_t id = static_cast<int32_t>(m_sessions.size()) + 1;
    while (id > 0 && m_sessions.count(id)) --id;
    if (id == 0) return false;
    // The caller's arguments come first, then the product's own.
    arguments.insert(arguments.end(), launchArguments.begin(), launchArguments.end());
    GameSessionRef launched(GameSession::Launch(GetLaunchPath(), arguments, false));
    if (!launched) return false;
    launched->SetSwitcher(switcher);
    launched->SetOperation(operation);
    m_sessions[id] = launched;
    sessionId = id;
    return true;
}

void Product::PruneSessions() {
    std::map<int32_t, GameSessionRef> ended;
    {
        std::lock_guard<std::recursive_mutex> hold(m_stateMutex);
        for (auto it = m_sessions.begin(); it != m_sessions.end();) {
            if (it->second->IsRunning()) {
                ++it;
                continue;
            }
            // The copy keeps a reference while erase removes the map's, so no session is destroyed
            // while the loop walks the map.
            ended.insert(*it);
            it = m_sessions.erase(it);
        }
    }
    // The ended sessions release their operations here, outside the loop.
}

void Product::PublishSessions(GameSessionRootResource& root) {
    for (int32_t id : SessionIds()) root.AddSession(this, id);
}

std::vector<int32_t> Product::SessionIds() {
    std::lock_guard<std::recursive_mutex> hold(m_stateMutex);
    std::vector<int32_t> ids;
    for (auto& entry : m_sessions) ids.push_back(entry.first);
    return ids;
}

void Product::AddSession(int32_t id, GameSession* session) {
    std::lock_guard<std::recursive_mutex> hold(m_stateMutex);
    m_sessions[id] = GameSessionRef(session);
}

void Product::RemoveSession(int32_t id, bool kill) {
    GameSessionRef removed;
    std::lock_guard<std::recursive_mutex> hold(m_stateMutex);
    auto found = m_sessions.find(id);
    if (found == m_sessions.end()) return;
    if (kill) found->second->Kill();
    removed = found->second;
    m_sessions.erase(found);
}

void Product::ForgetSessions() {
    std::map<int32_t, GameSessionRef> forgotten;
    std::lock_guard<std::recursive_mutex> hold(m_stateMutex);
    forgotten.swap(m_sessions);
}

void Product::WriteSessionFields(int32_t id, json::Object& out) {
    std::lock_guard<std::recursive_mutex> hold(m_stateMutex);
    auto found = m_sessions.find(id);
    // An unknown id is no error: it reads as pid -1 with the launch path the product has now,
    // while a known session reports its own path.
    if (found == m_sessions.end()) {
        out["pid"] = -1;
        out["launch_path"] = GetLaunchPath();
        return;
    }
    GameSession& session = *found->second;
    if (session.IsRunning()) {
        out["pid"] = session.GetPid();
    } else {
        lastPlayed = Tarnwell::Time::Now();
        out["pid"] = -1;
    }
    out["launch_path"] = session.GetLaunchPath();
    if (!session.GetLaunchArguments().empty()) out["launch_arguments"] = session.GetLaunchArguments();
}

// Tries the product's uninstaller first and deletes the folder itself if that file is absent, is
// refused or fails. While the locale flag is set it returns true with nothing removed and without
// waiting for the lock. The session mutex keeps StartSession out for the whole removal.
bool Product::RunUninstall() {
    if (InstallerUsedInstalledLocale().load()) {
        AgentLog("Agent::Product::RunUninstall() - Skipping");
        return true;
    }
    AgentLog("Agent::Product::RunUninstall() - Begin Waiting");
    std::lock_guard<std::recursive_mutex> session(m_sessionMutex);
    AgentLog("Agent::Product::RunUninstall() - End Waiting");
    bool done = false;
    if (IsRegularFilePath(uninstallPath)) {
        if (IsTrustedUninstaller(uninstallPath, installDir)) done = RunUninstaller(uninstallPath, m_uid);
        else AgentErrorLog("Product: The uninstaller \"%s\" is not trusted; it is not run.\n", uninstallPath.c_str());
    }
    if (!done) {
        AgentLog("Product: Deleting directory manually.\n");
        done = DeleteProductFolder(installDir, GetLaunchPath());
    }
    AgentLog("Product: %s %s.\n", done ? "Successfully uninstalled" : "Failed to uninstall", m_uid.c_str());
    return done;
}

}  // namespace Agent
