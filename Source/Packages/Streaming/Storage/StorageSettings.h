// The streaming storage's process-wide settings. For now this holds the
// block size the storage gives the core library's block pool when it builds
// it; the streaming storage adds its other settings here as it grows.
#pragma once

#include <cstdint>

namespace Tarnwell {
namespace Storage {

constexpr std::uint32_t kDefaultBlockSize = 16384;

// Set before the block pool is built; 0 is refused and keeps the current size.
// No program here changes the default.
void SetBlockSize(std::uint32_t bytes);
std::uint32_t GetBlockSize();

}  // namespace Storage
}  // namespace Tarnwell
