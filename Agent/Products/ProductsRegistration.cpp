/*
 * Fills the service core's registries with function pointers that build the product resources, by
 * type name or by place in the tree. A resource that can be both loaded and built at start
 * therefore appears in both lists. The load finisher registered with them works on what a load has
 * made and links games to the session root. Nothing is kept here between calls.
 */
#include "Agent/Products/ProductsRegistration.h"

#include "Agent/Products/Install/StreamingManifestSource.h"
#include "Agent/Products/Install/TaskRoots.h"
#include "Agent/Products/ProductRoots.h"
#include "Agent/Service/Store/AgentDatabase.h"
#include "Agent/Service/Tree/ResourceFactory.h"

namespace Agent {

namespace {

// Each instance is a plain function whose address fits the type registry; the caller receives a
// bare new object.
template <typename T>
CompositeResource* Make(const UriKey& key) {
    return new T(key);
}

// Function pointers with different return types do not convert into each other, so the start
// registry needs its own template although the body is the same.
template <typename T>
UriNode* MakeNode(const UriKey& key) {
    return new T(key);
}

// DownloadResource takes no key, so this wrapper only supplies the expected signature.
UriNode* MakeDownload(const UriKey&) { return new DownloadResource(); }

// Game sessions come back once every game of the file is in the tree.
void AddRecordedSessions(const std::vector<CompositeResourcePtr>& made, AgentDatabase& database) {
    // If the session root is absent or of another type the cast gives null, and no session is
    // restored.
    UriNodePtr sessionNode = database.Find(UriKey("/gamesession"));
    auto* sessions = dynamic_cast<GameSessionRootResource*>(sessionNode.Get());
    if (!sessions) return;
    for (const CompositeResourcePtr& composite : made) {
        // The list can hold any kind of composite; the cast picks out the games.
        if (auto* game = dynamic_cast<GameResource*>(composite.Get())) game->RestoreSessions(*sessions);
    }
}

}  // namespace

void RegisterProductsArea() {
    RegisterResourceType(BackfillRootResource::kTypeName, &Make<BackfillRootResource>);
    RegisterResourceType(GameResource::kTypeName, &Make<GameResource>);
    RegisterResourceType(GameRootResource::kTypeName, &Make<GameRootResource>);
    RegisterResourceType(GameSessionRootResource::kTypeName, &Make<GameSessionRootResource>);
    RegisterResourceType(InstallRootResource::kTypeName, &Make<InstallRootResource>);
    RegisterResourceType(OptionRootResource::kTypeName, &Make<OptionRootResource>);
    RegisterResourceType(RepairRootResource::kTypeName, &Make<RepairRootResource>);
    RegisterResourceType(UpdateRootResource::kTypeName, &Make<UpdateRootResource>);

    // "download" and "register" are start resources without a type name above; the other roots
    // have both.
    RegisterStartResource("/agent", "download", &MakeDownload);
    RegisterStartResource("/", "backfill", &MakeNode<BackfillRootResource>);
    RegisterStartResource("/", "game", &MakeNode<GameRootResource>);
    // AddRecordedSessions looks this node up as "/gamesession", so the two spellings must stay in
    // step.
    RegisterStartResource("/", "gamesession", &MakeNode<GameSessionRootResource>);
    RegisterStartResource("/", "install", &MakeNode<InstallRootResource>);
    RegisterStartResource("/", "option", &MakeNode<OptionRootResource>);
    RegisterStartResource("/", "repair", &MakeNode<RepairRootResource>);
    RegisterStartResource("/", "update", &MakeNode<UpdateRootResource>);
    RegisterStartResource("/", "register", &MakeNode<RegisterRootResource>);

    RegisterLoadFinisher(&AddRecordedSessions);
    RegisterInstallTasks();
    SetOptionsLookup(&CurrentOptionRecord);
    // Every installer run of the Agent (installs, repairs, updates) reads
    // streamed products' configuration from the patch service.
    UseStreamingManifestSource();
}

}  // namespace Agent
