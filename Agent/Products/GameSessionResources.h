// "/gamesession": a POST with a game's uid starts the game. Each product
// with sessions gets a tracker "/gamesession/<uid>" and each session an
// instance "/gamesession/<uid>/<id>" that clients poll and delete. Neither
// is saved: the product saves its running sessions and the resources are
// rebuilt from them at start.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "Agent/Products/Product.h"
#include "Agent/Service/Tree/BaseRootResource.h"
#include "Agent/Service/Tree/CompositeResource.h"

namespace Agent {

struct LaunchRequestFields {
    std::string uid;
    std::vector<std::string> launchArguments;
    bool run64bit = false;
};

class GameSessionRootResource : public BaseRootResource {
public:
    explicit GameSessionRootResource(const UriKey& key = UriKey("gamesession", true)) : BaseRootResource(key) {}
    const char* TypeName() const override { return "gamesessionroot"; }
    void DoPost(const ResourceCall& call, ResourceResult& result) override;

    // False when an element of "launch_arguments" is not a string.
    static bool ParseLaunchRequest(const json::Object& body, LaunchRequestFields& request);
    void AddSession(Product* product, int32_t sessionId);
    void RemoveSessionTracker(Product* product);

private:
    std::recursive_mutex m_rootMutex;
};

class SessionTracker : public CompositeResource {
public:
    SessionTracker(const UriKey& key, Product* product) : CompositeResource(key), m_product(product) {}
    void WriteFields(json::Object&) override {}
    void DoDelete(const ResourceCall& call, ResourceResult* result) override;
    void AddInstance(int32_t sessionId);

private:
    ProductRef m_product;
};

class SessionInstance : public Resource {
public:
    SessionInstance(const UriKey& key, int32_t sessionId, Product* product)
        : Resource(key), m_sessionId(sessionId), m_product(product) {}
    // The product forgets the session; the game goes on.
    ~SessionInstance() override;
    const char* TypeName() const override { return "default"; }
    void WriteFields(json::Object&) override {}
    void DoGet(const ResourceCall& call, ResourceResult& result) override;
    void DoDelete(const ResourceCall& call, ResourceResult* result) override;
    void SerializeLink(json::Object& parent, int depth, const std::string& name) override;

private:
    const int32_t m_sessionId;
    ProductRef m_product;
};

}  // namespace Agent
