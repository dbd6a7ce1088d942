// The archive compression module: one block at a time, marked with a method
// byte in front so that the reader needs only the block and its expected
// size. A block stored as is has no method byte.
//
// Methods: 2 deflate, 8 implode (decode only), 16 bzip2, 18 LZMA, 32 sparse,
// 34 sparse then deflate, 48 sparse then bzip2. A method list is an array of
// 16-bit codes: the method byte in the low byte, its parameter in the high.
#pragma once

#include <cstdint>

#include "Source/Packages/Kivra/Compression/SparseCoding.h"  // kMethodSparse

namespace System_KComp {

constexpr uint8_t kMethodDeflate = 2;
constexpr uint8_t kMethodImplode = 8;
constexpr uint8_t kMethodBzip2 = 16;
constexpr uint8_t kMethodLzma = 18;
constexpr uint8_t kMethodSparseDeflate = 34;
constexpr uint8_t kMethodSparseBzip2 = 48;

constexpr uint16_t MethodCode(uint8_t method, uint8_t parameter = 0) { return uint16_t(method | parameter << 8); }

// Picks the shortest of the listed methods (a later tie wins) or stores the
// source. destination holds at least sourceLength bytes; it may be the
// source. needsChecksum tells whether the result carries no integrity check
// of its own (stored, 8, 32, 34, 48). False only for an unknown method.
bool Compress(uint8_t* destination, uint32_t* destinationLength, bool* needsChecksum, const uint8_t* source,
              uint32_t sourceLength, uint32_t count, const uint16_t* methods);

// length: the expected length on entry, the decoded length on success. A
// source of the expected length is a stored block and is copied.
bool Decompress(uint8_t* destination, uint32_t* length, const uint8_t* source, uint32_t sourceLength);

}  // namespace System_KComp
