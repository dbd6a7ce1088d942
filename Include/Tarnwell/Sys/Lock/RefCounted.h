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
    std::int32_t GetRefCount() const { return m_count.load(std::memory_order_acquire); }

private:
    std::atomic<std::int32_t> m_count{0};
};

// An intrusive reference to a RefCounted object (or anything with AddRef and
// Release): assignment adds the new reference before the old one goes; null
// allowed.
template <typename T>
class Ref {
public:
    Ref() = default;
    Ref(T* object) : m_object(object) {
        if (m_object) m_object->AddRef();
    }
    Ref(const Ref& other) : Ref(other.m_object) {}
    template <typename U>
    Ref(const Ref<U>& other) : Ref(other.Get()) {}
    Ref(Ref&& other) noexcept : m_object(std::exchange(other.m_object, nullptr)) {}
    ~Ref() { Reset(); }

    Ref& operator=(T* object) {
        if (object == m_object) return *this;
        if (object) object->AddRef();
        T* old = std::exchange(m_object, object);
        if (old) old->Release();
        return *this;
    }
    Ref& operator=(const Ref& other) { return *this = other.m_object; }
    Ref& operator=(Ref&& other) noexcept {
        if (this != &other) {
            T* old = std::exchange(m_object, std::exchange(other.m_object, nullptr));
            if (old) old->Release();
        }
        return *this;
    }
    void Reset() {
        T* old = std::exchange(m_object, nullptr);
        if (old) old->Release();
    }

    T* Get() const { return m_object; }
    T* operator->() const { return m_object; }
    T& operator*() const { return *m_object; }
    explicit operator bool() const { return m_object != nullptr; }
    bool operator==(const Ref& other) const { return m_object == other.m_object; }
    bool operator!=(const Ref& other) const { return m_object != other.m_object; }

private:
    T* m_object = nullptr;
};

}  // namespace Lock
}  // namespace Tarnwell
