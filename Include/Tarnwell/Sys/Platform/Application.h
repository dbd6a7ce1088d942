// The application shell of a program without windows: the main thread runs
// the delegate's start and then a queue of main-thread tasks until the
// program terminates. Shutdown signals (SIGHUP, SIGINT, SIGTERM) are blocked
// in every thread and taken by one sigwait thread, so their handling may
// log, lock and wait like any other code.
#pragma once

#include <functional>

namespace Tarnwell {
namespace Platform {

class ApplicationDelegate {
public:
    virtual ~ApplicationDelegate() = default;
    // On the main thread, once the queue is ready to take tasks.
    virtual void ApplicationDidFinishLaunching() = 0;
    // On the main thread, after the queue stopped.
    virtual void ApplicationWillTerminate() = 0;
    // The process's exit status (the program's exit-code cell & 0xFF).
    virtual int ExitStatus() = 0;
};

// Blocks the shutdown signals in the calling thread; threads made later
// inherit the mask. Call first thing in main, before any thread exists.
bool BlockShutdownSignals();
// Starts the detached thread that waits for the shutdown signals and calls
// `handler` with each one, on that thread.
bool StartShutdownSignalThread(void (*handler)(int signalNumber));

// Blocks the shutdown signals, runs the delegate's start, then the
// main-thread tasks until TerminateApplication; then the delegate's
// termination. Returns ExitStatus() & 0xFF.
int RunApplication(ApplicationDelegate& delegate);
// Runs `task` on the main thread; with `wait`, returns once it ran (runs it
// at once when called on the main thread). False when the application is
// not running or has terminated.
bool PerformOnMainThread(std::function<void()> task, bool wait);
// Ends RunApplication's queue after the tasks queued before it.
void TerminateApplication();

}  // namespace Platform
}  // namespace Tarnwell
