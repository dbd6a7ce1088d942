// Expected file digests of an archive, keyed by the hash of the lower-cased
// name, and the accessors of the entry at the head of a stream.
#pragma once

#include <cstdint>

#include "Source/Packages/Kivra/IO/StreamRecord.h"

namespace System_Kivra {

struct DigestSlot {
    uint64_t key = 0;  // HashName64 of the lower-cased name; 0 marks a free slot
    uint8_t digest[16] = {};
};

// Open addressing over a power-of-two capacity that always keeps a free slot.
struct DigestTable {
    DigestSlot* slots = nullptr;
    uint32_t word = 0;
    uint32_t capacity = 0;
};

// The HashName64 key of a name as the archive library hashes it: lower-cased
// and cut to 259 characters.
uint64_t DigestKey(const char* name);
bool FindFileDigest(const DigestTable* table, const char* name, uint8_t out[16]);

}  // namespace System_Kivra

uint32_t KFileGetFileCRC(HKFile file);
uint8_t KFileGetEntryExtraFlag(HKFile file);
