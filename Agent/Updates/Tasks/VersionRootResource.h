// "/version": the root of the version handlers. This build gives it its
// place in the tree and its type name; the version queries that hang below
// it are the versions area's.
#pragma once

#include "Agent/Service/Tree/BaseRootResource.h"

namespace Agent {

class VersionRootResource : public BaseRootResource {
public:
    explicit VersionRootResource(const UriKey& key = UriKey("version", true)) : BaseRootResource(key) {}
    static constexpr const char* kTypeName = "versionroot";
    const char* TypeName() const override { return kTypeName; }
};

}  // namespace Agent
