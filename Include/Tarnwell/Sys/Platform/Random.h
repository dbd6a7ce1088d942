// Unpredictable bytes from the kernel's random source, for names and tokens
// that others must not guess.
#pragma once

#include <cstddef>

namespace Tarnwell {
namespace Platform {

// Fills all `length` bytes; false when the source fails.
bool FillRandom(void* out, std::size_t length);

}  // namespace Platform
}  // namespace Tarnwell
