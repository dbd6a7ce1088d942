// Byte-level constants and readers of the patch file formats. Every number
// in a patch is little-endian; a four-character tag is its ASCII bytes in
// order, read as one little-endian word.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Tarnwell::Patch {

constexpr uint32_t MakeTag(char a, char b, char c, char d) {
    return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 | uint32_t(uint8_t(d)) << 24;
}

constexpr uint32_t kTagPtch = MakeTag('P', 'T', 'C', 'H');
constexpr uint32_t kTagMd5 = MakeTag('M', 'D', '5', '_');
constexpr uint32_t kTagXfrm = MakeTag('X', 'F', 'R', 'M');
constexpr uint32_t kTagCopy = MakeTag('C', 'O', 'P', 'Y');
constexpr uint32_t kTagBsdp = MakeTag('B', 'S', 'D', 'P');
constexpr uint32_t kTagBsd0 = MakeTag('B', 'S', 'D', '0');
constexpr uint32_t kTagCpog = MakeTag('C', 'P', 'O', 'G');
constexpr uint32_t kTagCoup = MakeTag('C', 'O', 'U', 'P');

constexpr size_t kPtchChunkSize = 16;
constexpr size_t kMd5ChunkSize = 40;
constexpr size_t kXfrmHeaderSize = 12;
constexpr size_t kLegacyHeaderSize = 24;
constexpr size_t kDigestSize = 16;

inline uint32_t ReadLE32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline uint16_t ReadLE16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// A 32-bit sign-and-magnitude number: bit 31 the sign, bits 0-30 the size.
inline int64_t ReadSignMagnitude32(const uint8_t* p) {
    const uint32_t w = ReadLE32(p);
    const int64_t magnitude = int64_t(w & 0x7FFFFFFFu);
    return (w & 0x80000000u) ? -magnitude : magnitude;
}

}  // namespace Tarnwell::Patch
