#include "Agent/Products/DownloadTasks.h"
#include "Agent/Products/GameResources.h"
#include "Agent/Products/Install/InstallerTask.h"
#include "Agent/Products/Install/TaskRoots.h"
#include "Agent/Products/Operation.h"
#include "Agent/Service/Tasks/AsyncTaskResource.h"
#include "Shared/Json/JsonDocument.h"

namespace Agent {

namespace {

const json::Object& SavedConfig(const json::Object& value) {
    static const json::Object kEmpty;
    json::Object::const_iterator config = value.Find("config");
    return config != value.End() && json::JsonIsObject(config->element) ? config->element.CastTo<json::Object>()
                                                                        : kEmpty;
}

// An installation that had not started comes back with its form, which is
// applied and checked again.
AsyncHandlerPtr RestoreInstall(AsyncTaskResource&, const std::string& uid, const json::Object& value,
                               json::Object& scratch) {
    AsyncHandlerPtr handler(new InstallerObj(uid));
    handler->Command(SavedConfig(value), scratch);
    return handler;
}

// A background download comes back for a game that is still there, with
// its operation open again and its saved commands.
AsyncHandlerPtr RestoreBackfill(AsyncTaskResource&, const std::string& uid, const json::Object& value,
                                json::Object& scratch) {
    ProductRef product = FindProduct(uid);
    if (!product) return AsyncHandlerPtr();
    OperationRef operation = product->BeginOperation(kOperationBackfill);
    if (operation->GetResult() != kOperationOk) return AsyncHandlerPtr();
    AsyncHandlerPtr handler(CreateBackfillHandler(*product));
    handler->SetHeldObject(operation.Get());
    handler->Command(SavedConfig(value), scratch);
    return handler;
}

const TaskHandlerType kRestoredTasks[] = {
    {InstallerObj::kTypeName, &RestoreInstall},
    {BackfillDownloader::kTypeName, &RestoreBackfill},
};

}  // namespace

void RegisterInstallTasks() {
    for (const TaskHandlerType& entry : kRestoredTasks) RegisterTaskHandlerType(entry.type, entry.maker);
}

}  // namespace Agent
