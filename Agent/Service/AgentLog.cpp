/*
 * Formats each message twice, for a log file and for standard output; the two variadic entry
 * points differ only in the file name they pass on.
 */
#include "Agent/Service/AgentLog.h"

#include <cstdarg>
#include <cstdio>

#include "Tarnwell/Sys/Log/Log.h"

namespace Agent {

namespace {

void LogTo(const char* fileName, const char* format, va_list args) {
    // Printing uses up a va_list, so the second print needs its own copy.
    va_list copy;
    va_copy(copy, args);
    Tarnwell::Log::VPrintf(0, fileName, format, args);
    std::vprintf(format, copy);
    std::fflush(stdout);
    va_end(copy);
}

}  // namespace

void AgentLog(const char* format, ...) {
    va_list args;
    va_start(args, format);
    LogTo("Logs/Agent.log", format, args);
    va_end(args);
}

void AgentErrorLog(const char* format, ...) {
    va_list args;
    va_start(args, format);
    LogTo("Logs/AgentErrors.log", format, args);
    va_end(args);
}

}  // namespace Agent
