// One-shot buffer-to-buffer wrappers of bzip2 and of the implode decoder.
#pragma once

#include <cstdint>

namespace System_KComp {

// Block size 9, verbosity 0, default work factor. When the call fails for
// any reason (also a full output) destinationLength is set to sourceLength,
// which tells the caller to store the data; the bzip2 result is returned.
int Bzip2Compress(uint8_t* destination, uint32_t* destinationLength, const uint8_t* source, uint32_t sourceLength);
// destinationLength: capacity on entry, bytes produced on success.
bool Bzip2Decompress(uint8_t* destination, uint32_t* destinationLength, const uint8_t* source, uint32_t sourceLength);
// PKWARE implode data; bytes beyond the capacity fail the call.
bool ExplodeDecompress(uint8_t* destination, uint32_t* destinationLength, const uint8_t* source, uint32_t sourceLength);

}  // namespace System_KComp
