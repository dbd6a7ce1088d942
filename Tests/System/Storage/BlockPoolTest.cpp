#include <gtest/gtest.h>

#include "Tarnwell/Sys/Storage/BlockPool.h"

using Tarnwell::Storage::BlockPool;

namespace {

class BlockPoolTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(BlockPool::Init(&pool_, 16384)); }
    void TearDown() override { BlockPool::Destroy(&pool_); }
    std::uint32_t Count(std::uint32_t block) const { return pool_.useCounts[block]; }
    BlockPool pool_;
};

}  // namespace

TEST_F(BlockPoolTest, ExactRunsSkipUsedBlocksAndRefuseImpossibleSizes) {
    pool_.useCounts[0] = 1;
    pool_.useCounts[2] = 1;
    EXPECT_EQ(BlockPool::AllocateExact(&pool_, 3), 3u | 3u << 7);
    EXPECT_EQ(BlockPool::AllocateExact(&pool_, 0), 0u);
    EXPECT_EQ(BlockPool::AllocateExact(&pool_, 128), 0u);
    EXPECT_EQ(pool_.highWater, 6u);
    EXPECT_EQ(pool_.inUse, 3u);
    EXPECT_EQ(BlockPool::AllocateExact(&pool_, 1), 1u | 1u << 7);
    EXPECT_EQ(BlockPool::AllocateExact(&pool_, 123), 0u);  // 122 blocks are free
    EXPECT_EQ(BlockPool::AllocateExact(&pool_, 122), 6u | 122u << 7);
    EXPECT_EQ(BlockPool::AllocateExact(&pool_, 1), 0u);
}

TEST_F(BlockPoolTest, RunsFallBackToTheLongestFreeRun) {
    EXPECT_EQ(BlockPool::AllocateExact(&pool_, 127), 0u | 127u << 7);
    EXPECT_EQ(BlockPool::AllocateRun(&pool_, 4), 127u | 1u << 7);  // the last block alone
    EXPECT_EQ(BlockPool::AllocateRun(&pool_, 1), 0u);              // nothing free
    BlockPool::Release(&pool_, 10u | 5u << 7);
    BlockPool::Release(&pool_, 40u | 2u << 7);
    EXPECT_EQ(BlockPool::FindFreeRun(&pool_, 3, 0), 10u | 3u << 7);
    EXPECT_EQ(BlockPool::AllocateRun(&pool_, 9), 10u | 5u << 7);
    EXPECT_EQ(BlockPool::AllocateRun(&pool_, 2), 40u | 2u << 7);
    EXPECT_EQ(pool_.largestRun, 127u);
    EXPECT_EQ(pool_.totalAllocated, 135u);
    EXPECT_EQ(pool_.peakInUse, 128u);
}

TEST_F(BlockPoolTest, ReferencesHoldBlocksUntilTheLastRelease) {
    const std::uint32_t run = BlockPool::AllocateExact(&pool_, 3);
    ASSERT_EQ(run, 0u | 3u << 7);
    const std::uint32_t second = BlockPool::AddRefBytes(&pool_, run, pool_.blockSize, 1);
    EXPECT_EQ(second, 1u | 1u << 7);
    EXPECT_EQ(BlockPool::AddRefBytes(&pool_, run, 0, 0), 0u);
    const std::uint32_t straddling = BlockPool::AddRefBytes(&pool_, run, pool_.blockSize - 1, 2);
    EXPECT_EQ(straddling, 0u | 2u << 7);  // both blocks the bytes touch
    BlockPool::Release(&pool_, run);
    BlockPool::Release(&pool_, straddling);
    EXPECT_EQ(Count(0), 0u);
    EXPECT_EQ(Count(1), 1u);
    EXPECT_EQ(pool_.inUse, 1u);
    BlockPool::Release(&pool_, second);
    EXPECT_EQ(pool_.inUse, 0u);
    BlockPool::Release(&pool_, second);  // once too often: counts stay at 0
    EXPECT_EQ(Count(1), 0u);
    EXPECT_EQ(pool_.inUse, 0u);
    EXPECT_EQ(BlockPool::BlockAddress(&pool_, 5u | 1u << 7), pool_.blocks + 5 * pool_.blockSize);
}

TEST_F(BlockPoolTest, BlockWalksStayBelowTheCapacity) {
    const std::uint32_t run = BlockPool::AllocateExact(&pool_, 127);
    EXPECT_EQ(BlockPool::AddRefBytes(&pool_, run, 120 * pool_.blockSize, 20 * pool_.blockSize), 120u | 8u << 7);
    EXPECT_EQ(Count(127), 1u);
    BlockPool::Release(&pool_, 120u | 127u << 7);  // a handle reaching past the end
    EXPECT_EQ(Count(127), 0u);
    EXPECT_EQ(Count(120), 1u);
}

TEST(BlockPoolSettings, PoolTakesTheBlockSizeItIsGiven) {
    BlockPool pool;
    ASSERT_TRUE(BlockPool::Init(&pool, 4096));
    EXPECT_EQ(pool.blockSize, 4096u);
    EXPECT_EQ(BlockPool::AddRefBytes(&pool, 0u | 4u << 7, 4096, 4097), 1u | 2u << 7);
    BlockPool::Destroy(&pool);
    EXPECT_FALSE(BlockPool::Init(&pool, 0));
    EXPECT_EQ(BlockPool::AllocateRun(&pool, 1), 0u);
    BlockPool::Destroy(&pool);
    EXPECT_EQ(BlockPool::Shared(4096), BlockPool::Shared(16384));
    EXPECT_EQ(BlockPool::Shared(16384)->capacity, BlockPool::kCapacity);
}
