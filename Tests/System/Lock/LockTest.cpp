/*
 * Checks the small building blocks for threads: the timed event wait, the run-once guard, the
 * atomic counters and the reference count. The threaded tests let many threads hit one object and
 * look at the totals after joining them. Counters that must survive the object under test are kept
 * outside it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "Support/TestSupport.h"
#include "Tarnwell/Sys/Lock/Atomic.h"
#include "Tarnwell/Sys/Lock/Event.h"
#include "Tarnwell/Sys/Lock/Once.h"
#include "Tarnwell/Sys/Lock/RefCounted.h"

using namespace Tarnwell;

// A timed wait left to run out: the waiting thread sleeps in the kernel for
// the whole time instead of waking each millisecond to look.
TEST(TimedWait, AnEventWaitSleepsInTheKernelUntilItsDeadline) {
    Lock::Event event;
    ASSERT_TRUE(Lock::Event::Init(&event));
    const std::uint64_t before = TestSupport::ThreadRuns();
    EXPECT_EQ(Lock::Event::WaitTimeout(300, &event), nullptr);
    // Waking each millisecond would add about 300 runs over this wait; 10 leaves room for a few
    // chance wake-ups.
    EXPECT_LE(TestSupport::ThreadRuns() - before, 10u);
    Lock::Event::Close(&event);
}

namespace {
Lock::Once g_once = {};
std::atomic<int> gOnceRuns{0};
std::atomic<bool> gOnceFinished{false};

void SlowSetUp(void*) {
    ++gOnceRuns;
    // Keeps the function running long enough for other threads to arrive in the middle. The flag
    // is set only afterwards, so a caller let through early finds it false.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    gOnceFinished = true;
}
}  // namespace

TEST(CallOnce, ManyThreadsRunTheFunctionOnceAndAllSeeItFinished) {
    std::atomic<int> sawUnfinished{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 16; ++i) {
        threads.emplace_back([&] {
            Lock::CallOnce(&g_once, &SlowSetUp, nullptr);
            // Looked at right after CallOnce returns: a thread that lost the race must have waited
            // for the winner to finish, not merely skipped the call.
            if (!gOnceFinished) ++sawUnfinished;
        });
    }
    for (auto& t : threads) t.join();
    Lock::CallOnce(&g_once, &SlowSetUp, nullptr);
    EXPECT_EQ(gOnceRuns, 1);
    EXPECT_EQ(sawUnfinished, 0);
}

TEST(Atomics, IncrementAndDecrement) {
    std::atomic<std::int32_t> word{5};
    // Both functions return the new value, not the old one.
    EXPECT_EQ(Lock::AtomicIncrement(&word), 6);
    EXPECT_EQ(Lock::AtomicDecrement(&word), 5);
}

namespace {
struct Tracked : Lock::RefCounted {
    explicit Tracked(std::atomic<int>* deleted) : m_deleted(deleted) {}
    ~Tracked() override { ++*m_deleted; }
    // Points outside the object, because the count is read after the object is gone.
    std::atomic<int>* m_deleted;
};
}  // namespace

TEST(RefCounted, LastReleaseDeletesOnce) {
    std::atomic<int> deleted{0};
    Tracked* object = new Tracked(&deleted);
    // A new object starts at 0, so its creator must take the first reference. The Release that
    // brings the count back to 0 deletes it.
    EXPECT_EQ(object->AddRef(), 1);
    EXPECT_EQ(object->Release(), 0);
    EXPECT_EQ(deleted, 1);

    object = new Tracked(&deleted);
    // This reference is held while the threads run, so none of their 8 * 500 pairs can bring the
    // count to 0.
    object->AddRef();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                object->AddRef();
                object->Release();
            }
        });
    }
    for (auto& t : threads) t.join();
    // Still 1 from the first object; the second one is alive until the Release below.
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(object->Release(), 0);
    EXPECT_EQ(deleted, 2);
}

TEST(CallOnce, AReArmedGuardRunsAgain) {
    static Lock::Once once;
    static int runs;
    // Statics keep their values if the test is repeated in one process, so both are set afresh.
    once = Lock::Once{};
    runs = 0;
    auto count = [](void*) { ++runs; };
    Lock::CallOnce(&once, count, nullptr);
    Lock::CallOnce(&once, count, nullptr);
    once = Lock::Once{};
    Lock::CallOnce(&once, count, nullptr);
    // The first two calls count once together, and the call after re-arming counts once more.
    EXPECT_EQ(runs, 2);
}
