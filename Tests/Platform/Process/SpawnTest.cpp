#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Tarnwell/Sys/Platform/Spawn.h"

namespace {

std::string ReadAll(int fd) {
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
    return text;
}

// What a child reports from /proc about itself.
std::string ChildReport(const std::vector<std::string>& argv) {
    Tarnwell::Platform::SpawnRequest request;
    request.path = argv[0];
    request.argv = argv;
    request.captureStdout = true;
    Tarnwell::Platform::SpawnResult spawned;
    if (Tarnwell::Platform::Spawn(request, &spawned) != 0) return "spawn failed";
    std::string report = ReadAll(spawned.stdoutFd);
    ::close(spawned.stdoutFd);
    int status = 0;
    Tarnwell::Platform::WaitChild(spawned.pid, &status, 10000);
    return report;
}

// The parent blocks the shutdown signals, ignores SIGPIPE and holds a
// descriptor opened without close-on-exec, as the Agent does; the child
// sees none of it.
TEST(Spawn, AChildStartsWithDefaultSignalsAndItsStandardStreamsOnly) {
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

    const std::string signals = ChildReport({"/bin/grep", "-E", "^Sig(Blk|Ign)", "/proc/self/status"});
    const std::string descriptors = ChildReport({"/bin/ls", "-l", "/proc/self/fd"});
    ::close(inherited);
    ::unlink(held);
    sigaction(SIGPIPE, &oldPipe, nullptr);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);

    auto mask = [&](const char* name) {
        const std::size_t at = signals.find(name);
        return at == std::string::npos ? ~0ull : std::stoull(signals.substr(at + 8, 16), nullptr, 16);
    };
    constexpr unsigned long long kShutdownAndPipe =
        (1ull << (SIGHUP - 1)) | (1ull << (SIGINT - 1)) | (1ull << (SIGTERM - 1)) | (1ull << (SIGPIPE - 1));
    EXPECT_EQ(mask("SigBlk:") & kShutdownAndPipe, 0u) << signals;
    EXPECT_EQ(mask("SigIgn:") & kShutdownAndPipe, 0u) << signals;
    EXPECT_NE(descriptors.find("/proc/"), std::string::npos) << descriptors;
    EXPECT_EQ(descriptors.find(held), std::string::npos) << descriptors;
}

}  // namespace
