// The sparse coding of the archive compression module (method byte 32):
// runs of zero bytes shrink to one control byte, everything else is copied
// in literal runs. Methods 34 and 48 apply it before zlib or bzip2.
#pragma once

#include <cstdint>

namespace System_KComp {

constexpr uint8_t kMethodSparse = 32;

// Encodes sourceLength bytes into destination. destinationLength holds the
// capacity on entry and the bytes written on success; when the output would
// not stay strictly below the capacity it is left unchanged (the bytes
// written so far are then garbage), so an unchanged length means failure.
void CompressSparse(uint8_t* destination, uint32_t* destinationLength, const uint8_t* source, uint32_t sourceLength);

// Decodes a sparse-coded block. destinationLength holds the capacity on
// entry and the decoded length on success. Refuses input shorter than five
// bytes, a decoded length above the capacity and runs that reach past the
// end of the coded bytes; never reads or writes outside the two buffers.
bool DecompressSparse(uint8_t* destination, uint32_t* destinationLength, const uint8_t* source, uint32_t sourceLength);

}  // namespace System_KComp
