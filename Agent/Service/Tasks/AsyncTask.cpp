/*
 * Runs a task's Run on a thread of its own and ties the task's lifetime to that thread. Start
 * takes a reference and creates the thread; the body waits its turn when exclusive, runs unless
 * cancelled, releases the held object, requests a database flush and drops the reference.
 * m_taskLock guards the shared state but is free during Run and during the join in Wait, since the
 * body needs it to finish.
 */
#include "Agent/Service/Tasks/AsyncTask.h"

#include "Agent/Service/Store/AgentDatabase.h"
#include "Agent/Service/Tasks/ConcurrencyGuard.h"

namespace Agent {

IAsyncTask::IAsyncTask(const char* name, bool exclusive) : m_exclusive(exclusive), m_name(name ? name : "") {}

IAsyncTask::~IAsyncTask() {
    if (m_thread) {
        // The self-reference ends with the body, so the thread is at its end;
        // on the task's own thread a join would wait for itself.
        if (m_thread == Tarnwell::Thread::GetSelfRecord()) Tarnwell::Thread::Detach(m_thread);
        else Tarnwell::Thread::Join(m_thread);
        Tarnwell::Thread::Release(m_thread);
    }
    if (m_heldObject) m_heldObject->Release();
}

bool IAsyncTask::Wait() {
    Tarnwell::Thread::ThreadRecord* record;
    {
        std::lock_guard<std::recursive_mutex> guard(m_taskLock);
        record = m_thread;
        if (!record || !Tarnwell::Thread::IsRunning(record)) return true;
        // A task that waits for itself gets false, as joining its own thread could never end.
        if (record == Tarnwell::Thread::GetSelfRecord()) return false;
    }
    // Taken after m_taskLock is released: the running body locks m_taskLock to drop the held
    // object, so a join under it would deadlock.
    std::lock_guard<std::mutex> joining(m_joinLock);
    Tarnwell::Thread::Join(record);
    return true;
}

bool IAsyncTask::Start() {
    std::lock_guard<std::recursive_mutex> guard(m_taskLock);
    if (m_thread && Tarnwell::Thread::IsRunning(m_thread)) return false;
    if (m_thread) {
        std::lock_guard<std::mutex> joining(m_joinLock);
        Tarnwell::Thread::Join(m_thread);
        Tarnwell::Thread::Release(m_thread);
        m_thread = nullptr;
    }
    AddRef();  // the thread's own, dropped as the body's last step
    if (!Tarnwell::Thread::Create(&ThreadBody, this, &m_thread, m_name.c_str(), false, 0)) {
        m_thread = nullptr;
        // No body will run to drop the reference taken above, so it is given back here.
        Release();
        return false;
    }
    return true;
}

bool IAsyncTask::IsRunning() {
    std::lock_guard<std::recursive_mutex> guard(m_taskLock);
    return m_thread && Tarnwell::Thread::IsRunning(m_thread);
}

bool IAsyncTask::HasStarted() {
    std::lock_guard<std::recursive_mutex> guard(m_taskLock);
    return m_started;
}

bool IAsyncTask::HasFinished() {
    std::lock_guard<std::recursive_mutex> guard(m_taskLock);
    // False before the first Start as well, so this is not the opposite of IsRunning.
    return m_thread && !Tarnwell::Thread::IsRunning(m_thread);
}

void IAsyncTask::SetHeldObject(Tarnwell::Lock::RefCounted* object) {
    // The new object gains its reference before the old one loses its own, so setting the same
    // object again cannot free it.
    if (object) object->AddRef();
    Tarnwell::Lock::RefCounted* old;
    {
        std::lock_guard<std::recursive_mutex> guard(m_taskLock);
        old = m_heldObject;
        m_heldObject = object;
    }
    if (old) old->Release();
}

void IAsyncTask::Cancel() {
    bool releaseHeld;
    {
        std::lock_guard<std::recursive_mutex> guard(m_taskLock);
        m_cancelled = true;
        // A task still waiting for its turn gives up the held object now. RunOnThread tests
        // m_cancelled and sets m_started under the same lock, so either this sees the start or the
        // thread sees the cancel.
        releaseHeld = !m_started;
    }
    if (releaseHeld) ReleaseHeldObject();
    Stop();
}

int32_t IAsyncTask::ThreadBody(void* argument) {
    IAsyncTask* task = static_cast<IAsyncTask*>(argument);
    int32_t result = task->RunOnThread();
    task->Release();  // may delete the task, here on its own thread
    return result;
}

int32_t IAsyncTask::RunOnThread() {
    bool exclusive;
    {
        std::lock_guard<std::recursive_mutex> guard(m_taskLock);
        exclusive = m_exclusive;
    }
    // Held until this method returns, so it also covers the release of the held object and the
    // flush request. The cancel flag is read afterwards, to catch a cancel made during the wait.
    ConcurrencyHold hold(exclusive ? ConcurrencyGuard::Acquire() : nullptr);
    int32_t result = 0;
    bool run;
    {
        std::lock_guard<std::recursive_mutex> guard(m_taskLock);
        run = !m_cancelled;
        if (run) m_started = true;
    }
    if (run) result = Run();
    ReleaseHeldObject();
    RequestDatabaseFlush();
    return result;
}

int IAsyncHandler::GetStatus(json::Object&) { return 405; }
int IAsyncHandler::Command(const json::Object&, json::Object&) { return 405; }

int IAsyncHandler::CancelRequest(json::Object&) {
    Cancel();
    return 200;
}

bool IAsyncHandler::ShouldStartAfterCommand(const json::Object&) { return true; }
bool IAsyncHandler::AcceptsCommandWhileRunning() { return false; }
const char* IAsyncHandler::TypeName() const { return "unknown"; }

}  // namespace Agent
