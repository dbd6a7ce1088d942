/*
 * Converts small archive structures between their stored little-endian bytes and memory, and does
 * the size arithmetic and checksums for stored files. ReadAttributes and EmitAttributes both take
 * their array sizes from LayoutFor, so reader and writer agree on them; behind the 8-byte head
 * come the CRC, time, MD5 and patch arrays, in that order. Nothing is kept between calls, and the
 * attribute reader finishes its size checks before it touches an entry.
 */
#include "Source/Packages/Kivra/Format/KvrFileData.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "Source/Packages/Kivra/Format/KvrByteOrder.h"

namespace System_Kivra {
namespace {

constexpr uint32_t kKnownAttributeFlags = 0xF;
constexpr size_t kAttributesHead = 8;
constexpr size_t kMaxAttributeBytesPerBlock = 512;

// One bit per entry except the last, rounded up to bytes: 9 entries need 8 bits, so (9 + 6) / 8 =
// 1 byte, while 10 entries need 2.
size_t PatchBitBytes(size_t n) { return (n + 6) / 8; }

struct AttributeLayout {
    size_t crc = 0, time = 0, md5 = 0, patch = 0;
    bool patchAsWords = false;
    size_t Total() const { return crc + time + md5 + patch; }
};

// Sizes of the flagged arrays; the patch bits fall back to 32-bit words
// when the bit form does not give the file's size.
AttributeLayout LayoutFor(uint32_t flags, size_t n, size_t length) {
    AttributeLayout l;
    if (flags & 1) l.crc = n * 4;
    if (flags & 2) l.time = n * 8;
    if (flags & 4) l.md5 = n * 16;
    if (flags & 8) {
        l.patch = PatchBitBytes(n);
        // Words are chosen only when the bit form misses length and the word form hits it exactly.
        // EmitAttributes passes length 0, which neither can equal, and so gets bits.
        if (kAttributesHead + l.Total() != length && kAttributesHead + l.Total() - l.patch + n * 4 == length) {
            l.patch = n * 4;
            l.patchAsWords = true;
        }
    }
    return l;
}

}  // namespace

bool IsUsableEntry(const KvrBlockEntry& e) {
    return (e.flags & kFileExists) && ((e.flags & kFileUsableCompression) || e.storedSize == e.fileSize);
}

uint64_t SectorCount(uint64_t fileSize, uint32_t sectorSize) {
    return fileSize == 0 || sectorSize == 0 ? 0 : (fileSize - 1) / sectorSize + 1;
}

uint64_t RegionSize(uint64_t storedSize, uint32_t rawChunkSize) {
    // 10000 stored bytes in chunks of 4096 make 3 chunks, hence 10000 + 48. A chunk size of 0
    // means no digests and must not reach the division.
    return rawChunkSize ? storedSize + 16 * ((storedSize + rawChunkSize - 1) / rawChunkSize) : storedSize;
}

uint32_t SectorChecksum(const uint8_t* bytes, size_t length) {
    const uint32_t a = uint32_t(adler32(0, bytes, uInt(length)));
    // All-zero bytes sum to 0, which SectorChecksumMatches takes as unchecked. Both halves of an
    // Adler-32 stay below 65521, so the substitute never equals a real sum.
    return a ? a : 0xFFFFFFFF;
}

bool SectorChecksumMatches(uint32_t stored, const uint8_t* bytes, size_t length) {
    return stored == 0 || stored == SectorChecksum(bytes, length);
}

void KvrPatchInfo::Write(uint8_t out[kPatchInfoSize]) const {
    // The size written is the constant; the length member is not consulted.
    PutLe32(out, kPatchInfoSize);
    PutLe32(out + 4, flags);
    PutLe32(out + 8, dataSize);
    std::memcpy(out + 12, md5, 16);
}

bool ReadAttributes(const uint8_t* bytes, size_t length, std::vector<KvrBlockEntry>* entries, uint32_t* flagsOut) {
    const size_t n = entries->size();
    if (length < kAttributesHead || length > n * kMaxAttributeBytesPerBlock + kAttributesHead) return false;
    const uint32_t flags = Le32(bytes + 4);
    const AttributeLayout l = LayoutFor(flags, n, length);
    if (kAttributesHead + l.Total() > length) return false;
    // Surplus bytes behind the known arrays pass only when an unknown flag bit is set.
    if (!(flags & ~kKnownAttributeFlags) && kAttributesHead + l.Total() != length) return false;
    const uint8_t* p = bytes + kAttributesHead;
    for (size_t i = 0; i < n && l.crc; ++i) (*entries)[i].crc32 = Le32(p + 4 * i);
    p += l.crc;
    for (size_t i = 0; i < n && l.time; ++i) (*entries)[i].fileTime = Le64(p + 8 * i);
    p += l.time;
    for (size_t i = 0; i < n && l.md5; ++i) std::memcpy((*entries)[i].md5, p + 16 * i, 16);
    p += l.md5;
    if (flags & 8) {
        // In the bit form the last entry has no bit and keeps its extraFlag; the word form covers
        // it too. Bits run from the top down: entry 10 is mask 0x20 of byte 1.
        for (size_t i = 0; i + 1 < n || (l.patchAsWords && i < n); ++i)
            (*entries)[i].extraFlag = l.patchAsWords ? Le32(p + 4 * i) != 0 : (p[i / 8] >> (7 - i % 8)) & 1;
    }
    *flagsOut = flags;
    return true;
}

void EmitAttributes(const KvrTableEntry* entries, size_t n, uint32_t flags, size_t emptyAfter,
                    const AttributeSink& put) {
    const size_t total = n + emptyAfter;
    const AttributeLayout l = LayoutFor(flags & kKnownAttributeFlags, total, 0);
    // Sized for the widest column, 16 bytes per entry, and reused for each piece, so put must be
    // done with the bytes when it returns.
    uint8_t run[kAttributeRun * 16];
    PutLe32(run, 100);
    PutLe32(run + 4, flags & kKnownAttributeFlags);
    put(AttributePart::kHead, run, kAttributesHead);
    // A column of width bytes per entry, in runs; entries past n are zero.
    auto column = [&](AttributePart part, size_t width, auto value) {
        for (size_t i = 0; i < total;) {
            const size_t count = std::min(kAttributeRun, total - i);
            std::memset(run, 0, count * width);
            for (size_t k = 0; k < count && i + k < n; ++k) value(entries[i + k], run + k * width);
            put(part, run, count * width);
            i += count;
        }
    };
    if (l.crc) column(AttributePart::kCrc, 4, [](const KvrTableEntry& e, uint8_t* out) { PutLe32(out, e.crc32); });
    if (l.time) column(AttributePart::kTime, 8, [](const KvrTableEntry& e, uint8_t* out) { PutLe64(out, e.fileTime); });
    if (l.md5)
        column(AttributePart::kMd5, 16, [](const KvrTableEntry& e, uint8_t* out) { std::memcpy(out, e.md5, 16); });
    for (size_t byte = 0; byte < l.patch;) {
        const size_t count = std::min(sizeof run, l.patch - byte);
        std::memset(run, 0, count);
        // The last of all total entries gets no bit: with n = 9, entry 8 is left out when
        // emptyAfter is 0, but is bit 0x80 of the second byte when it is 1.
        for (size_t i = byte * 8; i < (byte + count) * 8 && i < n && i + 1 < total; ++i)
            if (entries[i].extraFlag) run[i / 8 - byte] |= uint8_t(0x80 >> (i % 8));
        put(AttributePart::kPatchBits, run, count);
        byte += count;
    }
}

bool WriteCacheBackupHead::Read(const uint8_t* bytes, size_t length, WriteCacheBackupHead* out) {
    if (length < kSize) return false;
    // The fields are packed as 8 + 4 + 8 + 4 bytes without padding, so the struct cannot simply be
    // copied over them.
    out->headerPos = Le64(bytes);
    out->headerSize = Le32(bytes + 8);
    out->tablePos = Le64(bytes + 12);
    out->tableLength = Le32(bytes + 20);
    return true;
}

void WriteCacheBackupHead::Write(uint8_t out[kSize]) const {
    PutLe64(out, headerPos);
    PutLe32(out + 8, headerSize);
    PutLe64(out + 12, tablePos);
    PutLe32(out + 20, tableLength);
}

}  // namespace System_Kivra
