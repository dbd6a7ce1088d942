#include "Source/Packages/Streaming/Storage/StorageSettings.h"

#include <atomic>

namespace Tarnwell {
namespace Storage {

namespace {
std::atomic<std::uint32_t> gBlockSize{kDefaultBlockSize};
}

void SetBlockSize(std::uint32_t bytes) {
    if (bytes != 0) gBlockSize.store(bytes, std::memory_order_relaxed);
}

std::uint32_t GetBlockSize() { return gBlockSize.load(std::memory_order_relaxed); }

}  // namespace Storage
}  // namespace Tarnwell
