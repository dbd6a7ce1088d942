/*
 * Runs the main thread as a queue of tasks and turns shutdown signals into ordinary calls on a
 * separate thread. RunApplication opens the queue, lets the delegate launch, runs tasks until
 * TerminateApplication is called and the queue is empty, then waits a bounded time for signal
 * handlers. Other threads hand in work through PerformOnMainThread, which refuses it outside that
 * span. One mutex guards the shared state.
 */
#include "Tarnwell/Sys/Platform/Application.h"

#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

namespace Tarnwell {
namespace Platform {

namespace {

struct MainQueue {
    std::mutex lock;
    std::condition_variable wake;
    std::deque<std::function<void()>> tasks;
    bool running = false;
    bool terminating = false;
    pthread_t mainThread{};
    int signalsInHandling = 0;  // the process ends only after their handling
    std::condition_variable handled;
};

constexpr auto kLongestSignalHandling = std::chrono::seconds(10);

MainQueue& Queue() {
    static MainQueue* queue = new MainQueue;  // outlives threads that post late
    return *queue;
}

// Used for both blocking and waiting, so the two sets cannot drift apart; sigwait needs its
// signals blocked.
sigset_t ShutdownSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGHUP);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

void* SignalThreadBody(void* argument) {
    auto handler = reinterpret_cast<void (*)(int)>(argument);
    sigset_t set = ShutdownSignals();
    for (;;) {
        int signalNumber = 0;
        if (sigwait(&set, &signalNumber) != 0) continue;
        MainQueue& queue = Queue();
        {
            // Counted before the handler starts, so RunApplication waits for it. The lock is
            // released during the call, which lets the handler call TerminateApplication without
            // deadlock.
            std::lock_guard<std::mutex> guard(queue.lock);
            ++queue.signalsInHandling;
        }
        handler(signalNumber);
        std::lock_guard<std::mutex> guard(queue.lock);
        --queue.signalsInHandling;
        queue.handled.notify_all();
    }
    return nullptr;
}

// The caller must hold the queue's lock.
bool OnMainThread(MainQueue& queue) { return queue.running && pthread_equal(pthread_self(), queue.mainThread); }

// Runs tasks until termination; tasks queued before the termination request
// still run.
void RunQueue(MainQueue& queue) {
    std::unique_lock<std::mutex> guard(queue.lock);
    for (;;) {
        queue.wake.wait(guard, [&] { return !queue.tasks.empty() || queue.terminating; });
        // An empty queue here means termination was requested. The lock stays held until running
        // is cleared, so no task can slip in between.
        if (queue.tasks.empty()) break;
        // Taken out and run without the lock, so a task may itself post work or request
        // termination.
        std::function<void()> task = std::move(queue.tasks.front());
        queue.tasks.pop_front();
        guard.unlock();
        task();
        guard.lock();
    }
    queue.running = false;
}

}  // namespace

// Affects the calling thread and threads it creates later; threads that already run keep their own
// mask.
bool BlockShutdownSignals() {
    sigset_t set = ShutdownSignals();
    return pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0;
}

bool StartShutdownSignalThread(void (*handler)(int)) {
    if (!handler) return false;
    // An inherited "ignore" (a background job's SIGINT) would discard them
    // before sigwait sees them; blocked, the default action never runs.
    for (int signalNumber : {SIGHUP, SIGINT, SIGTERM}) signal(signalNumber, SIG_DFL);
    sigset_t all, previous;
    sigfillset(&all);
    // The waiting thread needs no other signal either; its mask is inherited.
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    pthread_t thread;
    bool started = pthread_create(&thread, nullptr, &SignalThreadBody, reinterpret_cast<void*>(handler)) == 0;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (started) pthread_detach(thread);
    return started;
}

int RunApplication(ApplicationDelegate& delegate) {
    BlockShutdownSignals();
    MainQueue& queue = Queue();
    {
        std::lock_guard<std::mutex> guard(queue.lock);
        queue.mainThread = pthread_self();
        queue.running = true;
        // Cleared before the delegate launches, so a termination requested during launching still
        // counts.
        queue.terminating = false;
    }
    delegate.ApplicationDidFinishLaunching();
    RunQueue(queue);
    delegate.ApplicationWillTerminate();
    {
        // A signal's handling that began still writes its last lines.
        std::unique_lock<std::mutex> guard(queue.lock);
        queue.handled.wait_for(guard, kLongestSignalHandling, [&] { return queue.signalsInHandling == 0; });
    }
    // Keeps the low eight bits: 256 becomes 0 and -1 becomes 255.
    return delegate.ExitStatus() & 0xFF;
}

bool PerformOnMainThread(std::function<void()> task, bool wait) {
    MainQueue& queue = Queue();
    std::unique_lock<std::mutex> guard(queue.lock);
    if (!queue.running || queue.terminating) return false;
    // Waiting here would block the very thread that runs the queue, so the task runs at once,
    // ahead of those queued.
    if (wait && OnMainThread(queue)) {
        guard.unlock();
        task();
        return true;
    }
    if (!wait) {
        queue.tasks.push_back(std::move(task));
        queue.wake.notify_all();
        return true;
    }
    // Shared with the queued task, so the condition variable outlives its notify_all even if the
    // waiter has already returned.
    auto done = std::make_shared<bool>(false);
    auto doneWake = std::make_shared<std::condition_variable>();
    queue.tasks.push_back([task = std::move(task), done, doneWake, &queue] {
        task();
        std::lock_guard<std::mutex> inner(queue.lock);
        *done = true;
        doneWake->notify_all();
    });
    queue.wake.notify_all();
    // A task queued before termination still runs, so this wait ends.
    doneWake->wait(guard, [&] { return *done; });
    return true;
}

void TerminateApplication() {
    MainQueue& queue = Queue();
    std::lock_guard<std::mutex> guard(queue.lock);
    queue.terminating = true;
    queue.wake.notify_all();
}

}  // namespace Platform
}  // namespace Tarnwell
