// The standard-container allocator of the core library: storage through the
// memory layer (tagged "Sys/Allocator_STL"), released with free.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>

#include "Tarnwell/Sys/Memory/Memory.h"

namespace Tarnwell {
namespace Sys {

void* AllocateContainerStorage(std::size_t bytes);  // throws std::bad_alloc on failure

template <class T>
class STLAllocator {
public:
    using value_type = T;

    STLAllocator() noexcept = default;
    template <class U>
    STLAllocator(const STLAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_alloc();
        return static_cast<T*>(AllocateContainerStorage(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t) noexcept { Memory::Free(p); }

    template <class U>
    bool operator==(const STLAllocator<U>&) const noexcept {
        return true;
    }
    template <class U>
    bool operator!=(const STLAllocator<U>&) const noexcept {
        return false;
    }
};

}  // namespace Sys
}  // namespace Tarnwell
