// Starting other programs (plainly or with administrator rights), watching
// them from a monitor thread, and the smaller process facts: alive checks,
// names, start times, running applications, the command line and the
// launch-arguments property list.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Tarnwell/Sys/Time/Time.h"

namespace Tarnwell {
namespace Thread {
struct ThreadRecord;
}

namespace Process {

enum ElevationMode : std::int32_t {
    kElevateAsCaller = 0,  // the administrator path when running as root
    kElevateNever = 1,     // plain launch, also for "de-elevated" launches
    kElevateAdmin = 2,
};

enum LaunchCode : std::int32_t {
    kLaunchOk = 0,
    kLaunchNoExecutable = 1,
    kLaunchBadArguments = 2,  // more than 49 arguments on the administrator path
    kLaunchFailed = 3,
    kLaunchDeclined = 5,  // the administrator prompt was cancelled or denied
    kLaunchTimedOut = 6,
    kLaunchMonitorStopped = 7,
};

using ExitCallback = void (*)(void* argument);

struct LaunchRequest {
    // Each string may hold several arguments separated by line feeds; empty
    // pieces are dropped.
    std::vector<std::string> arguments;
    const char* workingDirectory = nullptr;  // plain launches only
    bool ownProcessGroup = false;            // plain launches only: the program leads a new process group
    std::int32_t elevationMode = kElevateAsCaller;
    std::uint8_t wait = 0;
    std::uint32_t timeout = 0;  // nanoseconds since the monitor started; 0 for none
    ExitCallback exitCallback = nullptr;
    void* callbackArgument = nullptr;
};

struct LaunchResult {
    // The monitor thread writes state, code and exit status; read them after
    // the wait flag's return or StopMonitor.
    std::atomic<std::int32_t> state{-1};  // 2 launching/running, 1 elevated launch done, 0 ended
    std::atomic<std::int32_t> code{-1};
    std::int32_t pid = -1;
    // The exit code, or the signal number for a process ended by a signal.
    std::atomic<std::int32_t> exitStatus{-1};
    std::atomic<std::uint8_t> stopFlag{0};
    Thread::ThreadRecord* monitorThread = nullptr;

    // Sets the stop flag, waits for a running monitor, releases its record.
    static void StopMonitor(LaunchResult* result);
    void StopMonitor() { StopMonitor(this); }
};

bool Launch(const char* path, const LaunchRequest* request, LaunchResult* result);

bool LaunchWithArguments(const char* path, int argumentCount, const char* const* arguments, ExitCallback exitCallback,
                         void* callbackArgument, std::int32_t* pid, bool wait);
bool LaunchWithArgumentText(const char* path, const char* argumentText, ExitCallback exitCallback,
                            void* callbackArgument, std::int32_t* pid, bool wait);

bool IsProcessAlive(std::int32_t pid);
bool IsApplicationRunning(const char* path, bool byName);
using ApplicationCallback = void (*)(const char* bundlePath, std::int32_t pid, void* userValue);
bool ForEachApplicationNamed(const char* name, ApplicationCallback callback, void* userValue);
bool GetProcessName(std::int32_t pid, char* buffer, std::uint32_t size);
bool OpenURL(const char* url);

// The process's arguments as NUL-terminated texts in one buffer.
struct ArgumentList {
    std::vector<char> buffer;
    std::vector<std::size_t> offsets;
    std::size_t Count() const { return offsets.size(); }
    const char* operator[](std::size_t i) const { return buffer.data() + offsets[i]; }
    void Add(const char* text);
};
bool GetCommandLine(ArgumentList* out);

}  // namespace Process
}  // namespace Tarnwell
