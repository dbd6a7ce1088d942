// A queue guarded by its own recursive mutex, the channel between the job
// controller and pool threads. Front is safe outside the lock only for the
// queue's single consumer.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <utility>

namespace Tarnwell {
namespace Util {

template <class T>
class ThreadSafeQueue {
public:
    ThreadSafeQueue() = default;
    virtual ~ThreadSafeQueue() { Clear(); }
    ThreadSafeQueue(const ThreadSafeQueue&) = delete;
    ThreadSafeQueue& operator=(const ThreadSafeQueue&) = delete;

    virtual void Push(const T& value) {
        std::lock_guard<std::recursive_mutex> hold(m_mutex);
        m_items.push_back(value);
    }
    virtual T* Front() {
        std::lock_guard<std::recursive_mutex> hold(m_mutex);
        return m_items.empty() ? nullptr : &m_items.front();
    }
    virtual bool TryPop(T* out) {
        std::lock_guard<std::recursive_mutex> hold(m_mutex);
        if (m_items.empty()) return false;
        *out = std::move(m_items.front());
        m_items.pop_front();
        return true;
    }
    virtual bool Pop() {
        std::lock_guard<std::recursive_mutex> hold(m_mutex);
        if (m_items.empty()) return false;
        m_items.pop_front();
        return true;
    }
    void Clear() {
        std::deque<T> dropped;
        {
            std::lock_guard<std::recursive_mutex> hold(m_mutex);
            dropped.swap(m_items);
        }
        // Elements are destroyed outside the lock: a release may run a destructor.
    }
    std::size_t Size() {
        std::lock_guard<std::recursive_mutex> hold(m_mutex);
        return m_items.size();
    }

private:
    std::recursive_mutex m_mutex;
    std::deque<T> m_items;
};

}  // namespace Util
}  // namespace Tarnwell
