// A counted reference to a Tarnwell::Lock::RefCounted object: taking one
// adds a reference, dropping it releases one (the last one deletes).
#pragma once

#include <utility>

namespace Agent {

template <typename T>
class CountedRef {
public:
    CountedRef() = default;
    CountedRef(T* object) : m_object(object) { if (m_object) m_object->AddRef(); }
    CountedRef(const CountedRef& other) : CountedRef(other.m_object) {}
    CountedRef(CountedRef&& other) noexcept : m_object(std::exchange(other.m_object, nullptr)) {}
    ~CountedRef() { Reset(); }

    CountedRef& operator=(const CountedRef& other) {
        // The new reference is taken before the old one is dropped, so assigning a reference to
        // itself is harmless: a count of 1 goes to 2 and back to 1, never to 0.
        if (other.m_object) other.m_object->AddRef();
        T* old = std::exchange(m_object, other.m_object);
        if (old) old->Release();
        return *this;
    }
    CountedRef& operator=(CountedRef&& other) noexcept {
        if (this != &other) {
            // The reference moves over without touching its count, and the source is left null.
            T* old = std::exchange(m_object, std::exchange(other.m_object, nullptr));
            if (old) old->Release();
        }
        return *this;
    }
    void Reset() {
        // The pointer is cleared before the release, so a destructor started by that release finds
        // this reference already empty.
        T* old = std::exchange(m_object, nullptr);
        if (old) old->Release();
    }

    T* Get() const { return m_object; }
    T* operator->() const { return m_object; }
    T& operator*() const { return *m_object; }
    explicit operator bool() const { return m_object != nullptr; }

private:
    T* m_object = nullptr;
};

}  // namespace Agent
