// The table entry of one archived file; also the head of every open stream.
#pragma once

#include <cstdint>

struct KvrBlockEntry {
    uint64_t dataOffset = 0;
    uint64_t storedSize = 0;
    uint64_t fileSize = 0;
    uint32_t flags = 0;
    uint64_t fileTime = 0;
    uint32_t crc32 = 0;
    uint8_t md5[16] = {};
    uint8_t digestFlag = 0;  // the file has a stored MD5 to check (the entry's mark byte)
    uint8_t extraFlag = 0;   // the entry's patch bit

    static void CopyFrom(KvrBlockEntry* destination, const KvrBlockEntry* source) {
        if (destination && source) *destination = *source;
    }
};

// An entry as an archive's block array holds it, one per file: the offset
// in the 48 bits the block table and its high table give it, the sizes in
// the block table's 32, so an archive of many files holds 48 bytes per
// entry instead of 64. Same field names as the wide entry.
struct KvrTableEntry {
    // Offsets below it fit.
    static constexpr uint64_t kOffsetLimit = 1ull << 48;

    uint64_t dataOffset : 48;
    uint64_t digestFlag : 8;
    uint64_t extraFlag : 8;
    uint64_t fileTime = 0;
    uint32_t storedSize = 0;
    uint32_t fileSize = 0;
    uint32_t flags = 0;
    uint32_t crc32 = 0;
    uint8_t md5[16] = {};

    KvrTableEntry() : dataOffset(0), digestFlag(0), extraFlag(0) {}
    // False, leaving out as it was, when a value is wider than its field.
    static bool Narrow(const KvrBlockEntry& wide, KvrTableEntry* out);
    operator KvrBlockEntry() const;
};
static_assert(sizeof(KvrTableEntry) == 48, "an archive's entry stays six words");

inline bool KvrTableEntry::Narrow(const KvrBlockEntry& wide, KvrTableEntry* out) {
    constexpr uint64_t kSizeLimit = uint64_t(1) << 32;
    if (wide.dataOffset >= kOffsetLimit || wide.storedSize >= kSizeLimit || wide.fileSize >= kSizeLimit) return false;
    out->dataOffset = wide.dataOffset;
    out->digestFlag = wide.digestFlag;
    out->extraFlag = wide.extraFlag;
    out->fileTime = wide.fileTime;
    out->storedSize = uint32_t(wide.storedSize);
    out->fileSize = uint32_t(wide.fileSize);
    out->flags = wide.flags;
    out->crc32 = wide.crc32;
    for (int i = 0; i < 16; ++i) out->md5[i] = wide.md5[i];
    return true;
}

inline KvrTableEntry::operator KvrBlockEntry() const {
    KvrBlockEntry wide;
    wide.dataOffset = dataOffset;
    wide.storedSize = storedSize;
    wide.fileSize = fileSize;
    wide.flags = flags;
    wide.fileTime = fileTime;
    wide.crc32 = crc32;
    for (int i = 0; i < 16; ++i) wide.md5[i] = md5[i];
    wide.digestFlag = uint8_t(digestFlag);
    wide.extraFlag = uint8_t(extraFlag);
    return wide;
}
