// The handlers that the operation roots and the installation start on a
// product but the versions area implements: the product updaters and the
// on-demand repair. The versions area sets its makers when the program
// starts; a kind without a maker makes no handler, and the root that asks
// for it answers that it has no task for the product.
#pragma once

#include <cstdint>

#include "Agent/Service/Tasks/AsyncTask.h"
#include "Shared/Json/Elements.h"

namespace Agent {

class Product;

// An update that follows its own download (the "patch on demand" updater):
// the installation runs it as its first update and reports through it.
class OnDemandUpdateHandler : public IAsyncHandler {
public:
    using IAsyncHandler::IAsyncHandler;
    virtual int32_t GetErrorCode() = 0;
    virtual int32_t GetState() = 0;
    // "playable", "progress" (percent), "download_rate", "thresholds", ...
    virtual void WriteProgress(json::Object& out) = 0;
    virtual void WriteDownloadStatus(json::Object& out) = 0;
};
using OnDemandUpdateRef = NodeRef<OnDemandUpdateHandler>;

enum class ProductTaskKind : int32_t {
    kOnDemandUpdate = 0,  // "patch on demand"
    kSimpleUpdate = 1,    // "simple update" and "client update"
    kRepair = 2,          // the on-demand repair of the game's files
};

using ProductTaskMaker = IAsyncHandler* (*)(Product& product);
void SetProductTaskMaker(ProductTaskKind kind, ProductTaskMaker maker);
// Null when no maker is set or it made none.
AsyncHandlerPtr MakeProductTask(ProductTaskKind kind, Product& product);
// The on-demand updater, when the maker made one of that kind.
OnDemandUpdateRef MakeOnDemandUpdate(Product& product);

}  // namespace Agent
