#include "Tarnwell/Sys/Memory/Memory.h"

#include <cstdlib>

#include "Tarnwell/Sys/Memory/Allocator_STL.h"

namespace Tarnwell {
namespace Memory {

// File, line and tag only travel with the request: this build keeps no
// allocation records, so blocks are plain C-heap blocks freed with free.
void* AllocWithSource(std::uint32_t size, std::uint32_t flags, const char*, std::int32_t, const char*) {
    if (flags & kZeroFill) return std::calloc(size, 1);
    return std::malloc(size);
}

void* Alloc(std::uint32_t size) { return AllocWithSource(size, 0, "System/Memory/Memory", 243, ""); }

void* AllocFlags(std::uint32_t size, std::uint32_t flags) {
    return AllocWithSource(size, flags, "System/Memory/Memory", 249, "");
}

void Free(void* p) {
    if (p) std::free(p);
}

}  // namespace Memory

namespace Sys {

void* AllocateContainerStorage(std::size_t bytes) {
    if (bytes > 0xFFFFFFFFu) throw std::bad_alloc();
    void* p = Memory::AllocWithSource(static_cast<std::uint32_t>(bytes), 0, "Sys/Allocator_STL", 72, "");
    if (!p && bytes) throw std::bad_alloc();
    return p;
}

}  // namespace Sys
}  // namespace Tarnwell
