// The delta transform: "BSDIFF40" deltas with raw blocks and 32-bit
// sign-and-magnitude numbers, and the run-length packing "BSD0" of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Tarnwell::Patch {

// Builds the target from the base and the delta. The target length must be
// the delta's result length; every block must be used to its last byte.
bool ApplyBsdiff(const uint8_t* delta, size_t deltaLength, uint8_t* target, size_t targetLength, const uint8_t* base,
                 size_t baseLength);

// Unpacks packed data into out: its first word is the unpacked length plus
// subtrahend, runs follow. Bytes that no run reaches stay zero. False when
// the declared length is below subtrahend or beyond anything the runs
// could produce (128 bytes per packed byte).
bool UnpackBsd0(const uint8_t* data, size_t length, uint32_t subtrahend, std::vector<uint8_t>* out);

}  // namespace Tarnwell::Patch
