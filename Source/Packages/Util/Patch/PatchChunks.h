// The chunk scan of chunked patches and the look-ups built on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "Source/Packages/Util/Patch/PatchFormat.h"

namespace Tarnwell::Patch {

// Reads the 8-byte chunk header at an offset; false when it is not there.
using ChunkHeaderSource = std::function<bool(uint64_t offset, uint8_t header[8])>;

// Scans from start for the chunk with the tag. A "PTCH" chunk is always 16
// bytes long whatever its length word says; a chunk too short to hold its
// own header ends the scan, so every step moves forward.
bool FindChunk(const ChunkHeaderSource& source, uint64_t start, uint32_t tag, uint64_t* found);
bool FindChunk(const uint8_t* bytes, size_t length, uint64_t start, uint32_t tag, uint64_t* found);

// The base and result sizes of the "PTCH" chunk.
bool ReadPatchSizes(const uint8_t* bytes, size_t length, uint32_t* baseSize, uint32_t* resultSize);

struct PatchDigests {
    uint8_t base[kDigestSize] = {};
    uint8_t result[kDigestSize] = {};
};

// The two digests of the "MD5_" chunk.
bool ReadPatchDigests(const uint8_t* bytes, size_t length, PatchDigests* digests);

// Reads count bytes at an offset of a patch file; false when it cannot.
using PatchByteSource = std::function<bool(uint64_t offset, void* destination, uint32_t count)>;

// Makes sure digests holds the patch file's digests: true at once when the
// base digest is already set; otherwise they are read from the file's "MD5_"
// chunk, and a patch without one, or whose base and result digests are
// equal, is refused.
bool ProbePatchDigests(const PatchByteSource& source, PatchDigests* digests);

}  // namespace Tarnwell::Patch
