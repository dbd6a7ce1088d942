/*
 * Runs work on threads that are kept for reuse. RunOnPool takes a thread through Acquire, waits
 * for its idle event, stores entry, argument and work record in it and sets the go event;
 * PoolThreadMain runs the entry, marks the work finished, puts itself back on the pool's idle list
 * and sets the idle event again. A go that finds no entry is the order to stop. The pool's mutex
 * guards its lists and is not held while work runs or a thread is being stopped. The default pool
 * is made on first use.
 */
#include "Tarnwell/Sys/Thread/ThreadPool.h"

#include <algorithm>
#include <mutex>

#include "Source/System/Thread/ThreadInternal.h"
#include "Tarnwell/Sys/Lock/Once.h"

namespace Tarnwell {
namespace Thread {

namespace {

Lock::Once g_defaultOnce = {};
std::atomic<ThreadPool*> g_defaultPool{nullptr};

void MakeDefaultPool(void*) {
    ThreadPool* pool = nullptr;
    // One thread to begin with and a maximum of 0, which Acquire reads as no limit.
    if (ThreadPool::Create(&pool, 1, 0, 0, 1, 0)) g_defaultPool.store(pool, std::memory_order_release);
}

// However the loop ends (also when the thread is cancelled in the middle of
// work), the work is marked finished and released, and the idle event is set
// once more, so that waiting for the work or stopping the thread never hangs.
struct FinalIdle {
    PoolThread* thread;
    ~FinalIdle() {
        if (ThreadRecord* work = thread->work.exchange(nullptr, std::memory_order_acq_rel)) {
            work->state.store(kStateFinished, std::memory_order_release);
            Release(work);
        }
        Lock::Event::Set(&thread->idle);
    }
};

std::int32_t PoolThreadMain(void* argument) {
    PoolThread* self = static_cast<PoolThread*>(argument);
    FinalIdle final{self};
    for (;;) {
        Lock::Event::Set(&self->idle);
        Lock::Event::Wait(&self->go);
        Entry entry = self->entry.load(std::memory_order_acquire);
        if (!entry) break;
        ThreadRecord* work = self->work.load(std::memory_order_acquire);
        work->state.store(kStateRunning, std::memory_order_release);
        const std::int32_t code = entry(self->argument.load(std::memory_order_acquire));
        work->exitCode.store(code, std::memory_order_relaxed);
        work->state.store(kStateFinished, std::memory_order_release);
        // Cleared before the release, so that FinalIdle does not release the record a second time.
        self->work.store(nullptr, std::memory_order_release);
        self->entry.store(nullptr, std::memory_order_release);
        self->argument.store(nullptr, std::memory_order_release);
        Release(work);
        std::lock_guard<std::recursive_mutex> hold(self->pool->mutex);
        // The thread is listed before its idle event is set at the top of the loop; RunOnPool
        // waits for that event.
        self->pool->idle.push_back(self);
    }
    return 0;
}

void DeletePoolThread(PoolThread* thread) {
    Lock::Event::Close(&thread->go);
    Lock::Event::Close(&thread->idle);
    delete thread;
}

PoolThread* NewPoolThread(ThreadPool* pool, std::size_t stackSize) {
    PoolThread* thread = new PoolThread{};
    thread->pool = pool;
    if (!Lock::Event::Init(&thread->go) || !Lock::Event::Init(&thread->idle) ||
        !Create(&PoolThreadMain, thread, &thread->thread, kPoolThreadName, true, stackSize)) {
        DeletePoolThread(thread);
        return nullptr;
    }
    // Linked before the thread runs, so GetCurrent sees it from the start.
    thread->thread->poolLink.store(thread, std::memory_order_release);
    // The link names this thread's own record, so Resume just changes the state and leaves the go
    // event unset.
    Resume(thread->thread);
    return thread;
}

// An idle thread ends at the first go. One that holds suspended work runs it at the first go and
// ends at the second, when its entry is null. Running work is waited for. The join comes before
// the delete because FinalIdle still sets the idle event.
void StopPoolThread(PoolThread* thread) {
    Lock::Event::Set(&thread->go);
    Lock::Event::Wait(&thread->idle);
    Lock::Event::Set(&thread->go);
    Join(thread->thread);
    Release(thread->thread);
    DeletePoolThread(thread);
}

}  // namespace

bool ThreadPool::Create(ThreadPool** out, std::int32_t initialCount, std::int32_t maximum, std::uint64_t reserved,
                        std::uint32_t word0, std::uint32_t word1) {
    if (reserved != 0) return false;
    ThreadPool* pool = new ThreadPool();
    Init(pool, initialCount, maximum, word0, word1);
    *out = pool;
    return true;
}

void ThreadPool::Init(ThreadPool* pool, std::int32_t initialCount, std::int32_t maximum, std::uint32_t word0,
                      std::uint32_t word1) {
    StartLayer();
    // A pool made without initial threads still opens and grows on demand.
    pool->open.store(std::max(initialCount, 1), std::memory_order_release);
    pool->maximum = maximum;
    pool->creatorWords[0] = word0;
    pool->creatorWords[1] = word1;
    std::lock_guard<std::recursive_mutex> hold(pool->mutex);
    for (std::int32_t i = 0; i < initialCount; ++i) {
        PoolThread* thread = NewPoolThread(pool, 0);
        // A thread that cannot be made is skipped; Create still succeeds and Acquire tries again
        // on demand.
        if (!thread) continue;
        pool->all.push_back(thread);
        pool->idle.push_back(thread);
    }
}

// Gives out the thread that was returned last, whatever its stack size; stackSize counts for new
// threads. Null means the pool is closed, full or could not make a thread; nothing waits for a
// free one.
PoolThread* ThreadPool::Acquire(ThreadPool* pool, std::size_t stackSize) {
    std::lock_guard<std::recursive_mutex> hold(pool->mutex);
    if (pool->open.load(std::memory_order_acquire) == 0) return nullptr;
    if (!pool->idle.empty()) {
        PoolThread* thread = pool->idle.back();
        pool->idle.pop_back();
        return thread;
    }
    if (pool->maximum != 0 && pool->all.size() >= static_cast<std::size_t>(pool->maximum)) return nullptr;
    PoolThread* thread = NewPoolThread(pool, stackSize);
    if (thread) pool->all.push_back(thread);
    return thread;
}

void ThreadPool::Destroy(ThreadPool* pool) {
    std::vector<PoolThread*> all;
    {
        std::lock_guard<std::recursive_mutex> hold(pool->mutex);
        pool->idle.clear();
        pool->open.store(0, std::memory_order_release);
        all = pool->all;
    }
    // Outside the lock: a thread finishing its work needs the mutex to list itself, and the join
    // would wait for it for ever. Such late entries are why the idle list is cleared again below.
    for (PoolThread* thread : all) StopPoolThread(thread);
    {
        std::lock_guard<std::recursive_mutex> hold(pool->mutex);
        pool->all.clear();
        pool->idle.clear();
    }
}

void ThreadPool::Free(ThreadPool* pool) {
    if (!pool) return;
    Destroy(pool);
    delete pool;
}

bool RunOnPool(ThreadPool* pool, Entry entry, void* argument, ThreadRecord** out, bool startSuspended,
               std::size_t stackSize) {
    if (out) *out = nullptr;
    if (!pool) pool = GetDefaultPool();
    if (!pool) return false;
    PoolThread* thread = ThreadPool::Acquire(pool, stackSize);
    if (!thread) return false;
    // Takes the idle event, so it stays unset until the work has ended.
    Lock::Event::Wait(&thread->idle);
    ThreadRecord* work = NewRecord(entry, argument, nullptr, startSuspended ? kStateCreated : kStateRunning);
    if (!work) {
        // Puts back the event taken above; without it the next RunOnPool on this thread would wait
        // for ever.
        Lock::Event::Set(&thread->idle);
        std::lock_guard<std::recursive_mutex> hold(pool->mutex);
        pool->idle.push_back(thread);
        return false;
    }
    work->poolLink.store(thread, std::memory_order_release);
    thread->entry.store(entry, std::memory_order_release);
    thread->argument.store(argument, std::memory_order_release);
    thread->work.store(work, std::memory_order_release);
    if (!startSuspended) Lock::Event::Set(&thread->go);
    if (out) {
        *out = work;
    } else {
        Release(work);  // nobody keeps the caller's reference
    }
    return true;
}

bool StartOnPool(ThreadPool* pool, Entry entry, void* argument, bool startSuspended, std::size_t stackSize) {
    return RunOnPool(pool, entry, argument, nullptr, startSuspended, stackSize);
}

ThreadPool* GetDefaultPool() {
    Lock::CallOnce(&g_defaultOnce, &MakeDefaultPool, nullptr);
    return g_defaultPool.load(std::memory_order_acquire);
}

void DestroyIdleDefaultPool() {
    ThreadPool* pool = g_defaultPool.load(std::memory_order_acquire);
    if (!pool) return;
    bool idle;
    {
        std::lock_guard<std::recursive_mutex> hold(pool->mutex);
        // With three threads and two idle, one still has work, running or suspended, and the pool
        // stays.
        idle = pool->idle.size() == pool->all.size();
    }
    // Outside the lock, since Free deletes the pool with its mutex.
    if (idle) DestroyDefaultPool();
}

void DestroyDefaultPool() { ThreadPool::Free(g_defaultPool.exchange(nullptr, std::memory_order_acq_rel)); }

}  // namespace Thread
}  // namespace Tarnwell
