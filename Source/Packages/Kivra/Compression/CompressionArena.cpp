/*
 * Hands out short-lived work memory by moving a fill mark through a buffer that the calling thread
 * keeps in its thread-local slot, with the heap as the fallback. Freeing decides by address alone:
 * a block inside the thread's buffer is left for the next restart, and a block outside it goes to
 * std::free. So a block must be freed on the thread that allocated it, and no arena block may be
 * used after that thread calls RestartArena or ReleaseArena.
 */
#include "Source/Packages/Kivra/Compression/CompressionArena.h"

#include <cstdint>
#include <cstdlib>

#include "Source/Packages/Kivra/Archive/ArchiveState.h"
#include "Tarnwell/Sys/Thread/ThreadLocalStorage.h"

namespace System_KComp {
namespace {

constexpr size_t kArenaSize = 300000;
// Blocks hold pointers and 64-bit words, so they start on 16-byte bounds.
constexpr size_t kGrain = alignof(std::max_align_t);

struct Arena {
    alignas(kGrain) uint8_t bytes[kArenaSize];
    size_t fill = 0;
};

void* MakeArena(void*) { return new (std::nothrow) Arena; }
void DestroyArena(void* a) { delete static_cast<Arena*>(a); }

Arena* ThreadArena() {
    return static_cast<Arena*>(
        Tarnwell::ThreadLocalStorage::Get(GetWorkspaceSlot(), &MakeArena, nullptr, &DestroyArena));
}

bool InArena(const Arena* a, const void* block) {
    const uint8_t* p = static_cast<const uint8_t*>(block);
    return a && p >= a->bytes && p < a->bytes + kArenaSize;
}

}  // namespace

void RestartArena() {
    if (Arena* a = ThreadArena()) a->fill = 0;
}

void ReleaseArena() { Tarnwell::ThreadLocalStorage::FreeValue(GetWorkspaceSlot()); }

void* ArenaAlloc(size_t count, size_t size) {
    if (size != 0 && count > SIZE_MAX / size) return nullptr;
    // Rounds up to whole grains: with a grain of 16, a request for 20 bytes takes 32, which keeps
    // the next block aligned.
    const size_t bytes = (count * size + kGrain - 1) / kGrain * kGrain;
    Arena* a = ThreadArena();
    if (a && bytes < kArenaSize - a->fill) {
        void* block = a->bytes + a->fill;
        a->fill += bytes;
        return block;
    }
    return std::malloc(bytes ? bytes : 1);
}

void ArenaFree(void* block) {
    if (block && !InArena(ThreadArena(), block)) std::free(block);
}

void* ZlibAlloc(void*, unsigned items, unsigned size) { return ArenaAlloc(items, size); }

void ZlibFree(void*, void* block) { ArenaFree(block); }

}  // namespace System_KComp
