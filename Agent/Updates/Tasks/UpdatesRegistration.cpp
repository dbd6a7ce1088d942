/*
 * Connects the update handlers to the service by registering function pointers; no update, repair
 * or query starts during registration. The makers work on a product that is already at hand and
 * return a bare handler. The restore functions begin with only a uid, so they look up the product,
 * open its operation and attach that operation to the new handler. An empty handler is their
 * answer whenever one of these steps fails.
 */
#include "Agent/Updates/Tasks/UpdatesRegistration.h"

#include "Agent/Products/GameResources.h"
#include "Agent/Products/Install/ProductTaskMakers.h"
#include "Agent/Products/Operation.h"
#include "Agent/Service/Tasks/TaskMakers.h"
#include "Agent/Service/Tree/ResourceFactory.h"
#include "Agent/Updates/Tasks/OnDemandUpdater.h"
#include "Agent/Updates/Tasks/RepairTask.h"
#include "Agent/Updates/Tasks/SimpleUpdater.h"
#include "Agent/Updates/Tasks/VersionRootResource.h"

namespace Agent {

namespace {

CompositeResource* MakeVersionRoot(const UriKey& key) { return new VersionRootResource(key); }
UriNode* MakeVersionNode(const UriKey& key) { return new VersionRootResource(key); }

IAsyncHandler* MakeSelfUpdater(const std::string& updateUrl, const std::string& bundlePath,
                               const std::string& releaseType) {
    // An empty release type goes on as a null pointer, so the self-updater gets no type at all
    // instead of an empty string.
    return CreateAgentSelfUpdater(updateUrl, bundlePath, releaseType.empty() ? nullptr : releaseType.c_str());
}

IAsyncHandler* MakeSimpleUpdate(Product& product) { return CreateSimpleUpdater(&product); }
IAsyncHandler* MakeRepair(Product& product) { return new HDFileRepairOnDemand(&product); }
IAsyncHandler* MakeOnDemand(Product& product) { return new OnDemandUpdater(&product); }

}  // namespace

// The update operation is opened before the updater is made, so a conflicting operation ends the
// restore with no handler created. The updater comes from a factory whose result is tested for
// null before anything is called on it.
AsyncHandlerPtr RestoreSimpleUpdate(AsyncTaskResource&, const std::string& uid, const json::Object&, json::Object&) {
    ProductRef product = FindProduct(uid);
    if (!product) return AsyncHandlerPtr();
    OperationRef operation = product->BeginOperation(kOperationUpdate);
    if (operation->GetResult() != kOperationOk) return AsyncHandlerPtr();
    IAsyncHandler* made = CreateSimpleUpdater(product.Get());
    if (!made) return AsyncHandlerPtr();
    AsyncHandlerPtr handler(made);
    // The operation is handed to the handler before the local reference goes out of scope at
    // return.
    handler->SetHeldObject(operation.Get());
    return handler;
}

// Takes the same steps as the simple restore and opens the same kind of operation,
// kOperationUpdate. The handler is built with new, so there is no null result to test.
AsyncHandlerPtr RestoreOnDemandUpdate(AsyncTaskResource&, const std::string& uid, const json::Object&, json::Object&) {
    ProductRef product = FindProduct(uid);
    if (!product) return AsyncHandlerPtr();
    OperationRef operation = product->BeginOperation(kOperationUpdate);
    if (operation->GetResult() != kOperationOk) return AsyncHandlerPtr();
    AsyncHandlerPtr handler(new OnDemandUpdater(product.Get()));
    handler->SetHeldObject(operation.Get());
    return handler;
}

// Opens kOperationRepair, not kOperationUpdate, so the conflict check is made for a repair.
AsyncHandlerPtr RestoreRepair(AsyncTaskResource&, const std::string& uid, const json::Object&, json::Object&) {
    ProductRef product = FindProduct(uid);
    if (!product) return AsyncHandlerPtr();
    OperationRef operation = product->BeginOperation(kOperationRepair);
    if (operation->GetResult() != kOperationOk) return AsyncHandlerPtr();
    AsyncHandlerPtr handler(new HDFileRepairOnDemand(product.Get()));
    handler->SetHeldObject(operation.Get());
    return handler;
}

namespace {

// Pairs each handler class's own type name with the function that rebuilds it. A handler type that
// should be restored needs an entry here as well as its maker in RegisterUpdatesArea.
const TaskHandlerType kRestoredTasks[] = {
    {OnDemandUpdater::kTypeName, &RestoreOnDemandUpdate},
    {SimpleUpdater::kTypeName, &RestoreSimpleUpdate},
    {HDFileRepairOnDemand::kTypeName, &RestoreRepair},
};

}  // namespace

void RegisterUpdatesArea() {
    RegisterResourceType(VersionRootResource::kTypeName, &MakeVersionRoot);
    RegisterStartResource("/", "version", &MakeVersionNode);
    SetSelfUpdaterMaker(&MakeSelfUpdater);
    SetProductTaskMaker(ProductTaskKind::kSimpleUpdate, &MakeSimpleUpdate);
    SetProductTaskMaker(ProductTaskKind::kRepair, &MakeRepair);
    SetProductTaskMaker(ProductTaskKind::kOnDemandUpdate, &MakeOnDemand);
    for (const TaskHandlerType& entry : kRestoredTasks) RegisterTaskHandlerType(entry.type, entry.maker);
}

}  // namespace Agent
