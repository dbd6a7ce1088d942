/*
 * Walks the chunks of a patch by their 8-byte headers of tag and length, and reads sizes or
 * digests from the chunk it finds. The scan gets its headers from a callback that fails at the end
 * of the data, so it works on memory as well as on bytes fetched piece by piece. Finding a chunk
 * proves only that its header is there, so the readers test for the body before they use it.
 */
#include "Source/Packages/Util/Patch/PatchChunks.h"

#include <cstring>

namespace Tarnwell::Patch {

namespace {

constexpr uint32_t kChunkHeaderSize = 8;

bool AllZero(const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (bytes[i]) return false;
    return true;
}

}  // namespace

bool FindChunk(const ChunkHeaderSource& source, uint64_t start, uint32_t tag, uint64_t* found) {
    uint64_t offset = start;
    uint8_t header[kChunkHeaderSize];
    while (source(offset, header)) {
        const uint32_t chunkTag = ReadLE32(header);
        if (chunkTag == tag) {
            *found = offset;
            return true;
        }
        // The second word of a PTCH chunk is not taken as a length; the scan steps over a fixed
        // size instead.
        const uint32_t length = chunkTag == kTagPtch ? uint32_t(kPtchChunkSize) : ReadLE32(header + 4);
        // A length counts its own header, so less than 8 cannot be right, and 0 would keep the
        // scan on the same chunk forever.
        if (length < kChunkHeaderSize) return false;
        offset += length;
    }
    return false;
}

bool FindChunk(const uint8_t* bytes, size_t length, uint64_t start, uint32_t tag, uint64_t* found) {
    auto source = [bytes, length](uint64_t offset, uint8_t header[8]) {
        // The offset is compared first so that the subtraction cannot wrap. With 20 bytes, offset
        // 12 leaves 8 and passes, while 13 fails.
        if (!bytes || offset > length || length - offset < kChunkHeaderSize) return false;
        std::memcpy(header, bytes + offset, kChunkHeaderSize);
        return true;
    };
    return FindChunk(source, start, tag, found);
}

bool ReadPatchSizes(const uint8_t* bytes, size_t length, uint32_t* baseSize, uint32_t* resultSize) {
    uint64_t at = 0;
    if (!FindChunk(bytes, length, 0, kTagPtch, &at) || length - at < kPtchChunkSize) return false;
    *baseSize = ReadLE32(bytes + at + 8);
    *resultSize = ReadLE32(bytes + at + 12);
    return true;
}

bool ReadPatchDigests(const uint8_t* bytes, size_t length, PatchDigests* digests) {
    uint64_t at = 0;
    if (!FindChunk(bytes, length, 0, kTagMd5, &at) || length - at < kMd5ChunkSize) return false;
    std::memcpy(digests->base, bytes + at + 8, kDigestSize);
    std::memcpy(digests->result, bytes + at + 8 + kDigestSize, kDigestSize);
    return true;
}

bool ProbePatchDigests(const PatchByteSource& source, PatchDigests* digests) {
    // Digests with a base already filled in are kept and count as found, without a read from the
    // source.
    if (!AllZero(digests->base, kDigestSize)) return true;
    auto headers = [&source](uint64_t offset, uint8_t header[8]) { return source(offset, header, kChunkHeaderSize); };
    uint64_t at = 0;
    if (!FindChunk(headers, 0, kTagMd5, &at)) return false;
    // Reading into a local leaves the caller's digests unchanged when a read fails or when both
    // digests are equal, which is refused.
    PatchDigests read;
    if (!source(at + 8, read.base, kDigestSize) || !source(at + 8 + kDigestSize, read.result, kDigestSize))
        return false;
    if (std::memcmp(read.base, read.result, kDigestSize) == 0) return false;
    *digests = read;
    return true;
}

}  // namespace Tarnwell::Patch
