/*
 * Checks that the library's shared archive state starts afresh after a shutdown and is set up once
 * when threads race to use it first.
 */
#include <gtest/gtest.h>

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

TEST_F(ArchiveStateTest, ShutdownGivesAFreshStateAndSettersTakeEffect) {
    SetStandaloneRepairMode(true);
    ArchiveOptions o = GetArchiveOptions();
    EXPECT_EQ(o.standaloneRepair, 1);
    // Marks a slot directly, without a real archive, just to see the shutdown clear it.
    GetArchiveSlots()[1].handle = 77;
    ShutdownArchiveState();
    EXPECT_EQ(GetArchiveSlots()[1].handle, 0u);
    EXPECT_EQ(GetArchiveOptions().standaloneRepair, 0);
}

TEST_F(ArchiveStateTest, FirstUseFromManyThreadsInitialisesOnce) {
    // The threads have to meet an uninitialised state, or there would be no first use to race for.
    ShutdownArchiveState();
    std::vector<std::recursive_mutex*> locks(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < locks.size(); ++i)
        threads.emplace_back([&, i] {
            SetStandaloneRepairMode(true);
            // Each thread writes its own element of a vector sized beforehand, so no lock is
            // needed.
            locks[i] = GetArchiveLock();
        });
    for (auto& t : threads) t.join();
    for (auto* l : locks) EXPECT_EQ(l, locks[0]);
    EXPECT_EQ(GetArchiveOptions().standaloneRepair, 1);
}

}  // namespace
