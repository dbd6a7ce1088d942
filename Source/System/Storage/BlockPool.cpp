/*
 * Hands out runs of consecutive fixed-size blocks from one buffer, with a use count per block in
 * which 0 means free. Allocation searches for a free run and marks it under the pool's mutex; the
 * caller gets a packed handle, or 0 on failure. Release unpacks the handle and lowers the counts
 * again. Init must come before any other use, and a pool whose memory could not be had keeps
 * capacity 0, which makes allocation and release do nothing.
 */
#include "Tarnwell/Sys/Storage/BlockPool.h"

#include <cstring>
#include <mutex>

#include "Tarnwell/Sys/Memory/Memory.h"

namespace Tarnwell {
namespace Storage {

namespace {

struct Span {
    std::uint32_t start;
    std::uint32_t length;
};

// From block from: skip used blocks, then count free ones up to n or the
// next used block; a run is at most capacity - 1 blocks long.
Span SearchFree(const BlockPool* pool, std::uint32_t n, std::uint32_t from) {
    std::uint32_t i = from;
    while (i < pool->capacity && pool->useCounts[i] != 0) ++i;
    const Span span{i, 0};
    std::uint32_t length = 0;
    while (i < pool->capacity && length < n && pool->useCounts[i] == 0) {
        ++i;
        ++length;
    }
    return Span{span.start, length < pool->capacity - 1 ? length : pool->capacity - 1};
}

// The caller holds the mutex and passes blocks that are free, since their counts are overwritten
// with 1 rather than raised.
std::uint32_t Mark(BlockPool* pool, Span span) {
    for (std::uint32_t i = 0; i < span.length; ++i) pool->useCounts[span.start + i] = 1;
    const std::uint32_t end = span.start + span.length;
    // One past the highest block handed out so far: a run of 3 at block 5 gives 8. Release does
    // not lower it.
    if (end > pool->highWater) pool->highWater = end;
    if (span.length > pool->largestRun) pool->largestRun = span.length;
    pool->totalAllocated += span.length;
    pool->inUse += span.length;
    if (pool->inUse > pool->peakInUse) pool->peakInUse = pool->inUse;
    return BlockPool::MakeRun(span.start, span.length);
}

// Blocks of a run, kept below the capacity: a handle never walks past block 127.
Span Clamp(const BlockPool* pool, std::uint32_t start, std::uint32_t count) {
    if (start >= pool->capacity) return Span{start, 0};
    // Comparing count with the room left avoids adding start and count, which could wrap. With
    // capacity 128, start 120 and count 20 give 8 blocks.
    const std::uint32_t room = pool->capacity - start;
    return Span{start, count < room ? count : room};
}

struct SharedPool {
    BlockPool pool;
    explicit SharedPool(std::uint32_t blockSize) { BlockPool::Init(&pool, blockSize); }
    ~SharedPool() { BlockPool::Destroy(&pool); }
};

}  // namespace

// Takes no lock and does not free earlier buffers, so it must run before the pool is shared and
// not twice without Destroy between.
bool BlockPool::Init(BlockPool* pool, std::uint32_t blockSize) {
    pool->blockSize = blockSize;
    pool->capacity = kCapacity;
    pool->highWater = pool->largestRun = pool->totalAllocated = pool->inUse = pool->peakInUse = 0;
    // Multiplied in 64 bits so that a large block size cannot wrap to a small allocation; zero or
    // more than 32 bits of bytes counts as failure.
    const std::uint64_t bytes = std::uint64_t(kCapacity) * pool->blockSize;
    pool->blocks = bytes != 0 && bytes <= UINT32_MAX
                       ? static_cast<std::uint8_t*>(Memory::Alloc(static_cast<std::uint32_t>(bytes)))
                       : nullptr;
    pool->useCounts = static_cast<std::uint8_t*>(Memory::AllocFlags(kCapacity, Memory::kZeroFill));
    if (pool->blocks && pool->useCounts) return true;
    // Without memory the pool has no blocks to hand out.
    Memory::Free(pool->blocks);
    Memory::Free(pool->useCounts);
    pool->blocks = nullptr;
    pool->useCounts = nullptr;
    pool->capacity = 0;
    return false;
}

// Takes no lock, so no other thread may still be using the pool. Capacity 0 makes later
// allocations return 0.
void BlockPool::Destroy(BlockPool* pool) {
    Memory::Free(pool->useCounts);
    Memory::Free(pool->blocks);
    pool->useCounts = nullptr;
    pool->blocks = nullptr;
    pool->capacity = 0;
}

std::uint32_t BlockPool::AllocateExact(BlockPool* pool, std::uint32_t n) {
    std::lock_guard<std::recursive_mutex> hold(pool->mutex);
    if (n == 0 || pool->capacity == 0) return 0;
    for (std::uint32_t position = 0; position + n < pool->capacity;) {
        const Span span = SearchFree(pool, n, position);
        if (span.length >= n) return Mark(pool, Span{span.start, n});
        if (span.start >= pool->capacity) break;
        // The run was too short, so the search resumes at the used block that ended it.
        position = span.start + span.length;
    }
    return 0;
}

// Settles for fewer than n blocks: when 10 are asked for and the free runs are 4 and 6 long, it
// returns the run of 6. The handle's count tells the caller what it got.
std::uint32_t BlockPool::AllocateRun(BlockPool* pool, std::uint32_t n) {
    std::lock_guard<std::recursive_mutex> hold(pool->mutex);
    if (n == 0 || pool->capacity == 0) return 0;
    if (n > pool->capacity - 1) n = pool->capacity - 1;
    Span best{0, 0};
    // Stops once the blocks left could not beat the best run. Of equally long runs the first is
    // kept.
    for (std::uint32_t position = 0; position < pool->capacity && pool->capacity - position > best.length;) {
        const Span span = SearchFree(pool, n, position);
        if (span.length > best.length) best = span;
        if (best.length == n || span.start >= pool->capacity) break;
        position = span.start + span.length;
    }
    return best.length ? Mark(pool, best) : 0;
}

void BlockPool::Release(BlockPool* pool, std::uint32_t run) {
    std::lock_guard<std::recursive_mutex> hold(pool->mutex);
    if (pool->capacity == 0) return;
    const Span span = Clamp(pool, RunStart(run), RunCount(run));
    for (std::uint32_t i = 0; i < span.length; ++i) {
        std::uint8_t& count = pool->useCounts[span.start + i];
        if (count == 0) continue;  // released too often: the block stays free
        // A block counted more than once stays in use until its last release, so inUse drops just
        // when the count reaches 0.
        if (--count == 0) --pool->inUse;
    }
}

// Neither checks nor locks: the run must come from this pool, between Init and Destroy. A run
// starting at block 3 with 64-byte blocks lies 192 bytes in.
std::uint8_t* BlockPool::BlockAddress(BlockPool* pool, std::uint32_t run) {
    return pool->blocks + std::size_t(RunStart(run)) * pool->blockSize;
}

BlockPool* BlockPool::Shared(std::uint32_t blockSize) {
    // Built on the first call, with that call's block size; later calls get the same pool whatever
    // size they pass.
    static SharedPool shared(blockSize);
    return &shared.pool;
}

}  // namespace Storage
}  // namespace Tarnwell
