/*
 * Finds the node for a request's path in the database, runs the node's entry point for the verb
 * and commits what changed before returning. The database's change number, read before and after
 * the entry point, tells whether there is anything to save.
 */
#include "Agent/Service/Http/RequestDispatch.h"

#include "Agent/Service/App/AgentLog.h"
#include "Agent/Service/Store/AgentDatabase.h"

namespace Agent {

namespace {

const char* VerbName(int verb) {
    switch (verb) {
        case kVerbGet: return "GET";
        case kVerbPost: return "POST";
        case kVerbPut: return "PUT";
        case kVerbDelete: return "DELETE";
        case kVerbPatch: return "PATCH";
        default: return "UNKNOWN VERB";
    }
}

}  // namespace

int DispatchRequest(const AgentRequest* request, AgentResponse* response) {
    const char* path = request->path ? request->path : "";
    UriNodePtr node;  // held for the whole call
    std::shared_ptr<AgentDatabase> database = GetAgentDatabase();
    if (database) node = database->Find(UriKey(path));
    if (!node) {
        AgentLog("Request Issued to non-existent Uri: %s - %s\n", VerbName(request->verb), path);
        response->status = 404;
        return -1;
    }
    // The database is not null from here on, since a node can only have come from it.
    const uint64_t changesBefore = database->LatestChange();
    switch (request->verb) {
        case kVerbGet: node->HandleGet(request, response); break;
        case kVerbPost: node->HandlePost(request, response); break;
        case kVerbPut: node->HandlePut(request, response); break;
        case kVerbDelete: node->HandleDelete(request, response); break;
        case kVerbPatch: node->HandlePatch(request, response); break;
        // Leaves before the commit and does not touch the response's status, as no entry point
        // ran.
        default: AgentLog("Unrecognized request type: %d\n", request->verb); return -1;
    }
    // A change is on disk before its answer leaves, so an answered change
    // survives a crash; the answer says so when the save failed.
    const uint64_t changesAfter = database->LatestChange();
    // With 41 before and 42 after, Commit(42) runs; with equal numbers the commit is skipped, so a
    // plain read costs no save. A failed commit replaces the status the entry point had set.
    if (changesAfter != changesBefore && !database->Commit(changesAfter)) response->status = 500;
    return 0;
}

}  // namespace Agent
