/*
 * Collects the download state of install and update tasks into one JSON object, by walking the
 * children of "/install" and then of "/update"; a missing database or root adds nothing, and the
 * answer is still 200.
 */
#include "Agent/Products/Install/InstallerTask.h"
#include "Agent/Products/ProductRoots.h"
#include "Agent/Service/Store/AgentDatabase.h"
#include "Agent/Service/Tasks/AsyncTaskResource.h"

namespace Agent {

namespace {

void AddTaskDownloads(AgentDatabase& database, const char* rootUri, json::Object& out) {
    CompositeResourcePtr root = CompositePtrFromNode(database.Find(UriKey(rootUri)).Get());
    if (!root) return;
    for (const auto& child : root->Children()) {
        // A child that is no task, or a task without a handler, yields a null here and is passed
        // over, so plain resources may sit under the same root.
        auto* task = dynamic_cast<AsyncTaskResource*>(child.second.Get());
        AsyncHandlerPtr handler = task ? task->Handler() : AsyncHandlerPtr();
        if (!handler) continue;
        json::Object status;
        if (auto* install = dynamic_cast<InstallerObj*>(handler.Get())) install->WriteDownloadStatus(status);
        else if (auto* update = dynamic_cast<OnDemandUpdateHandler*>(handler.Get()))
            update->WriteDownloadStatus(status);
        else continue;
        out[child.first.uri] = status;
    }
}

}  // namespace

void DownloadResource::DoGet(const ResourceCall&, ResourceResult& result) {
    if (std::shared_ptr<AgentDatabase> database = GetAgentDatabase()) {
        AddTaskDownloads(*database, "/install", result.body);
        AddTaskDownloads(*database, "/update", result.body);
    }
    result.status = 200;
}

}  // namespace Agent
