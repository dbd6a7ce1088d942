// The Agent's life: start-up in a fixed order, the main loop that pumps the
// event manager, the shutdown, the exit code, and the Agent's log naming.
#pragma once

#include <atomic>
#include <string>

#include "Agent/Service/App/AgentLog.h"
#include "Agent/Service/App/ShutdownState.h"

namespace Agent {

// The exit code cell: 65535 while the Agent runs, then RunAgent's result
// (0 normal stop, -1 failed start). The process exits with cell & 0xFF.
constexpr int kExitCodeRunning = 65535;
std::atomic<int>& GetExitCodeCell();

// The whole run; 0 after a normal stop, -1 when start-up failed.
int RunAgent();
// False at the first failed step; RunAgent then runs ShutdownAgent.
bool InitializeAgent();
// Copes with pieces that were never made.
void ShutdownAgent();
// Empties the restart program, sets the shutdown flag, then waits up to
// about 4.5 s while the cell holds 65535.
void ForceShutdown(std::atomic<int>* exitCodeCell);
// The shutdown steps for a signal, run on the signal thread (never inside a
// signal handler): logs the signal, ForceShutdown, logs the exit code.
void HandleShutdownSignal(int signalNumber);
// Stores the loop's exit code; the shutdown log gets it after a forced
// shutdown, and after a signal whose handler stopped waiting for it.
void EndMainLoop(int code);

bool CheckAdminMode();
void InstallAgentCrashHandler();
// The core log's channel-4 callback: "%s: %s\n" to "Logs/AgentErrors.log"
// and standard output.
void ReportCoreLogText(const char* name, const char* text);

// Identity of the running Agent.
std::string GetAgentVersion();
std::string GetAgentType();
int GetAgentPort();  // 0 until the server is up
// Stores the port in "/agent", asks a retail Agent on the recorded port to
// stop when this one is the beta channel, and keeps it for GetAgentPort.
void SetAgentPort(int port);

// The restart arguments, then (when those are not empty) "\n", then the
// Agent's own arguments from the second on, joined by "\n".
std::string BuildRestartArguments(const ShutdownState& state);

}  // namespace Agent
