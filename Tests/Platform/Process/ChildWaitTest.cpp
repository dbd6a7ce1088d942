#include <errno.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <thread>

#include "Support/TestSupport.h"
#include "Tarnwell/Sys/Platform/Spawn.h"

namespace {

// A child that sleeps for `ms` and then exits with 7.
pid_t SleepingChild(unsigned ms) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::usleep(ms * 1000);
        ::_exit(7);
    }
    return pid;
}

double Since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(ChildWait, AChildThatEndsIsCollectedAtOnceWithItsStatus) {
    const pid_t pid = SleepingChild(200);
    ASSERT_GT(pid, 0);
    int status = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Tarnwell::Platform::WaitChild(pid, &status, 30000), 1);
    EXPECT_LT(Since(start), 5.0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
}

// The time-out is kept, and the wait sleeps in the kernel rather than
// looking at the child again and again.
TEST(ChildWait, ATimeOutIsSleptThroughAndLeavesTheChildRunning) {
    const pid_t pid = SleepingChild(30000);
    ASSERT_GT(pid, 0);
    const uint64_t runsBefore = TestSupport::ProcessRuns();
    const auto start = std::chrono::steady_clock::now();
    int status = 0;
    EXPECT_EQ(Tarnwell::Platform::WaitChild(pid, &status, 500), 0);
    const double took = Since(start);
    const uint64_t runs = TestSupport::ProcessRuns() - runsBefore;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    EXPECT_GE(took, 0.5);
    EXPECT_LT(took, 5.0);
    EXPECT_LE(runs, 20u);
}

// Whether the reaper collects `pid` (it stops existing, even as a zombie)
// within `seconds`.
bool CollectedWithin(pid_t pid, double seconds) {
    const auto start = std::chrono::steady_clock::now();
    while (::kill(pid, 0) == 0 || errno != ESRCH) {
        if (Since(start) > seconds) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A handed-over child is collected once it ends, and a child handed over
// while another lives wakes the reaper; while they live the reaper sleeps
// in the kernel rather than looking at them again and again.
TEST(ChildWait, TheReaperSleepsWhileItsChildrenLiveAndCollectsEachAtItsEnd) {
    const pid_t lasting = SleepingChild(30000);
    ASSERT_GT(lasting, 0);
    Tarnwell::Platform::ReapLater(lasting);
    const pid_t brief = SleepingChild(1000);
    ASSERT_GT(brief, 0);
    const int briefEnd = static_cast<int>(::syscall(SYS_pidfd_open, brief, 0));
    ASSERT_GE(briefEnd, 0);
    const uint64_t runsBefore = TestSupport::ProcessRuns();
    Tarnwell::Platform::ReapLater(brief);
    pollfd ended = {briefEnd, POLLIN, 0};
    EXPECT_EQ(::poll(&ended, 1, 10000), 1);
    const uint64_t runs = TestSupport::ProcessRuns() - runsBefore;
    ::close(briefEnd);
    EXPECT_LE(runs, 20u) << "the reaper woke up to look";
    EXPECT_TRUE(CollectedWithin(brief, 10.0));
    ::kill(lasting, SIGKILL);
    EXPECT_TRUE(CollectedWithin(lasting, 10.0));
}

// Makes every later eventfd of this process fail as on a full descriptor
// table; other calls, process descriptors included, go on working.
bool RefuseEventDescriptors() {
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_eventfd2, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EMFILE),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog filter = {static_cast<unsigned short>(sizeof program / sizeof program[0]), program};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

// A reaper that could not make its wake descriptor still collects a child
// handed over once it has run out of children. In a process of its own,
// whose reaper starts there.
TEST(ChildWait, AReaperWithoutAWakeDescriptorStillCollectsAChildAddedWhileIdle) {
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(
        {
            if (!RefuseEventDescriptors()) std::_Exit(3);
            const pid_t first = SleepingChild(0);
            Tarnwell::Platform::ReapLater(first);
            if (!CollectedWithin(first, 10.0)) std::_Exit(2);
            const pid_t second = SleepingChild(0);
            Tarnwell::Platform::ReapLater(second);
            std::_Exit(CollectedWithin(second, 10.0) ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
