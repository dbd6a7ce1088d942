#include <gtest/gtest.h>

#include <atomic>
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
            a->different = theirs != a->mine && *theirs == 8;
            return 0;
        },
        &args, &record, "tls", false, 0));
    Thread::Join(record);  // the thread's values are destroyed once it has ended
    Thread::Release(record);
    EXPECT_TRUE(args.different);
    EXPECT_EQ(gDestroyed, 1);
    EXPECT_EQ(*mine, 7);

    ThreadLocalStorage::FreeValue(&slot);
    EXPECT_EQ(gDestroyed, 2);
    EXPECT_EQ(ThreadLocalStorage::GetValue(&slot), nullptr);
    ThreadLocalStorage::Delete(&slot);
}

TEST(ThreadLocalStorage, NullFromMakeIsAskedAgainNextTime) {
    static ThreadLocalStorage::Slot slot = {};
    static int calls;
    calls = 0;
    auto makeNull = [](void*) -> void* {
        ++calls;
        return nullptr;
    };
    EXPECT_EQ(ThreadLocalStorage::Get(&slot, makeNull, nullptr, nullptr), nullptr);
    EXPECT_EQ(ThreadLocalStorage::Get(&slot, makeNull, nullptr, nullptr), nullptr);
    EXPECT_EQ(calls, 2);
    ThreadLocalStorage::Delete(&slot);
}

TEST(ThreadLocalStorage, ConcurrentFirstUseCreatesOneKey) {
    static ThreadLocalStorage::Slot slot = {};
    const int before = ThreadLocalStorage::GetSlotCount();
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([] { ThreadLocalStorage::Get(&slot, nullptr, nullptr, nullptr); });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(ThreadLocalStorage::GetSlotCount(), before + 1);
    ThreadLocalStorage::Delete(&slot);
    EXPECT_EQ(ThreadLocalStorage::GetSlotCount(), before);
}

TEST(ThreadLocalStorage, RunDestructorsLeavesValuesAndAFullRegistryRefusesSlots) {
    static ThreadLocalStorage::Slot slot = {};
    gDestroyed = 0;
    ASSERT_TRUE(ThreadLocalStorage::EnsureCreated(&slot, &CountDestroy));
    int* value = new int(1);
    ThreadLocalStorage::SetValue(&slot, value);
    ThreadLocalStorage::RunDestructors();
    EXPECT_EQ(gDestroyed, 1);
    EXPECT_EQ(ThreadLocalStorage::GetValue(&slot), value);  // destroyed, not cleared
    ThreadLocalStorage::SetValue(&slot, nullptr);
    ThreadLocalStorage::Delete(&slot);

    std::vector<ThreadLocalStorage::Slot> many(ThreadLocalStorage::kMaxSlots + 1);
    int made = 0;
    for (auto& s : many) made += ThreadLocalStorage::Create(&s, nullptr) ? 1 : 0;
    EXPECT_EQ(ThreadLocalStorage::GetSlotCount(), ThreadLocalStorage::kMaxSlots);
    EXPECT_LT(made, int(many.size()));
    EXPECT_EQ(ThreadLocalStorage::Get(&many.back(), nullptr, nullptr, nullptr), nullptr);
    for (auto& s : many) ThreadLocalStorage::Delete(&s);
}
