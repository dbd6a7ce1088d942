#include "Shared/Json/BodyPool.h"

#include <cstdint>
#include <mutex>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define JSON_POISON(at, size) ASAN_POISON_MEMORY_REGION(at, size)
#define JSON_UNPOISON(at, size) ASAN_UNPOISON_MEMORY_REGION(at, size)
#else
#define JSON_POISON(at, size) ((void)(at), (void)(size))
#define JSON_UNPOISON(at, size) ((void)(at), (void)(size))
#endif

namespace json {

namespace {

constexpr size_t kBlockSize = 64 * 1024;

struct FreeSlot {
    FreeSlot* next;
};

// What every thread shares: the blocks (so that they stay reachable) and the
// slots of threads that ended.
struct Shared {
    std::mutex mutex;
    std::vector<void*> blocks;
    FreeSlot* free = nullptr;
};

Shared& TheShared() {
    static Shared* shared = new Shared;  // never destroyed: bodies may be freed during exit
    return *shared;
}

// Plain data, so that it stays usable in a thread's last destructors.
struct Cache {
    FreeSlot* free;
    char* next;  // the unused rest of this thread's newest block
    char* end;
};
thread_local Cache t_cache = {nullptr, nullptr, nullptr};

void Push(FreeSlot*& list, void* slot) {
    FreeSlot* entry = static_cast<FreeSlot*>(slot);
    JSON_UNPOISON(entry, sizeof(FreeSlot));
    entry->next = list;
    list = entry;
}

// Hands the thread's slots to the shared list when the thread ends.
struct HandOver {
    bool armed = false;
    ~HandOver() {
        Cache& cache = t_cache;
        for (; cache.next != cache.end; cache.next += BodyPool::kSlotSize) Push(cache.free, cache.next);
        if (!cache.free) return;
        FreeSlot* last = cache.free;
        while (last->next) last = last->next;
        Shared& shared = TheShared();
        std::lock_guard<std::mutex> lock(shared.mutex);
        last->next = shared.free;
        shared.free = cache.free;
        cache.free = nullptr;
    }
};
thread_local HandOver t_handOver;

// Refills the thread's cache from the shared list, or else with a new block.
void Refill(Cache& cache) {
    t_handOver.armed = true;  // constructs the hand-over of this thread
    Shared& shared = TheShared();
    std::lock_guard<std::mutex> lock(shared.mutex);
    if (shared.free) {
        cache.free = shared.free;
        shared.free = nullptr;
        return;
    }
    shared.blocks.reserve(shared.blocks.size() + 1);
    char* block = static_cast<char*>(::operator new(kBlockSize));
    shared.blocks.push_back(block);
    JSON_POISON(block, kBlockSize);
    cache.next = block;
    cache.end = block + kBlockSize;
}

}  // namespace

void* BodyPool::Allocate() {
    Cache& cache = t_cache;
    if (!cache.free && cache.next == cache.end) Refill(cache);
    void* slot;
    if (cache.free) {
        FreeSlot* entry = cache.free;
        cache.free = entry->next;
        slot = entry;
    } else {
        slot = cache.next;
        cache.next += kSlotSize;
    }
    JSON_UNPOISON(slot, kSlotSize);
    return slot;
}

void BodyPool::Free(void* slot) noexcept {
    if (!slot) return;
    JSON_POISON(slot, kSlotSize);
    Push(t_cache.free, slot);
}

}  // namespace json
