// A test program that ends abruptly (a sanitizer halting it, a crash) takes
// its servers with it, so none keeps the output that the test runner reads
// open until the runner's time-out.
#include "Support/TiedChild.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>

#include "Support/ScriptServer.h"
#include "Support/TestSupport.h"

namespace {

constexpr auto kEndWithin = std::chrono::seconds(60);

// Reads fd until its last writer has gone or the deadline passes; true at
// the end of the output.
bool ReadToTheEnd(int fd, std::string& text, std::chrono::steady_clock::time_point deadline) {
    char buffer[4096];
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd watch = {fd, POLLIN, 0};
        if (::poll(&watch, 1, static_cast<int>(left.count())) <= 0) continue;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) return true;
        if (n > 0) text.append(buffer, static_cast<std::size_t>(n));
    }
}

// Run only by the test below, in a process of its own: starts a server,
// says its pid, and aborts.
TEST(TiedChild, DISABLED_AbortWithAServerRunning) {
    TestSupport::TempDir dir;
    TestSupport::ScriptServer server("Tests/Tools/rangeserver.py", {"--port", "0", "--root", dir.Path()});
    ASSERT_GT(server.Port(), 0);
    std::cout << "server " << server.Pid() << std::endl;
    std::abort();
}

TEST(TiedChild, ATestThatAbortsTakesItsServerWithIt) {
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    const pid_t child =
        TestSupport::StartTiedChild({"/proc/self/exe", "--gtest_filter=TiedChild.DISABLED_AbortWithAServerRunning",
                                     "--gtest_also_run_disabled_tests"},
                                    out[1], out[1]);
    ::close(out[1]);
    ASSERT_GT(child, 0);
    std::string text;
    const auto start = std::chrono::steady_clock::now();
    const bool ended = ReadToTheEnd(out[0], text, start + kEndWithin);
    ::close(out[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << status << "\n" << text;
    const std::size_t at = text.find("server ");
    ASSERT_NE(at, std::string::npos) << text;
    const pid_t server = static_cast<pid_t>(std::atoi(text.c_str() + at + 7));
    EXPECT_TRUE(ended) << "the server held the output open after the test ended";
    if (!ended && server > 0) ::kill(server, SIGKILL);
}

}  // namespace
