// The archive header in its four versions and the user-data header that may
// stand in front of it. In memory the header is always the full 208-byte
// record; the fields an older version lacks are derived on load.
#pragma once

#include <cstddef>
#include <cstdint>

namespace System_Kivra {

constexpr uint32_t kUserDataMagic = 0x1B52564B;  // 'K' 'V' 'R' 0x1B
constexpr uint32_t kHeaderMagic = 0x1A52564B;    // 'K' 'V' 'R' 0x1A
constexpr size_t kUserDataHeaderSize = 12;
constexpr size_t kHeaderSizeV0 = 32;
constexpr size_t kHeaderSizeV1 = 44;
constexpr size_t kHeaderSizeV2 = 68;
constexpr size_t kHeaderSizeV3 = 208;
constexpr size_t kHeaderHashedBytes = 192;

struct KvrUserDataHeader {
    uint32_t userDataSize = 0;
    uint32_t headerOffset = 0;  // from this header's own position

    // False when fewer than 12 bytes are given or the magic is not there.
    static bool Read(const uint8_t* bytes, size_t length, KvrUserDataHeader* out);
    void Write(uint8_t out[kUserDataHeaderSize]) const;
};

struct KvrHeader {
    uint32_t headerSize = 0;
    uint32_t archiveSize32 = 0;
    uint16_t formatVersion = 0;
    uint16_t sectorShift = 0;
    uint32_t hashTablePos32 = 0;
    uint32_t blockTablePos32 = 0;
    uint32_t hashCount = 0;
    uint32_t blockCount = 0;
    uint64_t highBlockPos = 0;
    uint16_t hashTablePosHigh = 0;
    uint16_t blockTablePosHigh = 0;
    uint64_t archiveSize = 0;
    uint64_t betPos = 0;
    uint64_t hetPos = 0;
    uint64_t hashTableSize = 0;
    uint64_t blockTableSize = 0;
    uint64_t highBlockSize = 0;
    uint64_t hetSize = 0;
    uint64_t betSize = 0;
    uint32_t rawChunkSize = 0;
    uint8_t blockTableMd5[16] = {};
    uint8_t hashTableMd5[16] = {};
    uint8_t highBlockMd5[16] = {};
    uint8_t betMd5[16] = {};
    uint8_t hetMd5[16] = {};
    uint8_t headerMd5[16] = {};

    uint64_t HashTablePos() const { return uint64_t(hashTablePosHigh) << 32 | hashTablePos32; }
    uint64_t BlockTablePos() const { return uint64_t(blockTablePosHigh) << 32 | blockTablePos32; }
    void SetHashTablePos(uint64_t pos);
    void SetBlockTablePos(uint64_t pos);
    // 512 << shift; 0 for a shift that leaves no 32-bit sector size.
    uint32_t SectorSize() const;
};

enum class HeaderResult {
    kOk,
    kTooShort,  // fewer bytes than the header size needs
    kBadMagic,
    kBadSize,    // header size does not fit the version
    kBadDigest,  // version 3: the MD5 of bytes 0-191 differs
    kBadLayout,  // positions or counts outside the archive
};

// Reads a header from the bytes at its position (bytes beyond length count
// as zero only up to the stored header size, which must be available). A
// 68-byte version-2 header becomes version 1; the missing 64-bit fields are
// derived. The digest of a version-3 header is checked when checkDigest.
HeaderResult ReadHeader(const uint8_t* bytes, size_t length, bool checkDigest, KvrHeader* out);

// Checks the positions and counts against the bytes that hold them: streamSize
// is the size of the stream from the archive start.
bool ValidateHeaderLayout(const KvrHeader& header, uint64_t streamSize);

// Writes 32, 44, 208 or (other versions) 68 bytes; versions above 1 get
// their digest first. Returns the number of bytes written.
size_t WriteHeader(const KvrHeader& header, uint8_t out[kHeaderSizeV3]);

// Header size a version is written with.
uint32_t HeaderSizeForVersion(uint16_t version);

}  // namespace System_Kivra
