/*
 * Reads, checks and writes the archive header. ReadHeader tests length, magic and size against the
 * version before it takes any field, then verifies the digest if asked and fills in what older
 * versions do not store, so later code can use one record for all versions. ValidateHeaderLayout
 * is a separate second step, because it needs the size of the stream, which ReadHeader does not
 * know. WriteHeader goes the other way and computes the digest last, over the bytes it has just
 * laid out.
 */
#include "Source/Packages/Kivra/Format/KvrHeader.h"

#include <algorithm>
#include <cstring>

#include "Source/Packages/Kivra/Format/KvrByteOrder.h"
#include "Tarnwell/Sys/Hash/MD5.h"

namespace System_Kivra {
namespace {

// Sectors above 2^31 bytes cannot be addressed by the 32-bit sector tables.
constexpr uint16_t kMaxSectorShift = 22;

// Stops at 0, so tables stored in an unexpected order give an empty size instead of one near 2^64.
uint64_t Minus(uint64_t a, uint64_t b) { return a > b ? a - b : 0; }

bool SizeFitsVersion(uint32_t size, uint16_t version) {
    switch (version) {
        case 0: return size == kHeaderSizeV0;
        case 1: return size == kHeaderSizeV1;
        case 2: return size == kHeaderSizeV1 || size == kHeaderSizeV2;
        // Versions from 3 up may state a larger header, but ReadHeader takes just the first 208
        // bytes of it.
        default: return size >= kHeaderSizeV3;
    }
}

// Does no length check: the caller must hold 32 bytes for version 0, 44 for versions 1 and 2, and
// 208 from version 3 on.
void ReadFields(const uint8_t* p, KvrHeader* h) {
    h->archiveSize32 = Le32(p + 8);
    h->formatVersion = Le16(p + 12);
    h->sectorShift = Le16(p + 14);
    h->hashTablePos32 = Le32(p + 16);
    h->blockTablePos32 = Le32(p + 20);
    h->hashCount = Le32(p + 24);
    h->blockCount = Le32(p + 28);
    if (h->formatVersion == 0) return;
    h->highBlockPos = Le64(p + 32);
    h->hashTablePosHigh = Le16(p + 40);
    h->blockTablePosHigh = Le16(p + 42);
    // Version 2 stops here as well, so its bytes 44 to 67 are not used and DeriveClassicFields
    // supplies the values.
    if (h->formatVersion < 3) return;
    h->archiveSize = Le64(p + 44);
    h->betPos = Le64(p + 52);
    h->hetPos = Le64(p + 60);
    h->hashTableSize = Le64(p + 68);
    h->blockTableSize = Le64(p + 76);
    h->highBlockSize = Le64(p + 84);
    h->hetSize = Le64(p + 92);
    h->betSize = Le64(p + 100);
    h->rawChunkSize = Le32(p + 108);
    std::memcpy(h->blockTableMd5, p + 112, 16);
    std::memcpy(h->hashTableMd5, p + 128, 16);
    std::memcpy(h->highBlockMd5, p + 144, 16);
    std::memcpy(h->betMd5, p + 160, 16);
    std::memcpy(h->hetMd5, p + 176, 16);
    std::memcpy(h->headerMd5, p + 192, 16);
}

// Versions 0 and 1 keep no sizes of their own.
void DeriveClassicFields(KvrHeader* h) {
    const uint64_t hashPos = h->HashTablePos();
    const uint64_t blockPos = h->BlockTablePos();
    const uint64_t blocks = uint64_t(h->blockCount);
    h->rawChunkSize = 0;
    // Sizes come from the gaps between tables: with the hash table at 0x1000, the block table at
    // 0x1400, 10 blocks and no high block table, this gives 0x400 and 160 bytes.
    h->hashTableSize = Minus(blockPos, hashPos);
    h->blockTableSize = h->highBlockPos ? Minus(h->highBlockPos, blockPos) : blocks * 16;
    h->highBlockSize = blocks * 2;
    // A high block table is taken as the end of the archive. Without one the end of the block
    // table is used, unless the stored 32-bit size is smaller.
    h->archiveSize =
        h->highBlockPos ? h->highBlockPos + blocks * 2 : std::min<uint64_t>(h->archiveSize32, blockPos + blocks * 16);
}

bool RegionFits(uint64_t pos, uint64_t size, uint64_t streamSize) {
    // Position 0 means the table is absent. Subtracting instead of adding pos and size keeps a
    // huge size from wrapping around and passing.
    return pos == 0 || (pos <= streamSize && size <= streamSize - pos);
}

}  // namespace

bool KvrUserDataHeader::Read(const uint8_t* bytes, size_t length, KvrUserDataHeader* out) {
    if (length < kUserDataHeaderSize || Le32(bytes) != kUserDataMagic) return false;
    out->userDataSize = Le32(bytes + 4);
    out->headerOffset = Le32(bytes + 8);
    return true;
}

void KvrUserDataHeader::Write(uint8_t out[kUserDataHeaderSize]) const {
    PutLe32(out, kUserDataMagic);
    PutLe32(out + 4, userDataSize);
    PutLe32(out + 8, headerOffset);
}

void KvrHeader::SetHashTablePos(uint64_t pos) {
    // Positions have 48 bits, and higher ones are dropped: 0x123456789A is kept as 0x3456789A and
    // 0x12.
    hashTablePos32 = uint32_t(pos);
    hashTablePosHigh = uint16_t(pos >> 32);
}

void KvrHeader::SetBlockTablePos(uint64_t pos) {
    blockTablePos32 = uint32_t(pos);
    blockTablePosHigh = uint16_t(pos >> 32);
}

// Shift 22 gives 2^31; 23 would already overflow to 0, and shifting by 32 or more is undefined.
// Callers treat 0 as an unusable header.
uint32_t KvrHeader::SectorSize() const { return sectorShift <= kMaxSectorShift ? uint32_t(512) << sectorShift : 0; }

HeaderResult ReadHeader(const uint8_t* bytes, size_t length, bool checkDigest, KvrHeader* out) {
    if (length < kHeaderSizeV0) return HeaderResult::kTooShort;
    if (Le32(bytes) != kHeaderMagic) return HeaderResult::kBadMagic;
    KvrHeader h;
    h.headerSize = Le32(bytes + 4);
    const uint16_t version = Le16(bytes + 12);
    if (!SizeFitsVersion(h.headerSize, version)) return HeaderResult::kBadSize;
    const size_t needed = version >= 3 ? kHeaderSizeV3 : h.headerSize;
    if (length < needed) return HeaderResult::kTooShort;
    ReadFields(bytes, &h);
    if (version >= 3 && checkDigest) {
        uint8_t digest[16];
        // The hashed range ends where the digest itself begins, at byte 192.
        Tarnwell::MD5::Compute(bytes, kHeaderHashedBytes, digest);
        if (std::memcmp(digest, h.headerMd5, 16) != 0) return HeaderResult::kBadDigest;
    }
    // From here on a version-2 header counts as version 1, so writing it back with WriteHeader
    // gives 44 bytes.
    if (version == 2) {
        h.formatVersion = 1;
        h.headerSize = kHeaderSizeV1;
    }
    if (h.formatVersion < 3) DeriveClassicFields(&h);
    // The caller's header is assigned only after this last check, so a failed read leaves it as it
    // was.
    if (h.SectorSize() == 0) return HeaderResult::kBadLayout;
    *out = h;
    return HeaderResult::kOk;
}

bool ValidateHeaderLayout(const KvrHeader& h, uint64_t streamSize) {
    const uint64_t s = streamSize;
    const uint64_t hashPos = h.HashTablePos();
    const uint64_t blockPos = h.BlockTablePos();
    const uint64_t x = h.highBlockPos;
    const uint64_t hashes = h.hashCount, blocks = h.blockCount;
    // The block table may not start before the hash table or leave a gap behind it: with the hash
    // table at 0x1000 and 64 entries, it must start between 0x1000 and 0x1400.
    if (hashPos == 0 || hashPos > s || blockPos < hashPos || hashPos + 16 * hashes < blockPos || blockPos > s)
        return false;
    // The high block table, when present, must start within the block table's full extent or right
    // at its end, and its 2 bytes per block must fit the stream.
    if (x != 0 && (x < blockPos || x > blockPos + 16 * blocks || x > s || x + 2 * blocks > s)) return false;
    if (h.SectorSize() == 0) return false;
    if (h.formatVersion < 3) return true;
    return h.archiveSize <= s && RegionFits(h.hetPos, h.hetSize, s) && RegionFits(h.betPos, h.betSize, s);
}

uint32_t HeaderSizeForVersion(uint16_t version) {
    switch (version) {
        case 0: return kHeaderSizeV0;
        case 1: return kHeaderSizeV1;
        case 3: return kHeaderSizeV3;
        default: return kHeaderSizeV2;
    }
}

size_t WriteHeader(const KvrHeader& h, uint8_t out[kHeaderSizeV3]) {
    const uint32_t size = HeaderSizeForVersion(h.formatVersion);
    // Clears the full 208 bytes even for a short header, so out must always have that room.
    std::memset(out, 0, kHeaderSizeV3);
    PutLe32(out, kHeaderMagic);
    PutLe32(out + 4, size);
    // The low half of the 64-bit size is stored; archiveSize32 is not used for writing.
    PutLe32(out + 8, uint32_t(h.archiveSize));
    PutLe16(out + 12, h.formatVersion);
    uint16_t shift = 0;
    // Recovers the shift from the sector size: 4096 / 512 = 8 halves three times, so 3 is written.
    // An unusable shift gives 0.
    for (uint32_t n = h.SectorSize() / 512; n > 1; n >>= 1) ++shift;
    PutLe16(out + 14, shift);
    PutLe32(out + 16, h.hashTablePos32);
    PutLe32(out + 20, h.blockTablePos32);
    PutLe32(out + 24, h.hashCount);
    PutLe32(out + 28, h.blockCount);
    if (size >= kHeaderSizeV1) {
        PutLe64(out + 32, h.highBlockPos);
        PutLe16(out + 40, h.hashTablePosHigh);
        PutLe16(out + 42, h.blockTablePosHigh);
    }
    if (size >= kHeaderSizeV2) {
        PutLe64(out + 44, h.archiveSize);
        PutLe64(out + 52, h.betPos);
        PutLe64(out + 60, h.hetPos);
    }
    if (size >= kHeaderSizeV3) {
        PutLe64(out + 68, h.hashTableSize);
        PutLe64(out + 76, h.blockTableSize);
        PutLe64(out + 84, h.highBlockSize);
        PutLe64(out + 92, h.hetSize);
        PutLe64(out + 100, h.betSize);
        PutLe32(out + 108, h.rawChunkSize);
        std::memcpy(out + 112, h.blockTableMd5, 16);
        std::memcpy(out + 128, h.hashTableMd5, 16);
        std::memcpy(out + 144, h.highBlockMd5, 16);
        std::memcpy(out + 160, h.betMd5, 16);
        std::memcpy(out + 176, h.hetMd5, 16);
    }
    // Must stay behind all the other writes, since it hashes the finished bytes; the headerMd5
    // held in h is ignored.
    if (h.formatVersion > 1 && size >= kHeaderSizeV3) Tarnwell::MD5::Compute(out, kHeaderHashedBytes, out + 192);
    return size;
}

}  // namespace System_Kivra
