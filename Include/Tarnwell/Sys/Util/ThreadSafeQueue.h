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
        std::lock_guard<std::recursive_mutex> hold(mutex_);
        items_.push_back(value);
    }
    virtual T* Front() {
        std::lock_guard<std::recursive_mutex> hold(mutex_);
        return items_.empty() ? nullptr : &items_.front();
    }
    virtual bool TryPop(T* out) {
        std::lock_guard<std::recursive_mutex> hold(mutex_);
        if (items_.empty()) return false;
        *out = std::move(items_.front());
        items_.pop_front();
        return true;
    }
    virtual bool Pop() {
        std::lock_guard<std::recursive_mutex> hold(mutex_);
        if (items_.empty()) return false;
        items_.pop_front();
        return true;
    }
    void Clear() {
        std::deque<T> dropped;
        {
            std::lock_guard<std::recursive_mutex> hold(mutex_);
            dropped.swap(items_);
        }
        // Elements are destroyed outside the lock: a release may run a destructor.
    }
    std::size_t Size() {
        std::lock_guard<std::recursive_mutex> hold(mutex_);
        return items_.size();
    }

private:
    std::recursive_mutex mutex_;
    std::deque<T> items_;
};

}  // namespace Util
}  // namespace Tarnwell
