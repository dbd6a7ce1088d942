// The REST framework's log lines: each goes to "Logs/Agent.log" and to
// standard output.
#pragma once

namespace Agent {

void AgentLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The Agent's error log, "Logs/AgentErrors.log" (and standard output).
void AgentErrorLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace Agent
