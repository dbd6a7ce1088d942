/*
 * Exercises thread-local slots: a value is made on a thread's first Get, found again by later
 * calls, and destroyed when the thread ends or FreeValue is called. MakeInt and CountDestroy form
 * a pair, one allocating an int and the other deleting it and counting the deletion in gDestroyed.
 * The slots are static and start zeroed, and their key is made on first use. Other tests cover a
 * make function that returns null, a race for the first use, and a registry with no room left.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "Tarnwell/Sys/Thread/Thread.h"
#include "Tarnwell/Sys/Thread/ThreadLocalStorage.h"

using namespace Tarnwell;

namespace {

std::atomic<int> gDestroyed{0};
void CountDestroy(void* value) {
    ++gDestroyed;
    delete static_cast<int*>(value);
}
void* MakeInt(void* argument) { return new int(*static_cast<int*>(argument)); }

}  // namespace

TEST(ThreadLocalStorage, ValuesArePerThreadAndDestroyedAtThreadExit) {
    // Static storage lets the captureless lambda below, which has to convert to a plain function
    // pointer, reach the slot.
    static ThreadLocalStorage::Slot slot = {};
    int seven = 7;
    int* mine = static_cast<int*>(ThreadLocalStorage::Get(&slot, &MakeInt, &seven, &CountDestroy));
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(ThreadLocalStorage::Get(&slot, &MakeInt, &seven, &CountDestroy), mine);  // made once

    gDestroyed = 0;
    struct Args {
        int* mine;
        bool different;
    } args{mine, false};
    Thread::ThreadRecord* record = nullptr;
    ASSERT_TRUE(Thread::Create(
        [](void* argument) -> std::int32_t {
            auto* a = static_cast<Args*>(argument);
            int eight = 8;
            int* theirs = static_cast<int*>(ThreadLocalStorage::Get(&slot, &MakeInt, &eight, &CountDestroy));
            // The worker must get its own int, made from its own argument 8, and not the main
            // thread's 7.
            a->different = theirs != a->mine && *theirs == 8;
            return 0;
        },
        &args, &record, "tls", false, 0));
    Thread::Join(record);  // the thread's values are destroyed once it has ended
    Thread::Release(record);
    EXPECT_TRUE(args.different);
    // Only the worker's value is gone; the main thread's is still held, as the next check shows.
    EXPECT_EQ(gDestroyed, 1);
    EXPECT_EQ(*mine, 7);

    // FreeValue runs the destroy function for the calling thread, taking the count from 1 to 2,
    // after which mine dangles.
    ThreadLocalStorage::FreeValue(&slot);
    EXPECT_EQ(gDestroyed, 2);
    EXPECT_EQ(ThreadLocalStorage::GetValue(&slot), nullptr);
}

TEST(ThreadLocalStorage, NullFromMakeIsAskedAgainNextTime) {
    static ThreadLocalStorage::Slot slot = {};
    static int calls;
    // Reset here because the static keeps its count if the test is repeated in one process.
    calls = 0;
    auto makeNull = [](void*) -> void* {
        ++calls;
        return nullptr;
    };
    EXPECT_EQ(ThreadLocalStorage::Get(&slot, makeNull, nullptr, nullptr), nullptr);
    EXPECT_EQ(ThreadLocalStorage::Get(&slot, makeNull, nullptr, nullptr), nullptr);
    EXPECT_EQ(calls, 2);
}

// Two keys made by racing first uses would leave some threads' values under
// a key the slot no longer names.
TEST(ThreadLocalStorage, ConcurrentFirstUseCreatesOneKey) {
    static ThreadLocalStorage::Slot slot = {};
    constexpr int kThreads = 8;
    std::atomic<int> stored{0};
    std::atomic<int> found{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&stored, &found, i] {
            // The address of this local differs between the live threads, so it serves as a value
            // that no other thread can have stored.
            int mine = i;
            ThreadLocalStorage::Get(&slot, nullptr, nullptr, nullptr);
            ThreadLocalStorage::SetValue(&slot, &mine);
            ++stored;
            // Each thread reads back only after all eight have stored, so a key replaced late
            // would show up. The deadline keeps a failure from hanging the run.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (stored.load() < kThreads && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
            if (ThreadLocalStorage::GetValue(&slot) == &mine) ++found;
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(found.load(), kThreads);
}

// The registry fills for good, so the child process fills it.
TEST(ThreadLocalStorage, AFullRegistryRefusesSlots) {
    // One slot more than kMaxSlots is requested, so at least one Create must fail. The child
    // reports the outcome through its exit code, and std::_Exit ends it without running static
    // destructors.
    EXPECT_EXIT(
        {
            static ThreadLocalStorage::Slot many[ThreadLocalStorage::kMaxSlots + 1] = {};
            int made = 0;
            for (auto& s : many) made += ThreadLocalStorage::Create(&s, nullptr) ? 1 : 0;
            const bool refused = made < ThreadLocalStorage::kMaxSlots + 1;
            const bool lastNull =
                ThreadLocalStorage::Get(&many[ThreadLocalStorage::kMaxSlots], nullptr, nullptr, nullptr) == nullptr;
            std::_Exit(refused && lastNull ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
