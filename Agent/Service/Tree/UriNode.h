// The reference-counted base of every node the Agent serves. A node knows
// the full URIs under which the database holds it (its links) and takes its
// primary URI, name and parent from them; it has no parent pointer.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <utility>

#include "Agent/Service/Http/AgentRequest.h"
#include "Agent/Service/Tree/UriKey.h"
#include "Shared/Json/Elements.h"
#include "Tarnwell/Sys/Lock/RefCounted.h"

namespace Agent {

class UriNode {
public:
    // The name is LastSegment(key); the primary URI stays unset (keeping
    // key's persistent flag) until the first link or the first GetUri.
    explicit UriNode(const UriKey& key);
    UriNode(const UriNode&) = delete;
    UriNode& operator=(const UriNode&) = delete;

    // Called before the primary URI changes, with the old one still in place.
    virtual void OnUriChanged(const UriKey& newPrimary);
    // Called when the last link was removed.
    virtual void OnUnlinked();
    virtual ~UriNode();

    // The verb entry points; request and response may be null for DELETE.
    virtual void HandleGet(const AgentRequest* request, AgentResponse* response) = 0;
    virtual void HandlePatch(const AgentRequest* request, AgentResponse* response) = 0;
    virtual void HandlePut(const AgentRequest* request, AgentResponse* response) = 0;
    virtual void HandlePost(const AgentRequest* request, AgentResponse* response) = 0;
    virtual void HandleDelete(const AgentRequest* request, AgentResponse* response) = 0;

    // false just before the last reference goes; true for task resources
    // when the database closes.
    virtual void Stop(bool shuttingDown);
    // The persistent fields, as written to "agent.db".
    virtual void WriteFields(json::Object& out) = 0;
    virtual const char* TypeName() const;

    int32_t AddRef();
    // The new count; at zero the node is stopped and deleted, normally on
    // the cleanup thread.
    int32_t Release();
    int32_t RefCount() const { return m_refCount.load(std::memory_order_acquire); }

    UriKey GetUri();
    UriKey GetName();
    UriKey GetParentUri();
    std::set<UriKey> GetLinks();

    // Only the database calls these, never under its own lock.
    int32_t AddLink(const UriKey& key);
    void RemoveLink(const UriKey& key, bool rechoose);
    // Takes every URI of this node out of the database.
    void RemoveAllLinks();

protected:
    // Guards the links and the keys; recursive because composites call back
    // into the database from OnUriChanged and OnUnlinked.
    std::recursive_mutex m_nodeLock;

private:
    void SetPrimaryUri(const UriKey& key);

    std::atomic<int32_t> m_refCount{0};
    UriKey m_parentUri;
    UriKey m_nameKey;
    UriKey m_uriKey;
    std::set<UriKey> m_links;
};

// How RemoveAllLinks reaches the database: the database installs its Remove
// here when it opens. Without one, RemoveAllLinks only drops the links.
using UriRemoveFunction = void (*)(const UriKey& key);
void SetUriRemoveFunction(UriRemoveFunction function);

// The Agent's name for the core's intrusive reference.
template <typename T>
using NodeRef = Tarnwell::Lock::Ref<T>;

using UriNodePtr = NodeRef<UriNode>;

}  // namespace Agent
