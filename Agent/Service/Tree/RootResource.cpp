/*
 * Refuses POST on "/" with 405, whatever BaseRootResource would answer.
 */
#include "Agent/Service/Tree/RootResource.h"

namespace Agent {

void RootResource::DoPost(const ResourceCall&, ResourceResult& result) { result.status = 405; }

}  // namespace Agent
