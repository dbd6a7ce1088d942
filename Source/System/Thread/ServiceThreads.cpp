// The two optional service threads: the hang watchdog and the timer thread.
// Both run until the process ends once started.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "Tarnwell/Sys/Lock/Once.h"
#include "Tarnwell/Sys/Thread/Thread.h"

namespace Tarnwell {
namespace Thread {

namespace {

constexpr std::uint32_t kWatchdogPeriodMs = 250;
constexpr Time::Value kTimerMinSleepNs = 1000000LL;
// Keeps a far due time from overflowing the clock's arithmetic.
constexpr Time::Value kTimerMaxSleepNs = 3600 * 1000000000LL;

struct TimerEntry {
    Time::Value due;
    TimerFunction function;
    void* argument;
};

struct ServiceState {
    std::atomic<HangCallback> hangCallback;
    Lock::Once watchdogOnce;
    std::atomic<bool> watchdogRun;
    std::atomic<bool> watchdogStopped;
    Lock::Once timerOnce;
    std::vector<TimerEntry>* timers;
    std::atomic<bool> timerRun;
    std::atomic<bool> timerStopped;
};

ServiceState g_service = {};

// Guards the timer list against additions during a pass. Made on first use
// and never destroyed: threads may still take it while the process exits.
std::recursive_mutex& TimerMutex() {
    static auto* mutex = new std::recursive_mutex;
    return *mutex;
}

// The timer thread sleeps on this until its next entry is due or an entry
// is added; it never wakes only to look.
struct TimerWake {
    std::mutex lock;
    std::condition_variable added;
    bool pending = false;
};

TimerWake& GetTimerWake() {
    static auto* wake = new TimerWake;
    return *wake;
}

void CheckHang(ThreadRecord* record, void* argument) {
    const Time::Value now = *static_cast<Time::Value*>(argument);
    const std::int64_t timeout = record->hangTimeout.load(std::memory_order_relaxed);
    if (timeout == 0) return;
    HangCallback callback = g_service.hangCallback.load(std::memory_order_acquire);
    if (callback && now - record->lastTouched.load(std::memory_order_relaxed) >= timeout) callback(record, now);
}

std::int32_t WatchdogMain(void*) {
    while (g_service.watchdogRun.load(std::memory_order_acquire)) {
        Sleep(kWatchdogPeriodMs);
        Time::Value now = Time::Now();
        ForEachThread(&CheckHang, &now);
    }
    g_service.watchdogStopped.store(true, std::memory_order_release);
    return 0;
}

void StartWatchdog(void*) {
    g_service.watchdogRun.store(true, std::memory_order_release);
    Start(&WatchdogMain, nullptr, nullptr);
}

// One pass: runs every entry that is due; the earliest due time of all entries.
Time::Value RunDueTimers() {
    Time::Value earliest = Time::kValueMax;
    for (std::size_t i = 0;; ++i) {
        TimerEntry entry;
        {
            std::lock_guard<std::recursive_mutex> hold(TimerMutex());
            if (i >= g_service.timers->size()) break;
            entry = (*g_service.timers)[i];
        }
        if (entry.due <= Time::Now()) {
            const Time::Value next = entry.function(entry.argument);
            if (next != 0) {
                std::lock_guard<std::recursive_mutex> hold(TimerMutex());
                (*g_service.timers)[i].due = next;
                entry.due = next;
            }
        }
        if (entry.due < earliest) earliest = entry.due;
    }
    return earliest;
}

std::int32_t TimerMain(void*) {
    while (g_service.timerRun.load(std::memory_order_acquire)) {
        const Time::Value wait = RunDueTimers() - Time::Now();
        // At least 1 ms, so entries that stay due do not keep a processor busy.
        const Time::Value sleep =
            wait < kTimerMinSleepNs ? kTimerMinSleepNs : (wait > kTimerMaxSleepNs ? kTimerMaxSleepNs : wait);
        TimerWake& wake = GetTimerWake();
        std::unique_lock<std::mutex> hold(wake.lock);
        wake.added.wait_for(hold, std::chrono::nanoseconds(sleep), [&wake] { return wake.pending; });
        wake.pending = false;
    }
    g_service.timerStopped.store(true, std::memory_order_release);
    return 0;
}

void StartTimerList(void*) { g_service.timers = new std::vector<TimerEntry>; }

void StartTimerThread() {
    g_service.timerRun.store(true, std::memory_order_release);
    Start(&TimerMain, nullptr, nullptr);
}

}  // namespace

void SetHangCallback(HangCallback callback) { g_service.hangCallback.store(callback, std::memory_order_release); }

void SetHangTimeout(ThreadRecord* record, std::int64_t nanoseconds) {
    if (!record) return;
    record->hangTimeout.store(nanoseconds, std::memory_order_relaxed);
    if (nanoseconds == 0) return;
    Touch(record);
    Lock::CallOnce(&g_service.watchdogOnce, &StartWatchdog, nullptr);
}

void AddTimer(TimerFunction function, void* argument) {
    Lock::CallOnce(&g_service.timerOnce, &StartTimerList, nullptr);
    bool first;
    {
        std::lock_guard<std::recursive_mutex> hold(TimerMutex());
        first = g_service.timers->empty();
        g_service.timers->push_back(TimerEntry{Time::Now(), function, argument});
    }
    if (first) {
        StartTimerThread();
        return;
    }
    TimerWake& wake = GetTimerWake();
    {
        std::lock_guard<std::mutex> hold(wake.lock);
        wake.pending = true;
    }
    wake.added.notify_one();
}

}  // namespace Thread
}  // namespace Tarnwell
