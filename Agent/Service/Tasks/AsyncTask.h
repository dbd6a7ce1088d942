// Long operations run as asynchronous tasks: each task owns one named
// thread, is controlled through a few hooks and is shown to clients as a
// task resource (AsyncTaskResource). A running task holds a reference to
// itself from Start until its thread body returns, so dropping every other
// reference (a DELETE of its resource) never frees it under its thread.
#pragma once

#include <mutex>
#include <string>

#include "Agent/Service/Tree/UriNode.h"
#include "Shared/Json/Elements.h"
#include "Tarnwell/Agent/AgentCodes.h"
#include "Tarnwell/Sys/Lock/RefCounted.h"
#include "Tarnwell/Sys/Thread/Thread.h"

namespace Agent {

class IAsync : public Tarnwell::Lock::RefCounted {};

class IAsyncTask : public IAsync {
public:
    // `exclusive`: the run holds the process-wide concurrency guard.
    IAsyncTask(const char* name, bool exclusive);
    IAsyncTask(const std::string& name, bool exclusive) : IAsyncTask(name.c_str(), exclusive) {}
    // Never joins when it runs on the task's own thread.
    ~IAsyncTask() override;

    virtual int Run() = 0;
    // Joins the thread; true when it has finished or there is none.
    virtual bool Wait();
    // Asks a running Run to end (cancellation is cooperative).
    virtual void Stop() = 0;
    // Creates the thread unless it runs; a finished task may start again.
    virtual bool Start();
    virtual bool IsRunning();

    bool HasStarted();
    bool HasFinished();
    // Adds a reference to the new object and releases the old one. The held
    // object is the product operation the task performs: a task releases it
    // as its work ends, before its status shows the end, so that whoever
    // sees the end may begin the next operation at once (the thread body
    // releases it after Run too).
    void SetHeldObject(Tarnwell::Lock::RefCounted* object);
    void ReleaseHeldObject() { SetHeldObject(nullptr); }
    // Sets cancelled (releasing the held object when Run never began), then
    // calls Stop outside the lock.
    void Cancel();
    const std::string& Name() const { return m_name; }

private:
    static int32_t ThreadBody(void* argument);
    int32_t RunOnThread();

    std::recursive_mutex m_taskLock;  // guards the flags, the thread, the held object
    std::mutex m_joinLock;            // one joiner at a time
    Tarnwell::Thread::ThreadRecord* m_thread = nullptr;
    bool m_exclusive;
    bool m_started = false;
    bool m_cancelled = false;
    std::string m_name;
    Tarnwell::Lock::RefCounted* m_heldObject = nullptr;
};

class IAsyncHandler : public IAsyncTask {
public:
    using IAsyncTask::IAsyncTask;

    // Fills a GET answer; the HTTP status. Default 405.
    virtual int GetStatus(json::Object& out);
    // Takes a POST body; the HTTP status. Default 405.
    virtual int Command(const json::Object& in, json::Object& out);
    // Default: Cancel(), 200.
    virtual int CancelRequest(json::Object& out);
    // After a successful Command: whether the thread is to start. Default true.
    virtual bool ShouldStartAfterCommand(const json::Object& out);
    virtual bool AcceptsCommandWhileRunning();
    // Adds the handler's configuration to out under name.
    virtual void WriteConfig(const char* name, json::Object& out) = 0;
    // The handler's type as written to "agent.db". Default "unknown".
    virtual const char* TypeName() const;
};

using AsyncHandlerPtr = NodeRef<IAsyncHandler>;

}  // namespace Agent
