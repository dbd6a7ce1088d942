/*
 * Answers a POST that either installs a game or points the Agent at a folder that already holds
 * one. DoPost checks the uid first, because it becomes a tree key and part of a URI. With
 * install_dir the request goes to AdoptOrMove, which moves a known product or takes over the
 * folder. Without it, TaskConfiguration finds the configuration and the task stored under the uid
 * receives it. Past the uid checks a refusal made here keeps status 200 and puts an error code in
 * the body, except that a missing "/game" node gives 404.
 */
#include "Agent/Products/GameResources.h"
#include "Agent/Products/Install/BoundedFetch.h"
#include "Agent/Products/Install/InstallerTask.h"
#include "Agent/Products/Operation.h"
#include "Agent/Products/ProductRoots.h"
#include "Agent/Products/ProductUninstall.h"
#include "Agent/Service/App/AgentLog.h"
#include "Agent/Service/App/AgentPlatform.h"
#include "Agent/Service/Store/AgentDatabase.h"
#include "Agent/Service/Tasks/AsyncTaskResource.h"
#include "Agent/Service/Text/StageReport.h"
#include "Agent/Service/Tree/JsonMembers.h"
#include "Shared/Json/JsonDocument.h"
#include "Tarnwell/Sys/File/File.h"

namespace Agent {

namespace {

constexpr int kMoveStage = 6;
constexpr unsigned int kBlobTimeoutMs = 60000;
// An installation configuration is a few kilobytes of JSON.
constexpr std::size_t kMaxBlobBytes = 1u << 20;

// An empty string means "not given": an empty installDir selects the installation path, and an
// empty blobUrl takes the configuration from the body itself.
struct InstallRequest {
    std::string uid, installDir, blobUrl;
};

// Shared by the move and the adoption, so both name the same file and error to the client. The
// status is left as the caller set it.
void FolderFileFailed(const std::string& installDir, ResourceResult& result) {
    const std::string file = installDir + "/.agent.db";
    result.body["file"] = file;
    result.body["error"] = Code(AgentError::kFolderFileUnreadable);
    StageReport::Report(kMoveStage, Code(AgentError::kFolderFileUnreadable));
    AgentErrorLog("InstallRootResource - Failed to read file (%s).\n", file.c_str());
}

void MoveProduct(Product& product, const InstallRequest& request, ResourceResult& result) {
    // The comparison is textual: "/games/a" and "/games/a/" differ and go through the whole move.
    if (product.installDir == request.installDir) return;
    StageReport::Report(kMoveStage, 1);
    // The operation is opened before the folder changes, so a conflict leaves the product where it
    // was and the client learns which URI holds it up.
    OperationRef operation = product.BeginOperation(kOperationMove);
    if (operation->GetResult() != kOperationOk) {
        result.body["error"] = Code(AgentError::kOperationConflict);
        result.body["conflict_uri"] = operation->GetConflictUri();
        return;
    }
    product.SetInstallDir(request.installDir);
    if (product.ReadGameFolderFile(request.uid)) return;
    // The product already points at the new folder here. A folder without a readable file drops
    // the game from the tree; the old folder is not put back.
    RemoveGame(request.uid);
    FolderFileFailed(request.installDir, result);
}

// Takes in a folder for a uid that no product has yet. Nothing is copied or installed, so the
// folder must already exist.
void AdoptFolder(const InstallRequest& request, ResourceResult& result) {
    StageReport::Report(kMoveStage, 0);
    if (!Tarnwell::File::IsDirectory(request.installDir.c_str())) {
        result.body["error"] = Code(AgentError::kFolderFileUnreadable);
        return;
    }
    ProductRef product(new Product(request.uid, false));
    product->SetInstallDir(request.installDir);
    // The order matters: the game is added only after its folder file was read, so an unreadable
    // folder leaves no entry in the tree.
    if (!product->ReadGameFolderFile(request.uid) || !AddGame(product.Get()))
        FolderFileFailed(request.installDir, result);
}

void AdoptOrMove(const InstallRequest& request, ResourceResult& result) {
    // A relative folder would be read against the Agent's own working folder:
    // it is refused as the install form refuses it.
    const bool absolute = !request.installDir.empty() && request.installDir[0] == '/';
    // "games/a" fails here for want of the leading slash, and the rejected path is sent back with
    // the error.
    if (!absolute || !IsValidPathName(request.installDir.c_str())) {
        result.body["error"] = Code(AgentError::kInvalidPath);
        result.body["install_dir"] = request.installDir;
        return;
    }
    // An uninstall deletes a game's folder: "/", a system folder or the
    // home folder never becomes one.
    if (IsProtectedFolder(request.installDir)) {
        result.body["error"] = Code(AgentError::kSystemFolder);
        result.body["install_dir"] = request.installDir;
        return;
    }
    std::shared_ptr<AgentDatabase> database = GetAgentDatabase();
    // Whether the uid already has a product decides between move and adoption. The flush below is
    // requested on each of the three outcomes.
    if (!database || !database->Find(UriKey("/game"))) result.status = 404;
    else if (ProductRef product = FindProduct(request.uid)) MoveProduct(*product, request, result);
    else AdoptFolder(request, result);
    RequestDatabaseFlush();
}

// The task configuration of the body or of the fetched blob; false with the
// answer's error set.
bool TaskConfiguration(const json::Object& body, const InstallRequest& request, json::Object& config,
                       ResourceResult& result) {
    // Points into the body or into document, which is therefore declared out here: it has to live
    // until the element is taken over at the end.
    const json::UnknownElement* found = nullptr;
    json::JsonDocumentPtr document;
    if (request.blobUrl.empty()) {
        // The loop does not stop at a match, so with several "config" members the last one counts.
        for (const json::Object::Member& member : body)
            if (IsMemberNamed(member.name, "config")) found = &member.element;
    } else {
        BoundedFetch fetch(request.blobUrl, kMaxBlobBytes, kBlobTimeoutMs);
        std::string text;
        if (!fetch.Fetch(text)) {
            result.body["error"] = Code(AgentError::kFetchFailed);
            return false;
        }
        document.reset(json::JsonDocument::Create(text.c_str()));
        // A blob that does not parse leaves found null and is answered as a bad request, while a
        // failed download has its own error above.
        if (document && document->IsValid()) {
            for (const json::Object::Member& member : document->Root())
                if (IsMemberNamed(member.name, "config")) found = &member.element;
        }
    }
    if (!found || !json::JsonIsObject(*found)) {
        result.body["error"] = Code(AgentError::kBadRequest);
        return false;
    }
    config = found->CastTo<json::Object>();
    return true;
}

}  // namespace

void InstallRootResource::DoPost(const ResourceCall& call, ResourceResult& result) {
    static const json::Object kEmpty;
    const json::Object& body = call.body ? *call.body : kEmpty;
    InstallRequest request;
    ReadStringMember(body, "uid", request.uid);
    ReadStringMember(body, "install_dir", request.installDir);
    ReadStringMember(body, "blob_url", request.blobUrl);
    result.status = 200;
    if (request.uid.empty()) {
        result.status = 400;
        result.body["error"] = Code(AgentError::kMissingMember);
        return;
    }
    if (!IsSafeUid(request.uid)) {
        result.status = 400;
        result.body["error"] = Code(AgentError::kBadRequest);
        return;
    }
    // A request with install_dir never reaches the task: its config and blob_url are not looked
    // at.
    if (!request.installDir.empty()) return AdoptOrMove(request, result);

    json::Object config;
    if (!TaskConfiguration(body, request, config, result)) return;
    ResourceCall forwarded = call;
    // The forwarded call points at the local config, which lives until DoPost returns.
    forwarded.body = &config;

    UriNodePtr child = FindChild(UriKey(request.uid));
    NodeRef<AsyncTaskResource> task(dynamic_cast<AsyncTaskResource*>(child.Get()));
    // The uid is taken by a child of another type, so no task can be stored under it.
    if (child && !task) {
        result.body["error"] = Code(AgentError::kNoTask);
        return;
    }
    AsyncHandlerPtr running = task ? task->Handler() : AsyncHandlerPtr();
    // A running task skips this check: while it does its first update, its own game is already
    // under "/game", and requests to it must still get through.
    if (!running || !running->IsRunning()) {
        // An installed game is never installed again over itself, also not
        // by the finished task that installed it.
        std::shared_ptr<AgentDatabase> database = GetAgentDatabase();
        const std::string gameUri = "/game/" + request.uid;
        if (database && database->Find(UriKey(gameUri))) {
            result.body["error"] = Code(AgentError::kOperationConflict);
            result.body["conflict_uri"] = gameUri;
            return;
        }
    }
    // Only the first request for a uid makes a task. Later ones find it in the tree and add to the
    // same handler.
    if (!task) {
        AsyncHandlerPtr handler(new InstallerObj(request.uid));
        task = NodeRef<AsyncTaskResource>(new AsyncTaskResource(UriKey(request.uid, true), handler.Get()));
        if (!AddChild(task.Get())) {
            result.body["error"] = Code(AgentError::kNoTask);
            return;
        }
    }
    task->DoPost(forwarded, result);
    // The task and its form are on disk before the installation goes far,
    // so an Agent that dies on the way brings it back.
    RequestDatabaseFlush();
    // The caller is registered for the answer's URI only after success and only when that URI is a
    // string.
    json::Object::const_iterator uri = result.body.Find("response_uri");
    if ((result.status == 200 || result.status == 201) && uri != result.body.End() && json::JsonIsString(uri->element))
        if (std::shared_ptr<AgentDatabase> database = GetAgentDatabase())
            database->Registry().AddUriInterest(call.token, uri->element.CastTo<json::String>().Value());
}

}  // namespace Agent
