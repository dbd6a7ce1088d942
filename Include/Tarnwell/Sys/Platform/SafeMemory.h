// Reads of our own memory that fail instead of faulting, for code that runs
// inside a damaged process (stack walks, hex dumps of a crash).
#pragma once

#include <cstddef>
#include <cstdint>

namespace Tarnwell {
namespace Platform {

// Copies size bytes from address; false when any of them cannot be read.
bool SafeRead(std::uint64_t address, void* out, std::size_t size);

}  // namespace Platform
}  // namespace Tarnwell
