// The Agent's application delegate: once the application has started it
// starts the shutdown-signal thread and the thread "Main Agent Loop", which
// runs the whole Agent and then asks the main thread to terminate.
#pragma once

#include "Tarnwell/Sys/Platform/Application.h"

namespace Agent {

class AgentAppDelegate : public Tarnwell::Platform::ApplicationDelegate {
public:
    void ApplicationDidFinishLaunching() override;
    // Stops a loop that still runs (the application ended some other way).
    void ApplicationWillTerminate() override;
    int ExitStatus() override;

    static void TerminateProgram();
};

// Soft RLIMIT_STACK up to the hard limit; a failure is logged and ignored.
void RaiseStackLimit();

}  // namespace Agent
