// The per-thread arena the zlib and LZMA stages allocate from: 300,000
// bytes made on the thread's first use, filled from the start again at
// every compression call. A request that does not fit goes to the heap;
// only heap blocks are ever freed.
#pragma once

#include <cstddef>

namespace System_KComp {

// Starts the calling thread's arena over; called once per compression call.
void RestartArena();
// Frees the calling thread's arena, for a thread done compressing for now;
// its next compression call makes a new one.
void ReleaseArena();
void* ArenaAlloc(size_t count, size_t size);
void ArenaFree(void* block);

// zlib's allocator adapters.
void* ZlibAlloc(void* opaque, unsigned items, unsigned size);
void ZlibFree(void* opaque, void* block);

}  // namespace System_KComp
