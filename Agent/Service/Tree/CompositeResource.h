// A resource with named children that keeps the database in step with them:
// a child named x of the composite at /a is always the database entry /a/x.
// Lock order: a node's own lock before its child lock (a move runs
// OnUriChanged under the node lock), so the own URI is read before the child
// lock is taken; the child lock is held while the database is called (its
// lock taken inside), and the database never holds its lock while it asks a
// composite for its fields, so those two orders cannot meet either.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Agent/Service/Tree/Resource.h"

namespace Agent {

class CompositeResource : public Resource {
public:
    explicit CompositeResource(const UriKey& key) : Resource(key) {}
    ~CompositeResource() override;

    // Moves the children to the new URI.
    void OnUriChanged(const UriKey& newKey) override;
    void OnUnlinked() override;

    // {TypeName(): [names of the children with a node and a persistent name]}
    void WriteFields(json::Object& out) override;
    static constexpr const char* kTypeName = "composite";
    const char* TypeName() const override;

    // {<child name>: {"link": <child URI>}} for every linked child; 200.
    void DoGet(const ResourceCall& call, ResourceResult& result) override;
    void DoPost(const ResourceCall& call, ResourceResult& result) override;
    // Clears the children; 200.
    void DoDelete(const ResourceCall& call, ResourceResult* result) override;
    void SerializeLink(json::Object& parent, int depth, const std::string& name) override;

    bool AddChild(UriNode* node) override;
    UriNodePtr FindChild(const UriKey& key) override;
    bool KeepsChild(UriNode* node) override;
    bool AddChildAs(UriNode* node, bool persistent);
    // Puts node (or, for null, nothing) under the name and keeps the
    // database entry in step; always true.
    virtual bool SetChild(const UriKey& name, UriNode* node);
    // An array of strings names the children that a load is to reconnect.
    virtual void LoadFromJson(const json::UnknownElement& value);

    // Takes the child's URI out of the database; the (empty) entry stays.
    void RemoveChild(const UriKey& name);
    // Takes every child's URI out of the database and forgets the entries.
    void ClearChildren();

    // Names of the entries whose node is still to be found (after a load).
    std::vector<UriKey> EmptyChildNames();
    // Stores the node found for an entry named by a load.
    void ReconnectChild(const UriKey& name, UriNode* node);
    // The linked children, each with a reference.
    std::vector<std::pair<UriKey, UriNodePtr>> Children();

protected:
    std::recursive_mutex m_childLock;

private:
    std::map<UriKey, UriNodePtr> m_children;
};

using CompositeResourcePtr = NodeRef<CompositeResource>;

// The node as a composite (with a reference added), or null.
CompositeResourcePtr CompositePtrFromNode(UriNode* node);

}  // namespace Agent
