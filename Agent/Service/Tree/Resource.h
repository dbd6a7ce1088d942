// The Agent's REST resource: a URI node that answers the five verbs. The
// verb entry points log the request, run one of the overridable handlers and
// render the handler's result into the response as JSON text.
#pragma once

#include <cstdint>
#include <string>

#include "Agent/Service/Http/AgentRequest.h"
#include "Agent/Service/Tree/UriNode.h"
#include "Shared/Json/Elements.h"
#include "Tarnwell/Agent/AgentCodes.h"

namespace Agent {

// One call into a handler.
struct ResourceCall {
    uint8_t token[16] = {};              // zero when there is no request
    const json::Object* body = nullptr;  // POST only
};

// What a handler answers; owns its body.
struct ResourceResult {
    int status = 404;
    json::Object body;
};

class Resource : public UriNode {
public:
    explicit Resource(const UriKey& key) : UriNode(key) {}

    void HandleGet(const AgentRequest* request, AgentResponse* response) override;
    void HandlePatch(const AgentRequest* request, AgentResponse* response) override;
    void HandlePut(const AgentRequest* request, AgentResponse* response) override;
    void HandlePost(const AgentRequest* request, AgentResponse* response) override;
    // Both may be null: code inside the Agent deletes a resource the way a
    // client would.
    void HandleDelete(const AgentRequest* request, AgentResponse* response) override;

    // Default: 200 and the link of this resource under its name.
    virtual void DoGet(const ResourceCall& call, ResourceResult& result);
    // Default: 405.
    virtual void DoPost(const ResourceCall& call, ResourceResult& result);
    // Default: 200; the result may be null.
    virtual void DoDelete(const ResourceCall& call, ResourceResult* result);

    // Adds {name: {"link": <primary URI>}} to parent; composites use depth.
    virtual void SerializeLink(json::Object& parent, int depth, const std::string& name);
    virtual void SerializeLinkAs(json::Object& parent, const std::string& name);
    virtual void SerializeLinkDepth(json::Object& parent, int depth);
    virtual void SerializeSelf(json::Object& parent);

    virtual bool AddChild(UriNode* node);
    virtual UriNodePtr FindChild(const UriKey& key);
    virtual bool KeepsChild(UriNode* node);

    // Names of request-body members whose values are masked in the logged
    // copy of a POST, besides "authorization"; null-terminated, or null.
    virtual const char* const* SecretMemberNames() const;

    void WriteFields(json::Object&) override {}

    // Sets the status and renders body by the response's mimetype line;
    // an unknown mimetype turns a status below 400 into 406.
    static void WriteResponse(int status, const json::Object* body, AgentResponse* response);
    // Code 0: no body; otherwise {"error": code}.
    static void WriteErrorResponse(int status, AgentResponse* response, int code);
};

using ResourcePtr = NodeRef<Resource>;

// The node as a resource (with a reference added), or null.
ResourcePtr ResourcePtrFromNode(UriNode* node);

}  // namespace Agent
