// The extended tables of an archive: HET (name hashes to block indexes) and
// BET (block entries in bit-packed fields), their 12-byte head, and how they
// are built from a block list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Source/Packages/Kivra/Format/KvrBlockEntry.h"

namespace System_Kivra {

constexpr uint32_t kHetSignature = 0x1A544548;  // 'H' 'E' 'T' 0x1A
constexpr uint32_t kBetSignature = 0x1A544542;  // 'B' 'E' 'T' 0x1A
constexpr size_t kExtTableHeadSize = 12;
constexpr uint32_t kOpenFlagEntryMarks = 0x200;
// A packed table decodes to at most this many times its stored size (deflate's
// own limit is near 1032:1), plus a little for the smallest tables: a size
// field cannot ask for more than what the archive stores could give.
constexpr uint64_t kMaxTableExpansion = 1100;
constexpr uint64_t kTableExpansionSlack = 4096;

// The largest a hash or block table of records may be: readers refuse more
// (a hostile count cannot ask for gigabytes), so writers never make more.
constexpr uint64_t kMaxTableBytes = 256ull << 20;

// The largest a table stored in `stored` bytes may declare itself.
constexpr uint64_t MaxUnpackedTable(uint64_t stored) { return stored * kMaxTableExpansion + kTableExpansionSlack; }

// Bit n of an array is byte n / 8, bit n % 8; fields are read least
// significant bit first. Reads past the end give 0 bits.
uint64_t ReadBits(const std::vector<uint8_t>& bits, uint64_t position, uint32_t count);
void WriteBits(std::vector<uint8_t>* bits, uint64_t position, uint32_t count, uint64_t value);
// Number of bits needed to write value (0 for 0).
uint32_t BitLength(uint64_t value);

struct KvrExtTableHeader {
    uint32_t signature = 0;
    uint32_t version = 1;
    uint32_t dataSize = 0;
};

class KvrBetTable;

class KvrHetTable {
public:
    // An empty table for entryCount entries with 64-bit name hashes.
    static KvrHetTable Create(uint32_t entryCount);
    // Parses the data behind the head; false for any count or size that
    // the bytes do not hold.
    static bool Parse(const uint8_t* data, size_t length, KvrHetTable* out);
    // The data behind the head; false, with out empty, for a table larger
    // than a reader takes.
    [[nodiscard]] bool Serialize(std::vector<uint8_t>* out) const;

    // Block index of the name hash, or -1.
    int64_t Find(uint64_t jenkinsHash, const KvrBetTable& bet) const;
    // Takes the name's slot and records its second hash in bet; false for a
    // name already present or a full table.
    bool Insert(uint64_t jenkinsHash, uint32_t blockIndex, KvrBetTable* bet);

    uint32_t EntryCount() const { return m_entryCount; }
    uint32_t SlotCount() const { return uint32_t(m_nameBytes.size()); }
    uint32_t HashBits() const { return m_hashBits; }

private:
    struct Key {
        uint64_t slot;
        uint8_t nameByte;
        uint64_t second;
    };
    Key Split(uint64_t hash) const;
    uint32_t IndexAt(uint64_t slot) const;

    uint32_t m_entryCount = 0;
    uint32_t m_hashBits = 64;
    uint32_t m_indexBitsTotal = 0;
    uint32_t m_indexBitsExtra = 0;
    uint32_t m_indexBits = 0;
    std::vector<uint8_t> m_nameBytes;
    std::vector<uint8_t> m_indexArray;
};

class KvrBetTable {
public:
    // Every block, fields sized to the largest values; second hashes of
    // hashBits - 8 bits, all 0 until the HET inserts the names.
    static KvrBetTable Build(const std::vector<KvrTableEntry>& blocks, uint32_t hashBits, uint32_t openFlags);
    static bool Parse(const uint8_t* data, size_t length, uint32_t openFlags, KvrBetTable* out);
    // As KvrHetTable::Serialize.
    [[nodiscard]] bool Serialize(std::vector<uint8_t>* out) const;

    uint32_t EntryCount() const { return m_entryCount; }
    // Fills offset, stored size, file size and flags (the rest zero); false
    // for an index out of range or a flag index outside the flag list.
    bool GetEntry(uint32_t index, KvrBlockEntry* out) const;
    uint64_t SecondHash(uint32_t index) const;
    void SetSecondHash(uint32_t index, uint64_t value);
    uint32_t SecondHashBits() const { return m_secondHashBits; }
    // The one-bit mark of an entry, kept only when the table carries marks.
    bool GetMark(uint32_t index) const;

private:
    enum Field { kOffset, kFileSize, kStoredSize, kFlagIndex, kFifth, kFieldCount };
    uint64_t FieldOf(uint32_t index, Field field) const;

    uint32_t m_entryCount = 0;
    uint32_t m_writerFlags = 0;
    uint32_t m_entryBits = 0;
    uint32_t m_fieldPos[kFieldCount] = {};
    uint32_t m_fieldBits[kFieldCount] = {};
    uint32_t m_secondHashTotal = 0;
    uint32_t m_secondHashExtra = 0;
    uint32_t m_secondHashBits = 0;
    std::vector<uint32_t> m_flags;
    std::vector<uint8_t> m_entries;
    std::vector<uint8_t> m_secondHashes;
    std::vector<uint8_t> m_marks;
};

// The stored form: the plain head, then the data scrambled with key (and
// compressed with the given methods when that is shorter).
std::vector<uint8_t> EncodeExtTable(uint32_t signature, const std::vector<uint8_t>& data, uint32_t key, bool compress);
// Checks the signature, descrambles and (when the stored size says so)
// decompresses; false for a wrong signature, a head that the bytes do not
// hold or data that does not decode to the stated size.
bool DecodeExtTable(const uint8_t* stored, size_t length, uint32_t signature, uint32_t key, std::vector<uint8_t>* data);

}  // namespace System_Kivra
