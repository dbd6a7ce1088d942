// Storage for the bodies an element points to (an object or an array), for
// long texts and for the blocks of members and elements that objects and
// arrays hold: slots in size classes of 16 bytes up to 512, carved from blocks of
// 64 KB to 1 MB, so a small block costs no allocator header and no allocator
// call (larger ones go to the general allocator). Each thread keeps its own lists
// of free slots; a slot freed by another thread joins that thread's list,
// and a thread that ends hands its slots to the others. Blocks are kept for
// the life of the process and reused.
#pragma once

#include <cstddef>
#include <new>
#include <utility>

namespace json {

class BodyPool {
public:
    static constexpr size_t kSlotSize = 32;  // the largest body, an object's
    static constexpr size_t kGranule = 16;
    static constexpr size_t kLargestPooled = 512;

    // `bytes` is the size asked for; freeing names the same size.
    static void* AllocateBytes(size_t bytes);
    static void FreeBytes(void* slot, size_t bytes) noexcept;

    // A body takes the slot of its own size.
    template <typename T, typename... Args>
    static T* New(Args&&... args) {
        static_assert(sizeof(T) <= kSlotSize && alignof(T) <= alignof(std::max_align_t), "a body fits its slot");
        void* slot = AllocateBytes(sizeof(T));
        try {
            return new (slot) T(std::forward<Args>(args)...);
        } catch (...) {
            FreeBytes(slot, sizeof(T));
            throw;
        }
    }

    template <typename T>
    static void Delete(T* body) noexcept {
        body->~T();
        FreeBytes(body, sizeof(T));
    }
};

// A standard allocator over the pool, for the members of objects and the
// elements of arrays.
template <typename T>
struct PoolAllocator {
    typedef T value_type;

    PoolAllocator() noexcept = default;
    template <typename U>
    PoolAllocator(const PoolAllocator<U>&) noexcept {}

    T* allocate(size_t count) {
        if (count > static_cast<size_t>(-1) / sizeof(T)) throw std::bad_alloc();
        return static_cast<T*>(BodyPool::AllocateBytes(count * sizeof(T)));
    }
    void deallocate(T* block, size_t count) noexcept { BodyPool::FreeBytes(block, count * sizeof(T)); }

    template <typename U>
    bool operator==(const PoolAllocator<U>&) const noexcept {
        return true;
    }
    template <typename U>
    bool operator!=(const PoolAllocator<U>&) const noexcept {
        return false;
    }
};

}  // namespace json
