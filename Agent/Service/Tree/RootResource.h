// "/": lists the Agent's root resources.
#pragma once

#include "Agent/Service/Tree/BaseRootResource.h"

namespace Agent {

class RootResource : public BaseRootResource {
public:
    explicit RootResource(const UriKey& key) : BaseRootResource(key) {}

    // ResourceFactory.cpp registers the class under this name; if it changes, stored entries with
    // the old name no longer find a maker.
    static constexpr const char* kTypeName = "root";
    const char* TypeName() const override { return kTypeName; }
    void DoPost(const ResourceCall& call, ResourceResult& result) override;
};

}  // namespace Agent
