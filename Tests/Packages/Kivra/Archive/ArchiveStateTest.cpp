#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "Source/Packages/Kivra/Archive/ArchiveState.h"

namespace {

using namespace System_Kivra;

class ArchiveStateTest : public ::testing::Test {
protected:
    void TearDown() override { ShutdownArchiveState(); }
};

TEST_F(ArchiveStateTest, LargestHandleBelowABound) {
    EXPECT_EQ(FindLargestHandleBelow(0), 0u) << "no archives open";
    ArchiveSlot* slots = GetArchiveSlots();
    slots[3].handle = 0x0000'0100'0000'0203ull;
    slots[9].handle = 0x0000'0100'0000'0509ull;
    slots[200].handle = 0x1000'0000'0000'01C8ull;
    EXPECT_EQ(FindLargestHandleBelow(0), slots[200].handle);
    EXPECT_EQ(FindLargestHandleBelow(slots[200].handle), slots[9].handle) << "never the bound itself";
    EXPECT_EQ(FindLargestHandleBelow(slots[3].handle), 0u);
}

TEST_F(ArchiveStateTest, InUseByReferencesOrSlotUses) {
    ArchiveSlot* slots = GetArchiveSlots();
    EXPECT_TRUE(IsArchiveInUse(1, 0x105));
    EXPECT_FALSE(IsArchiveInUse(0, 0x105));
    slots[5].useCount.fetch_add(1);
    EXPECT_TRUE(IsArchiveInUse(0, 0x105));
    EXPECT_FALSE(IsArchiveInUse(0, 0x106));
}

TEST_F(ArchiveStateTest, ShutdownGivesAFreshStateAndSettersTakeEffect) {
    SetVerifyDigests(1);
    ArchiveOptions o = GetArchiveOptions();
    EXPECT_EQ(o.verifyDigests, 1u);
    GetArchiveSlots()[1].handle = 77;
    ShutdownArchiveState();
    EXPECT_EQ(*GetSearchModeStorage(), 0u);
    EXPECT_EQ(GetArchiveSlots()[1].handle, 0u);
    EXPECT_EQ(GetVerifyDigests(), 0u);
}

TEST_F(ArchiveStateTest, FirstUseFromManyThreadsInitialisesOnce) {
    ShutdownArchiveState();
    std::vector<std::recursive_mutex*> locks(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < locks.size(); ++i)
        threads.emplace_back([&, i] {
            SetVerifyDigests(1);
            locks[i] = GetArchiveLock();
        });
    for (auto& t : threads) t.join();
    for (auto* l : locks) EXPECT_EQ(l, locks[0]);
    EXPECT_EQ(GetVerifyDigests(), 1u);
}

std::atomic<int> gRuns{0};
void CountRun(void* p) {
    gRuns.fetch_add(1);
    static_cast<std::atomic<bool>*>(p)->store(true);
}

TEST_F(ArchiveStateTest, WorkersRunTasksWithinTheLimit) {
    WorkerCache* cache = GetWorkerCache();
    SetWorkerLimit(2);
    WorkerThread* got[4] = {};
    ASSERT_EQ(cache->Take(4, got), 2u) << "limited";
    EXPECT_EQ(cache->Take(1, got + 2), 0u) << "none left";
    EXPECT_EQ(cache->Take(0, got), 0u);

    std::atomic<bool> ran{false};
    ASSERT_TRUE(got[0]->Run(CountRun, &ran));
    EXPECT_TRUE(got[0]->WaitTimeout(20000));
    EXPECT_TRUE(ran.load());
    EXPECT_FALSE(got[1]->WaitTimeout(0)) << "nothing ran there";
    WorkerThread::Destroy(got[0]);
    WorkerThread::Destroy(got[1]);
}

std::atomic<bool> gRelease{false};
void Block(void*) {
    while (!gRelease.load()) std::this_thread::yield();
}

TEST_F(ArchiveStateTest, RunOnABusyWorkerIsRefused) {
    SetWorkerLimit(1);
    WorkerThread* w = nullptr;
    ASSERT_EQ(GetWorkerCache()->Take(1, &w), 1u);
    gRelease = false;
    ASSERT_TRUE(w->Run(Block, nullptr));
    EXPECT_FALSE(w->Run(CountRun, nullptr));
    gRelease = true;
    w->Wait();
    std::atomic<bool> ran{false};
    EXPECT_TRUE(w->Run(CountRun, &ran)) << "idle again";
    w->Wait();
    EXPECT_TRUE(ran.load());
    WorkerThread::Destroy(w);
}

}  // namespace
