#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "Support/TestSupport.h"
#include "Tarnwell/Sys/Lock/Atomic.h"
#include "Tarnwell/Sys/Lock/Event.h"
#include "Tarnwell/Sys/Lock/Mutex.h"
#include "Tarnwell/Sys/Lock/Once.h"
#include "Tarnwell/Sys/Lock/RefCounted.h"
#include "Tarnwell/Sys/Time/Time.h"

using namespace Tarnwell;

TEST(Mutex, RecursiveAndFreeOnlyAfterAsManyUnlocks) {
    Lock::Mutex m;
    ASSERT_EQ(Lock::Mutex::Init(&m), 0);
    ASSERT_EQ(Lock::Mutex::Lock(&m), 0);
    ASSERT_EQ(Lock::Mutex::Lock(&m), 0);
    auto otherTakes = [&] {
        bool taken = false;
        std::thread([&] {
            taken = Lock::Mutex::TryLock(&m) != nullptr;
            if (taken) Lock::Mutex::Unlock(&m);
        }).join();
        return taken;
    };
    EXPECT_FALSE(otherTakes());
    Lock::Mutex::Unlock(&m);
    EXPECT_FALSE(otherTakes());
    Lock::Mutex::Unlock(&m);
    EXPECT_TRUE(otherTakes());
    Lock::Mutex::Destroy(&m);
}

TEST(Mutex, TimedLockGivesUpAfterTheTimeout) {
    Lock::Mutex m;
    Lock::Mutex::Init(&m);
    std::atomic<bool> held{false}, release{false};
    std::thread holder([&] {
        Lock::Mutex::Lock(&m);
        held = true;
        while (!release) std::this_thread::yield();
        Lock::Mutex::Unlock(&m);
    });
    while (!held) std::this_thread::yield();
    EXPECT_EQ(Lock::Mutex::TimedLock(0, &m), nullptr);
    const std::uint32_t start = Time::GetTickMs();
    EXPECT_EQ(Lock::Mutex::TimedLock(60, &m), nullptr);
    EXPECT_GE(Time::TickDiff(start, Time::GetTickMs()), 60u);
    release = true;
    holder.join();
    EXPECT_EQ(Lock::Mutex::TimedLock(1000, &m), &m);
    Lock::Mutex::Unlock(&m);
    Lock::Mutex::Destroy(&m);
}

// Both timed waits of the layer, left to run out: the waiting thread sleeps
// in the kernel for the whole time instead of waking each millisecond to look.
TEST(TimedWaits, SleepInTheKernelUntilTheirDeadline) {
    Lock::Mutex mutex;
    Lock::Mutex::Init(&mutex);
    Lock::Event event;
    ASSERT_TRUE(Lock::Event::Init(&event));
    std::atomic<bool> held{false}, release{false};
    std::thread holder([&] {
        Lock::Mutex::Lock(&mutex);
        held = true;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        Lock::Mutex::Unlock(&mutex);
    });
    while (!held) std::this_thread::yield();
    const struct {
        const char* name;
        std::function<bool()> wait;
    } waits[] = {
        {"event", [&] { return Lock::Event::WaitTimeout(300, &event) != nullptr; }},
        {"mutex", [&] { return Lock::Mutex::TimedLock(300, &mutex) != nullptr; }},
    };
    for (const auto& wait : waits) {
        const std::uint64_t before = TestSupport::ThreadRuns();
        EXPECT_FALSE(wait.wait()) << wait.name;
        EXPECT_LE(TestSupport::ThreadRuns() - before, 10u) << wait.name;
    }
    release = true;
    holder.join();
    Lock::Event::Close(&event);
    Lock::Mutex::Destroy(&mutex);
}

namespace {
Lock::Once g_once = {};
std::atomic<int> gOnceRuns{0};
std::atomic<bool> gOnceFinished{false};

void SlowSetUp(void*) {
    ++gOnceRuns;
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
    EXPECT_EQ(Lock::AtomicIncrement(&word), 6);
    EXPECT_EQ(Lock::AtomicDecrement(&word), 5);
}

namespace {
struct Tracked : Lock::RefCounted {
    explicit Tracked(std::atomic<int>* deleted) : m_deleted(deleted) {}
    ~Tracked() override { ++*m_deleted; }
    std::atomic<int>* m_deleted;
};
}  // namespace

TEST(RefCounted, LastReleaseDeletesOnce) {
    std::atomic<int> deleted{0};
    Tracked* object = new Tracked(&deleted);
    EXPECT_EQ(object->AddRef(), 1);
    EXPECT_EQ(object->Release(), 0);
    EXPECT_EQ(deleted, 1);

    object = new Tracked(&deleted);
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
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(object->Release(), 0);
    EXPECT_EQ(deleted, 2);
}

TEST(CallOnce, AReArmedGuardRunsAgain) {
    static Lock::Once once;
    static int runs;
    once = Lock::Once{};
    runs = 0;
    auto count = [](void*) { ++runs; };
    Lock::CallOnce(&once, count, nullptr);
    Lock::CallOnce(&once, count, nullptr);
    once = Lock::Once{};
    Lock::CallOnce(&once, count, nullptr);
    EXPECT_EQ(runs, 2);
}
