/*
 * Runs tasks on reusable threads and hands such threads out up to a limit. Run publishes an
 * argument and a task and sets the go event; Loop picks them up, runs the task, clears both and
 * sets the done event that Wait and WaitTimeout watch. A null task is the signal to exit, which
 * Destroy uses before joining the thread.
 */
#include "Source/Packages/Kivra/Archive/WorkerThread.h"

#include <mutex>
#include <new>

namespace System_Kivra {
namespace {

constexpr const char* kEventName = "com.tarnwell.event-%08x";

}  // namespace

WorkerThread* WorkerThread::Create() {
    auto* w = new (std::nothrow) WorkerThread;
    if (!w) return nullptr;
    Tarnwell::Lock::Event::Init(&w->m_go, kEventName);
    Tarnwell::Lock::Event::Init(&w->m_done, kEventName);
    if (!Tarnwell::Thread::Create(&WorkerThread::Loop, w, &w->m_thread, "", false, kWorkerStackBytes)) {
        // No thread exists to use the events here, so they can be closed and the object deleted
        // directly.
        Tarnwell::Lock::Event::Close(&w->m_done);
        Tarnwell::Lock::Event::Close(&w->m_go);
        delete w;
        return nullptr;
    }
    return w;
}

void WorkerThread::Destroy(WorkerThread* w) {
    if (!w) return;
    w->m_task.store(nullptr, std::memory_order_release);
    Tarnwell::Lock::Event::Set(&w->m_go);
    // The join must come before the events are closed and the object freed, since Loop uses them
    // until it returns.
    Tarnwell::Thread::Wait(w->m_thread);
    Tarnwell::Thread::Release(w->m_thread);
    Tarnwell::Lock::Event::Close(&w->m_done);
    Tarnwell::Lock::Event::Close(&w->m_go);
    delete w;
}

int32_t WorkerThread::Loop(void* self) {
    auto* w = static_cast<WorkerThread*>(self);
    for (;;) {
        Tarnwell::Lock::Event::Wait(&w->m_go);
        Task task = w->m_task.load(std::memory_order_acquire);
        if (!task) return 0;
        task(w->m_argument.load(std::memory_order_acquire));
        // The argument is cleared before the task: once the task reads null, Run may store a new
        // argument, which a later clear would wipe out.
        w->m_argument.store(nullptr, std::memory_order_relaxed);
        w->m_task.store(nullptr, std::memory_order_release);
        Tarnwell::Lock::Event::Set(&w->m_done);
    }
}

bool WorkerThread::Run(Task task, void* argument) {
    if (m_task.load(std::memory_order_acquire)) return false;
    m_argument.store(argument, std::memory_order_relaxed);
    // The release store pairs with the acquire load in Loop, so a worker that sees the task also
    // sees its argument.
    m_task.store(task, std::memory_order_release);
    Tarnwell::Lock::Event::Set(&m_go);
    return true;
}

void WorkerThread::Wait() { Tarnwell::Lock::Event::Wait(&m_done); }

bool WorkerThread::WaitTimeout(uint32_t milliseconds) {
    return Tarnwell::Lock::Event::WaitTimeout(milliseconds, &m_done) != nullptr;
}

void WorkerCache::Init(uint32_t limit) {
    m_idle.clear();
    m_handedOut = 0;
    m_limit.store(limit, std::memory_order_relaxed);
}

void WorkerCache::Destroy() {
    for (WorkerThread* w : m_idle) WorkerThread::Destroy(w);
    std::vector<WorkerThread*>().swap(m_idle);
}

uint32_t WorkerCache::Take(uint32_t n, WorkerThread** out) {
    if (n == 0 || !out) return 0;
    std::lock_guard<std::recursive_mutex> hold(m_mutex);
    const uint32_t limit = m_limit.load(std::memory_order_relaxed);
    // The comparison keeps a limit lowered below the handed-out count from wrapping around. With
    // limit 8 and 6 handed out, a request for 5 is cut to 2.
    const uint32_t room = limit > m_handedOut ? limit - m_handedOut : 0;
    if (n > room) n = room;
    uint32_t given = 0;
    while (given < n && !m_idle.empty()) {
        out[given++] = m_idle.back();
        m_idle.pop_back();
    }
    while (given < n) {
        WorkerThread* w = WorkerThread::Create();
        // A thread that cannot start ends the loop, and the caller gets the workers gathered so
        // far.
        if (!w) break;
        out[given++] = w;
    }
    m_handedOut += given;
    return given;
}

}  // namespace System_Kivra
