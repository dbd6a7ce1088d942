#include "Agent/Updates/Tasks/UpdatesRegistration.h"

#include "Agent/Service/Tasks/TaskMakers.h"
#include "Agent/Service/Tree/ResourceFactory.h"
#include "Agent/Products/GameResources.h"
#include "Agent/Updates/Tasks/RepairTask.h"
#include "Agent/Updates/Tasks/SimpleUpdater.h"
#include "Agent/Updates/Tasks/VersionRootResource.h"

namespace Agent {

namespace {

CompositeResource* MakeVersionRoot(const UriKey& key) { return new VersionRootResource(key); }
UriNode* MakeVersionNode(const UriKey& key) { return new VersionRootResource(key); }

IAsyncHandler* MakeSelfUpdater(const std::string& updateUrl, const std::string& bundlePath,
                               const std::string& releaseType) {
    return CreateAgentSelfUpdater(updateUrl, bundlePath, releaseType.empty() ? nullptr : releaseType.c_str());
}

}  // namespace

AsyncHandlerPtr RestoreSimpleUpdate(AsyncTaskResource&, const std::string& uid, const json::Object&, json::Object&) {
    ProductRef product = FindProduct(uid);
    if (!product) return AsyncHandlerPtr();
    OperationRef operation = product->BeginOperation(kOperationUpdate);
    if (operation->GetResult() != kOperationOk) return AsyncHandlerPtr();
    IAsyncHandler* made = CreateSimpleUpdater(product.Get());
    if (!made) return AsyncHandlerPtr();
    static_cast<SimpleUpdater*>(made)->HoldOperation(operation);
    return AsyncHandlerPtr(made);
}

AsyncHandlerPtr RestoreRepair(AsyncTaskResource&, const std::string& uid, const json::Object&, json::Object&) {
    ProductRef product = FindProduct(uid);
    if (!product) return AsyncHandlerPtr();
    OperationRef operation = product->BeginOperation(kOperationRepair);
    if (operation->GetResult() != kOperationOk) return AsyncHandlerPtr();
    auto* made = new HDFileRepairOnDemand(product.Get());
    made->HoldOperation(operation);
    return AsyncHandlerPtr(made);
}

void RegisterUpdatesArea() {
    RegisterResourceType(VersionRootResource::kTypeName, &MakeVersionRoot);
    RegisterStartResource("/", "version", &MakeVersionNode);
    SetSelfUpdaterMaker(&MakeSelfUpdater);
    RegisterTaskHandlerType(SimpleUpdater::kTypeName, &RestoreSimpleUpdate);
    RegisterTaskHandlerType(HDFileRepairOnDemand::kTypeName, &RestoreRepair);
}

}  // namespace Agent
