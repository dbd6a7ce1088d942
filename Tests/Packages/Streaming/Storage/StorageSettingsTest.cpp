/*
 * Checks that the block size starts at its default and that setting 0 leaves the last value in
 * force.
 */
#include "Source/Packages/Streaming/Storage/StorageSettings.h"

#include <gtest/gtest.h>

namespace {

TEST(StorageSettings, BlockSizeRefusesZeroAndKeepsTheLastSize) {
    EXPECT_EQ(Tarnwell::Storage::GetBlockSize(), Tarnwell::Storage::kDefaultBlockSize);
    Tarnwell::Storage::SetBlockSize(4096);
    Tarnwell::Storage::SetBlockSize(0);  // refused
    EXPECT_EQ(Tarnwell::Storage::GetBlockSize(), 4096u);
    // The size outlives the test, and the first check expects the default.
    Tarnwell::Storage::SetBlockSize(Tarnwell::Storage::kDefaultBlockSize);
}

}  // namespace
