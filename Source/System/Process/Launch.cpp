// Launching executables and bundles, plainly or with administrator rights,
// and the monitor thread that reports the launched program's end.
#include "Tarnwell/Sys/Process/Process.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "Tarnwell/Sys/File/File.h"
#include "Tarnwell/Sys/Platform/Elevation.h"
#include "Tarnwell/Sys/Platform/InfoPlist.h"
#include "Tarnwell/Sys/Platform/Spawn.h"
#include "Tarnwell/Sys/Thread/Thread.h"

namespace Tarnwell {
namespace Process {

namespace {

// Counted in bytes; Launch cuts longer paths to this length before looking for the executable.
constexpr std::size_t kMaxPath = 1023;
constexpr std::size_t kMaxAdminArguments = 49;
constexpr std::size_t kOutputLineBytes = 1024;
constexpr char kMonitorNameFormat[] = "Process Monitor Thread (PID: %d)";

// What the monitor thread needs to know about one launch. StartMonitor hands it to the thread, and
// whoever holds it last frees it through Dispose.
struct MonitorContext {
    pid_t child = -1;   // plain launch: the program
    pid_t tool = -1;    // administrator launch: the elevation tool
    int outputFd = -1;  // administrator launch: the program's output
    bool wait = false;
    std::uint32_t timeout = 0;
    ExitCallback exitCallback = nullptr;
    void* callbackArgument = nullptr;
    // Not owned. The thread writes into it until it ends, so the result must stay alive until
    // StopMonitor has returned.
    LaunchResult* result = nullptr;
};

// Hands what the monitor watched to the reaper and frees the context.
void Dispose(MonitorContext* context) {
    if (context->outputFd >= 0) ::close(context->outputFd);
    Platform::ReapLater(context->child);
    Platform::ReapLater(context->tool);
    delete context;
}

// Turns a raw wait status into one number: the exit code, or the signal that ended the program.
// Exit code 3 gives 3 and death by signal 9 gives 9, so the value alone does not tell an exit from
// a signal.
int StatusValue(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return WTERMSIG(status);
    return status;
}

// Reads what the program wrote; false once its output is closed. Waits at
// most 1 ms, so the stop flag and the time-out are looked at in time.
bool OutputStillOpen(int fd) {
    pollfd p = {fd, POLLIN, 0};
    // A time-out and a poll error both count as still open; the next pass of the monitor asks
    // again.
    if (::poll(&p, 1, 1) <= 0) return true;
    char line[kOutputLineBytes];
    ssize_t n = ::read(fd, line, sizeof line);
    // The text itself is dropped. A read of 0 bytes means the writing end is closed, and an
    // interrupted read is no sign of that.
    return n > 0 || (n < 0 && errno == EINTR);
}

// Loops until the watched program ends, the stop flag is set or the time-out passes. Returns 1 for
// a normal end and 0 for the other two, which leave state as it was, skip the exit callback and do
// not signal the program.
std::int32_t MonitorEntry(void* argument) {
    MonitorContext* context = static_cast<MonitorContext*>(argument);
    LaunchResult* result = context->result;
    Time::Value start = Time::Now();
    // Stays -1 unless PollChild fills it in, so exitStatus is written only when a status was
    // really collected. Watching the output alone never yields one.
    int status = -1;
    for (;;) {
        // Looked at on each pass before any waiting, so StopMonitor does not have to wait for the
        // program's end.
        if (result->stopFlag.load()) {
            result->code = kLaunchMonitorStopped;
            Dispose(context);
            return 0;
        }
        // A time-out of 0 means no limit.
        if (context->timeout && Time::Now() - start >= static_cast<Time::Value>(context->timeout)) {
            result->code = kLaunchTimedOut;
            Dispose(context);
            return 0;
        }
        bool running = false;
        // This branch needs no sleep, because the poll in OutputStillOpen already waits up to 1
        // ms. If neither branch applies, running stays false and the loop ends.
        if (context->outputFd >= 0 && context->wait) {
            running = OutputStillOpen(context->outputFd);
        } else if (context->child > 0) {
            int answer = Platform::PollChild(context->child, &status);
            // Forgetting the pid keeps Dispose from passing on a number the system may already
            // have given to another process.
            if (answer != 0) context->child = -1;  // collected, or not ours any more
            running = answer == 0;
            if (running) Thread::Sleep(1);
        }
        if (!running) break;
    }
    if (status != -1) result->exitStatus = StatusValue(status);
    // Status and state are stored before the callback runs, so a callback that looks at the result
    // finds the program finished.
    result->state = 0;
    if (context->exitCallback) context->exitCallback(context->callbackArgument);
    Dispose(context);
    return 1;
}

// Takes ownership of the context. Once the thread is created the context belongs to it and may
// already be freed, so the code after that uses only request and result.
void StartMonitor(MonitorContext* context, const LaunchRequest& request) {
    LaunchResult* result = context->result;
    context->wait = request.wait != 0;
    context->timeout = request.timeout;
    context->exitCallback = request.exitCallback;
    context->callbackArgument = request.callbackArgument;
    char name[64];
    std::snprintf(name, sizeof name, kMonitorNameFormat, result->pid);
    // The program is already running by now, so a missing monitor does not turn the launch into a
    // failure; the context is just disposed of.
    if (!Thread::Create(&MonitorEntry, context, &result->monitorThread, name, false, 0)) {
        Dispose(context);
        return;
    }
    // With wait set, Launch returns only after the monitor has ended, be it by exit, time-out or
    // stop flag.
    if (request.wait && Thread::IsRunning(result->monitorThread)) Thread::Wait(result->monitorThread);
}

// Cuts each string at line feeds and drops empty pieces. "a\n\nb" gives "a" and "b": the piece
// between the two line feeds has begin and end both at 2 and is skipped. An argument can therefore
// neither be empty nor contain a line feed.
std::vector<std::string> SplitArguments(const std::vector<std::string>& strings) {
    std::vector<std::string> arguments;
    for (const std::string& text : strings) {
        std::size_t begin = 0;
        while (begin <= text.size()) {
            std::size_t end = text.find('\n', begin);
            if (end == std::string::npos) end = text.size();
            if (end > begin) arguments.push_back(text.substr(begin, end - begin));
            begin = end + 1;
        }
    }
    return arguments;
}

// The caller may pass no result, in which case only the launch's return value tells of the
// failure.
void SetCode(LaunchResult* result, std::int32_t code) {
    if (result) result->code = code;
}

// The file to execute: the path itself, or a bundle's executable. Empty
// when there is none.
std::string ResolveExecutable(const std::string& path) {
    if (File::IsDirectory(path.c_str())) {
        std::string executable = Platform::BundleExecutable(path);
        return !executable.empty() && File::IsRegularFile(executable.c_str()) ? executable : std::string();
    }
    return File::IsRegularFile(path.c_str()) ? path : std::string();
}

bool LaunchPlain(const std::string& executable, const LaunchRequest& request, LaunchResult* result) {
    Platform::SpawnRequest spawn;
    spawn.path = executable;
    // By convention argv[0] is the program itself; the request's arguments follow it.
    spawn.argv.push_back(executable);
    for (std::string& argument : SplitArguments(request.arguments)) spawn.argv.push_back(std::move(argument));
    spawn.workingDirectory = request.workingDirectory;
    spawn.newProcessGroup = request.ownProcessGroup;
    Platform::SpawnResult spawned;
    if (Platform::Spawn(spawn, &spawned) != 0 || spawned.pid <= 0) {
        SetCode(result, kLaunchFailed);
        return false;
    }
    // Without a result there is nothing to report to, so no monitor starts and the reaper collects
    // the child instead of leaving a zombie.
    if (!result) {
        Platform::ReapLater(spawned.pid);
        return true;
    }
    result->pid = spawned.pid;
    auto* context = new MonitorContext;
    context->child = spawned.pid;
    context->result = result;
    StartMonitor(context, request);
    return true;
}

bool LaunchAdmin(const std::string& executable, const LaunchRequest& request, LaunchResult* result) {
    // The program will run as root: anyone else who can change it, or a
    // folder above it, could run their own code with those rights.
    if (!Platform::IsTrustedPath(executable.c_str(), ::getuid())) {
        SetCode(result, kLaunchFailed);
        return false;
    }
    std::vector<std::string> arguments = SplitArguments(request.arguments);
    // Counted after the splitting, since one string may hold many arguments, and before the
    // elevation tool is started.
    if (arguments.size() > kMaxAdminArguments) {
        SetCode(result, kLaunchBadArguments);
        return false;
    }
    Platform::ElevatedProcess elevated;
    switch (Platform::LaunchElevated(executable, arguments, &elevated)) {
        case Platform::ElevationOutcome::kDeclined: SetCode(result, kLaunchDeclined); return false;
        case Platform::ElevationOutcome::kFailed:
        case Platform::ElevationOutcome::kUnavailable: SetCode(result, kLaunchFailed); return false;
        case Platform::ElevationOutcome::kAuthorised: break;
    }
    auto* context = new MonitorContext;
    context->tool = elevated.pid;
    context->outputFd = elevated.outputFd;
    // Dispose closes the output and hands the tool to the reaper, as no monitor will do it.
    if (!result) {
        Dispose(context);
        return true;
    }
    // Replaces the 2 that Launch stored; a plain launch keeps that 2. The monitor sets 0 when the
    // program has ended.
    result->state = 1;
    context->result = result;
    StartMonitor(context, request);
    return true;
}

}  // namespace

// The code starts as kLaunchOk, so later steps write it only on failure, time-out or stop. A null
// request stands for a default one.
bool Launch(const char* path, const LaunchRequest* request, LaunchResult* result) {
    static const LaunchRequest kPlainRequest;
    const LaunchRequest& r = request ? *request : kPlainRequest;
    if (result) {
        result->code = kLaunchOk;
        result->state = 2;
    }
    std::string copy = path ? std::string(path).substr(0, kMaxPath) : std::string();
    for (char& c : copy)
        if (c == '\\') c = '/';

    std::string executable = ResolveExecutable(copy);
    if (executable.empty()) {
        SetCode(result, kLaunchNoExecutable);
        return false;
    }
    // kElevateAsCaller takes the administrator route only if the process already runs with
    // effective user 0.
    bool admin = r.elevationMode == kElevateAdmin || (r.elevationMode == kElevateAsCaller && ::geteuid() == 0);
    return admin ? LaunchAdmin(executable, r, result) : LaunchPlain(executable, r, result);
}

// The order matters: set the flag, wait for the thread, then release its handle. Clearing the
// handle makes a second call harmless, and the result may be destroyed afterwards.
void LaunchResult::StopMonitor(LaunchResult* result) {
    if (!result) return;
    result->stopFlag = 1;
    if (!result->monitorThread) return;
    if (Thread::IsRunning(result->monitorThread)) Thread::Wait(result->monitorThread);
    Thread::Release(result->monitorThread);
    result->monitorThread = nullptr;
}

bool LaunchWithArguments(const char* path, int argumentCount, const char* const* arguments, ExitCallback exitCallback,
                         void* callbackArgument, std::int32_t* pid, bool wait) {
    // Null entries are skipped, and each remaining string may still be split into several
    // arguments.
    LaunchRequest request;
    for (int i = 0; i < argumentCount; ++i)
        if (arguments[i]) request.arguments.push_back(arguments[i]);
    request.exitCallback = exitCallback;
    request.callbackArgument = callbackArgument;
    request.wait = wait ? 1 : 0;
    LaunchResult result;
    bool launched = Launch(path, &request, &result);
    if (pid) *pid = result.pid;
    // The result is a local that the monitor writes to, so the thread must be gone before this
    // function returns. After a launch with wait, only the handle is left to release.
    LaunchResult::StopMonitor(&result);
    return launched;
}

bool LaunchWithArgumentText(const char* path, const char* argumentText, ExitCallback exitCallback,
                            void* callbackArgument, std::int32_t* pid, bool wait) {
    // The line-feed splitting of the request does the rest.
    const char* arguments[] = {argumentText ? argumentText : ""};
    // Passes the text as one string: "-a\n-b" reaches the program as two arguments, while spaces
    // split nothing. Null counts as empty text and gives no arguments.
    return LaunchWithArguments(path, 1, arguments, exitCallback, callbackArgument, pid, wait);
}

}  // namespace Process
}  // namespace Tarnwell
