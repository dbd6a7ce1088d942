/*
 * Exposes a task handler as a resource: POST passes a command and may start the thread, GET
 * reports status, DELETE cancels and detaches the resource from its parent. Unfinished or
 * interrupted tasks are written as type, uid and configuration, and LoadFromJson rebuilds the
 * handler through the maker registered for that type. Methods work on a counted copy of the
 * handler, so m_lock is not held while handler code runs.
 */
#include "Agent/Service/Tasks/AsyncTaskResource.h"

#include <map>

#include "Agent/Service/App/AgentLog.h"
#include "Agent/Service/Store/AgentDatabase.h"
#include "Agent/Service/Tree/CompositeResource.h"
#include "Shared/Json/JsonDocument.h"

namespace Agent {

namespace {

std::mutex& MakersLock() {
    static auto* mutex = new std::mutex;
    return *mutex;
}
std::map<std::string, TaskHandlerMaker>& Makers() {
    // Built on first use, so a type can be registered during static initialisation. Callers must
    // hold MakersLock.
    static std::map<std::string, TaskHandlerMaker> makers;
    return makers;
}

// Returns a copy, so the maker runs without the lock; an unknown type gives null.
TaskHandlerMaker FindMaker(const std::string& type) {
    std::lock_guard<std::mutex> guard(MakersLock());
    auto found = Makers().find(type);
    return found == Makers().end() ? nullptr : found->second;
}

}  // namespace

void RegisterTaskHandlerType(const char* type, TaskHandlerMaker maker) {
    std::lock_guard<std::mutex> guard(MakersLock());
    // A second registration of the same type replaces the first.
    Makers()[type] = maker;
}

AsyncTaskResource::AsyncTaskResource(const UriKey& key, IAsyncHandler* handler) : Resource(key), m_handler(handler) {}

AsyncTaskResource::~AsyncTaskResource() = default;

AsyncHandlerPtr AsyncTaskResource::Handler() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_handler;
}

void AsyncTaskResource::DoGet(const ResourceCall&, ResourceResult& result) {
    if (AsyncHandlerPtr handler = Handler()) result.status = handler->GetStatus(result.body);
}

void AsyncTaskResource::DoPost(const ResourceCall& call, ResourceResult& result) {
    AsyncHandlerPtr handler = Handler();
    if (!handler || !call.body) return;
    // Posts run one at a time; otherwise two could both find the handler idle, and both would pass
    // a command and try to start it.
    std::lock_guard<std::mutex> posting(m_postLock);
    result.status = 200;
    if (handler->IsRunning()) {
        if (handler->AcceptsCommandWhileRunning()) {
            result.status = handler->Command(*call.body, result.body);
        } else {
            // The conflict is reported in the body, while the HTTP status stays 200.
            result.body["error"] = Code(AgentError::kOperationConflict);
            result.body["state"] = Code(TaskState::kBusy);
        }
        return;
    }
    result.status = handler->Command(*call.body, result.body);
    if (result.status < 200) return;
    if (!handler->ShouldStartAfterCommand(result.body)) {
        // The command was taken but needs no thread, which the answer shows as 201 instead of the
        // command's own status.
        result.status = 201;
    } else if (!handler->Start()) {
        result.body["error"] = Code(AgentError::kThreadCreate);
        AgentErrorLog("AsyncTaskResource - Failed to Create Thread.\n");
    }
}

void AsyncTaskResource::DoDelete(const ResourceCall&, ResourceResult* result) {
    ResourceResult scratch;
    // The caller may pass no result; the answer then goes to scratch and is dropped.
    ResourceResult& answer = result ? *result : scratch;
    answer.status = 200;
    if (AsyncHandlerPtr handler = Handler()) {
        if (handler->IsRunning()) answer.status = handler->CancelRequest(answer.body);
        handler->ReleaseHeldObject();
    }
    RemoveFromParent();
}

void AsyncTaskResource::Stop(bool shuttingDown) {
    AsyncHandlerPtr handler = Handler();
    if (!handler) return;
    // Set before Cancel, which may let the task finish at once: WriteFields would then find a
    // finished task without the mark and leave it out. A task that had already finished keeps its
    // earlier mark.
    if (!handler->HasFinished()) m_interrupted.store(shuttingDown, std::memory_order_release);
    handler->Cancel();
}

void AsyncTaskResource::WriteFields(json::Object& out) {
    AsyncHandlerPtr handler = Handler();
    // A task that ended by itself writes nothing and so is not restored, while one cut short by a
    // shutdown is still written.
    if (!handler || (handler->HasFinished() && !IsInterrupted())) return;
    json::Object task;
    task["type"] = json::String(handler->TypeName());
    task["uid"] = json::String(GetName().uri);
    handler->WriteConfig("config", task);
    out[TypeName()] = task;
}

bool AsyncTaskResource::LoadFromJson(const json::UnknownElement& value) {
    if (!JsonIsObject(value) || value.CastTo<json::Object>().Empty()) return false;
    const json::Object& task = value.CastTo<json::Object>();
    std::string uid, type;
    if (!JsonGetString(task, "uid", uid) || !JsonGetString(task, "type", type)) {
        AgentErrorLog("Database parse failure\n");
        return false;
    }
    TaskHandlerMaker maker = FindMaker(type);
    if (!maker) return false;
    json::Object scratch;
    AsyncHandlerPtr handler = maker(*this, uid, task, scratch);
    if (!handler) return false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // The handler is stored before it starts, so a request that comes in while it runs already
        // finds it.
        m_handler = handler;
    }
    if (handler->ShouldStartAfterCommand(scratch)) handler->Start();
    return true;
}

void AsyncTaskResource::RemoveFromParent() {
    std::shared_ptr<AgentDatabase> database = GetAgentDatabase();
    if (!database) return;
    if (CompositeResourcePtr parent = CompositePtrFromNode(database->Find(GetParentUri()).Get())) {
        // Removal goes through the parent, so its list of children is updated too. Once the
        // database is closed, nothing is done.
        parent->RemoveChild(GetName());
    }
}

}  // namespace Agent
