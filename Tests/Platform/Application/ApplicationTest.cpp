/*
 * Drives a real run of the application loop from inside a test, with a delegate that records its
 * callbacks and returns a chosen exit status. The first test hands tasks to the loop from a worker
 * thread and then checks their thread, their order, the status and the refusal of tasks after the
 * end. The second runs in a child process, because it sends itself SIGTERM and judges the result
 * by the exit code. In both, the work starts in the launch callback, and RunApplication returns
 * only after TerminateApplication was called.
 */
#include "Tarnwell/Sys/Platform/Application.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "Support/TestSupport.h"

namespace {

using Tarnwell::Platform::ApplicationDelegate;
using Tarnwell::Platform::PerformOnMainThread;

// Runs `start` as the delegate's start; the exit status is `status`.
class TestDelegate : public ApplicationDelegate {
public:
    TestDelegate(std::function<void()> start, int status) : m_start(std::move(start)), m_status(status) {}
    void ApplicationDidFinishLaunching() override {
        launchedOnMain = pthread_equal(pthread_self(), mainThread);
        m_start();
    }
    void ApplicationWillTerminate() override { terminated = true; }
    int ExitStatus() override { return m_status; }

    // Taken when the delegate is constructed, so the delegate has to be built on the thread that
    // then calls RunApplication.
    pthread_t mainThread = pthread_self();
    bool launchedOnMain = false;
    bool terminated = false;

private:
    std::function<void()> m_start;
    int m_status;
};

TEST(ApplicationTest, TasksRunOnTheMainThreadInOrderUntilTermination) {
    // Needs no lock: tasks append to it on the main thread, and it is read there after the loop
    // has ended.
    std::vector<int> order;
    std::atomic<bool> allOnMain{true};
    pthread_t main = pthread_self();
    std::thread worker;
    TestDelegate delegate(
        [&] {
            worker = std::thread([&] {
                // Only i = 1 passes true as the second argument, so both kinds of call are mixed
                // and must still run as 0, 1, 2.
                for (int i = 0; i < 3; ++i)
                    PerformOnMainThread(
                        [&, i] {
                            if (!pthread_equal(pthread_self(), main)) allOnMain = false;
                            order.push_back(i);
                        },
                        i == 1);
                // Queued before the termination request, so it still runs.
                PerformOnMainThread([&] { order.push_back(3); }, false);
                Tarnwell::Platform::TerminateApplication();
            });
        },
        -1);
    EXPECT_EQ(255, Tarnwell::Platform::RunApplication(delegate));  // the exit-code cell & 0xFF
    // The worker uses this function's locals by reference, and destroying a thread that is still
    // joinable ends the process, so it is joined before any check.
    worker.join();
    EXPECT_TRUE(delegate.launchedOnMain);
    EXPECT_TRUE(delegate.terminated);
    EXPECT_TRUE(allOnMain);
    EXPECT_EQ((std::vector<int>{0, 1, 2, 3}), order);
    EXPECT_FALSE(PerformOnMainThread([] {}, true));  // not running any more
}

// The signal thread takes a shutdown signal off the handler context, and the
// process ends only after that handling wrote what it had to.
TEST(ApplicationTest, ShutdownSignalsAreHandledOnTheSignalThread) {
    // This style starts the test binary afresh for the child instead of going on in a bare fork,
    // which matters because the statement creates threads.
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(
        {
            static std::atomic<int> handledSignal{0};
            static std::atomic<bool> began{false};
            static pthread_t main;
            main = pthread_self();
            TestDelegate delegate(
                [] {
                    Tarnwell::Platform::StartShutdownSignalThread([](int signalNumber) {
                        // A separate code, so a handler on the main thread is not mistaken for
                        // status 1, a lost signal or wrong exit status.
                        if (pthread_equal(pthread_self(), main)) std::_Exit(3);
                        began = true;
                        // Keeps the handler busy while the main thread already asks for
                        // termination. If the run ended without waiting for it, handledSignal
                        // would still be 0 and the child would exit with 1.
                        std::this_thread::sleep_for(std::chrono::milliseconds(200));
                        handledSignal = signalNumber;
                    });
                    kill(getpid(), SIGTERM);
                    TestSupport::Eventually([] { return began.load(); });
                    Tarnwell::Platform::TerminateApplication();
                },
                0);
            int status = Tarnwell::Platform::RunApplication(delegate);
            std::_Exit(handledSignal == SIGTERM && status == 0 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
