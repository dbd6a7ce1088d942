#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "Agent/Service/Tasks/ConcurrencyGuard.h"

namespace {

using Agent::ConcurrencyGuard;
using namespace std::chrono_literals;

TEST(ConcurrencyGuardTest, AdmitsOneHolderAtATime) {
    std::atomic<int> inside{0};
    std::atomic<int> most{0};
    std::vector<std::thread> tasks;
    for (int i = 0; i < 8; ++i) {
        tasks.emplace_back([&] {
            for (int round = 0; round < 20; ++round) {
                ConcurrencyGuard* hold = ConcurrencyGuard::Acquire();
                int now = ++inside;
                int seen = most.load();
                while (now > seen && !most.compare_exchange_weak(seen, now)) {}
                std::this_thread::sleep_for(100us);
                --inside;
                hold->Release();
            }
        });
    }
    for (std::thread& task : tasks) task.join();
    EXPECT_EQ(most.load(), 1);
    // Every hold ended: a new task gets the guard at once. Detached, so a
    // leaked hold fails the test instead of hanging it.
    auto taken = std::make_shared<std::promise<void>>();
    std::future<void> done = taken->get_future();
    std::thread([taken] {
        ConcurrencyGuard::Acquire()->Release();
        taken->set_value();
    }).detach();
    EXPECT_EQ(done.wait_for(10s), std::future_status::ready);
}

TEST(ConcurrencyGuardTest, HolderMayAcquireAgainAndOtherWaitsForBothReleases) {
    ConcurrencyGuard* first = ConcurrencyGuard::Acquire();
    ConcurrencyGuard* second = ConcurrencyGuard::Acquire();  // the same thread passes at once
    std::atomic<bool> otherHolds{false};
    std::thread other([&] {
        ConcurrencyGuard* hold = ConcurrencyGuard::Acquire();
        otherHolds = true;
        hold->Release();
    });
    std::this_thread::sleep_for(50ms);
    first->Release();
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(otherHolds.load());
    second->AddRef();
    second->Release();  // one of two references: still held
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(otherHolds.load());
    second->Release();
    other.join();
    EXPECT_TRUE(otherHolds.load());
}

TEST(ConcurrencyGuardTest, WaitUntilIdleReturnsWhenTheLastHoldEnds) {
    ConcurrencyGuard* hold = ConcurrencyGuard::Acquire();
    auto waiting = std::async(std::launch::async, [] { ConcurrencyGuard::WaitUntilIdle(); });
    EXPECT_EQ(waiting.wait_for(100ms), std::future_status::timeout);
    hold->Release();
    EXPECT_EQ(waiting.wait_for(10s), std::future_status::ready);
    // With nobody holding it the wait ends at once.
    auto idle = std::async(std::launch::async, [] { ConcurrencyGuard::WaitUntilIdle(); });
    EXPECT_EQ(idle.wait_for(10s), std::future_status::ready);
}

// Holds that come and go after a drain leave a signal behind; a later wait
// still waits for the hold that is there.
TEST(ConcurrencyGuardTest, AnEarlierDrainDoesNotEndALaterWait) {
    ConcurrencyGuard::WaitUntilIdle();
    for (int i = 0; i < 3; ++i) ConcurrencyGuard::Acquire()->Release();
    ConcurrencyGuard* hold = ConcurrencyGuard::Acquire();
    auto waiting = std::async(std::launch::async, [] { ConcurrencyGuard::WaitUntilIdle(); });
    EXPECT_EQ(waiting.wait_for(100ms), std::future_status::timeout);
    hold->Release();
    EXPECT_EQ(waiting.wait_for(10s), std::future_status::ready);
}

}  // namespace
