/*
 * Keeps a map from child name to node and mirrors changes to it in the Agent's database when there
 * is one. An entry can hold a null node: LoadFromJson makes such entries from stored names,
 * EmptyChildNames lists them and ReconnectChild fills them in. SetChild adds, replaces or empties
 * a child, while RemoveChild and ClearChildren take children out. FindChild, Children and the link
 * listing treat a node that has lost its links as absent.
 */
#include "Agent/Service/Tree/CompositeResource.h"

#include "Agent/Service/Store/AgentDatabase.h"
#include "Shared/Json/JsonDocument.h"

namespace Agent {

namespace {

bool IsLinked(UriNode* node) { return node && !node->GetLinks().empty(); }

enum class DatabaseStep { kNone, kRemove, kSwap, kInsert };

}  // namespace

CompositeResource::~CompositeResource() { ClearChildren(); }

// Moving /a to /b turns the database entry of child x from /a/x into /b/x, with the new entry
// written before the old one goes. A child whose parent URI is not this node is merely linked
// here, so its entry stays where it is.
void CompositeResource::OnUriChanged(const UriKey& newKey) {
    const UriKey current = GetUri();  // the node lock is held already
    std::lock_guard<std::recursive_mutex> guard(m_childLock);
    std::shared_ptr<AgentDatabase> database = GetAgentDatabase();
    for (auto& entry : m_children) {
        UriNodePtr node = entry.second;
        if (!node) continue;
        if (!IsLinked(node.Get())) {
            entry.second = nullptr;
            continue;
        }
        if (!database || node->GetParentUri() != current) continue;
        database->Insert(Child(newKey, node->GetName()), node.Get());
        database->Remove(node->GetUri());
    }
}

void CompositeResource::OnUnlinked() { ClearChildren(); }

const char* CompositeResource::TypeName() const { return kTypeName; }

void CompositeResource::WriteFields(json::Object& out) {
    json::Array names;
    {
        std::lock_guard<std::recursive_mutex> guard(m_childLock);
        for (const auto& entry : m_children) {
            if (entry.second && entry.first.persistent) names.Insert(json::String(entry.first.uri));
        }
    }
    out[TypeName()] = names;
}

void CompositeResource::DoGet(const ResourceCall&, ResourceResult& result) {
    // SerializeLink files its output under a name, so it writes into a scratch object, and the
    // part under this node's own name becomes the body.
    json::Object scratch;
    SerializeSelf(scratch);
    json::Object::const_iterator own = scratch.Find(GetName().uri);
    if (own != scratch.End() && JsonIsObject(own->element)) result.body = own->element.CastTo<json::Object>();
    result.status = 200;
}

void CompositeResource::DoPost(const ResourceCall&, ResourceResult& result) { result.status = 200; }

void CompositeResource::DoDelete(const ResourceCall&, ResourceResult* result) {
    ClearChildren();
    if (result) result->status = 200;
}

// With name "a" and depth 1, the composite /a with child x gives {"a": {"x": {"link": "/a/x"}}};
// at depth 0 it gives just its own link. Entries whose node has lost its links are emptied on the
// way, so a plain GET can change the map.
void CompositeResource::SerializeLink(json::Object& parent, int depth, const std::string& name) {
    json::Object object;
    if (depth > 0) {
        std::lock_guard<std::recursive_mutex> guard(m_childLock);
        for (auto& entry : m_children) {
            if (!entry.second) continue;
            if (!IsLinked(entry.second.Get())) {
                entry.second = nullptr;
                continue;
            }
            if (ResourcePtr child = ResourcePtrFromNode(entry.second.Get())) {
                child->SerializeLink(object, depth - 1, entry.first.uri);
            } else {
                json::Object link;
                link["link"] = json::String(entry.second->GetUri().uri);
                object[entry.first.uri] = link;
            }
        }
    } else {
        object["link"] = json::String(GetUri().uri);
    }
    parent[name] = object;
}

bool CompositeResource::AddChild(UriNode* node) {
    if (!node) return false;
    return SetChild(node->GetName(), node);
}

UriNodePtr CompositeResource::FindChild(const UriKey& key) {
    std::lock_guard<std::recursive_mutex> guard(m_childLock);
    auto found = m_children.find(key);
    if (found == m_children.end() || !IsLinked(found->second.Get())) return UriNodePtr();
    return found->second;
}

// SetChild asks this of the child already in place; false lets a new node of the same name replace
// it.
bool CompositeResource::KeepsChild(UriNode*) { return false; }

bool CompositeResource::AddChildAs(UriNode* node, bool persistent) {
    if (!node) return false;
    return SetChild(UriKey(node->GetName().uri, persistent), node);
}

bool CompositeResource::SetChild(const UriKey& name, UriNode* node) {
    // A fresh node may come without a reference of its caller; between the
    // child lock and the database step another thread may drop the map's.
    UriNodePtr keep(node);
    DatabaseStep step = DatabaseStep::kNone;
    UriKey full;
    UriNodePtr replaced;  // released after the child lock
    // The own URI (node lock) is read before the child lock: moving a node
    // takes its node lock and then its child lock.
    const UriKey own = GetUri();
    {
        std::lock_guard<std::recursive_mutex> guard(m_childLock);
        full = Child(own, name);
        auto entry = m_children.find(name);
        if (entry != m_children.end() && entry->second) {
            // A map key cannot be changed in place, so an entry becomes persistent by being erased
            // and added again under the new key; kept holds the node meanwhile. The reverse does
            // not happen: a non-persistent name leaves a persistent entry as it is.
            if (!entry->first.persistent && full.persistent) {
                UriNodePtr kept = entry->second;
                m_children.erase(entry);
                entry = m_children.emplace(name, kept).first;
            }
            ResourcePtr existing = ResourcePtrFromNode(entry->second.Get());
            // When the existing child answers true, the map keeps it and the database is not
            // touched, yet SetChild still returns true.
            if (!existing || !existing->KeepsChild(node)) {
                replaced = entry->second;
                entry->second = node;
                step = node ? DatabaseStep::kSwap : DatabaseStep::kRemove;
            }
        } else if (node) {
            if (entry == m_children.end()) m_children.emplace(name, UriNodePtr(node));
            else entry->second = node;
            step = DatabaseStep::kInsert;
        }
    }
    std::shared_ptr<AgentDatabase> database = GetAgentDatabase();
    if (!database) return true;
    switch (step) {
        case DatabaseStep::kRemove: database->Remove(full); break;
        case DatabaseStep::kSwap: database->Swap(full, node); break;
        case DatabaseStep::kInsert: database->Insert(full, node); break;
        case DatabaseStep::kNone: break;
    }
    return true;
}

// Each name gets an entry with a null node, even where a node was in place, and the database is
// left alone. Entries the array does not name stay as they are.
void CompositeResource::LoadFromJson(const json::UnknownElement& value) {
    if (!JsonIsArray(value)) return;
    std::lock_guard<std::recursive_mutex> guard(m_childLock);
    for (const json::UnknownElement& item : value.CastTo<json::Array>()) {
        if (!JsonIsString(item)) continue;
        UriKey name(item.CastTo<json::String>().Value(), true);
        auto entry = m_children.find(name);
        if (entry == m_children.end()) m_children.emplace(name, UriNodePtr());
        else entry->second = nullptr;
    }
}

// The name stays in the map with a null node, so EmptyChildNames lists it and a later SetChild
// fills it as an insert.
void CompositeResource::RemoveChild(const UriKey& name) {
    const UriKey own = GetUri();  // before the child lock, as in SetChild
    UriNodePtr removed;           // released after the child lock
    std::lock_guard<std::recursive_mutex> guard(m_childLock);
    auto entry = m_children.find(name);
    if (entry == m_children.end() || !entry->second) return;
    if (IsLinked(entry->second.Get())) RemoveFromAgentDatabase(Child(own, entry->first));
    removed = std::move(entry->second);
    entry->second = nullptr;
}

void CompositeResource::ClearChildren() {
    const UriKey own = GetUri();           // before the child lock, as in SetChild
    std::map<UriKey, UriNodePtr> cleared;  // released after the child lock
    std::lock_guard<std::recursive_mutex> guard(m_childLock);
    for (auto& entry : m_children) {
        if (IsLinked(entry.second.Get())) RemoveFromAgentDatabase(Child(own, entry.first));
    }
    // After the swap a repeated call finds an empty map, which matters because deletion, unlinking
    // and destruction each end up here.
    cleared.swap(m_children);
}

// The names are copied, so the caller can look for the nodes without holding the child lock. Only
// null entries are listed, not those whose node has lost its links.
std::vector<UriKey> CompositeResource::EmptyChildNames() {
    std::vector<UriKey> names;
    std::lock_guard<std::recursive_mutex> guard(m_childLock);
    for (const auto& entry : m_children) {
        if (!entry.second) names.push_back(entry.first);
    }
    return names;
}

// Unlike SetChild this writes nothing to the database, and a name without an entry is ignored.
void CompositeResource::ReconnectChild(const UriKey& name, UriNode* node) {
    std::lock_guard<std::recursive_mutex> guard(m_childLock);
    auto entry = m_children.find(name);
    if (entry != m_children.end()) entry->second = node;
}

std::vector<std::pair<UriKey, UriNodePtr>> CompositeResource::Children() {
    std::vector<std::pair<UriKey, UriNodePtr>> children;
    std::lock_guard<std::recursive_mutex> guard(m_childLock);
    for (const auto& entry : m_children) {
        if (IsLinked(entry.second.Get())) children.emplace_back(entry.first, entry.second);
    }
    return children;
}

CompositeResourcePtr CompositePtrFromNode(UriNode* node) {
    return CompositeResourcePtr(dynamic_cast<CompositeResource*>(node));
}

}  // namespace Agent
