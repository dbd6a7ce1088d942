// "/game" and its children "/game/<uid>": one resource per game the Agent
// knows, owning the game's product. GET answers the game's fields, POST
// changes the player's settings, DELETE uninstalls the game.
#pragma once

#include <mutex>
#include <string>

#include "Agent/Products/Product.h"
#include "Agent/Service/Tree/BaseRootResource.h"
#include "Agent/Service/Tree/CompositeResource.h"

namespace Agent {

class GameSessionRootResource;

class GameRootResource : public BaseRootResource {
public:
    explicit GameRootResource(const UriKey& key = UriKey("game", true)) : BaseRootResource(key) {}
    const char* TypeName() const override { return "gameroot"; }
    // 501: games come from installs and registrations.
    void DoPost(const ResourceCall& call, ResourceResult& result) override;
};

class GameResource : public CompositeResource {
public:
    explicit GameResource(const UriKey& key);
    // The game resource goes away: its product forgets its sessions (the
    // games go on running).
    ~GameResource() override;

    const char* TypeName() const override { return "game"; }
    void WriteFields(json::Object& out) override;
    void LoadFromJson(const json::UnknownElement& value) override;
    void DoGet(const ResourceCall& call, ResourceResult& result) override;
    void DoPost(const ResourceCall& call, ResourceResult& result) override;
    void DoDelete(const ResourceCall& call, ResourceResult* result) override;
    // A refused or failed uninstall keeps the game linked and saved.
    void HandleDelete(const AgentRequest* request, AgentResponse* response) override;
    void SerializeLink(json::Object& parent, int depth, const std::string& name) override;

    void SetProduct(Product* product);
    // Without an added reference.
    Product* GetProduct();
    const std::string& Uid() const { return m_uid; }
    // Publishes the sessions the product brought back from "agent.db".
    void RestoreSessions(GameSessionRootResource& sessions);
    // The player's settings of the body; false (and the answer's members
    // set) at the first member that cannot be applied.
    bool ApplySettings(const json::Object& body, ResourceResult& result);

private:
    bool IsValidForGet();
    // True when the game was uninstalled.
    bool Uninstall(ResourceResult& answer);

    const std::string m_uid;
    std::recursive_mutex m_writeMutex;
    std::recursive_mutex m_productMutex;
    ProductRef m_product;
};

// The product of "/game/<uid>" with an added reference, or none; a game
// whose install folder has gone is removed.
ProductRef FindProduct(const std::string& uid);
// Takes "/game/<uid>" out of the database and out of "/game".
void RemoveGame(const std::string& uid);
// Adds a game resource for the product under "/game"; false when "/game"
// is missing or holds that uid already.
bool AddGame(Product* product);

}  // namespace Agent
