#include "Agent/Service/Tasks/ConcurrencyGuard.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "Tarnwell/Sys/Lock/Event.h"

namespace Agent {

namespace {

// A recursive lock whose hold may also end on another thread than the one
// that took it (a guard object may be released anywhere).
class GuardLock {
public:
    void Lock() {
        std::unique_lock<std::mutex> guard(m_mutex);
        std::thread::id self = std::this_thread::get_id();
        m_free.wait(guard, [&] { return m_depth == 0 || m_owner == self; });
        m_owner = self;
        ++m_depth;
    }
    void Unlock() {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (m_depth > 0 && --m_depth == 0) {
            m_owner = std::thread::id();
            m_free.notify_one();
        }
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_free;
    std::thread::id m_owner;
    int m_depth = 0;
};

// Setting it twice leaves it signalled once; made on first use.
struct IdleEvent {
    IdleEvent() { Tarnwell::Lock::Event::Init(&event); }
    ~IdleEvent() { Tarnwell::Lock::Event::Close(&event); }
    Tarnwell::Lock::Event event;
};

GuardLock g_guardLock;
IdleEvent& Idle() {
    static IdleEvent idle;
    return idle;
}
std::atomic<int32_t> g_holders{0};
std::atomic<bool> g_draining{false};

}  // namespace

ConcurrencyGuard* ConcurrencyGuard::Acquire() {
    g_holders.fetch_add(1, std::memory_order_acq_rel);
    g_guardLock.Lock();
    auto* hold = new ConcurrencyGuard();
    hold->AddRef();
    return hold;
}

ConcurrencyGuard::~ConcurrencyGuard() {
    g_guardLock.Unlock();
    int32_t left = g_holders.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (g_draining.load(std::memory_order_acquire) && left == 0) Tarnwell::Lock::Event::Set(&Idle().event);
}

void ConcurrencyGuard::WaitUntilIdle() {
    // The flag goes up before the count is read, so a release that reaches 0
    // after this point always sets the event. A signal left from an earlier
    // drain only makes the count be read once more.
    g_draining.store(true, std::memory_order_release);
    while (g_holders.load(std::memory_order_acquire) != 0) Tarnwell::Lock::Event::Wait(&Idle().event);
}

}  // namespace Agent
