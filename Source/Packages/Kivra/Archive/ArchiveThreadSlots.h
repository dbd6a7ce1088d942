// Per-thread slots of the archive library: whether the thread is inside a
// retried read, and the compressor's scratch area.
#pragma once

#include <cstddef>
#include <cstdint>

namespace System_Kivra {

constexpr std::size_t kCompressorScratchBytes = 300004;

// The calling thread's flag, 0 on its first use.
std::uint8_t* GetReadRetryFlag();
std::uint8_t* SetReadRetryFlag(std::uint8_t value);
// The calling thread's scratch area (not cleared), freed when the thread
// ends; null when it cannot be had.
void* GetCompressorScratch();

}  // namespace System_Kivra
