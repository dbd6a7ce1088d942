// An auto-reset event on a condition variable: any number of Sets before a
// wait let exactly one wait pass, and waiters sleep in the kernel.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace Agent {

class SignalEvent {
public:
    void Set() {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_set = true;
        }
        m_changed.notify_one();
    }
    // True when the event was set within the time; the set is consumed.
    bool WaitFor(uint32_t milliseconds) {
        std::unique_lock<std::mutex> guard(m_lock);
        if (!m_changed.wait_for(guard, std::chrono::milliseconds(milliseconds), [this] { return m_set; })) return false;
        m_set = false;
        return true;
    }
    void Wait() {
        std::unique_lock<std::mutex> guard(m_lock);
        m_changed.wait(guard, [this] { return m_set; });
        m_set = false;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_set = false;
};

}  // namespace Agent
