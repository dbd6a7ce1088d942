/*
 * Runs pthreads behind reference-counted records. Create makes a record through NewRecord, which
 * enters it in the shared set, and hands it to ThreadMain; that stores it in the thread-local
 * slot, waits until the state leaves kStateCreated, runs the entry and publishes the exit code.
 * One reference belongs to the running thread and one to the caller, and the last Release detaches
 * the thread and frees the record. Resume and Wait follow poolLink when the record is work on a
 * pool thread. StartLayer has to come before the slot is used, and SetMutex guards the set.
 */
#include "Tarnwell/Sys/Thread/Thread.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <set>
#include <vector>

#include "Source/System/Thread/ThreadInternal.h"
#include "Tarnwell/Sys/Debug/CrashReport.h"
#include "Tarnwell/Sys/Lock/Once.h"
#include "Tarnwell/Sys/Memory/Memory.h"
#include "Tarnwell/Sys/Thread/ThreadLocalStorage.h"
#include "Tarnwell/Sys/Thread/ThreadPool.h"
#include "Tarnwell/Sys/Using/Using.h"

namespace Tarnwell {
namespace Thread {

namespace {

struct LayerState {
    Lock::Once startOnce;
    std::set<ThreadRecord*>* threads;  // made at the first insertion, freed when empty
    ThreadLocalStorage::Slot selfSlot;
    ThreadRecord* mainRecord;
    std::atomic<std::size_t> defaultStackSize;
    char kernelName[kKernelNameLength + 1];  // guarded by SetMutex(); "" names none
};

LayerState g_layer = {};

// Made on first use and never destroyed: threads may still take it while
// the process exits.
std::recursive_mutex& SetMutex() {
    static auto* mutex = new std::recursive_mutex;
    return *mutex;
}

void StartOnce(void*) {
    ThreadLocalStorage::EnsureCreated(&g_layer.selfSlot, nullptr);
    g_layer.mainRecord = NewRecord(nullptr, nullptr, nullptr, kStateRunning);
    // NewRecord counts a reference for a running ThreadMain, which the main thread does not have,
    // so one is left for ShutdownThreadLayer to drop.
    g_layer.mainRecord->references.store(1, std::memory_order_relaxed);
    g_layer.mainRecord->thread = pthread_self();
    ThreadLocalStorage::SetValue(&g_layer.selfSlot, g_layer.mainRecord);
}

// At exit: the main thread's record goes, and the default pool unless work
// still runs on it (stopping it would wait for that work for ever).
void ShutdownThreadLayer() {
    DestroyIdleDefaultPool();
    // Cleared before the release, so GetSelfRecord cannot hand out the freed record.
    ThreadLocalStorage::SetValue(&g_layer.selfSlot, nullptr);
    Release(g_layer.mainRecord);
    g_layer.mainRecord = nullptr;
}

// The layer starts during static construction, on the main thread, and
// declares itself to the layer registry so that it shuts down after its users.
struct LayerDeclaration {
    Using::ScopedUse holder;
    LayerDeclaration() {
        StartLayer();
        Using::Provide(&holder, "Tarnwell::Thread", &ShutdownThreadLayer);
        Using::Require("Tarnwell::Thread", "Tarnwell::Memory");
        Using::Require("Tarnwell::ThreadLocalStorage", "Tarnwell::Thread");
    }
} g_layerDeclaration;

void InsertRecord(ThreadRecord* record) {
    std::lock_guard<std::recursive_mutex> hold(SetMutex());
    if (!g_layer.threads) g_layer.threads = new std::set<ThreadRecord*>;
    g_layer.threads->insert(record);
}

void RemoveRecord(ThreadRecord* record) {
    std::lock_guard<std::recursive_mutex> hold(SetMutex());
    if (!g_layer.threads) return;
    g_layer.threads->erase(record);
    if (g_layer.threads->empty()) {
        delete g_layer.threads;
        g_layer.threads = nullptr;
    }
}

void FreeRecord(ThreadRecord* record) {
    record->~ThreadRecord();
    Memory::Free(record);
}

// Takes a reference unless the record is already on its way out.
bool TryAddRef(ThreadRecord* record) {
    std::int32_t count = record->references.load(std::memory_order_acquire);
    // A record stays in the set for a moment after its count reaches 0, until RemoveRecord gets
    // the lock. A failed exchange reloads count, so a drop to 0 ends the loop.
    while (count > 0) {
        if (record->references.compare_exchange_weak(count, count + 1, std::memory_order_acq_rel)) return true;
    }
    return false;
}

// The thread's own reference goes also when the thread is cancelled.
struct OwnReference {
    ThreadRecord* record;
    ~OwnReference() { Release(record); }
};

void NameKernelThread() {
    char name[kKernelNameLength + 1];
    {
        std::lock_guard<std::recursive_mutex> hold(SetMutex());
        std::memcpy(name, g_layer.kernelName, sizeof name);
    }
    if (name[0] != '\0') pthread_setname_np(pthread_self(), name);
}

void* ThreadMain(void* argument) {
    ThreadRecord* record = static_cast<ThreadRecord*>(argument);
    Debug::PrepareThreadForCrashes();  // a fault on this thread is reported from its own signal stack
    ThreadLocalStorage::SetValue(&g_layer.selfSlot, record);
    // Made before the wait, so the early return below drops the reference too.
    OwnReference own{record};
    while (record->state.load(std::memory_order_acquire) == kStateCreated) Sleep(1);
    if (record->state.load(std::memory_order_acquire) == kStateFinished) return nullptr;  // cancelled before start
    NameKernelThread();
    const std::int32_t code = record->entry(record->argument);
    // Stored before the finished state: whoever sees kStateFinished with an acquire load also sees
    // the code.
    record->exitCode.store(code, std::memory_order_relaxed);
    record->state.store(kStateFinished, std::memory_order_release);
    return reinterpret_cast<void*>(static_cast<std::intptr_t>(code));
}

// Null for a thread of its own. Both a pool thread's record and the record of its work carry the
// link; pool->thread == record tells them apart.
PoolThread* PoolOf(const ThreadRecord* record) { return record->poolLink.load(std::memory_order_acquire); }

// Sleeps one span that fits in 32 bits of microseconds.
void SleepMicroseconds(std::uint32_t microseconds) {
    timespec rest{static_cast<time_t>(microseconds / 1000000), static_cast<long>(microseconds % 1000000) * 1000};
    // nanosleep writes the unslept time back to rest, so a signal does not lengthen the sleep.
    while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {}
}

}  // namespace

void StartLayer() { Lock::CallOnce(&g_layer.startOnce, &StartOnce, nullptr); }

// Record and name share one allocation: for "Load" it takes sizeof(ThreadRecord) + 5 bytes, with
// the name right behind the record. Returns null when the allocation fails.
ThreadRecord* NewRecord(Entry entry, void* argument, const char* name, std::int32_t state) {
    const std::size_t nameLength = name ? std::strlen(name) : 0;
    void* block = Memory::AllocWithSource(static_cast<std::uint32_t>(sizeof(ThreadRecord) + nameLength + 1),
                                          Memory::kZeroFill, __FILE__, __LINE__, "Thread");
    if (!block) return nullptr;
    ThreadRecord* record = new (block) ThreadRecord{};
    record->entry = entry;
    record->argument = argument;
    record->name = reinterpret_cast<char*>(record + 1);
    if (nameLength) std::memcpy(record->name, name, nameLength);
    record->name[nameLength] = '\0';
    record->references.store(2, std::memory_order_relaxed);
    record->state.store(state, std::memory_order_release);
    InsertRecord(record);
    return record;
}

bool Create(Entry entry, void* argument, ThreadRecord** out, const char* name, bool startSuspended,
            std::size_t stackSize) {
    StartLayer();
    *out = nullptr;
    ThreadRecord* record = NewRecord(entry, argument, name, kStateCreated);
    if (!record) return false;
    if (!startSuspended) record->state.store(kStateRunning, std::memory_order_release);
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    const std::size_t size = stackSize ? stackSize : g_layer.defaultStackSize.load(std::memory_order_relaxed);
    if (size > 0) pthread_attr_setstacksize(&attributes, size);
    const int rc = pthread_create(&record->thread, &attributes, &ThreadMain, record);
    pthread_attr_destroy(&attributes);
    if (rc != 0) {
        // No thread runs that would drop the second reference, so a single Release would leave the
        // record behind.
        RemoveRecord(record);
        FreeRecord(record);
        return false;
    }
    record->hasThread.store(true, std::memory_order_release);
    *out = record;
    return true;
}

bool Start(Entry entry, void* argument, const char* name) {
    ThreadRecord* record = nullptr;
    if (!Create(entry, argument, &record, name, false, 0)) return false;
    Release(record);
    return true;
}

bool Resume(ThreadRecord* record) {
    if (!record) return true;
    std::int32_t created = kStateCreated;
    PoolThread* pool = PoolOf(record);
    if (!pool || pool->thread == record) {
        record->state.compare_exchange_strong(created, kStateRunning, std::memory_order_acq_rel);
    } else if (pool->work.load(std::memory_order_acquire) == record &&
               record->state.compare_exchange_strong(created, kStateRunning, std::memory_order_acq_rel)) {
        // Set once per work, by the call that moved the state. A second go would find the pool
        // thread without an entry, and PoolThreadMain ends on that.
        Lock::Event::Set(&pool->go);
    }
    return true;
}

bool Release(ThreadRecord* record) {
    if (!record) return true;
    if (record->references.fetch_sub(1, std::memory_order_acq_rel) - 1 > 0) return true;
    // Detach comes first because it reads record->thread, and the record leaves the set before its
    // memory goes, so ForEachThread cannot find it freed.
    Detach(record);
    RemoveRecord(record);
    FreeRecord(record);
    return true;
}

bool Join(ThreadRecord* record) {
    if (!record || !record->hasThread.load(std::memory_order_acquire)) return false;
    if (pthread_join(record->thread, nullptr) != 0) return false;
    // Keeps the last Release from detaching a thread id that the join has already given up.
    record->hasThread.store(false, std::memory_order_release);
    return true;
}

void Detach(ThreadRecord* record) {
    if (record && record->hasThread.exchange(false, std::memory_order_acq_rel)) pthread_detach(record->thread);
}

bool Wait(ThreadRecord* record) {
    if (!record || !IsRunning(record)) return true;
    PoolThread* pool = PoolOf(record);
    if (!pool || pool->thread == record) return Join(record);
    // Work on a pool thread: its idle event comes once the work has ended;
    // it is set again for RunOnPool and other waiters.
    while (record->state.load(std::memory_order_acquire) != kStateFinished) {
        if (Lock::Event::WaitTimeout(10, &pool->idle)) Lock::Event::Set(&pool->idle);
    }
    return true;
}

// A record still in kStateCreated counts as running, so Wait on a suspended thread blocks until it
// is resumed and ends.
bool IsRunning(const ThreadRecord* record) {
    return record && record->state.load(std::memory_order_acquire) != kStateFinished;
}

// Null on a thread that neither went through ThreadMain nor ran StartOnce. Inside pool work it
// gives the pool thread's record, not the work's.
ThreadRecord* GetSelfRecord() {
    StartLayer();
    return static_cast<ThreadRecord*>(ThreadLocalStorage::GetValue(&g_layer.selfSlot));
}

void SetKernelThreadName(const char* name) {
    std::lock_guard<std::recursive_mutex> hold(SetMutex());
    std::memset(g_layer.kernelName, 0, sizeof g_layer.kernelName);
    // At most kKernelNameLength characters are copied and the cleared last byte stays the
    // terminator. A null name leaves the buffer empty, and threads started later are not renamed.
    if (name) std::strncpy(g_layer.kernelName, name, kKernelNameLength);
}

// Visits a snapshot with a reference held on each record. The visitor runs outside the lock, so it
// may create or release threads; records made meanwhile are not visited.
void ForEachThread(ThreadVisitor visitor, void* argument) {
    StartLayer();
    std::vector<ThreadRecord*> snapshot;
    {
        std::lock_guard<std::recursive_mutex> hold(SetMutex());
        if (g_layer.threads) {
            for (ThreadRecord* record : *g_layer.threads) {
                if (TryAddRef(record)) snapshot.push_back(record);
            }
        }
    }
    for (ThreadRecord* record : snapshot) {
        visitor(record, argument);
        Release(record);
    }
}

bool Sleep(std::uint32_t milliseconds) {
    constexpr std::uint32_t kChunkMs = 4000000;
    // 4,000,000 ms are 4,000,000,000 microseconds, which still fits in 32 bits (limit
    // 4,294,967,295). Sleep(5000000) sleeps one chunk here and the remaining 1,000,000 ms below.
    while (milliseconds > kChunkMs - 1) {
        SleepMicroseconds(kChunkMs * 1000u);
        milliseconds -= kChunkMs;
    }
    SleepMicroseconds(milliseconds * 1000u);
    return true;
}

}  // namespace Thread
}  // namespace Tarnwell
