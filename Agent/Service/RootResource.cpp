/*
 * Refuses a POST to this resource with 405, Method Not Allowed.
 */
#include "Agent/Service/RootResource.h"

namespace Agent {

void RootResource::DoPost(const ResourceCall&, ResourceResult& result) { result.status = 405; }

}  // namespace Agent
