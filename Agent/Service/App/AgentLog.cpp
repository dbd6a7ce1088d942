#include "Agent/Service/App/AgentLog.h"

#include <sys/time.h>

#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

#include "Agent/Service/App/PathLimits.h"
#include "Tarnwell/Sys/Log/Log.h"

namespace Agent {

namespace {

constexpr const char* kAgentLog = "Logs/Agent.log";
constexpr const char* kErrorLog = "Logs/AgentErrors.log";
constexpr size_t kLongestLogName = kMaxPathLength + 1;  // with the NUL

void VLogLine(const char* baseName, const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    LogMessage(baseName, 0, format, args);
    std::vprintf(format, copy);
    std::fflush(stdout);
    va_end(copy);
}

}  // namespace

const char* GetRunTimeStamp() {
    static char stamp[96];  // room for any int the calendar fields may hold
    static std::once_flag once;
    std::call_once(once, [] {
        timeval now{};
        gettimeofday(&now, nullptr);
        tm local{};
        localtime_r(&now.tv_sec, &local);
        std::snprintf(stamp, sizeof stamp, "%04d%02d%02d-%02d%02d%02d%03d", local.tm_year + 1900, local.tm_mon + 1,
                      local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(now.tv_usec / 1000));
    });
    return stamp;
}

void MakeLogFileName(const char* baseName, char* out, size_t size) {
    if (!out || size == 0) return;
    if (size > kLongestLogName) size = kLongestLogName;
    std::string name = baseName ? baseName : "";
    size_t dot = name.rfind('.');
    std::string made = dot == std::string::npos ? name + "-" + GetRunTimeStamp()
                                                 : name.substr(0, dot) + "-" + GetRunTimeStamp() + name.substr(dot);
    std::snprintf(out, size, "%s", made.c_str());
}

void LogMessage(const char* baseName, int channel, const char* format, va_list args) {
    char name[kLongestLogName];
    MakeLogFileName(baseName, name, sizeof name);
    Tarnwell::Log::VPrintf(channel, name, format, args);
}

void LogLine(const char* baseName, const char* format, ...) {
    va_list args;
    va_start(args, format);
    VLogLine(baseName, format, args);
    va_end(args);
}

void AgentLog(const char* format, ...) {
    va_list args;
    va_start(args, format);
    VLogLine(kAgentLog, format, args);
    va_end(args);
}

void AgentErrorLog(const char* format, ...) {
    va_list args;
    va_start(args, format);
    VLogLine(kErrorLog, format, args);
    va_end(args);
}

void AgentJsonLogHook(const char* line) {
    Tarnwell::Log::Printf(0, kErrorLog, "%s", line);
    std::fputs(line, stdout);
    std::fflush(stdout);
}

}  // namespace Agent
