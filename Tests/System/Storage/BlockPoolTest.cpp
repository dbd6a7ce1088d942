/*
 * Checks a block pool that hands out runs of neighbouring blocks as packed handles, with the first
 * block in the low seven bits and the length above them. Tests drive the pool through its static
 * functions, then read its counters directly. The fixture builds a fresh pool per test, so usage
 * figures start from a known state. A result of 0 means failure, which stays distinct from a run
 * at block 0 because a real run has a nonzero length.
 */
#include <gtest/gtest.h>

#include "Tarnwell/Sys/Storage/BlockPool.h"

using Tarnwell::Storage::BlockPool;

namespace {

class BlockPoolTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(BlockPool::Init(&m_pool, 16384)); }
    void TearDown() override { BlockPool::Destroy(&m_pool); }
    std::uint32_t Count(std::uint32_t block) const { return m_pool.useCounts[block]; }
    BlockPool m_pool;
};

}  // namespace

TEST_F(BlockPoolTest, ExactRunsSkipUsedBlocksAndRefuseImpossibleSizes) {
    m_pool.useCounts[0] = 1;
    m_pool.useCounts[2] = 1;
    // The gap at block 1 is too short for three blocks, so the run covers 3 to 5.
    EXPECT_EQ(BlockPool::AllocateExact(&m_pool, 3), 3u | 3u << 7);
    EXPECT_EQ(BlockPool::AllocateExact(&m_pool, 0), 0u);
    EXPECT_EQ(BlockPool::AllocateExact(&m_pool, 128), 0u);
    EXPECT_EQ(m_pool.highWater, 6u);
    // Use counts set by hand do not enter inUse, which shows just the three allocated blocks.
    EXPECT_EQ(m_pool.inUse, 3u);
    EXPECT_EQ(BlockPool::AllocateExact(&m_pool, 1), 1u | 1u << 7);
    EXPECT_EQ(BlockPool::AllocateExact(&m_pool, 123), 0u);  // 122 blocks are free
    EXPECT_EQ(BlockPool::AllocateExact(&m_pool, 122), 6u | 122u << 7);
    EXPECT_EQ(BlockPool::AllocateExact(&m_pool, 1), 0u);
}

TEST_F(BlockPoolTest, RunsFallBackToTheLongestFreeRun) {
    EXPECT_EQ(BlockPool::AllocateExact(&m_pool, 127), 0u | 127u << 7);
    EXPECT_EQ(BlockPool::AllocateRun(&m_pool, 4), 127u | 1u << 7);  // the last block alone
    EXPECT_EQ(BlockPool::AllocateRun(&m_pool, 1), 0u);              // nothing free
    BlockPool::Release(&m_pool, 10u | 5u << 7);
    BlockPool::Release(&m_pool, 40u | 2u << 7);
    EXPECT_EQ(BlockPool::AllocateRun(&m_pool, 9), 10u | 5u << 7);
    EXPECT_EQ(BlockPool::AllocateRun(&m_pool, 2), 40u | 2u << 7);
    EXPECT_EQ(m_pool.largestRun, 127u);
    // Releases do not lower this total: 127 + 1 + 5 + 2 = 135.
    EXPECT_EQ(m_pool.totalAllocated, 135u);
    EXPECT_EQ(m_pool.peakInUse, 128u);
}

TEST_F(BlockPoolTest, ReleasesFreeTheirBlocksOnceAndStayBelowTheCapacity) {
    const std::uint32_t run = BlockPool::AllocateExact(&m_pool, 3);
    ASSERT_EQ(run, 0u | 3u << 7);
    BlockPool::Release(&m_pool, run);
    EXPECT_EQ(m_pool.inUse, 0u);
    BlockPool::Release(&m_pool, run);  // once too often: counts stay at 0
    EXPECT_EQ(Count(1), 0u);
    EXPECT_EQ(m_pool.inUse, 0u);
    EXPECT_EQ(BlockPool::BlockAddress(&m_pool, 5u | 1u << 7), m_pool.blocks + 5 * m_pool.blockSize);

    ASSERT_EQ(BlockPool::AllocateExact(&m_pool, 127), 0u | 127u << 7);
    ASSERT_EQ(BlockPool::AllocateRun(&m_pool, 1), 127u | 1u << 7);
    // The handle names blocks 120 to 246, but the release stops at 127, so eight blocks go and
    // inUse falls from 128 to 120.
    BlockPool::Release(&m_pool, 120u | 127u << 7);  // a handle reaching past the end
    EXPECT_EQ(Count(127), 0u);
    EXPECT_EQ(Count(120), 0u);
    EXPECT_EQ(Count(119), 1u);
    EXPECT_EQ(m_pool.inUse, 120u);
}

TEST(BlockPoolSettings, PoolTakesTheBlockSizeItIsGiven) {
    BlockPool pool;
    ASSERT_TRUE(BlockPool::Init(&pool, 4096));
    EXPECT_EQ(pool.blockSize, 4096u);
    EXPECT_EQ(BlockPool::BlockAddress(&pool, 3u | 1u << 7), pool.blocks + 3 * 4096);
    BlockPool::Destroy(&pool);
    EXPECT_FALSE(BlockPool::Init(&pool, 0));
    EXPECT_EQ(BlockPool::AllocateRun(&pool, 1), 0u);
    BlockPool::Destroy(&pool);
    // The shared pool is one object whatever block size a later call asks for.
    EXPECT_EQ(BlockPool::Shared(4096), BlockPool::Shared(16384));
    EXPECT_EQ(BlockPool::Shared(16384)->capacity, BlockPool::kCapacity);
}
