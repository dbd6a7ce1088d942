/*
 * Turns a request on a node into a call of DoGet, DoPost or DoDelete and writes the result in the
 * rendering the headers ask for. Each Handle method here logs the request first; GET, POST and
 * DELETE then copy the caller's token into a ResourceCall, run the Do method and pass its status
 * and body to WriteResponse. PUT and PATCH just answer 405. The default SerializeLink describes a
 * node without children.
 */
#include "Agent/Service/Tree/Resource.h"

#include <strings.h>

#include <cstring>

#include "Agent/Service/App/AgentLog.h"
#include "Agent/Service/Tree/LogMask.h"
#include "Shared/Json/JsonDocument.h"
#include "Shared/Json/Writer.h"
#include "Tarnwell/Sys/Text/LineCursor.h"

namespace Agent {

namespace {

const char* PathOf(const AgentRequest* request) { return request && request->path ? request->path : ""; }
const char* BodyOf(const AgentRequest* request) { return request && request->body ? request->body : ""; }

std::string LoggedBody(const AgentRequest* request, const char* const* secretNames) {
    return BodyForLog(BodyOf(request), request ? request->token : nullptr, secretNames);
}

void CopyToken(const AgentRequest* request, ResourceCall& call) {
    if (request) std::memcpy(call.token, request->token, sizeof call.token);
}

enum class Rendering { kJson, kText, kUnknown };

// The last "mimetype" line of the header text decides; none means text.
Rendering ChooseRendering(const char* headerText) {
    Rendering rendering = Rendering::kText;
    if (!headerText) return rendering;
    Tarnwell::Text::LineCursor cursor(headerText);
    std::string name, value;
    while (Tarnwell::Text::LineCursor::ReadHeaderLine(&cursor, name, value)) {
        // Only the first eight characters of the name are compared, so a longer name that begins
        // with mimetype counts too, while the value must match whole. A JSON line followed by one
        // with the value xml ends as kUnknown.
        if (name.size() < 8 || strncasecmp(name.c_str(), "mimetype", 8) != 0) continue;
        if (strcasecmp(value.c_str(), "JSON") == 0) rendering = Rendering::kJson;
        else if (strcasecmp(value.c_str(), "text") == 0) rendering = Rendering::kText;
        else rendering = Rendering::kUnknown;
    }
    return rendering;
}

bool CopyBody(const std::string& text, AgentResponse* response) {
    // The extra byte is for the terminating zero: a text of 10 bytes needs 11. The buffer grows
    // only through the caller's own reallocate, and body and capacity change only once that has
    // succeeded.
    size_t needed = text.size() + 1;
    if (response->bodyCapacity < needed) {
        if (!response->reallocate) return false;
        void* grown = response->reallocate(response->body, needed);
        if (!grown) return false;
        response->body = static_cast<char*>(grown);
        response->bodyCapacity = needed;
    }
    std::memcpy(response->body, text.c_str(), needed);
    return true;
}

}  // namespace

void Resource::HandleGet(const AgentRequest* request, AgentResponse* response) {
    AgentLog("Request Issued: GET %s\n%s\n", PathOf(request), LoggedBody(request, SecretMemberNames()).c_str());
    ResourceCall call;
    CopyToken(request, call);
    ResourceResult result;
    DoGet(call, result);
    if (response) WriteResponse(result.status, &result.body, response);
}

void Resource::HandlePost(const AgentRequest* request, AgentResponse* response) {
    AgentLog("Request Issued: POST %s\n%s\n", PathOf(request), LoggedBody(request, SecretMemberNames()).c_str());
    json::JsonDocumentPtr document(json::JsonDocument::Create(BodyOf(request)));
    if (!document || !document->IsValid()) {
        if (response) WriteErrorResponse(400, response, Code(AgentError::kBadRequest));
        return;
    }
    ResourceCall call;
    CopyToken(request, call);
    // The body points into document, which lives until this method returns, so DoPost must not
    // keep the pointer.
    call.body = &document->Root();
    ResourceResult result;
    DoPost(call, result);
    if (response) WriteResponse(result.status, &result.body, response);
}

void Resource::HandleDelete(const AgentRequest* request, AgentResponse* response) {
    AgentLog("Request Issued: DELETE %s\n", GetUri().c_str());
    ResourceCall call;
    CopyToken(request, call);
    int status = 200;
    if (response) {
        ResourceResult result;
        DoDelete(call, &result);
        // The status of DoDelete itself is kept, since WriteResponse may put 406 into the
        // response; an unknown mimetype does not stop the unlinking below.
        status = result.status;
        WriteResponse(result.status, &result.body, response);
    } else {
        DoDelete(call, nullptr);
    }
    // Only 405 leaves the links in place; any other status, an error such as 404 included, still
    // removes them. This comes last, after DoDelete and the answer have used the node.
    if (status != 405) RemoveAllLinks();
}

void Resource::HandlePut(const AgentRequest* request, AgentResponse* response) {
    AgentLog("Request Issued: PUT %s\n%s\n", PathOf(request), LoggedBody(request, SecretMemberNames()).c_str());
    if (response) response->status = 405;
}

void Resource::HandlePatch(const AgentRequest* request, AgentResponse* response) {
    AgentLog("Request Issued: PATCH %s\n%s\n", PathOf(request), LoggedBody(request, SecretMemberNames()).c_str());
    if (response) response->status = 405;
}

void Resource::DoGet(const ResourceCall&, ResourceResult& result) {
    SerializeLinkDepth(result.body, 1);
    result.status = 200;
}

void Resource::DoPost(const ResourceCall&, ResourceResult& result) { result.status = 405; }

void Resource::DoDelete(const ResourceCall&, ResourceResult* result) {
    if (result) result->status = 200;
}

// The depth is ignored, as there are no children to descend into; CompositeResource overrides this
// and uses it.
void Resource::SerializeLink(json::Object& parent, int, const std::string& name) {
    json::Object link;
    link["link"] = json::String(GetUri().uri);
    parent[name] = link;
}

void Resource::SerializeLinkAs(json::Object& parent, const std::string& name) { SerializeLink(parent, 1, name); }

void Resource::SerializeLinkDepth(json::Object& parent, int depth) { SerializeLink(parent, depth, GetName().uri); }

void Resource::SerializeSelf(json::Object& parent) { SerializeLink(parent, 1, GetName().uri); }

bool Resource::AddChild(UriNode*) { return false; }
UriNodePtr Resource::FindChild(const UriKey&) { return UriNodePtr(); }
bool Resource::KeepsChild(UriNode*) { return false; }
const char* const* Resource::SecretMemberNames() const { return nullptr; }

void Resource::WriteResponse(int status, const json::Object* body, AgentResponse* response) {
    response->status = status;
    std::string text;
    switch (ChooseRendering(response->headerText)) {
        case Rendering::kJson:
            if (body) json::Writer::Write(*body, text);
            break;
        // The text rendering carries no members, so the body becomes an empty string, even for an
        // error object.
        case Rendering::kText: break;
        case Rendering::kUnknown:
            // A success turns into 406 but an error keeps its status: 200 becomes 406, 404 stays.
            // Returning here leaves the response body as it was.
            if (status < 400) response->status = 406;
            return;
    }
    CopyBody(text, response);
}

void Resource::WriteErrorResponse(int status, AgentResponse* response, int code) {
    // A code of 0 means no error object, so a JSON client gets an empty body, not {"error": 0}.
    if (code == 0) {
        WriteResponse(status, nullptr, response);
        return;
    }
    json::Object body;
    body["error"] = json::Number(code);
    WriteResponse(status, &body, response);
}

ResourcePtr ResourcePtrFromNode(UriNode* node) { return ResourcePtr(dynamic_cast<Resource*>(node)); }

}  // namespace Agent
