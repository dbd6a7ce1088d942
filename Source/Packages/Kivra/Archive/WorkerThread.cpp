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
    Tarnwell::Lock::Event::Init(&w->go_, kEventName);
    Tarnwell::Lock::Event::Init(&w->done_, kEventName);
    if (!Tarnwell::Thread::Create(&WorkerThread::Loop, w, &w->thread_, "", false, kWorkerStackBytes)) {
        Tarnwell::Lock::Event::Close(&w->done_);
        Tarnwell::Lock::Event::Close(&w->go_);
        delete w;
        return nullptr;
    }
    return w;
}

void WorkerThread::Destroy(WorkerThread* w) {
    if (!w) return;
    w->task_.store(nullptr, std::memory_order_release);
    Tarnwell::Lock::Event::Set(&w->go_);
    Tarnwell::Thread::Wait(w->thread_);
    Tarnwell::Thread::Release(w->thread_);
    Tarnwell::Lock::Event::Close(&w->done_);
    Tarnwell::Lock::Event::Close(&w->go_);
    delete w;
}

int32_t WorkerThread::Loop(void* self) {
    auto* w = static_cast<WorkerThread*>(self);
    for (;;) {
        Tarnwell::Lock::Event::Wait(&w->go_);
        Task task = w->task_.load(std::memory_order_acquire);
        if (!task) return 0;
        task(w->argument_.load(std::memory_order_acquire));
        w->argument_.store(nullptr, std::memory_order_relaxed);
        w->task_.store(nullptr, std::memory_order_release);
        Tarnwell::Lock::Event::Set(&w->done_);
    }
}

bool WorkerThread::Run(Task task, void* argument) {
    if (task_.load(std::memory_order_acquire)) return false;
    argument_.store(argument, std::memory_order_relaxed);
    task_.store(task, std::memory_order_release);
    Tarnwell::Lock::Event::Set(&go_);
    return true;
}

void WorkerThread::Wait() { Tarnwell::Lock::Event::Wait(&done_); }

bool WorkerThread::WaitTimeout(uint32_t milliseconds) {
    return Tarnwell::Lock::Event::WaitTimeout(milliseconds, &done_) != nullptr;
}

void WorkerCache::Init(uint32_t limit) {
    idle_.clear();
    handedOut_ = 0;
    limit_.store(limit, std::memory_order_relaxed);
}

void WorkerCache::Destroy() {
    for (WorkerThread* w : idle_) WorkerThread::Destroy(w);
    std::vector<WorkerThread*>().swap(idle_);
}

uint32_t WorkerCache::Take(uint32_t n, WorkerThread** out) {
    if (n == 0 || !out) return 0;
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    const uint32_t limit = limit_.load(std::memory_order_relaxed);
    const uint32_t room = limit > handedOut_ ? limit - handedOut_ : 0;
    if (n > room) n = room;
    uint32_t given = 0;
    while (given < n && !idle_.empty()) {
        out[given++] = idle_.back();
        idle_.pop_back();
    }
    while (given < n) {
        WorkerThread* w = WorkerThread::Create();
        if (!w) break;
        out[given++] = w;
    }
    handedOut_ += given;
    return given;
}

}  // namespace System_Kivra
