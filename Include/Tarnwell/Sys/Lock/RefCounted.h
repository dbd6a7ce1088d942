// The intrusive reference-count base of objects shared between threads.
// A new object has count 0; the release that brings it to 0 deletes it.
#pragma once

#include <atomic>
#include <cstdint>

namespace Tarnwell {
namespace Lock {

class RefCounted {
public:
    RefCounted() = default;
    virtual ~RefCounted() = default;
    RefCounted(const RefCounted&) = delete;
    RefCounted& operator=(const RefCounted&) = delete;

    std::int32_t AddRef();   // the new count
    std::int32_t Release();  // the new count; 0 means the object is gone
    std::int32_t GetRefCount() const { return count_.load(std::memory_order_acquire); }

private:
    std::atomic<std::int32_t> count_{0};
};

}  // namespace Lock
}  // namespace Tarnwell
