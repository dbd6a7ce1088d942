/*
 * Refuses DELETE for root resources and checks the uid in a request body before it is used as a
 * name. ReadUid runs GetUid and then IsSafeUid, and on failure fills the answer, so its caller can
 * return at once.
 */
#include "Agent/Service/Tree/BaseRootResource.h"

#include <cstring>

#include "Agent/Service/App/AgentLog.h"
#include "Shared/Json/JsonDocument.h"
#include "Tarnwell/Agent/AgentCodes.h"

namespace Agent {

void BaseRootResource::DoDelete(const ResourceCall&, ResourceResult* result) {
    if (result) result->status = 405;
}

bool BaseRootResource::GetUid(const json::Object& body, std::string& uid) {
    if (JsonGetString(body, "uid", uid)) return true;
    AgentLog("failed to find unique identifier");
    return false;
}

bool BaseRootResource::IsSafeUid(const std::string& uid) {
    if (uid.empty() || uid.size() > kMaxUidLength || uid == "." || uid == "..") return false;
    for (const char c : uid) {
        // The cast matters where char is signed: the byte 0xC3 would be negative and fail the
        // space test, but as 195 it passes, so UTF-8 names are accepted.
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= ' ' || byte == 0x7F || std::strchr("/\\%?#", c)) return false;
    }
    return true;
}

bool BaseRootResource::ReadUid(const json::Object& body, std::string& uid, ResourceResult& result) {
    if (!GetUid(body, uid)) {
        result.status = 400;
        result.body["error"] = json::Number(Code(AgentError::kMissingMember));
        return false;
    }
    if (IsSafeUid(uid)) return true;
    AgentLog("refused a uid that is no single name\n");
    result.status = 400;
    result.body["error"] = json::Number(Code(AgentError::kBadRequest));
    return false;
}

}  // namespace Agent
