// The common base of the resources at the top of the tree ("/", the
// operation roots): composites that cannot be deleted over HTTP.
#pragma once

#include <string>

#include "Agent/Service/Tree/CompositeResource.h"

namespace Agent {

class BaseRootResource : public CompositeResource {
public:
    explicit BaseRootResource(const UriKey& key) : CompositeResource(key) {}

    // 405: root resources stay.
    void DoDelete(const ResourceCall& call, ResourceResult* result) override;

    // The string member "uid" of a request body; false (and a log line) when
    // it is missing or not a string.
    static bool GetUid(const json::Object& body, std::string& uid);
};

using BaseRootResourcePtr = NodeRef<BaseRootResource>;

}  // namespace Agent
