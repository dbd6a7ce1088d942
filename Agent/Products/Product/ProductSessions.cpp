/*
 * Tracks which operation kinds run on one product and which game processes it has started, and
 * admits or refuses new operations on that basis. BeginOperation checks a new kind against the
 * running ones and records it, and EndOperation takes one entry out again. StartSession launches a
 * game and ties the operation to its session; PruneSessions drops sessions whose process has
 * ended. The state mutex guards both collections and is recursive because locked methods call each
 * other. Where the session mutex is needed too, it is taken first.
 */
#include "Agent/Products/Product/ProductSessions.h"

#include "Agent/Products/GameSession.h"
#include "Agent/Products/GameSessionResources.h"
#include "Agent/Products/Operation.h"
#include "Agent/Products/Product.h"
#include "Agent/Service/App/AgentLog.h"

namespace Agent {

ProductSessions::ProductSessions(Product& owner, bool installing) : m_owner(owner) {
    m_runningKinds.push_back(kOperationGame);
    if (installing) m_runningKinds.push_back(kOperationInstall);
}

// Defined here because the header only forward-declares GameSession, while destroying the
// references in the map needs the full type.
ProductSessions::~ProductSessions() = default;

// A refused operation is still returned, with result set to kOperationConflict, and its kind is
// not recorded. Check and record happen under one lock, so two callers cannot both pass on the
// same list.
Tarnwell::Lock::Ref<Operation> ProductSessions::BeginOperation(int32_t kind) {
    Tarnwell::Lock::Ref<Operation> operation(new Operation(&m_owner, kind));
    std::lock_guard<std::recursive_mutex> hold(m_stateMutex);
    PruneSessions();
    CheckOperationConflicts(*operation, m_runningKinds, m_owner.supportsMultibox);
    if (operation->result != kOperationConflict) m_runningKinds.push_back(kind);
    return operation;
}

void ProductSessions::EndOperation(int32_t kind) {
    std::lock_guard<std::recursive_mutex> hold(m_stateMutex);
    // The list can hold a kind more than once, as with two restored game sessions; ending one
    // removes one entry and leaves the other in place.
    for (auto it = m_runningKinds.begin(); it != m_runningKinds.end(); ++it) {
        if (*it != kind) continue;
        m_runningKinds.erase(it);
        return;
    }
}

void ProductSessions::WriteOperations(json::Object& out) {
    std::vector<int32_t> kinds;
    {
        std::lock_guard<std::recursive_mutex> hold(m_stateMutex);
        PruneSessions();
        kinds = m_runningKinds;
    }
    json::Array list;
    for (int32_t kind : kinds) {
        std::string uri = Operation::GetListUri(kind, m_owner.Uid());
        if (uri.empty()) continue;
        json::Object entry;
        entry[Operation::GetKindName(kind)] = uri;
        list.Insert(entry);
    }
    out["operations"] = list;
}

bool ProductSessions::StartSession(Operation* operation, bool run64bitFlag, std::vector<std::string> arguments,
                                   int32_t& sessionId) {
    AgentLog("Agent::Product::StartSession() - Begin Waiting\n");
    std::lock_guard<std::recursive_mutex> session(m_sessionMutex);
    AgentLog("Agent::Product::StartSession() - End Waiting\n");
    std::lock_guard<std::recursive_mutex> state(m_stateMutex);
    m_owner.run64bit = run64bitFlag;
    // Counts down from size plus one to a free id: with sessions 1 and 3 it tries 3, then takes 2.
    // Ids are therefore reused after a session is removed.
    int32_t id = static_cast<int32_t>(m_sessions.size()) + 1;
    while (id > 0 && m_sessions.count(id)) --id;
    if (id == 0) return false;
    arguments.insert(arguments.end(), m_owner.launchArguments.begin(), m_owner.launchArguments.end());
    GameSessionRef launched(GameSession::Launch(m_owner.GetLaunchPath(), arguments, false));
    if (!launched) return false;
    launched->SetSwitcher(m_owner.switcher);
    launched->SetOperation(operation);
    m_sessions[id] = launched;
    sessionId = id;
    return true;
}

void ProductSessions::PruneSessions() {
    std::map<int32_t, GameSessionRef> ended;
    {
        std::lock_guard<std::recursive_mutex> hold(m_stateMutex);
        for (auto it = m_sessions.begin(); it != m_sessions.end();) {
            if (it->second->IsRunning()) {
                ++it;
                continue;
            }
            ended.insert(*it);
            it = m_sessions.erase(it);
        }
    }
    // The ended sessions release their operations here, outside the loop.
}

void ProductSessions::PublishSessions(GameSessionRootResource& root) {
    for (int32_t id : SessionIds()) root.AddSession(&m_owner, id);
}

std::vector<int32_t> ProductSessions::SessionIds() {
    std::lock_guard<std::recursive_mutex> hold(m_stateMutex);
    std::vector<int32_t> ids;
    for (auto& entry : m_sessions) ids.push_back(entry.first);
    return ids;
}

void ProductSessions::AddSession(int32_t id, GameSession* session) {
    std::lock_guard<std::recursive_mutex> hold(m_stateMutex);
    m_sessions[id] = GameSessionRef(session);
}

void ProductSessions::RemoveSession(int32_t id, bool kill) {
    // Declared before the lock, so it is destroyed after the unlock and a last reference is not
    // dropped under the lock taken here.
    GameSessionRef removed;
    std::lock_guard<std::recursive_mutex> hold(m_stateMutex);
    auto found = m_sessions.find(id);
    if (found == m_sessions.end()) return;
    if (kill) found->second->Kill();
    removed = found->second;
    m_sessions.erase(found);
}

void ProductSessions::ForgetSessions() {
    std::map<int32_t, GameSessionRef> forgotten;
    std::lock_guard<std::recursive_mutex> hold(m_stateMutex);
    forgotten.swap(m_sessions);
}

void ProductSessions::WriteSessionFields(int32_t id, json::Object& out) {
    std::lock_guard<std::recursive_mutex> hold(m_stateMutex);
    auto found = m_sessions.find(id);
    if (found == m_sessions.end()) {
        out["pid"] = -1;
        out["launch_path"] = m_owner.GetLaunchPath();
        return;
    }
    GameSession& session = *found->second;
    if (session.IsRunning()) {
        out["pid"] = session.GetPid();
    } else {
        // lastPlayed takes the time of this query, when the process is found to be gone, not the
        // time it ended.
        m_owner.lastPlayed = Tarnwell::Time::Now();
        out["pid"] = -1;
    }
    out["launch_path"] = session.GetLaunchPath();
    if (!session.GetLaunchArguments().empty()) out["launch_arguments"] = session.GetLaunchArguments();
}

void ProductSessions::RefreshLaunchPaths() {
    std::lock_guard<std::recursive_mutex> hold(m_stateMutex);
    std::string launchPath = m_owner.GetLaunchPath();
    for (auto& entry : m_sessions) entry.second->SetLaunchPath(launchPath);
}

void ProductSessions::HoldRestoredSessions() {
    std::lock_guard<std::recursive_mutex> hold(m_stateMutex);
    for (auto& entry : m_sessions) {
        entry.second->SetOperation(new Operation(&m_owner, kOperationGameSession));
        // The kind is added directly, with no conflict check, one entry per session; a second call
        // would add them all again.
        m_runningKinds.push_back(kOperationGameSession);
    }
}

void ProductSessions::WriteSessions(json::Object& out) {
    std::lock_guard<std::recursive_mutex> hold(m_stateMutex);
    json::Object sessions;
    for (auto& entry : m_sessions) {
        // A session whose process has ended is left out of the output but stays in the map.
        if (!entry.second->IsRunning()) continue;
        json::Object fields;
        fields["pid"] = entry.second->GetPid();
        fields["params"] = entry.second->GetLaunchArguments();
        sessions[std::to_string(entry.first)] = fields;
    }
    if (!sessions.Empty()) out["sessions"] = sessions;
}

}  // namespace Agent
