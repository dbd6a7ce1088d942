// The memory layer: every allocation of the core library goes through here.
// Callers pass their source file, line and a tag; nothing of them is kept.
// Blocks come from the C heap and are released with free (or Memory::Free).
#pragma once

#include <cstddef>
#include <cstdint>

namespace Tarnwell {
namespace Memory {

enum : std::uint32_t {
    kZeroFill = 1,  // flag bit 0: zero-filled block
};

// The general entry; null when the heap has no block of that size.
void* AllocWithSource(std::uint32_t size, std::uint32_t flags, const char* file, std::int32_t line, const char* tag);
void* Alloc(std::uint32_t size);
void* AllocFlags(std::uint32_t size, std::uint32_t flags);
void Free(void* p);

}  // namespace Memory
}  // namespace Tarnwell
