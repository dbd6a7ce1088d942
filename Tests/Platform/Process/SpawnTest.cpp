/*
 * Starts small system programs through Spawn and SpawnPlain and checks what they print about their
 * own signals, descriptors and session. ChildReport and PlainChildReport share one signature,
 * which lets a single test loop over both ways of starting. Each reads the child's output to its
 * end first and waits for the exit afterwards.
 */
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "Tarnwell/Sys/Platform/Spawn.h"

extern char** environ;

namespace {

std::string ReadAll(int fd) {
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
    return text;
}

// What a child reports from /proc about itself, started by Spawn.
std::string ChildReport(const std::vector<std::string>& argv) {
    Tarnwell::Platform::SpawnRequest request;
    request.path = argv[0];
    request.argv = argv;
    request.captureStdout = true;
    Tarnwell::Platform::SpawnResult spawned;
    if (Tarnwell::Platform::Spawn(request, &spawned) != 0) return "spawn failed";
    // Read before the wait: a child that fills the pipe blocks in write and can't exit until
    // someone drains it.
    std::string report = ReadAll(spawned.stdoutFd);
    ::close(spawned.stdoutFd);
    int status = 0;
    Tarnwell::Platform::WaitChild(spawned.pid, &status, 10000);
    return report;
}

// The same, started the crash handler's way, a pipe as its standard streams.
std::string PlainChildReport(const std::vector<std::string>& argv) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return "pipe failed";
    std::vector<char*> pointers;
    // The pointers borrow the strings in argv, so argv has to stay unchanged until the spawn call
    // returns.
    for (const std::string& a : argv) pointers.push_back(const_cast<char*>(a.c_str()));
    pointers.push_back(nullptr);
    pid_t pid = -1;
    const int error = Tarnwell::Platform::SpawnPlain(argv[0].c_str(), pointers.data(), environ, out[1], true, &pid);
    ::close(out[1]);
    // Our write end is closed by now; while it stayed open, ReadAll would never see end of file.
    std::string report = error ? "spawn failed" : ReadAll(out[0]);
    ::close(out[0]);
    int status = 0;
    if (!error) Tarnwell::Platform::WaitChild(pid, &status, 10000);
    return report;
}

// The parent blocks the shutdown signals, ignores SIGPIPE and holds a
// descriptor opened without close-on-exec, as the Agent does; the child
// sees none of it.
TEST(Spawn, AChildStartsWithDefaultSignalsAndItsStandardStreamsOnly) {
    for (auto report : {&ChildReport, &PlainChildReport}) {
        SCOPED_TRACE(report == &ChildReport ? "Spawn" : "SpawnPlain");
        sigset_t shutdown, before;
        sigemptyset(&shutdown);
        sigaddset(&shutdown, SIGTERM);
        sigaddset(&shutdown, SIGINT);
        sigaddset(&shutdown, SIGHUP);
        ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &shutdown, &before), 0);
        struct sigaction ignore = {}, oldPipe = {};
        ignore.sa_handler = SIG_IGN;
        ASSERT_EQ(sigaction(SIGPIPE, &ignore, &oldPipe), 0);
        char held[] = "/tmp/spawn-held-XXXXXX";
        const int inherited = ::mkstemp(held);
        ASSERT_GE(inherited, 3);

        const std::string signals = report({"/bin/grep", "-E", "^Sig(Blk|Ign)", "/proc/self/status"});
        const std::string descriptors = report({"/bin/ls", "-l", "/proc/self/fd"});
        ::close(inherited);
        ::unlink(held);
        sigaction(SIGPIPE, &oldPipe, nullptr);
        pthread_sigmask(SIG_SETMASK, &before, nullptr);

        // A status line is the name, a tab and 16 hex digits, so the digits begin 8 characters
        // after the start of "SigBlk:". A missing line reads as all ones, which fails the checks.
        auto mask = [&](const char* name) {
            const std::size_t at = signals.find(name);
            return at == std::string::npos ? ~0ull : std::stoull(signals.substr(at + 8, 16), nullptr, 16);
        };
        // Signal n is bit n - 1: 1, 2, 13 and 15 on Linux give 0x5003.
        constexpr unsigned long long kShutdownAndPipe =
            (1ull << (SIGHUP - 1)) | (1ull << (SIGINT - 1)) | (1ull << (SIGTERM - 1)) | (1ull << (SIGPIPE - 1));
        EXPECT_EQ(mask("SigBlk:") & kShutdownAndPipe, 0u) << signals;
        EXPECT_EQ(mask("SigIgn:") & kShutdownAndPipe, 0u) << signals;
        // Shows that ls really listed something, so that an empty report can't pass the next
        // check.
        EXPECT_NE(descriptors.find("/proc/"), std::string::npos) << descriptors;
        EXPECT_EQ(descriptors.find(held), std::string::npos) << descriptors;
    }
}

// The crash handler's start: a session of its own, its streams the given one.
TEST(Spawn, APlainChildLeadsItsOwnSessionOnTheGivenStreams) {
    // Field 6 of stat is the session id and $$ the shell's pid; they match only when the shell
    // leads its session.
    const std::string session =
        PlainChildReport({"/bin/sh", "-c", "cut -d' ' -f6 /proc/$$/stat; echo $$; echo to-error >&2"});
    std::istringstream lines(session);
    std::string sid, pid, error;
    lines >> sid >> pid >> error;
    EXPECT_EQ(sid, pid) << session;
    EXPECT_EQ(error, "to-error");
    EXPECT_EQ(PlainChildReport({"/nonexistent/program"}), "spawn failed");
}

}  // namespace
