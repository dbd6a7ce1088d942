// The stored form of an archived file: its flag word, the sector offset and
// checksum tables in front of and behind its sectors, the chunk digests that
// follow stored areas, the patch information of patch files, and the two
// special structures "(attributes)" and the write-cache backup side file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "Source/Packages/Kivra/Format/KvrBlockEntry.h"

namespace System_Kivra {

enum KvrFileFlags : uint32_t {
    kFileImplode = 0x00000100,
    kFileCompressed = 0x00000200,  // multi-method compressor
    kFileAnyCompression = 0x0000FF00,
    kFileUsableCompression = 0x001FFF00,
    kFileScrambled = 0x000F0000,
    kFileAdjustedKey = 0x00020000,
    kFilePatch = 0x00F00000,
    kFileSingleUnit = 0x01000000,
    kFileDeleteMarker = 0x02000000,
    kFileExists = 0x80000000,
};

// Exists, and is compressed or stored with equal sizes.
bool IsUsableEntry(const KvrBlockEntry& entry);
// Sectors of a file: (size - 1) / sector size + 1; 0 for an empty file.
uint64_t SectorCount(uint64_t fileSize, uint32_t sectorSize);
// A stored area of s bytes occupies s + 16 x ceil(s / chunk) with chunk digests.
uint64_t RegionSize(uint64_t storedSize, uint32_t rawChunkSize);

// Adler-32 started at 0; a computed 0 is stored as 0xFFFFFFFF.
uint32_t SectorChecksum(const uint8_t* bytes, size_t length);
// A stored 0 means not checked.
bool SectorChecksumMatches(uint32_t stored, const uint8_t* bytes, size_t length);

constexpr size_t kPatchInfoSize = 28;
constexpr uint32_t kPatchInfoFlags = 0x80000000;

struct KvrPatchInfo {
    uint32_t length = kPatchInfoSize;
    uint32_t flags = kPatchInfoFlags;
    uint32_t dataSize = 0;
    uint8_t md5[16] = {};

    void Write(uint8_t out[kPatchInfoSize]) const;
};

// "(attributes)": the arrays land in the entries; the flags found are
// returned in flagsOut. False when the size is outside 8 .. N x 512 + 8,
// a flagged array does not fit, or (no unknown flag bit) the size is not
// exactly 8 plus the arrays.
bool ReadAttributes(const uint8_t* bytes, size_t length, std::vector<KvrBlockEntry>* entries, uint32_t* flagsOut);
// The parts of "(attributes)" in the order they are stored.
enum class AttributePart { kHead, kCrc, kTime, kMd5, kPatchBits };
// The arrays of n entries and of emptyAfter more entries whose values are
// all zero (which need not be held), handed to put in order a few thousand
// entries at a time, so a writer need not hold them all; each piece says
// which part it belongs to, so that a writer can tell which one failed.
using AttributeSink = std::function<void(AttributePart part, const uint8_t* bytes, size_t length)>;
constexpr size_t kAttributeRun = 4096;
void EmitAttributes(const KvrTableEntry* entries, size_t n, uint32_t flags, size_t emptyAfter,
                    const AttributeSink& put);

// Head of the ".writeCacheBackup" side file: 24 bytes, then the header
// bytes, the table region bytes and the MD5 of everything in front of it.
struct WriteCacheBackupHead {
    uint64_t headerPos = 0;
    uint32_t headerSize = 0;
    uint64_t tablePos = 0;
    uint32_t tableLength = 0;

    static constexpr size_t kSize = 24;
    static bool Read(const uint8_t* bytes, size_t length, WriteCacheBackupHead* out);
    void Write(uint8_t out[kSize]) const;
    // Size of the whole side file: 24 + header + tables + 16.
    uint64_t FileSize() const { return uint64_t(headerSize) + tableLength + 40; }
};

}  // namespace System_Kivra
