// The resource of one asynchronous task: clients poll it with GET, command
// it with POST and cancel it with DELETE. Unfinished tasks are written to
// "agent.db" and restored at the next start through the handler makers that
// the operation areas register by type name.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "Agent/Service/Tasks/AsyncTask.h"
#include "Agent/Service/Tree/Resource.h"

namespace Agent {

class AsyncTaskResource : public Resource {
public:
    // The entry name a task is saved under and recognised by at load.
    static constexpr const char* kTypeName = "async_task";

    // A reference is added to the handler; null only between a load and its
    // fix-up.
    AsyncTaskResource(const UriKey& key, IAsyncHandler* handler);
    ~AsyncTaskResource() override;

    void DoGet(const ResourceCall& call, ResourceResult& result) override;
    void DoPost(const ResourceCall& call, ResourceResult& result) override;
    void DoDelete(const ResourceCall& call, ResourceResult* result) override;
    // Cancels the handler; true marks an unfinished task as interrupted.
    void Stop(bool shuttingDown) override;
    // {"async_task": {"type", "uid", "config"...}}, or nothing once the task
    // finished without being interrupted.
    void WriteFields(json::Object& out) override;
    const char* TypeName() const override { return kTypeName; }
    // Restores the handler from the object under "async_task".
    bool LoadFromJson(const json::UnknownElement& value);

    // Takes this task out of its parent composite.
    void RemoveFromParent();
    AsyncHandlerPtr Handler();
    bool IsInterrupted() const { return m_interrupted.load(std::memory_order_acquire); }

private:
    std::mutex m_lock;      // guards the handler pointer
    std::mutex m_postLock;  // a POST's check and start are one step
    AsyncHandlerPtr m_handler;
    std::atomic<bool> m_interrupted{false};
};

using AsyncTaskResourcePtr = NodeRef<AsyncTaskResource>;

// Makes the handler of a restored task of one type (uid: the task's name;
// value: the whole "async_task" object). May run Command(value["config"],
// scratch) and move the task to another root; the task starts when
// ShouldStartAfterCommand(scratch) holds. Null drops the task.
using TaskHandlerMaker = AsyncHandlerPtr (*)(AsyncTaskResource& task, const std::string& uid, const json::Object& value,
                                             json::Object& scratch);
// Types are compared case-sensitively; a later registration replaces one.
void RegisterTaskHandlerType(const char* type, TaskHandlerMaker maker);

// One row of an area's table of restored tasks: the handler's kTypeName and
// its maker.
struct TaskHandlerType {
    const char* type;
    TaskHandlerMaker maker;
};

}  // namespace Agent
