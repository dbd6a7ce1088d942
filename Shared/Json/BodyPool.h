// Storage for the bodies an element points to (a string, an object or an
// array): fixed 32-byte slots carved from 64 KB blocks, so a body costs no
// allocator header and no allocator call. Each thread keeps its own list of
// free slots; a body freed by another thread joins that thread's list, and
// a thread that ends hands its slots to the others. Blocks are kept for the
// life of the process and reused.
#pragma once

#include <cstddef>
#include <new>
#include <utility>

namespace json {

class BodyPool {
public:
    static constexpr size_t kSlotSize = 32;

    static void* Allocate();
    static void Free(void* slot) noexcept;

    template <typename T, typename... Args>
    static T* New(Args&&... args) {
        static_assert(sizeof(T) <= kSlotSize && alignof(T) <= alignof(std::max_align_t), "a body fits its slot");
        void* slot = Allocate();
        try {
            return new (slot) T(std::forward<Args>(args)...);
        } catch (...) {
            Free(slot);
            throw;
        }
    }

    template <typename T>
    static void Delete(T* body) noexcept {
        body->~T();
        Free(body);
    }
};

}  // namespace json
