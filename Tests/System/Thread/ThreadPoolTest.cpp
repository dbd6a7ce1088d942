/*
 * Runs work on thread pools and checks when a pool accepts, refuses, delays or waits for it. Most
 * tests share one pattern: WaitAtGate occupies pool threads until the test opens a Gate, whose
 * counters show how far the work has come. Work started with RunOnPool hands back a record that
 * the test waits on and releases, while StartOnPool gives none, so its progress is seen only
 * through the gate. Each pool a test creates is freed at its end; the default pool is not.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "Support/TestSupport.h"
#include "System/Lock/NamedSemaphores.h"
#include "Tarnwell/Sys/Thread/ThreadPool.h"

using namespace Tarnwell;

namespace {

using TestSupport::Eventually;

::testing::Environment* const gNoLeftovers =
    ::testing::AddGlobalTestEnvironment(new TarnwellTest::NoSemaphoreLeftEnvironment);

// Work that blocks until released, then returns its code.
struct Gate {
    // Set by the test and polled by the work. If it is never set, the work never ends.
    std::atomic<bool> open{false};
    std::atomic<int> started{0};
    std::atomic<int> finished{0};
};

std::int32_t WaitAtGate(void* argument) {
    Gate* gate = static_cast<Gate*>(argument);
    ++gate->started;
    while (!gate->open) Thread::Sleep(1);
    // This is the work's last access to the gate, so a test that has seen the count may let a gate
    // on its stack go out of scope.
    ++gate->finished;
    return 42;
}

}  // namespace

TEST(ThreadPool, FullPoolRefusesWorkUntilAThreadIsFree) {
    Thread::ThreadPool* pool = nullptr;
    // Two threads at most: the second number is the upper limit, and 0 there means no limit.
    ASSERT_TRUE(Thread::ThreadPool::Create(&pool, 2, 2, 0, 1, 0));
    Gate gate;
    Thread::ThreadRecord* first = nullptr;
    Thread::ThreadRecord* second = nullptr;
    Thread::ThreadRecord* third = nullptr;
    ASSERT_TRUE(Thread::RunOnPool(pool, &WaitAtGate, &gate, &first, false, 0));
    ASSERT_TRUE(Thread::RunOnPool(pool, &WaitAtGate, &gate, &second, false, 0));
    EXPECT_FALSE(Thread::RunOnPool(pool, &WaitAtGate, &gate, &third, false, 0));
    // A refused call leaves the record pointer null.
    EXPECT_EQ(third, nullptr);

    gate.open = true;
    EXPECT_TRUE(Thread::Wait(first));
    EXPECT_EQ(first->exitCode.load(), 42);
    // Retried because the finished wait on the first record does not promise that its pool thread
    // is already free for new work. The gate stays open, so the third piece runs straight through.
    EXPECT_TRUE(Eventually([&] { return Thread::RunOnPool(pool, &WaitAtGate, &gate, &third, false, 0); }));
    EXPECT_TRUE(Thread::Wait(third));
    EXPECT_TRUE(Thread::Wait(second));
    // The third piece reused a thread, and the pool stayed at its limit of 2.
    EXPECT_EQ(pool->all.size(), 2u);
    for (auto* r : {first, second, third}) Thread::Release(r);
    Thread::ThreadPool::Free(pool);
}

TEST(ThreadPool, UnlimitedPoolGrowsWhenNoThreadIsIdle) {
    Thread::ThreadPool* pool = nullptr;
    ASSERT_TRUE(Thread::ThreadPool::Create(&pool, 1, 0, 0, 1, 0));
    Gate gate;
    Thread::ThreadRecord* work[3] = {};
    for (auto*& w : work) ASSERT_TRUE(Thread::RunOnPool(pool, &WaitAtGate, &gate, &w, false, 0));
    // The gate is still closed, so three started pieces must be running at once on three threads,
    // though the pool began with one.
    EXPECT_TRUE(Eventually([&] { return gate.started == 3; }));
    EXPECT_EQ(pool->all.size(), 3u);
    gate.open = true;
    for (auto* w : work) {
        EXPECT_TRUE(Thread::Wait(w));
        Thread::Release(w);
    }
    Thread::ThreadPool::Free(pool);
}

TEST(ThreadPool, SuspendedWorkRunsOnlyAfterResume) {
    Thread::ThreadPool* pool = nullptr;
    ASSERT_TRUE(Thread::ThreadPool::Create(&pool, 1, 1, 0, 1, 0));
    Gate gate;
    // Opened beforehand, so that only the suspended state can hold the work back.
    gate.open = true;
    Thread::ThreadRecord* work = nullptr;
    ASSERT_TRUE(Thread::RunOnPool(pool, &WaitAtGate, &gate, &work, true, 0));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(gate.started, 0);
    // Suspended work already counts as running, although its function has not been entered.
    EXPECT_TRUE(Thread::IsRunning(work));
    Thread::Resume(work);
    EXPECT_TRUE(Thread::Wait(work));
    EXPECT_EQ(gate.finished, 1);
    Thread::Release(work);
    Thread::ThreadPool::Free(pool);
}

TEST(ThreadPool, DestroyWaitsForRunningWork) {
    Thread::ThreadPool* pool = nullptr;
    ASSERT_TRUE(Thread::ThreadPool::Create(&pool, 1, 1, 0, 1, 0));
    Gate gate;
    ASSERT_TRUE(Thread::StartOnPool(pool, &WaitAtGate, &gate, false, 0));
    // Free must meet work that is already running, so the test waits for the start first.
    EXPECT_TRUE(Eventually([&] { return gate.started == 1; }));
    // Another thread has to open the gate, since this one is blocked in Free until the work ends.
    std::thread opener([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        gate.open = true;
    });
    Thread::ThreadPool::Free(pool);
    EXPECT_EQ(gate.finished, 1);
    opener.join();
    Thread::ThreadPool* refused = nullptr;
    EXPECT_FALSE(Thread::ThreadPool::Create(&refused, 1, 1, 5, 1, 0));  // reserved must be 0
}

TEST(ThreadPool, DefaultPoolIsMadeOnceAndRunsWorkOnItsThreads) {
    struct Seen {
        std::string selfName;
    } seen;
    Thread::ThreadRecord* work = nullptr;
    ASSERT_TRUE(Thread::RunOnPool(
        nullptr,
        [](void* argument) -> std::int32_t {
            auto* s = static_cast<Seen*>(argument);
            s->selfName = Thread::GetSelfRecord()->name;
            return 3;
        },
        &seen, &work, false, 0));
    Thread::ThreadPool* pool = Thread::GetDefaultPool();
    ASSERT_NE(pool, nullptr);
    // The record's wait also orders the memory: seen is written on the pool thread and may be read
    // only after this.
    EXPECT_TRUE(Thread::Wait(work));
    EXPECT_EQ(seen.selfName, Thread::kPoolThreadName);
    EXPECT_EQ(work->exitCode.load(), 3);
    Thread::Release(work);
    Gate gate;
    gate.open = true;
    ASSERT_TRUE(Thread::StartOnPool(nullptr, &WaitAtGate, &gate, false, 0));
    EXPECT_EQ(Thread::GetDefaultPool(), pool);
    // There is no record to wait on, and the gate lives on this stack, so the test must not return
    // before the work is done with it.
    EXPECT_TRUE(Eventually([&] { return gate.finished == 1; }));
}
