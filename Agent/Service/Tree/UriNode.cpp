/*
 * Implements the lifetime of nodes and the bookkeeping of their links. Each link holds one
 * reference, so a node lives at least as long as it has a URI. The first link sets the primary
 * URI, a persistent one is preferred later, and name and parent follow from it. The last Release
 * stops the node and hands it to the cleanup thread.
 */
#include "Agent/Service/Tree/UriNode.h"

#include <atomic>
#include <string>
#include <vector>

#include "Agent/Service/App/AgentLog.h"
#include "Agent/Service/Tree/ResourceGarbageCollector.h"

namespace Agent {

namespace {
std::atomic<UriRemoveFunction> g_removeFunction{nullptr};
}  // namespace

void SetUriRemoveFunction(UriRemoveFunction function) { g_removeFunction.store(function, std::memory_order_release); }

UriNode::UriNode(const UriKey& key) : m_nameKey(LastSegment(key)) { m_uriKey.persistent = key.persistent; }

UriNode::~UriNode() = default;

void UriNode::OnUriChanged(const UriKey&) {}
void UriNode::OnUnlinked() {}
void UriNode::Stop(bool) {}
const char* UriNode::TypeName() const { return "default"; }

int32_t UriNode::AddRef() { return m_refCount.fetch_add(1, std::memory_order_acq_rel) + 1; }

int32_t UriNode::Release() {
    int32_t count = m_refCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (count != 0) return count;
    // A copy: once queued, the node may be gone before the log line is written.
    const std::string typeName = TypeName();
    // Called here and not from the destructor, where a virtual call would no longer reach the
    // derived class.
    Stop(false);
    if (ResourceGarbageCollector::QueueForDelete(this)) {
        AgentLog("Queue '%s' Resource for delete\n", typeName.c_str());
    } else {
        AgentLog("Delete '%s' Resource\n", typeName.c_str());
        delete this;
    }
    return 0;
}

UriKey UriNode::GetUri() {
    std::lock_guard<std::recursive_mutex> guard(m_nodeLock);
    // Hash 0 marks the unset key. A node named "agent" without links reports "/agent"; its first
    // link still replaces that.
    if (m_uriKey.hash == 0) Append(m_uriKey, m_nameKey);
    return m_uriKey;
}

UriKey UriNode::GetName() {
    std::lock_guard<std::recursive_mutex> guard(m_nodeLock);
    return m_nameKey;
}

UriKey UriNode::GetParentUri() {
    std::lock_guard<std::recursive_mutex> guard(m_nodeLock);
    if (m_parentUri.hash == 0) m_parentUri = Parent(GetUri());
    return m_parentUri;
}

std::set<UriKey> UriNode::GetLinks() {
    std::lock_guard<std::recursive_mutex> guard(m_nodeLock);
    return m_links;
}

// The caller holds m_nodeLock. Clearing the parent makes GetParentUri derive it again from the new
// URI.
void UriNode::SetPrimaryUri(const UriKey& key) {
    OnUriChanged(key);
    m_uriKey = key;
    m_nameKey = LastSegment(key);
    m_parentUri = UriKey();
}

int32_t UriNode::AddLink(const UriKey& key) {
    std::lock_guard<std::recursive_mutex> guard(m_nodeLock);
    // A repeated link adds no reference, since RemoveLink will release just one for it.
    if (m_links.count(key)) return RefCount();
    if (m_links.empty() || (!m_uriKey.persistent && key.persistent)) SetPrimaryUri(key);
    int32_t count = AddRef();
    m_links.insert(key);
    return count;
}

void UriNode::RemoveLink(const UriKey& key, bool rechoose) {
    {
        std::lock_guard<std::recursive_mutex> guard(m_nodeLock);
        if (m_links.erase(key) == 0) return;
        // Without rechoose the removed URI stays the primary one, so the node still reports its
        // old path.
        if (key.hash == m_uriKey.hash && !m_links.empty() && rechoose) {
            const UriKey* chosen = &*m_links.begin();
            for (const UriKey& link : m_links) {
                if (link.persistent) {
                    chosen = &link;
                    break;
                }
            }
            // Passes a copy, because OnUriChanged may lead back into the database and change the
            // set that holds the chosen key.
            SetPrimaryUri(UriKey(*chosen));
        }
        if (m_links.empty()) OnUnlinked();
    }
    // Outside the lock's scope, as this may delete the node together with its mutex.
    Release();
}

void UriNode::RemoveAllLinks() {
    std::vector<UriKey> links;
    {
        std::lock_guard<std::recursive_mutex> guard(m_nodeLock);
        // Works on a copy, since each removal changes m_links, and calls the database without
        // holding the node's lock.
        links.assign(m_links.begin(), m_links.end());
    }
    UriRemoveFunction remove = g_removeFunction.load(std::memory_order_acquire);
    for (const UriKey& key : links) {
        if (remove) remove(key);
        else RemoveLink(key, true);
    }
}

}  // namespace Agent
