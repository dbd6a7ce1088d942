/*
 * Exercises ProcessWatch on a forked child whose lifetime hangs on a pipe. The child blocks in
 * read until the test closes the write end, so the test picks the moment of death without
 * sleeping.
 */
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Tarnwell/Sys/Platform/ProcessFacts.h"

using Tarnwell::Platform::ProcessWatch;

namespace {

// A child that lives until its pipe is closed.
pid_t StartChild(int* release) {
    int ends[2];
    if (::pipe(ends) != 0) return -1;
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ends[1]);
        char byte;
        // End of file comes only once no write end is open, so the child has to drop its own copy
        // first.
        while (::read(ends[0], &byte, 1) > 0) {}
        ::_exit(0);
    }
    ::close(ends[0]);
    *release = ends[1];
    return pid;
}

TEST(ProcessWatch, AliveUntilTheProcessEndsEvenBeforeItIsCollected) {
    int release = -1;
    pid_t child = StartChild(&release);
    ASSERT_GT(child, 0);
    ProcessWatch watch(child);
    EXPECT_TRUE(watch.IsAlive());
    ::close(release);
    // Ended but not collected: a zombie counts as gone.
    siginfo_t info{};
    // WNOWAIT leaves the zombie in place, so the waitpid below can still collect it.
    ASSERT_EQ(0, ::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT));
    EXPECT_FALSE(watch.IsAlive());
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    EXPECT_FALSE(watch.IsAlive());
}

TEST(ProcessWatch, NoProcessIsNeverAlive) {
    for (pid_t pid : {0, -1, 0x3ffffff}) EXPECT_FALSE(ProcessWatch(pid).IsAlive()) << pid;
    EXPECT_TRUE(ProcessWatch(::getpid()).IsAlive());
}

}  // namespace
