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
