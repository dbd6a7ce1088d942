/*
 * Finds a file's expected digest by hashing its name and probing the table slot by slot from the
 * place the hash gives. The two accessors at the end read fields of an open file's entry.
 */
#include "Source/Packages/Kivra/Format/DigestTable.h"

#include <cctype>
#include <cstring>

#include "Tarnwell/Sys/Hash/Hash.h"

namespace System_Kivra {
namespace {

constexpr size_t kNameCapacity = 260;

}  // namespace

uint64_t DigestKey(const char* name) {
    char text[kNameCapacity];
    size_t n = 0;
    // A null name is hashed as empty text, and one slot is kept for the terminator.
    for (; name && name[n] && n < kNameCapacity - 1; ++n)
        text[n] = char(std::tolower(static_cast<unsigned char>(name[n])));
    text[n] = '\0';
    return HashName64(text);
}

bool FindFileDigest(const DigestTable* table, const char* name, uint8_t out[16]) {
    if (!out || !table || table->capacity == 0 || !table->slots) return false;
    const uint64_t key = DigestKey(name);
    const uint32_t mask = table->capacity - 1;
    // The mask works because the capacity is a power of two. With capacity 8, a key whose low
    // three bits are 7 starts at slot 7 and goes on at slot 0.
    uint32_t i = uint32_t(key) & mask;
    // Bounded by the capacity as well, so a table that broke the free-slot
    // rule cannot loop for ever.
    for (uint32_t steps = 0; steps < table->capacity; ++steps, i = (i + 1) & mask) {
        const DigestSlot& slot = table->slots[i];
        if (slot.key == 0) return false;
        if (slot.key == key) {
            std::memcpy(out, slot.digest, 16);
            return true;
        }
    }
    return false;
}

}  // namespace System_Kivra

// A null handle or missing record also gives 0, which cannot be told from a stored CRC of 0.
uint32_t KFileGetFileCRC(HKFile file) { return file && file->record ? file->record->entry.crc32 : 0; }

uint8_t KFileGetEntryExtraFlag(HKFile file) { return file && file->record ? file->record->entry.extraFlag : 0; }
