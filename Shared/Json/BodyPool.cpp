#include "Shared/Json/BodyPool.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <new>
#include <vector>

#include <sys/mman.h>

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

// A thread's blocks grow from the first size to the largest, so a thread
// that holds a few values takes little and one that reads a large text
// makes few blocks. A block's pages are made present a run at a time as
// slots are carved from it: one call instead of a fault for every page,
// and no page present long before it is used.
constexpr size_t kFirstBlockSize = 64 * 1024;
constexpr size_t kLargestBlockSize = 1024 * 1024;
constexpr size_t kPresentRun = 128 * 1024;
constexpr size_t kClasses = BodyPool::kLargestPooled / BodyPool::kGranule;

static_assert(BodyPool::kSlotSize % BodyPool::kGranule == 0, "a body is a whole number of granules");

struct FreeSlot {
    FreeSlot* next;
};

// The last slot is known so that a list joins another at once; it holds
// only while the list is not empty.
struct FreeList {
    FreeSlot* first;
    FreeSlot* last;
};

// The size class of a request of `bytes` (1 to kLargestPooled).
size_t ClassOf(size_t bytes) { return (bytes - 1) / BodyPool::kGranule; }
size_t SizeOfClass(size_t index) { return (index + 1) * BodyPool::kGranule; }

// What every thread shares: the blocks (so that they stay reachable) and the
// slots of threads that ended, by size class.
struct Shared {
    std::mutex mutex;
    std::vector<void*> blocks;
    FreeList free[kClasses] = {};
};

Shared& TheShared() {
    static Shared* shared = new Shared;  // never destroyed: bodies may be freed during exit
    return *shared;
}

// Plain data, so that it stays usable in a thread's last destructors.
struct Cache {
    FreeList free[kClasses];
    char* next;  // the unused rest of this thread's newest block, up to
    char* end;   // the end of its present pages
    char* blockEnd;
    size_t blockSize;  // of its next block
};
thread_local Cache t_cache = {{}, nullptr, nullptr, nullptr, kFirstBlockSize};

void Push(FreeList& list, void* slot) {
    FreeSlot* entry = static_cast<FreeSlot*>(slot);
    JSON_UNPOISON(entry, sizeof(FreeSlot));
    entry->next = list.first;
    JSON_POISON(entry, sizeof(FreeSlot));
    if (!list.first) list.last = entry;
    list.first = entry;
}

FreeSlot* NextOf(FreeSlot* entry) {
    JSON_UNPOISON(entry, sizeof(FreeSlot));
    FreeSlot* next = entry->next;
    JSON_POISON(entry, sizeof(FreeSlot));
    return next;
}

// Puts `list` in front of `into` and empties it.
void Join(FreeList& into, FreeList& list) {
    if (!list.first) return;
    JSON_UNPOISON(list.last, sizeof(FreeSlot));
    list.last->next = into.first;
    JSON_POISON(list.last, sizeof(FreeSlot));
    if (!into.first) into.last = list.last;
    into.first = list.first;
    list.first = list.last = nullptr;
}

// Hands the thread's slots to the shared lists when the thread ends; the
// rest of its block goes as bodies.
struct HandOver {
    bool armed = false;
    ~HandOver() {
        Cache& cache = t_cache;
        const size_t bodies = ClassOf(BodyPool::kSlotSize);
        for (; static_cast<size_t>(cache.end - cache.next) >= BodyPool::kSlotSize; cache.next += BodyPool::kSlotSize)
            Push(cache.free[bodies], cache.next);
        cache.next = cache.end = cache.blockEnd = nullptr;
        Shared& shared = TheShared();
        std::lock_guard<std::mutex> lock(shared.mutex);
        for (size_t i = 0; i < kClasses; ++i) {
            Join(shared.free[i], cache.free[i]);
        }
    }
};
thread_local HandOver t_handOver;

// Makes the next run of the thread's block present; a kernel without the
// call leaves the pages to fault in as they are touched.
void MakePresent(Cache& cache) {
    const size_t run = std::min(kPresentRun, static_cast<size_t>(cache.blockEnd - cache.end));
    madvise(cache.end, run, MADV_POPULATE_WRITE);
    cache.end += run;
}

// Gives the thread a new block of its own, of which nothing is present yet.
void NewBlock(Cache& cache, Shared& shared) {
    shared.blocks.reserve(shared.blocks.size() + 1);
    const size_t size = cache.blockSize;
    void* block = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) throw std::bad_alloc();
    shared.blocks.push_back(block);
    JSON_POISON(block, size);
    cache.next = cache.end = static_cast<char*>(block);
    cache.blockEnd = cache.end + size;
    if (cache.blockSize < kLargestBlockSize) cache.blockSize *= 2;
}

// Refills the thread's list of one class from the shared one, or else
// carves on into the thread's block, or into a new one.
void Refill(Cache& cache, size_t index) {
    t_handOver.armed = true;  // constructs the hand-over of this thread
    Shared& shared = TheShared();
    std::lock_guard<std::mutex> lock(shared.mutex);
    if (shared.free[index].first) {
        Join(cache.free[index], shared.free[index]);
        return;
    }
    const size_t size = SizeOfClass(index);
    if (static_cast<size_t>(cache.blockEnd - cache.next) < size) NewBlock(cache, shared);
    while (static_cast<size_t>(cache.end - cache.next) < size) MakePresent(cache);
}

}  // namespace

void* BodyPool::AllocateBytes(size_t bytes) {
    if (bytes == 0 || bytes > kLargestPooled) return ::operator new(bytes);
    const size_t index = ClassOf(bytes);
    const size_t size = SizeOfClass(index);
    Cache& cache = t_cache;
    if (!cache.free[index].first && static_cast<size_t>(cache.end - cache.next) < size) Refill(cache, index);
    void* slot;
    if (FreeSlot* entry = cache.free[index].first) {
        cache.free[index].first = NextOf(entry);
        slot = entry;
    } else {
        slot = cache.next;
        cache.next += size;
    }
    JSON_UNPOISON(slot, size);
    return slot;
}

void BodyPool::FreeBytes(void* slot, size_t bytes) noexcept {
    if (!slot) return;
    if (bytes == 0 || bytes > kLargestPooled) {
        ::operator delete(slot);
        return;
    }
    const size_t index = ClassOf(bytes);
    JSON_POISON(slot, SizeOfClass(index));
    Push(t_cache.free[index], slot);
}

}  // namespace json
