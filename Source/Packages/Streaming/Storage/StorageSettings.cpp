/*
 * Keeps the block size in one atomic; relaxed order is enough because no other data is published
 * through its value.
 */
#include "Source/Packages/Streaming/Storage/StorageSettings.h"

#include <atomic>

namespace Tarnwell {
namespace Storage {

namespace {
std::atomic<std::uint32_t> g_blockSize{kDefaultBlockSize};
}

void SetBlockSize(std::uint32_t bytes) {
    if (bytes != 0) g_blockSize.store(bytes, std::memory_order_relaxed);
}

std::uint32_t GetBlockSize() { return g_blockSize.load(std::memory_order_relaxed); }

}  // namespace Storage
}  // namespace Tarnwell
