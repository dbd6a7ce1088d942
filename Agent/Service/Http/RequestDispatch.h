// Hands a parsed request to the resource whose URI is exactly its path
// (case-insensitive, no prefix or parent matching).
#pragma once

#include "Agent/Service/Http/AgentRequest.h"

namespace Agent {

// 0 when an entry point ran; -1 otherwise (404 for a missing URI).
int DispatchRequest(const AgentRequest* request, AgentResponse* response);

}  // namespace Agent
