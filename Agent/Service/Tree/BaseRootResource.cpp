#include "Agent/Service/Tree/BaseRootResource.h"

#include "Agent/Service/App/AgentLog.h"
#include "Shared/Json/JsonDocument.h"

namespace Agent {

void BaseRootResource::DoDelete(const ResourceCall&, ResourceResult* result) {
    if (result) result->status = 405;
}

bool BaseRootResource::GetUid(const json::Object& body, std::string& uid) {
    if (JsonGetString(body, "uid", uid)) return true;
    AgentLog("failed to find unique identifier");
    return false;
}

}  // namespace Agent
