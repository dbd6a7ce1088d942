// The resources of the product operations that the Agent's start-up and the
// resource factory build: the operation roots, a game's resource and
// "/agent/download". Here they carry their names, type names and the
// behaviour of their bases; the product-operations area adds their own
// handlers (sessions, installs, updates, repairs, ...); the operation
// roots' POSTs are in Install/.
#pragma once

#include "Agent/Products/GameResources.h"
#include "Agent/Products/GameSessionResources.h"
#include "Agent/Products/OptionRootResource.h"
#include "Agent/Service/Tree/BaseRootResource.h"
#include "Agent/Service/Tree/CompositeResource.h"

namespace Agent {

class InstallRootResource : public BaseRootResource {
public:
    explicit InstallRootResource(const UriKey& key = UriKey("install", true)) : BaseRootResource(key) {}
    static constexpr const char* kTypeName = "installroot";
    const char* TypeName() const override { return kTypeName; }
    void DoPost(const ResourceCall& call, ResourceResult& result) override;
};

class RepairRootResource : public BaseRootResource {
public:
    explicit RepairRootResource(const UriKey& key = UriKey("repair", true)) : BaseRootResource(key) {}
    static constexpr const char* kTypeName = "repairroot";
    const char* TypeName() const override { return kTypeName; }
    void DoPost(const ResourceCall& call, ResourceResult& result) override;
};

// Also takes restored update tasks.
class UpdateRootResource : public BaseRootResource {
public:
    explicit UpdateRootResource(const UriKey& key = UriKey("update", true)) : BaseRootResource(key) {}
    static constexpr const char* kTypeName = "updateroot";
    const char* TypeName() const override { return kTypeName; }
    // Starts the product's update, joins the running one, or answers why not.
    void DoPost(const ResourceCall& call, ResourceResult& result) override;
    // Repairs the game folder's permissions before an update.
    static bool PrepareGameFolder(Product& product);
};

// The factory knows no "registerroot": "/register" is built anew at every
// start instead of coming back as a plain composite.
class RegisterRootResource : public BaseRootResource {
public:
    explicit RegisterRootResource(const UriKey& key = UriKey("register", true)) : BaseRootResource(key) {}
    static constexpr const char* kTypeName = "registerroot";
    const char* TypeName() const override { return kTypeName; }
    // Registers a game, moves a known one, or starts a register task
    // (GameRegistration.cpp).
    void DoPost(const ResourceCall& call, ResourceResult& result) override;
};

class BackfillRootResource : public BaseRootResource {
public:
    explicit BackfillRootResource(const UriKey& key = UriKey("backfill", true)) : BaseRootResource(key) {}
    static constexpr const char* kTypeName = "backfillroot";
    const char* TypeName() const override { return kTypeName; }
    void DoPost(const ResourceCall& call, ResourceResult& result) override;
};

// "/agent/download": the downloads of the running installations and
// on-demand updates, one member per task (Install/DownloadStatusResource.cpp).
class DownloadResource : public Resource {
public:
    DownloadResource() : Resource(UriKey("download", true)) {}
    void DoGet(const ResourceCall& call, ResourceResult& result) override;
};

}  // namespace Agent
