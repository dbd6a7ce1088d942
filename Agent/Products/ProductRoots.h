// The resources of the product operations that the Agent's start-up and the
// resource factory build: the operation roots, a game's resource and
// "/agent/download". Here they carry their names, type names and the
// behaviour of their bases; the product-operations area adds their own
// handlers (sessions, installs, updates, repairs, ...).
#pragma once

#include <mutex>

#include "Agent/Service/Tree/BaseRootResource.h"
#include "Agent/Service/Tree/CompositeResource.h"

namespace Agent {

// "/game": one child per installed game.
class GameRootResource : public BaseRootResource {
public:
    explicit GameRootResource(const UriKey& key = UriKey("game", true)) : BaseRootResource(key) {}
    static constexpr const char* kTypeName = "gameroot";
    const char* TypeName() const override { return kTypeName; }
};

// "/gamesession": one child per running session, guarded by its own lock.
class GameSessionRootResource : public BaseRootResource {
public:
    explicit GameSessionRootResource(const UriKey& key = UriKey("gamesession", true)) : BaseRootResource(key) {}
    static constexpr const char* kTypeName = "gamesessionroot";
    const char* TypeName() const override { return kTypeName; }
    std::recursive_mutex& SessionLock() { return m_sessionLock; }

private:
    std::recursive_mutex m_sessionLock;
};

class InstallRootResource : public BaseRootResource {
public:
    explicit InstallRootResource(const UriKey& key = UriKey("install", true)) : BaseRootResource(key) {}
    static constexpr const char* kTypeName = "installroot";
    const char* TypeName() const override { return kTypeName; }
};

class OptionRootResource : public BaseRootResource {
public:
    explicit OptionRootResource(const UriKey& key = UriKey("option", true)) : BaseRootResource(key) {}
    static constexpr const char* kTypeName = "optionroot";
    const char* TypeName() const override { return kTypeName; }
};

class RepairRootResource : public BaseRootResource {
public:
    explicit RepairRootResource(const UriKey& key = UriKey("repair", true)) : BaseRootResource(key) {}
    static constexpr const char* kTypeName = "repairroot";
    const char* TypeName() const override { return kTypeName; }
};

// Also takes restored update tasks.
class UpdateRootResource : public BaseRootResource {
public:
    explicit UpdateRootResource(const UriKey& key = UriKey("update", true)) : BaseRootResource(key) {}
    static constexpr const char* kTypeName = "updateroot";
    const char* TypeName() const override { return kTypeName; }
};

// The factory knows no "registerroot": "/register" is built anew at every
// start instead of coming back as a plain composite.
class RegisterRootResource : public BaseRootResource {
public:
    explicit RegisterRootResource(const UriKey& key = UriKey("register", true)) : BaseRootResource(key) {}
    static constexpr const char* kTypeName = "registerroot";
    const char* TypeName() const override { return kTypeName; }
};

class BackfillRootResource : public BaseRootResource {
public:
    explicit BackfillRootResource(const UriKey& key = UriKey("backfill", true)) : BaseRootResource(key) {}
    static constexpr const char* kTypeName = "backfillroot";
    const char* TypeName() const override { return kTypeName; }
};

// "/game/" followed by a product's uid.
class GameResource : public CompositeResource {
public:
    explicit GameResource(const UriKey& key) : CompositeResource(key) {}
    static constexpr const char* kTypeName = "game";
    const char* TypeName() const override { return kTypeName; }
    // Adds the sessions its product recorded to the session root.
    void AddRecordedSessions(GameSessionRootResource& sessions);
};

// "/agent/download".
class DownloadResource : public Resource {
public:
    DownloadResource() : Resource(UriKey("download", true)) {}
};

}  // namespace Agent
