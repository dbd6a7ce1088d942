// The common base of the resources at the top of the tree ("/", the
// operation roots): composites that cannot be deleted over HTTP.
#pragma once

#include <cstddef>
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

    // A uid names one child of a root and one folder or file of the game:
    // 1 to kMaxUidLength bytes, not "." or "..", and no separator, escape,
    // query, space or control character.
    static bool IsSafeUid(const std::string& uid);

    // The uid of a request body (see GetUid); false with the answer filled:
    // 400 and kMissingMember without one, 400 and kBadRequest for one that
    // is not a safe name.
    static bool ReadUid(const json::Object& body, std::string& uid, ResourceResult& result);

    // The longest uid, in bytes: a file name's bound.
    static constexpr std::size_t kMaxUidLength = 255;
};

using BaseRootResourcePtr = NodeRef<BaseRootResource>;

}  // namespace Agent
