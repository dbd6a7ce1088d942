// The operations that run on one product and the game processes it started:
// the running kinds and the conflict rule that admits new ones, the session
// ids, start, watch and end.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Shared/Json/Elements.h"
#include "Tarnwell/Sys/Lock/RefCounted.h"

namespace Agent {

class GameSession;
class GameSessionRootResource;
class Operation;
class Product;

class ProductSessions {
public:
    // installing: the product is made for a new installation (its install
    // operation runs).
    ProductSessions(Product& owner, bool installing);
    ~ProductSessions();
    ProductSessions(const ProductSessions&) = delete;
    ProductSessions& operator=(const ProductSessions&) = delete;

    // Never fails; the caller reads the outcome from the operation.
    Tarnwell::Lock::Ref<Operation> BeginOperation(int32_t kind);
    void EndOperation(int32_t kind);
    void WriteOperations(json::Object& out);
    bool StartSession(Operation* operation, bool run64bitFlag, std::vector<std::string> arguments, int32_t& sessionId);
    void PruneSessions();
    void PublishSessions(GameSessionRootResource& root);
    void RemoveSession(int32_t id, bool kill);
    void WriteSessionFields(int32_t id, json::Object& out);
    std::vector<int32_t> SessionIds();
    // Stores a session under an id (restores and tests).
    void AddSession(int32_t id, GameSession* session);
    // Drops every session without ending its process (the game resource
    // goes away).
    void ForgetSessions();

    // ---- for the saved form ----
    // The sessions take the product's launch path as it now reads.
    void RefreshLaunchPaths();
    // Restored sessions hold operations, so a game that runs keeps blocking
    // what may not run beside it.
    void HoldRestoredSessions();
    // "sessions": the running ones, when there are any.
    void WriteSessions(json::Object& out);

    // Held for a whole game start or uninstall.
    std::recursive_mutex& SessionMutex() { return m_sessionMutex; }

private:
    Product& m_owner;
    std::vector<int32_t> m_runningKinds;
    std::map<int32_t, Tarnwell::Lock::Ref<GameSession>> m_sessions;
    std::recursive_mutex m_sessionMutex;  // held for a whole game start or uninstall
    std::recursive_mutex m_stateMutex;    // the running kinds, the sessions, run64bit
};

}  // namespace Agent
