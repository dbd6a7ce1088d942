/*
 * Serves each known game as a resource: finds, adds and removes it in the Agent database's tree,
 * answers reads, applies posted settings and uninstalls. The resource holds a counted reference to
 * its product, and m_productMutex guards that pointer. A POST or an uninstall first begins an
 * operation on the product; a result other than kOperationOk ends the call with the conflicting
 * URI in the body. Reads can change the tree too, since FindProduct and GET both take out a game
 * that no longer passes their checks.
 */
#include "Agent/Products/GameResources.h"

#include "Agent/Products/GameSessionResources.h"
#include "Agent/Products/Operation.h"
#include "Agent/Service/App/AgentLog.h"
#include "Agent/Service/App/AgentOptions.h"
#include "Agent/Service/Store/AgentDatabase.h"
#include "Agent/Service/Tree/JsonMembers.h"
#include "Shared/Json/JsonDocument.h"
#include "Tarnwell/Agent/AgentCodes.h"

namespace Agent {

namespace {

// Keeps the find, check and removal in FindProduct from interleaving with the removal in DoGet.
// The mutex is never deleted, so code that runs during static destruction can still lock it.
std::recursive_mutex& ProductLookupMutex() {
    static auto* mutex = new std::recursive_mutex;
    return *mutex;
}

std::string GameKey(const std::string& uid) { return "/game/" + uid; }

// Two places hold a game: its entry in the database and its node in the live tree. The entry is
// removed even when there is no database object or no "/game" root to take the node from.
void RemoveGameResource(const std::string& uid, const std::string& key) {
    RemoveFromAgentDatabase(UriKey(key));
    std::shared_ptr<AgentDatabase> database = GetAgentDatabase();
    if (!database) return;
    UriNodePtr node = database->Find(UriKey("/game"));
    if (auto* root = dynamic_cast<GameRootResource*>(node.Get())) root->RemoveChild(UriKey(uid));
}

// Returns false in every case, so a caller can fill in the answer and leave with one return
// statement. The named member tells the client what was refused, beside the general error code.
bool Fail(ResourceResult& result, const char* member, const json::UnknownElement& value) {
    result.body[member] = value;
    result.body["error"] = Code(AgentError::kBadRequest);
    result.status = 400;
    return false;
}

}  // namespace

void GameRootResource::DoPost(const ResourceCall&, ResourceResult& result) {
    result.status = 501;
    result.body = json::Object();
}

ProductRef FindProduct(const std::string& uid) {
    // At most 1023 characters of the key are looked up. "/game/" takes 6 of them, which leaves
    // 1017 for the uid.
    std::string key = GameKey(uid).substr(0, 1023);
    std::lock_guard<std::recursive_mutex> hold(ProductLookupMutex());
    std::shared_ptr<AgentDatabase> database = GetAgentDatabase();
    if (!database) return ProductRef();
    UriNodePtr node = database->Find(UriKey(key));
    // The cast gives null for a node of another type as well as for no node, so both answer with
    // an empty reference.
    auto* game = dynamic_cast<GameResource*>(node.Get());
    if (!game) return ProductRef();
    // GetProduct adds no reference, so one is taken here before the resource that owns the product
    // may be removed below.
    ProductRef product(game->GetProduct());
    if (product && product->HasInstallDir()) return product;
    RemoveGameResource(uid, key);
    return ProductRef();
}

void RemoveGame(const std::string& uid) { RemoveGameResource(uid, GameKey(uid)); }

bool AddGame(Product* product) {
    std::shared_ptr<AgentDatabase> database = GetAgentDatabase();
    if (!database || !product) return false;
    UriNodePtr node = database->Find(UriKey("/game"));
    auto* root = dynamic_cast<GameRootResource*>(node.Get());
    // A uid that is already present is refused, and the existing resource keeps its product.
    if (!root || root->FindChild(UriKey(product->Uid()))) return false;
    NodeRef<GameResource> game(new GameResource(UriKey(product->Uid(), true)));
    // The product is set before the resource joins the tree, so a request that finds the new game
    // finds its product too.
    game->SetProduct(product);
    return root->AddChild(game.Get());
}

GameResource::GameResource(const UriKey& key) : CompositeResource(key), m_uid(LastSegment(key).uri) {}

// A resource can end before SetProduct or LoadFromJson has given it a product, hence the check.
GameResource::~GameResource() {
    if (m_product) m_product->ForgetSessions();
}

void GameResource::SetProduct(Product* product) {
    std::lock_guard<std::recursive_mutex> hold(m_productMutex);
    m_product = product;
}

// The lock covers only the reading of the pointer. Callers that go on using the product put it in
// a ProductRef, so a later SetProduct cannot destroy it under them.
Product* GameResource::GetProduct() {
    std::lock_guard<std::recursive_mutex> hold(m_productMutex);
    return m_product.Get();
}

// Takes the write mutex first and the product mutex second; other code that needs both must keep
// this order or risk a deadlock. Without a product, "game" is still written, as an empty object.
void GameResource::WriteFields(json::Object& out) {
    std::lock_guard<std::recursive_mutex> write(m_writeMutex);
    std::lock_guard<std::recursive_mutex> product(m_productMutex);
    json::Object state;
    if (m_product) m_product->WriteState(state);
    out["game"] = state;
}

// A saved product that cannot be read whole keeps what was read, so one bad
// entry does not stop the Agent from starting.
void GameResource::LoadFromJson(const json::UnknownElement& value) {
    std::lock_guard<std::recursive_mutex> hold(m_productMutex);
    // Restore needs a product to fill, so one is made from the resource's own uid when none was
    // set.
    if (!m_product) m_product = ProductRef(new Product(m_uid, false));
    try {
        m_product->Restore(value);
    } catch (const json::Exception& fault) {
        AgentErrorLog("Database parse failure: /game/%s: %s\n", m_uid.c_str(), fault.what());
    }
}

// The depth decides between content and reference: at depth 1 the parent gets the game's fields
// under the name, at depth 0 only an object with "link". A game without a product gives an empty
// object at depth 1.
void GameResource::SerializeLink(json::Object& parent, int depth, const std::string& name) {
    json::Object object;
    if (depth > 0) {
        std::lock_guard<std::recursive_mutex> hold(m_productMutex);
        if (m_product) m_product->WriteGameFields(object);
    } else {
        object["link"] = GetUri().uri;
    }
    parent[name] = object;
}

// Decides whether the record still describes what is installed; DoGet removes the game on false.
// Take Part(3) as 100 and currentVersion as 120: with everPlayable set and playable clear the game
// is kept, with both set it is dropped. At 120 or above the first comparison already accepts it.
bool GameResource::IsValidForGet() {
    ProductRef product(GetProduct());
    if (!product || !product->HasInstallDir()) return false;
    if (product->version.info.GetVersion(true).Part(3) >= product->currentVersion) return true;
    // The Agent never updates a game of this method, and reading its record
    // marks it playable: being behind the newest build is its normal state.
    if (product->updateMethod == "manual update") return true;
    // A game that was played and is now waiting for a newer build (an update
    // to come, running or failed) is still the build it was: keep it. One
    // marked playable at the newer build has really gone back to an older
    // binary.
    return product->everPlayable && !product->playable;
}

void GameResource::DoGet(const ResourceCall&, ResourceResult& result) {
    if (IsValidForGet()) {
        std::lock_guard<std::recursive_mutex> hold(m_productMutex);
        // The pointer is tested again because the lock was not held between the validity check and
        // this point.
        if (m_product) m_product->WriteGameFields(result.body);
        result.status = 200;
        return;
    }
    // Held through the removal, so a FindProduct on another thread sees the game either before it
    // or after it.
    std::lock_guard<std::recursive_mutex> hold(ProductLookupMutex());
    RemoveGame(m_uid);
    result.status = 404;
    result.body = json::Object();
}

// A conflict keeps status 200 and is told only by "error" and "conflict_uri" in the body, so
// clients must read the body. Status 404 means there is no product, 400 a body that could not be
// applied.
void GameResource::DoPost(const ResourceCall& call, ResourceResult& result) {
    ProductRef product(GetProduct());
    if (!product) {
        result.status = 404;
        return;
    }
    result.status = 200;
    OperationRef operation = product->BeginOperation(kOperationModify);
    if (operation->GetResult() != kOperationOk) {
        result.body["conflict_uri"] = operation->GetConflictUri();
        result.body["error"] = Code(AgentError::kOperationConflict);
        return;
    }
    // Stands in for an absent body, so that a POST without one goes through the same code;
    // ApplySettings then finds no members and answers 200.
    json::Object empty;
    const json::Object& body = call.body ? *call.body : empty;
    // ApplySettings calls GetProduct, which locks this mutex again on the same thread, so it has
    // to stay recursive.
    std::lock_guard<std::recursive_mutex> hold(m_productMutex);
    // With this option the body is read straight into the product's fields. Without it only the
    // four settings that ApplySettings names can be changed.
    if (GetAgentOptions().allowGamePost) {
        try {
            product->ReadFields(body, true);
        } catch (const json::Exception&) {
            result.body["error"] = Code(AgentError::kBadRequest);
            result.status = 400;
        }
        return;
    }
    ApplySettings(body, result);
}

// Needs a product to be set, which DoPost has checked. The value's type is tested before the name:
// "alternate" given as a string is an "invalid_key", given as a number an "invalid_type". Members
// are applied in turn with no undo, so those accepted before a failing one stay changed.
bool GameResource::ApplySettings(const json::Object& body, ResourceResult& result) {
    ProductRef product(GetProduct());
    for (const json::Object::Member& member : body) {
        const json::UnknownElement& value = member.element;
        const json::UnknownElement name = json::String(member.name);
        if (json::JsonIsBoolean(value)) {
            if (!IsMemberNamed(member.name, "alternate")) return Fail(result, "invalid_key", name);
            product->SetAlternate(value.CastTo<json::Boolean>().Value());
        } else if (json::JsonIsArray(value)) {
            if (!IsMemberNamed(member.name, "active_data_sets")) return Fail(result, "invalid_key", name);
            bool accepted = false;
            // An exception from an element of the wrong kind counts as a refusal, and the client
            // gets the array back with status 400.
            try {
                accepted = product->SetActiveDataSets(value.CastTo<json::Array>());
            } catch (const json::Exception&) {}
            if (!accepted) return Fail(result, "active_data_sets", value);
        } else if (json::JsonIsString(value)) {
            const std::string& text = value.CastTo<json::String>().Value();
            bool audio = IsMemberNamed(member.name, "selected_locale_audio");
            if (!audio && !IsMemberNamed(member.name, "selected_locale")) return Fail(result, "invalid_key", name);
            bool accepted = audio ? product->SetSelectedLocaleAudio(text) : product->SetSelectedLocale(text);
            if (!accepted) return Fail(result, audio ? "selected_locale_audio" : "selected_locale", value);
        } else {
            return Fail(result, "invalid_type", name);
        }
    }
    result.status = 200;
    return true;
}

void GameResource::DoDelete(const ResourceCall&, ResourceResult* result) {
    ResourceResult scratch;
    Uninstall(result ? *result : scratch);
}

// Failures leave status 200 and put the error code in the body; the return value tells
// HandleDelete whether the game may be unlinked. A missing product returns false with no error
// member.
bool GameResource::Uninstall(ResourceResult& answer) {
    answer.status = 200;
    ProductRef product(GetProduct());
    if (!product) return false;
    OperationRef operation = product->BeginOperation(kOperationUninstall);
    if (operation->GetResult() != kOperationOk) {
        answer.body["error"] = Code(AgentError::kOperationConflict);
        answer.body["conflict_uri"] = operation->GetConflictUri();
        return false;
    }
    if (!product->RunUninstall()) {
        answer.body["error"] = Code(AgentError::kUninstallFailed);
        answer.body["install_dir"] = product->installDir;
        return false;
    }
    // Reached only after a successful uninstall: the product's tracker is taken out of
    // "/gamesession", where it would otherwise go on listing sessions of a game that is gone.
    std::shared_ptr<AgentDatabase> database = GetAgentDatabase();
    UriNodePtr node = database ? database->Find(UriKey("/gamesession")) : UriNodePtr();
    if (auto* sessions = dynamic_cast<GameSessionRootResource*>(node.Get()))
        sessions->RemoveSessionTracker(product.Get());
    return true;
}

void GameResource::HandleDelete(const AgentRequest*, AgentResponse* response) {
    AgentLog("Request Issued: DELETE %s\n", GetUri().c_str());
    ResourceResult result;
    bool uninstalled = Uninstall(result);
    if (response) WriteResponse(result.status, &result.body, response);
    // DoDelete runs the uninstall alone; unlinking the resource and asking for the database to be
    // saved happen only here.
    if (uninstalled) {
        RemoveAllLinks();
        RequestDatabaseFlush();
    }
}

void GameResource::RestoreSessions(GameSessionRootResource& sessions) {
    std::lock_guard<std::recursive_mutex> hold(m_productMutex);
    if (m_product) m_product->PublishSessions(sessions);
}

}  // namespace Agent
