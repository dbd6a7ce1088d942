// The classic tables of an archive: hash entries, block records and the
// high-block table, their byte forms, and the lookup of a name in the hash
// table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Source/Packages/Kivra/Format/KvrBlockEntry.h"
#include "Source/Packages/Kivra/Format/KvrNameHash.h"

namespace System_Kivra {

constexpr uint32_t kHashEntryEmpty = 0xFFFFFFFF;    // ends a probe chain
constexpr uint32_t kHashEntryDeleted = 0xFFFFFFFE;  // the chain goes on
constexpr size_t kHashEntrySize = 16;
constexpr size_t kBlockRecordSize = 16;

struct KvrHashEntry {
    uint32_t checkA = kHashEntryEmpty;
    uint32_t checkB = kHashEntryEmpty;
    uint16_t locale = 0xFFFF;
    uint8_t platform = 0xFF;
    uint8_t reserved = 0xFF;
    uint32_t blockIndex = kHashEntryEmpty;
};

// Reads count entries (reserved bytes cleared); false when the bytes do
// not hold them or an index is neither free, deleted nor below blockCount.
bool ReadHashEntries(const uint8_t* bytes, size_t length, uint32_t count, uint32_t blockCount,
                     std::vector<KvrHashEntry>* out);
void WriteHashEntries(const KvrHashEntry* entries, size_t count, uint8_t* out);

// Fills offset (low 32 bits), stored size, file size and flags; the rest 0.
bool ReadBlockRecords(const uint8_t* bytes, size_t length, uint32_t count, std::vector<KvrTableEntry>* out);
void WriteBlockRecords(const KvrTableEntry* entries, size_t count, uint8_t* out);
// Adds bits 32-47 of every data offset from the high-block table.
bool ApplyHighBlockTable(const uint8_t* bytes, size_t length, std::vector<KvrTableEntry>* entries);
void WriteHighBlockTable(const std::vector<KvrTableEntry>& entries, uint8_t* out);

// The slot of name in a hash table of a power-of-two size; the archive's
// locale and platform pick the exact entry, a neutral one may stand in when
// allowed. -1 when the name is absent.
int64_t FindHashEntry(const std::vector<KvrHashEntry>& table, const char* name, uint16_t locale, uint8_t platform,
                      bool allowNeutral);
int64_t FindHashEntry(const std::vector<KvrHashEntry>& table, const KvrNameKey& key, uint16_t locale, uint8_t platform,
                      bool allowNeutral);

}  // namespace System_Kivra
