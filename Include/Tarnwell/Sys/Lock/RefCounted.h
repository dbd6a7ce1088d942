// The intrusive reference-count base of objects shared between threads.
// A new object has count 0; the release that brings it to 0 deletes it.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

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

// An intrusive reference to a RefCounted object (or anything with AddRef and
// Release): assignment adds the new reference before the old one goes; null
// allowed.
template <typename T>
class Ref {
public:
    Ref() = default;
    Ref(T* object) : object_(object) {
        if (object_) object_->AddRef();
    }
    Ref(const Ref& other) : Ref(other.object_) {}
    template <typename U>
    Ref(const Ref<U>& other) : Ref(other.Get()) {}
    Ref(Ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    ~Ref() { Reset(); }

    Ref& operator=(T* object) {
        if (object == object_) return *this;
        if (object) object->AddRef();
        T* old = std::exchange(object_, object);
        if (old) old->Release();
        return *this;
    }
    Ref& operator=(const Ref& other) { return *this = other.object_; }
    Ref& operator=(Ref&& other) noexcept {
        if (this != &other) {
            T* old = std::exchange(object_, std::exchange(other.object_, nullptr));
            if (old) old->Release();
        }
        return *this;
    }
    void Reset() {
        T* old = std::exchange(object_, nullptr);
        if (old) old->Release();
    }

    T* Get() const { return object_; }
    T* operator->() const { return object_; }
    T& operator*() const { return *object_; }
    explicit operator bool() const { return object_ != nullptr; }
    bool operator==(const Ref& other) const { return object_ == other.object_; }
    bool operator!=(const Ref& other) const { return object_ != other.object_; }

private:
    T* object_ = nullptr;
};

}  // namespace Lock
}  // namespace Tarnwell
