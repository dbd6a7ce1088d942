/*
 * Converts the classic hash, block and high block tables between stored bytes and entries, and
 * looks names up in the hash table. Block offsets are split: the block records hold the low 32
 * bits and the high block table the next 16, so ReadBlockRecords has to run before
 * ApplyHighBlockTable. The readers check that the bytes suffice before they change the caller's
 * entries. The writers check nothing and rely on the caller for a large enough buffer.
 */
#include "Source/Packages/Kivra/Format/KvrTables.h"

#include "Source/Packages/Kivra/Format/KvrByteOrder.h"
#include "Source/Packages/Kivra/Format/KvrNameHash.h"

namespace System_Kivra {

bool ReadHashEntries(const uint8_t* bytes, size_t length, uint32_t count, uint32_t blockCount,
                     std::vector<KvrHashEntry>* out) {
    // Dividing the length, rather than multiplying count, cannot overflow.
    if (length / kHashEntrySize < count) return false;
    std::vector<KvrHashEntry> entries(count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* p = bytes + size_t(i) * kHashEntrySize;
        KvrHashEntry& e = entries[i];
        e.checkA = Le32(p);
        e.checkB = Le32(p + 4);
        e.locale = Le16(p + 8);
        e.platform = p[10];
        e.reserved = 0;
        e.blockIndex = Le32(p + 12);
        // Any index other than the two markers must name an existing block, so a found entry can
        // index a block list of blockCount entries directly.
        if (e.blockIndex != kHashEntryEmpty && e.blockIndex != kHashEntryDeleted && e.blockIndex >= blockCount)
            return false;
    }
    // Swapped in only now, so a bad entry halfway through leaves the caller's table untouched.
    out->swap(entries);
    return true;
}

void WriteHashEntries(const KvrHashEntry* entries, size_t count, uint8_t* out) {
    for (size_t i = 0; i < count; ++i) {
        const KvrHashEntry& e = entries[i];
        PutLe32(out, e.checkA);
        PutLe32(out + 4, e.checkB);
        PutLe16(out + 8, e.locale);
        out[10] = e.platform;
        out[11] = 0;
        PutLe32(out + 12, e.blockIndex);
        out += kHashEntrySize;
    }
}

bool ReadBlockRecords(const uint8_t* bytes, size_t length, uint32_t count, std::vector<KvrTableEntry>* out) {
    if (length / kBlockRecordSize < count) return false;
    std::vector<KvrTableEntry> entries(count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* p = bytes + size_t(i) * kBlockRecordSize;
        entries[i].dataOffset = Le32(p);
        entries[i].storedSize = Le32(p + 4);
        entries[i].fileSize = Le32(p + 8);
        entries[i].flags = Le32(p + 12);
    }
    out->swap(entries);
    return true;
}

void WriteBlockRecords(const KvrTableEntry* entries, size_t count, uint8_t* out) {
    for (size_t i = 0; i < count; ++i) {
        const KvrTableEntry& e = entries[i];
        // Keeps the low half only: offset 0x200001000 is stored as 0x1000 here and as 2 by
        // WriteHighBlockTable.
        PutLe32(out, uint32_t(e.dataOffset));
        PutLe32(out + 4, uint32_t(e.storedSize));
        PutLe32(out + 8, uint32_t(e.fileSize));
        PutLe32(out + 12, e.flags);
        out += kBlockRecordSize;
    }
}

bool ApplyHighBlockTable(const uint8_t* bytes, size_t length, std::vector<KvrTableEntry>* entries) {
    if (length / 2 < entries->size()) return false;
    // Merges with OR, so bits 32 to 47 must still be 0, as ReadBlockRecords leaves them.
    for (size_t i = 0; i < entries->size(); ++i) (*entries)[i].dataOffset |= uint64_t(Le16(bytes + 2 * i)) << 32;
    return true;
}

void WriteHighBlockTable(const std::vector<KvrTableEntry>& entries, uint8_t* out) {
    for (size_t i = 0; i < entries.size(); ++i) PutLe16(out + 2 * i, uint16_t(uint64_t(entries[i].dataOffset) >> 32));
}

// The checks are hashed only when the start slot is in use.
int64_t FindHashEntry(const std::vector<KvrHashEntry>& table, const char* name, uint16_t locale, uint8_t platform,
                      bool allowNeutral) {
    const size_t count = table.size();
    if (count == 0 || (count & (count - 1)) != 0) return -1;
    const uint32_t start = KvrNameHash(name, kHashStartSlot);
    // An empty start slot ends the probe at once, so the name cannot be present and the other two
    // hashes are saved.
    if (table[start & (count - 1)].blockIndex == kHashEntryEmpty) return -1;
    const KvrNameKey key{start, KvrNameHash(name, kHashCheckA), KvrNameHash(name, kHashCheckB)};
    return FindHashEntry(table, key, locale, platform, allowNeutral);
}

int64_t FindHashEntry(const std::vector<KvrHashEntry>& table, const KvrNameKey& key, uint16_t locale, uint8_t platform,
                      bool allowNeutral) {
    const size_t count = table.size();
    // The mask count - 1 replaces a modulo and works only for powers of two; other sizes find
    // nothing.
    if (count == 0 || (count & (count - 1)) != 0) return -1;
    const size_t start = key.start & (count - 1);
    const uint32_t a = key.checkA;
    const uint32_t b = key.checkB;
    int64_t fallback = -1;
    size_t i = start;
    do {
        const KvrHashEntry& e = table[i];
        // An empty slot ends the chain. A deleted one does not, because names inserted past it
        // must stay reachable.
        if (e.blockIndex == kHashEntryEmpty) break;
        if (e.checkA == a && e.checkB == b && e.blockIndex != kHashEntryDeleted) {
            if (e.locale == locale && e.platform == platform) return int64_t(i);
            // An exact match returns at once, while this one is only remembered, and a later
            // neutral match replaces an earlier one. Locale and platform must each be 0 or equal
            // to the wanted value.
            if (allowNeutral && (e.locale == 0 || e.locale == locale) && (e.platform == 0 || e.platform == platform))
                fallback = int64_t(i);
        }
        // Wraps at the end: in a table of 8, a probe from slot 6 visits 6, 7, 0 and so on. Coming
        // back to the start ends the search in a table without empty slots.
        i = (i + 1) & (count - 1);
    } while (i != start);
    return fallback;
}

}  // namespace System_Kivra
