// "/admin", the one resource of an admin Agent besides "/": the parent POSTs
// one command, this Agent executes it with root's rights and answers.
#pragma once

#include "Agent/Service/Tree/BaseRootResource.h"

namespace Agent {

class AdminRootResource : public BaseRootResource {
public:
    explicit AdminRootResource(const UriKey& key) : BaseRootResource(key) {}

    static constexpr const char* kTypeName = "adminroot";
    const char* TypeName() const override { return kTypeName; }
    void DoPost(const ResourceCall& call, ResourceResult& result) override;
    // A set_process_token body carries a token.
    const char* const* SecretMemberNames() const override;
};

}  // namespace Agent
