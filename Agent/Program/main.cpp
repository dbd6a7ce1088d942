// The Agent: a background program without windows.
#include "Agent/Program/AgentAppDelegate.h"

int main() {
    // Before any thread exists, so every thread inherits the blocked mask.
    Tarnwell::Platform::BlockShutdownSignals();
    Agent::RaiseStackLimit();
    Agent::AgentAppDelegate delegate;
    return Tarnwell::Platform::RunApplication(delegate);
}
