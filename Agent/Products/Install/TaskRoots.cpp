/*
 * Answers the posts that start an update, a background download or a repair. Each root hands
 * StartTask a RootKind holding what differs between them, and StartTask does the rest: it finds
 * the product, opens the operation, makes the handler, hangs the task under the root and starts
 * it. The handler holds the operation, which therefore stays open after the post is answered; a
 * return before that point drops the last reference and closes it.
 */
#include "Agent/Products/Install/TaskRoots.h"

#include <strings.h>

#include "Agent/Products/GameResources.h"
#include "Agent/Products/Install/ProductTaskMakers.h"
#include "Agent/Products/Operation.h"
#include "Agent/Products/ProductRoots.h"
#include "Agent/Service/Admin/PermissionRepair.h"
#include "Agent/Service/App/AgentLog.h"
#include "Agent/Service/Store/AgentDatabase.h"
#include "Agent/Service/Tasks/AsyncTaskResource.h"
#include "Tarnwell/Sys/File/File.h"

namespace Agent {

namespace {

// StartTask calls make without a test, so it must be set; check and prepare may be null.
struct RootKind {
    int32_t operation;
    AsyncHandlerPtr (*make)(Product& product);
    bool (*check)(Product& product, ResourceResult& result);  // may refuse before the operation
    void (*prepare)(Product& product);                        // before the start
};

// Compares with case, unlike MakeUpdate. The answer names the method so that the client can tell
// why it was refused.
bool RefuseManualUpdate(Product& product, ResourceResult& result) {
    if (product.updateMethod != "manual update") return true;
    result.body["error"] = Code(AgentError::kManualUpdate);
    result.body["update method"] = product.updateMethod;
    return false;
}

AsyncHandlerPtr MakeRepair(Product& product) { return MakeProductTask(ProductTaskKind::kRepair, product); }
AsyncHandlerPtr MakeBackfill(Product& product) { return AsyncHandlerPtr(CreateBackfillHandler(product)); }
void PrepareFolder(Product& product) { UpdateRootResource::PrepareGameFolder(product); }

// Errors found here are told in the body under "error", while the status stays 200.
void StartTask(CompositeResource& root, const RootKind& kind, const ResourceCall& call, ResourceResult& result) {
    result.status = 200;
    static const json::Object kEmpty;
    std::string uid;
    if (!BaseRootResource::ReadUid(call.body ? *call.body : kEmpty, uid, result)) return;
    ProductRef product = FindProduct(uid);
    if (!product) {
        result.body["error"] = Code(AgentError::kNoProduct);
        return;
    }
    // Comes before BeginOperation, so a refused post leaves the product's running kinds alone.
    if (kind.check && !kind.check(*product, result)) return;
    OperationRef operation = product->BeginOperation(kind.operation);
    // The same work is already under way: the client is sent to the running task and no second
    // handler is made.
    if (operation->GetResult() == kOperationAlreadyRunning) {
        result.body["response_uri"] = operation->GetConflictUri();
        result.body["result_uri"] = operation->GetGameUri();
        return;
    }
    if (operation->GetResult() == kOperationConflict) {
        result.body["error"] = Code(AgentError::kOperationConflict);
        result.body["conflict_uri"] = operation->GetConflictUri();
        return;
    }
    AsyncHandlerPtr handler = kind.make(*product);
    // No handler of this kind for the product: nothing starts, and the
    // client learns that there is no task rather than an empty success.
    if (!handler) {
        result.body["error"] = Code(AgentError::kNoTask);
        return;
    }
    // The local reference goes when this call returns; without this one the operation would end
    // while its task still runs.
    handler->SetHeldObject(operation.Get());
    NodeRef<AsyncTaskResource> task(new AsyncTaskResource(UriKey(uid, true), handler.Get()));
    if (!root.AddChild(task.Get())) {
        result.body["error"] = Code(AgentError::kNoTask);
        return;
    }
    // Placed after the refusals, so a post that is turned down does not touch the game folder. The
    // outcome of PrepareGameFolder is not passed on, and the update starts either way.
    if (kind.prepare) kind.prepare(*product);
    if (!handler->Start()) {
        result.body["error"] = Code(AgentError::kThreadCreate);
        AgentErrorLog("AsyncTaskResource - Failed to Create Thread.\n");
        return;
    }
    if (std::shared_ptr<AgentDatabase> database = GetAgentDatabase())
        database->Registry().AddUriInterest(call.token, operation->GetUri());
    // Saved now, so an Agent that ends before the task does brings it back.
    RequestDatabaseFlush();
    result.body["response_uri"] = operation->GetUri();
    result.body["result_uri"] = operation->GetGameUri();
}

// "patch on demand" (any case): the on-demand updater; otherwise the
// updater of "simple update" and "client update". Null when none is made.
AsyncHandlerPtr MakeUpdate(Product& product) {
    // The temporary reference lives to the end of the statement, long enough for the returned
    // pointer to take its own.
    if (::strcasecmp(product.updateMethod.c_str(), "patch on demand") == 0)
        return AsyncHandlerPtr(MakeOnDemandUpdate(product).Get());
    return MakeProductTask(ProductTaskKind::kSimpleUpdate, product);
}

}  // namespace

bool UpdateRootResource::PrepareGameFolder(Product& product) {
    if (!Tarnwell::File::IsDirectory(product.installDir.c_str())) {
        AgentErrorLog("UpdateRootResource - Game folder does not exist.\n");
        return false;
    }
    return RepairPathPermissions(product.installDir.c_str(), true, &DefaultRepairSkipTest);
}

void UpdateRootResource::DoPost(const ResourceCall& call, ResourceResult& result) {
    static const RootKind kKind{kOperationUpdate, &MakeUpdate, &RefuseManualUpdate, &PrepareFolder};
    StartTask(*this, kKind, call, result);
}

void BackfillRootResource::DoPost(const ResourceCall& call, ResourceResult& result) {
    static const RootKind kKind{kOperationBackfill, &MakeBackfill, nullptr, nullptr};
    StartTask(*this, kKind, call, result);
}

void RepairRootResource::DoPost(const ResourceCall& call, ResourceResult& result) {
    static const RootKind kKind{kOperationRepair, &MakeRepair, nullptr, nullptr};
    StartTask(*this, kKind, call, result);
}

// Returns a plain pointer whose first reference the caller takes, as MakeBackfill does. The
// handler reads the product's folder, data sets and speed once, here; later changes to the product
// do not reach this configuration.
BackfillDownloader* CreateBackfillHandler(Product& product) {
    Downloader::ConfigurationRef configuration(new Downloader::Configuration());
    configuration->RefreshOptions();
    configuration->SetTargetPath(product.installDir);
    configuration->AddTags(product.activeDataSets);
    configuration->SetSpeed(product.version.speed);
    auto* downloader = new BackfillDownloader(product.GetTorrentFilePath(), new StatusInfo(), configuration.Get());
    downloader->OpenSession();
    downloader->SetConfiguration(configuration.Get());
    return downloader;
}

}  // namespace Agent
