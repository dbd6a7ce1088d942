/*
 * Starts real programs through the process layer and checks what the launch reports, what the
 * programs did and what is left of them afterwards. Launch fills a LaunchResult, and a monitor
 * thread goes on updating it until the program ends, the time runs out or StopMonitor is called.
 * The result, the callback and its argument must therefore live until the monitor is done, which
 * is why the tests stop it before they return. Shell scripts and small bundles in a temporary
 * folder play the launched programs and the outside tools, and a separate probe program makes the
 * calls that need another user or another command line.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <fstream>
#include <string>

#include "Support/TestSupport.h"
#include "Tarnwell/Sys/Process/Process.h"
#include "Tarnwell/Sys/Thread/Thread.h"

using namespace Tarnwell;
using Process::LaunchRequest;
using Process::LaunchResult;

namespace {

using TestSupport::Eventually;
using TestSupport::ReadText;

// The mode is set by chmod because the umask would trim one given at creation.
void WriteFile(const std::string& path, const std::string& text, mode_t mode) {
    // The unnamed stream closes at the end of this statement, so the text is complete before
    // anyone reads it and the file is no longer open for writing when it is executed, which Linux
    // would refuse.
    std::ofstream(path) << text;
    ::chmod(path.c_str(), mode);
}

// A zombie keeps its entry here until its parent has collected it, so a missing entry means that
// the program has ended and was reaped.
bool ProcEntryExists(int pid) { return ::access(("/proc/" + std::to_string(pid) + "/stat").c_str(), F_OK) == 0; }

// Runs a command and gives its standard output.
std::string Capture(const std::string& command) {
    // The result is empty both when the command cannot be started and when it prints nothing. The
    // exit status is not reported.
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[512];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
        ::pclose(pipe);
    }
    return out;
}

// A bundle Name.app whose executable is a copy of `source`.
std::string MakeBundle(const TestSupport::TempDir& dir, const std::string& name, const char* source,
                       const char* executable = "run") {
    std::string app = dir / (name + ".app");
    ::mkdir(app.c_str(), 0755);
    ::mkdir((app + "/Contents").c_str(), 0755);
    ::mkdir((app + "/Contents/MacOS").c_str(), 0755);
    // Info.plist names the executable, and Launch finds the program in Contents/MacOS through it.
    WriteFile(app + "/Contents/Info.plist",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
              "\t<key>CFBundleExecutable</key>\n\t<string>" +
                  std::string(executable) + "</string>\n</dict>\n</plist>\n",
              0644);
    // With a null source the property list names an executable that is not there, which the test
    // for missing executables needs.
    if (source) {
        std::string target = app + "/Contents/MacOS/" + executable;
        std::system(("cp '" + std::string(source) + "' '" + target + "'").c_str());
        ::chmod(target.c_str(), 0755);
    }
    return app;
}

// The counter is atomic because the callback runs on the monitor thread while the test reads it.
// Hit is static, since the callback is a plain function that gets its object as the argument.
struct CallbackCount {
    std::atomic<int> calls{0};
    static void Hit(void* self) { ++static_cast<CallbackCount*>(self)->calls; }
};

// Sets up a temporary home and names the helper built with the tests for elevated launches. Tests
// that want another helper, or none, override the variable for themselves.
class ProcessTest : public ::testing::Test {
protected:
    TestSupport::IsolatedHome m_home;
    TestSupport::ScopedEnv m_helper{"TARNWELL_ELEVATE_HELPER", ELEVATE_HELPER};
    const TestSupport::TempDir& Dir() { return m_home.Dir(); }
};

TEST_F(ProcessTest, WaitedPlainLaunchReportsExitStatusAfterTheCallback) {
    CallbackCount count;
    LaunchRequest request;
    // One string can hold several arguments: this one is split at the line feed into "-c" and
    // "exit 3".
    request.arguments = {"-c\nexit 3"};
    request.elevationMode = Process::kElevateNever;
    request.wait = 1;
    request.exitCallback = &CallbackCount::Hit;
    request.callbackArgument = &count;
    LaunchResult result;
    ASSERT_TRUE(Process::Launch("/bin/sh", &request, &result));
    EXPECT_EQ(result.exitStatus, 3);
    EXPECT_EQ(result.state, 0);
    EXPECT_EQ(result.code, Process::kLaunchOk);
    EXPECT_GT(result.pid, 0);
    // Launch has only just returned, so with the wait flag the callback must have run before that.
    EXPECT_EQ(count.calls, 1);
    ASSERT_NE(result.monitorThread, nullptr);
    EXPECT_EQ(std::string(result.monitorThread->name),
              "Process Monitor Thread (PID: " + std::to_string(result.pid) + ")");
    LaunchResult::StopMonitor(&result);  // already ended: no wait, record released
    EXPECT_EQ(result.monitorThread, nullptr);
    EXPECT_EQ(result.code, Process::kLaunchOk);
}

TEST_F(ProcessTest, ArgumentsSplitAtLineFeedsAndWorkingDirectoryApplies) {
    std::string out = Dir() / "args.txt";
    LaunchRequest request;
    // The first string gives "-c", the script and "sh", which becomes $0. "a\nb" gives two
    // arguments, and "\nc\n" only "c", as empty pieces are dropped. The script therefore prints
    // "a|b|c|" and then the working directory.
    request.arguments = {"-c\nprintf '%s|' \"$@\" > " + out + "; pwd >> " + out + "\nsh", "a\nb", "\nc\n"};
    request.elevationMode = Process::kElevateNever;
    request.workingDirectory = Dir().Path().c_str();
    request.wait = 1;
    LaunchResult result;
    ASSERT_TRUE(Process::Launch("/bin/sh", &request, &result));
    LaunchResult::StopMonitor(&result);
    // The shell may print the folder with symbolic links resolved, so the expected path is
    // resolved too.
    char real[PATH_MAX];
    ASSERT_TRUE(::realpath(Dir().Path().c_str(), real));
    EXPECT_EQ(ReadText(out), "a|b|c|" + std::string(real) + "\n");
}

// The path given is the bundle folder, not a program. The script in it writes to its first
// argument, so the file also shows that the arguments reached the executable.
TEST_F(ProcessTest, BundleLaunchesItsExecutable) {
    std::string script = Dir() / "script.sh";
    WriteFile(script, "#!/bin/sh\necho started > \"$1\"\n", 0755);
    std::string app = MakeBundle(Dir(), "Fixture", script.c_str());
    std::string out = Dir() / "bundle.txt";
    LaunchRequest request;
    request.arguments = {out};
    request.elevationMode = Process::kElevateNever;
    request.wait = 1;
    LaunchResult result;
    ASSERT_TRUE(Process::Launch(app.c_str(), &request, &result));
    LaunchResult::StopMonitor(&result);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(ReadText(out), "started\n");
}

TEST_F(ProcessTest, PathsWithoutAnExecutableGiveCodeOne) {
    std::string empty = Dir() / "Empty.app";
    ::mkdir(empty.c_str(), 0755);
    std::string missingExecutable = MakeBundle(Dir(), "NoExe", nullptr);
    // Four ways to have no program: a path that does not exist, a bundle without a property list,
    // a bundle whose named executable is missing, and an empty path. The request may be null.
    for (const std::string& path : {Dir() / "missing", empty, missingExecutable, std::string()}) {
        SCOPED_TRACE(path);
        LaunchResult result;
        EXPECT_FALSE(Process::Launch(path.c_str(), nullptr, &result));
        EXPECT_EQ(result.code, Process::kLaunchNoExecutable);
        EXPECT_EQ(result.state, 2);
        EXPECT_EQ(result.monitorThread, nullptr);
    }
}

TEST_F(ProcessTest, StoppedMonitorLeavesNoZombieOnceTheChildEnds) {
    std::string flag = Dir() / "go";
    CallbackCount count;
    LaunchRequest request;
    // The shell runs until the flag file appears, so it is certainly still alive when the monitor
    // is stopped, however slow the machine is.
    request.arguments = {"-c\nwhile [ ! -e " + flag + " ]; do sleep 0.02; done"};
    request.elevationMode = Process::kElevateNever;
    request.exitCallback = &CallbackCount::Hit;
    request.callbackArgument = &count;
    LaunchResult result;
    ASSERT_TRUE(Process::Launch("/bin/sh", &request, &result));
    int pid = result.pid;
    LaunchResult::StopMonitor(&result);
    // Stopping the monitor early is recorded in the code, and the state is 2, not the 0 of a
    // program whose end was seen.
    EXPECT_EQ(result.code, Process::kLaunchMonitorStopped);
    EXPECT_EQ(result.state, 2);
    EXPECT_TRUE(Process::IsProcessAlive(pid));  // stopping the monitor leaves the program running

    WriteFile(flag, "", 0644);
    // The test program is the parent, so somebody in it must still collect the child after the
    // monitor has gone.
    EXPECT_TRUE(Eventually([&] { return !ProcEntryExists(pid); })) << "child " << pid << " left as a zombie";
    EXPECT_FALSE(Process::IsProcessAlive(pid));
    // The callback belongs to the monitor: once that is stopped, the end of the program is no
    // longer announced.
    EXPECT_EQ(count.calls, 0);
}

TEST_F(ProcessTest, TimeOutEndsTheMonitorAndTheProgramGoesOn) {
    LaunchRequest request;
    request.arguments = {"-c\nexec sleep 30"};  // the pid is the sleeping program itself
    request.elevationMode = Process::kElevateNever;
    request.wait = 1;
    // 200 * 1000 * 1000 is 200,000,000 nanoseconds, or 0.2 seconds, far below the program's 30.
    request.timeout = 200u * 1000 * 1000;  // nanoseconds
    LaunchResult result;
    // A time-out still counts as a successful launch, because the program was started. Only the
    // code tells it apart from a normal end.
    ASSERT_TRUE(Process::Launch("/bin/sh", &request, &result));
    EXPECT_EQ(result.code, Process::kLaunchTimedOut);
    EXPECT_TRUE(Process::IsProcessAlive(result.pid));
    LaunchResult::StopMonitor(&result);
    ::kill(result.pid, SIGKILL);
    // The monitor ended long before the program did, and the killed program must be reaped all the
    // same.
    EXPECT_TRUE(Eventually([&] { return !ProcEntryExists(result.pid); }));
}

TEST_F(ProcessTest, MonitorWaitsInsteadOfSpinning) {
    LaunchRequest request;
    // Long enough that a spinning monitor would burn far more than the
    // bound, which leaves room for a slow, loaded machine's launch costs.
    request.arguments = {"-c\nsleep 1.2"};
    request.elevationMode = Process::kElevateNever;
    request.wait = 1;
    LaunchResult result;
    // This clock counts the processor time of all threads of this process, the monitor included,
    // but not that of the running shell. A monitor that spins through the 1.2 seconds would use
    // about 1.2, well above the bound of 0.5.
    timespec before, after;
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &before);
    ASSERT_TRUE(Process::Launch("/bin/sh", &request, &result));
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &after);
    LaunchResult::StopMonitor(&result);
    double cpu = (after.tv_sec - before.tv_sec) + (after.tv_nsec - before.tv_nsec) / 1e9;
    EXPECT_LT(cpu, 0.5) << "the monitor used " << cpu << " s of processor time in 1.2 s";
}

TEST_F(ProcessTest, ExitCallbackRunsOnTheMonitorWithoutWaiting) {
    CallbackCount count;
    LaunchRequest request;
    request.arguments = {"-c\nexit 0"};
    request.elevationMode = Process::kElevateNever;
    request.exitCallback = &CallbackCount::Hit;
    request.callbackArgument = &count;
    LaunchResult result;
    ASSERT_TRUE(Process::Launch("/bin/sh", &request, &result));
    EXPECT_TRUE(Eventually([&] { return count.calls == 1; }));
    // The callback and the state are waited for separately, since one may be visible before the
    // other. Stopping the monitor before the state is 0 could leave the code for a stopped
    // monitor.
    EXPECT_TRUE(Eventually([&] { return result.state == 0; }));
    LaunchResult::StopMonitor(&result);
    EXPECT_EQ(result.code, Process::kLaunchOk);
}

TEST_F(ProcessTest, ConvenienceLaunchersPassArgumentsAndPid) {
    std::string out = Dir() / "conv.txt";
    std::string script = "printf '%s|' \"$@\" > " + out;
    // Here the arguments come as an array. "x y" has no line feed and arrives as one argument, so
    // the script prints "x y|".
    const char* arguments[] = {"-c", script.c_str(), "sh", "x y"};
    std::int32_t pid = -1;
    CallbackCount count;
    ASSERT_TRUE(Process::LaunchWithArguments("/bin/sh", 4, arguments, &CallbackCount::Hit, &count, &pid, true));
    if (::geteuid() != 0) {
        EXPECT_GT(pid, 0);  // root takes the administrator path, which learns no pid
    }
    EXPECT_EQ(count.calls, 1);
    EXPECT_EQ(ReadText(out), "x y|");

    // The same script with its arguments in one text. The empty line after "sh" is dropped, so
    // "first" and "second" are the only ones left to print. The script's redirection empties the
    // file, so nothing of the first launch remains in it.
    std::string text = "-c\n" + script + "\nsh\n\nfirst\nsecond\n";
    ASSERT_TRUE(Process::LaunchWithArgumentText("/bin/sh", text.c_str(), nullptr, nullptr, nullptr, true));
    EXPECT_EQ(ReadText(out), "first|second|");
}

// As root mode 0 and mode 2 run the program directly with administrator
// rights, without the helper; the launch does not learn its pid.
TEST_F(ProcessTest, AdministratorLaunchAsRoot) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    // Points to a helper that does not exist, so the launches below can succeed only if they do
    // without it.
    TestSupport::ScopedEnv noHelper("TARNWELL_ELEVATE_HELPER", "/nonexistent/tarnwell-elevate");
    std::string out = Dir() / "admin.txt";
    // The output file is removed in each round, so that the result of the first mode cannot pass
    // for that of the second.
    for (int mode : {Process::kElevateAsCaller, Process::kElevateAdmin}) {
        SCOPED_TRACE(mode);
        ::unlink(out.c_str());
        LaunchRequest request;
        request.arguments = {"-c\necho hello; id -u > " + out};
        request.elevationMode = mode;
        request.wait = 1;
        LaunchResult result;
        ASSERT_TRUE(Process::Launch("/bin/sh", &request, &result));
        EXPECT_EQ(result.code, Process::kLaunchOk);
        EXPECT_EQ(result.state, 0);
        // The launch succeeded and was waited for, yet the pid keeps the value that stands for
        // unknown.
        EXPECT_EQ(result.pid, -1);
        EXPECT_EQ(ReadText(out), "0\n");
        LaunchResult::StopMonitor(&result);
    }
}

TEST_F(ProcessTest, AdministratorLaunchRefusesProgramsOthersCanChange) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to take the administrator path without a prompt";
    struct Case {
        const char* name;
        mode_t folderMode;
        mode_t fileMode;
        uid_t owner;
        int code;
    };
    // A program is refused when its group or others can write to it or to its folder, or when its
    // owner is not root. The shared folder with the sticky bit passes, because there only the
    // owner of a file, the owner of the folder or root can replace the file.
    const Case cases[] = {
        {"safe", 0755, 0755, 0, Process::kLaunchOk},
        {"world-writable folder", 0777, 0755, 0, Process::kLaunchFailed},
        {"group-writable folder", 0775, 0755, 0, Process::kLaunchFailed},
        {"sticky shared folder", 01777, 0755, 0, Process::kLaunchOk},
        {"group-writable program", 0755, 0775, 0, Process::kLaunchFailed},
        {"foreign owner", 0755, 0755, 12345, Process::kLaunchFailed},
    };
    int index = 0;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // A new folder for each case keeps the modes and owners of one case from touching the
        // next.
        std::string folder = Dir() / ("bin" + std::to_string(index++));
        ::mkdir(folder.c_str(), 0700);
        std::string program = folder + "/prog";
        WriteFile(program, "#!/bin/sh\nexit 0\n", test.fileMode);
        ::chmod(folder.c_str(), test.folderMode);
        ASSERT_EQ(::chown(program.c_str(), test.owner, 0), 0);
        LaunchRequest request;
        request.elevationMode = Process::kElevateAdmin;
        request.wait = 1;
        LaunchResult result;
        // The expected return value follows from the expected code: true for kLaunchOk, false for
        // the others.
        EXPECT_EQ(Process::Launch(program.c_str(), &request, &result), test.code == Process::kLaunchOk);
        EXPECT_EQ(result.code, test.code);
        // Also called after a refused launch, so it must cope with a result that has no monitor.
        LaunchResult::StopMonitor(&result);
    }
}

TEST_F(ProcessTest, FiftyAdministratorArgumentsGiveCodeTwo) {
    LaunchRequest request;
    request.elevationMode = Process::kElevateAdmin;
    // Fifty arguments are one launch too large for the administrator path. The code must name the
    // arguments, not the missing privileges, so the test gives the same result for root and for
    // other users.
    for (int i = 0; i < 50; ++i) request.arguments.push_back("arg" + std::to_string(i));
    LaunchResult result;
    EXPECT_FALSE(Process::Launch("/bin/true", &request, &result));
    EXPECT_EQ(result.code, Process::kLaunchBadArguments);
}

// An unprivileged caller goes through the elevation tool; stand-ins play
// the user declining and the user agreeing.
TEST_F(ProcessTest, ElevationThroughTheToolAsAnUnprivilegedUser) {
    // Stays empty for an ordinary user. For root it becomes a command that switches to user and
    // group 65534 without further groups, so that the probe meets the elevation tool and not the
    // direct path for root.
    std::string prefix;
    if (::geteuid() == 0) {
        if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv missing; cannot drop root";
        prefix = "/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups ";
        // The build folder may be closed to that user. A probe that cannot be read would make the
        // cases below fail for a reason that has nothing to do with elevation.
        if (Capture(prefix + "/bin/cat " PROCESS_PROBE " > /dev/null && echo readable") != "readable\n")
            GTEST_SKIP() << "the probe is not reachable for user 65534";
    }
    ::chmod(Dir().Path().c_str(), 0755);
    std::string declining = Dir() / "decline.sh";
    // An exit status of 126 is what pkexec gives when the user dismisses its prompt. It leads to
    // code 5, while the plain failure with status 1 further down leads to code 3.
    WriteFile(declining, "#!/bin/sh\nexit 126\n", 0755);
    std::string agreeing = Dir() / "agree.sh";
    // Agreeing means running the command that was handed over. No rights are gained, so this
    // covers the path through the tool and the helper but not the privileges.
    WriteFile(agreeing, "#!/bin/sh\nexec \"$@\"\n", 0755);
    std::string failing = Dir() / "fail.sh";
    WriteFile(failing, "#!/bin/sh\nexit 1\n", 0755);

    struct Case {
        const std::string* tool;
        const char* wait;
        // Only the probe's own line is expected, so the "hi" of the launched echo must not reach
        // the probe's standard output.
        const char* expected;  // launched, code, state
    };
    const Case cases[] = {
        {&declining, "0", "0 5 2\n"},
        {&failing, "0", "0 3 2\n"},
        {&agreeing, "0", "1 0 0\n"},  // no wait: the monitor sees the end at once
        {&agreeing, "1", "1 0 0\n"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(*test.tool + " wait " + test.wait);
        // The settings stand before the prefix, so they pass through setpriv to the probe. The 2
        // after "launch" is the elevation mode, and the wait flag follows it.
        std::string command = "TARNWELL_ELEVATE_TOOL='" + *test.tool +
                              "' TARNWELL_ELEVATE_HELPER='" ELEVATE_HELPER "' " + prefix + PROCESS_PROBE " launch 2 " +
                              test.wait + " /bin/echo hi";
        EXPECT_EQ(Capture(command), test.expected);
    }

    // Without the setting the helper is found in the Agent root folder above
    // a versioned Agent bundle.
    std::string macos = Dir() / "Root/Agent.7/Agent.app/Contents/MacOS";
    ASSERT_EQ(std::system(("mkdir -p '" + macos + "' && cp " PROCESS_PROBE " '" + macos +
                           "/Agent' && cp " ELEVATE_HELPER " '" + Dir().Path() + "/Root/'")
                              .c_str()),
              0);
    // Takes write permission from group and others, so that the result does not depend on the
    // umask of whoever runs the test.
    ASSERT_EQ(std::system(("chmod -R go-w '" + Dir().Path() + "/Root'").c_str()), 0);
    // The fixture has set the helper variable and the command would inherit it, so it is removed
    // to make the search happen.
    std::string command = "env -u TARNWELL_ELEVATE_HELPER TARNWELL_ELEVATE_TOOL='" + agreeing + "' " + prefix + macos +
                          "/Agent launch 2 1 /bin/echo hi";
    EXPECT_EQ(Capture(command), "1 0 0\n");
}

TEST_F(ProcessTest, RunningApplicationsByPathAndName) {
    std::string app = MakeBundle(Dir(), "Game", "/bin/sleep", "Game");
    // "Game.app" has eight characters. They are replaced by "GAME.APP" to show that paths are
    // compared without regard to case.
    std::string upper = app.substr(0, app.size() - 8) + "GAME.APP";
    LaunchRequest request;
    request.arguments = {"30"};
    request.elevationMode = Process::kElevateNever;
    LaunchResult result;
    ASSERT_TRUE(Process::Launch(app.c_str(), &request, &result));
    // The launch may return before the new process shows its own executable path, so the first
    // check is repeated until it holds. After that the others can ask once.
    ASSERT_TRUE(Eventually([&] { return Process::IsApplicationRunning(app.c_str(), false); }));
    EXPECT_TRUE(Process::IsApplicationRunning(upper.c_str(), false));
    // A folder inside the bundle matches as well, but a path that merely begins with the bundle's
    // path and goes on with "x" does not.
    EXPECT_TRUE(Process::IsApplicationRunning((app + "/Contents/MacOS").c_str(), false));
    EXPECT_FALSE(Process::IsApplicationRunning((app + "x").c_str(), false));
    // With the flag set, part of the name is enough and case is ignored. Without it, the same text
    // is taken as a path and finds nothing.
    EXPECT_TRUE(Process::IsApplicationRunning("game.a", true));
    EXPECT_FALSE(Process::IsApplicationRunning("game.a", false));

    // Collects what the callback reports. The callback has no object of its own, so Add gets this
    // one through the last argument.
    struct Found {
        std::string wanted;
        int pid = 0;
        std::string bundle;
        static void Add(const char* bundle, std::int32_t pid, void* self) {
            auto* found = static_cast<Found*>(self);
            // Only this test's bundle: parallel tests may run games of their own.
            if (bundle == found->wanted) {
                found->pid = pid;
                found->bundle = bundle;
            }
        }
    } found;
    found.wanted = app;
    EXPECT_TRUE(Process::ForEachApplicationNamed("GAME.app", &Found::Add, &found));
    EXPECT_EQ(found.pid, result.pid);
    EXPECT_EQ(found.bundle, app);

    ::kill(result.pid, SIGKILL);
    LaunchResult::StopMonitor(&result);
    // The killed process disappears only after a moment, so the answer is asked for until it
    // changes.
    EXPECT_TRUE(Eventually([&] { return !Process::IsApplicationRunning(app.c_str(), false); }));
}

TEST_F(ProcessTest, ProcessNameAndLiveness) {
    std::string comm = ReadText("/proc/self/comm");
    // The kernel ends the name with a line feed, which GetProcessName does not return.
    comm.pop_back();  // line feed
    char name[64];
    ASSERT_TRUE(Process::GetProcessName(getpid(), name, sizeof name));
    EXPECT_EQ(name, comm);
    char small[4];
    ASSERT_TRUE(Process::GetProcessName(getpid(), small, sizeof small));
    // A buffer of four bytes holds three characters and the terminating zero. A name that is too
    // long is cut, and the call still succeeds.
    EXPECT_EQ(std::string(small), comm.substr(0, 3));
    // With no buffer the call only tells whether the process has a name to give.
    EXPECT_TRUE(Process::GetProcessName(getpid(), nullptr, 0));
    // This number is above the highest pid Linux hands out, so no running process can have it.
    EXPECT_FALSE(Process::GetProcessName(0x7fffffff, name, sizeof name));
    EXPECT_FALSE(Process::IsProcessAlive(0x7fffffff));
}

TEST_F(ProcessTest, OpenURLHandsTheURLToTheTool) {
    std::string out = Dir() / "opened.txt";
    std::string tool = Dir() / "open.sh";
    WriteFile(tool, "#!/bin/sh\nprintf '%s' \"$1\" > " + out + "\n", 0755);
    std::string failing = Dir() / "fail.sh";
    WriteFile(failing, "#!/bin/sh\nexit 4\n", 0755);
    {
        TestSupport::ScopedEnv env("TARNWELL_OPEN_URL_TOOL", tool.c_str());
        EXPECT_TRUE(Process::OpenURL("http://127.0.0.1/a b"));
        // The address reaches the tool as one argument with its space intact. The file is read at
        // once, so OpenURL must not return before the tool has ended.
        EXPECT_EQ(ReadText(out), "http://127.0.0.1/a b");
        // A text that starts with dashes would be read by the tool as an option, so it is refused.
        EXPECT_FALSE(Process::OpenURL("--help"));
    }
    TestSupport::ScopedEnv env("TARNWELL_OPEN_URL_TOOL", failing.c_str());
    // The tool's exit status decides the result: 4 means that the address was not opened.
    EXPECT_FALSE(Process::OpenURL("http://127.0.0.1/"));
}

TEST_F(ProcessTest, CommandLineDropsTheFinderSerialNumber) {
    // Only the argument that starts with "-psn_" is dropped. The program path stays first, and
    // "two words" remains one argument and so one line of the output.
    std::string lines = Capture(std::string(PROCESS_PROBE) + " cmdline -psn_0_1234 'two words' last");
    EXPECT_EQ(lines, std::string(PROCESS_PROBE) + "\ncmdline\ntwo words\nlast\n");
}

}  // namespace
