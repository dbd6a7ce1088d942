/*
 * Runs the Agent on a thread of its own while the main thread stays with the platform's
 * application loop. Launching registers the resource areas, then starts the shutdown signal thread
 * and the Agent loop. When the loop returns, it asks the main thread to end the application. The
 * exit code cell links the threads: it is stored with release and read with acquire, and a value
 * of kExitCodeRunning at termination means the Agent still has to be shut down.
 */
#include "Agent/Program/AgentAppDelegate.h"

#include <errno.h>
#include <signal.h>
#include <sys/resource.h>

#include "Agent/P2P/P2PRegistration.h"
#include "Agent/Products/ProductsRegistration.h"
#include "Agent/Service/App/AgentMain.h"
#include "Agent/Updates/Tasks/UpdatesRegistration.h"
#include "Tarnwell/Sys/Thread/Thread.h"

namespace Agent {

namespace {

int32_t MainAgentLoop(void*) {
    // With SIGPIPE ignored, writing to a closed connection fails with EPIPE instead of ending the
    // process.
    if (signal(SIGPIPE, SIG_IGN) == SIG_ERR) AgentErrorLog("Failed to set process to ignore SIGPIPE\n");
    // The result is handed over before termination is requested, because ApplicationWillTerminate
    // forces a shutdown if the cell still says running.
    EndMainLoop(RunAgent());
    Tarnwell::Platform::PerformOnMainThread(&AgentAppDelegate::TerminateProgram, false);
    return 1;
}

}  // namespace

void AgentAppDelegate::ApplicationDidFinishLaunching() {
    // The areas above the service core, before the service reads its tree.
    RegisterProductsArea();
    RegisterUpdatesArea();
    RegisterP2PArea();
    Tarnwell::Platform::StartShutdownSignalThread(&HandleShutdownSignal);
    if (!Tarnwell::Thread::Start(&MainAgentLoop, nullptr, "Main Agent Loop")) {
        // Without the thread no result of RunAgent will arrive, so a failure code is stored before
        // terminating; ExitStatus reports it as 255.
        GetExitCodeCell().store(-1, std::memory_order_release);
        TerminateProgram();
    }
}

void AgentAppDelegate::ApplicationWillTerminate() {
    if (GetExitCodeCell().load(std::memory_order_acquire) != kExitCodeRunning) return;
    LogLine(kShutdownLog, "ForceShutdown called by applicationWillTerminate.\n");
    ForceShutdown(&GetExitCodeCell());
    LogLine(kShutdownLog, "Exiting with code %d\n", GetExitCodeCell().load(std::memory_order_acquire));
}

// A process exit status holds one byte, so only the low eight bits are passed on: 256 becomes 0.
int AgentAppDelegate::ExitStatus() { return GetExitCodeCell().load(std::memory_order_acquire) & 0xFF; }

void AgentAppDelegate::TerminateProgram() { Tarnwell::Platform::TerminateApplication(); }

void RaiseStackLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_STACK, &limit) == 0) {
        // A process may raise its soft limit up to the hard one without extra rights.
        limit.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_STACK, &limit) == 0) return;
    }
    // Reached when either call fails, with errno still from that call.
    switch (errno) {
        case EPERM:
            AgentErrorLog(
                "Failed to set the stack limit: Permission denied.  An attempt was made to increase the hard limit, "
                "and the current user profile does not have *JOBCTL special authority.\n");
            break;
        case EFAULT:
            AgentErrorLog(
                "Failed to set the stack limit: The address used for the argument is not correct.  In attempting to "
                "use an argument in a call, the system detected an address that is not valid\n");
            break;
        case EINVAL:
            AgentErrorLog(
                "Failed to set the stack limit: An invalid parameter/resource was found, or the new limits are outside "
                "of the bounds. This may also occur if the current usage is already higher than the limit.\n");
            break;
        case ENOTSUP:
            AgentErrorLog(
                "Failed to set the stack limit: This operation is not supported.  The operation, though supported in "
                "general, is not supported for the requested resource.\n");
            break;
        default: AgentErrorLog("Failed to set the stack limit: Unknown error %d\n", errno); break;
    }
}

}  // namespace Agent
