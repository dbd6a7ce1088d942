/*
 * Builds, reads and searches two bit-packed tables that find a file's entry by a 64-bit hash of
 * its name. A HET slot holds one byte of the hash and a block index; the BET holds the rest of the
 * hash beside the entry's offset, sizes and flags. Find and Insert therefore need both tables,
 * made for the same hash width, and the BET must be built before names are inserted. Serialize
 * gives a plain body, which EncodeExtTable compresses and then scrambles; DecodeExtTable undoes
 * this in reverse before Parse. Bit fields count from the lowest bit of each byte.
 */
#include "Source/Packages/Kivra/Format/KvrExtTables.h"

#include <algorithm>
#include <cstring>

#include "Source/Packages/Kivra/Compression/Compression.h"
#include "Source/Packages/Kivra/Format/KvrByteOrder.h"
#include "Source/Packages/Kivra/Format/KvrNameHash.h"

namespace System_Kivra {
namespace {

// The 32-bit values ahead of the arrays: eight in a HET, nineteen in a BET.
constexpr size_t kHetFixedSize = 32;
constexpr size_t kBetFixedSize = 76;
// Far above any real table (a BET of millions of files); keeps a hostile
// size field from asking for gigabytes. The writer holds to it too: a table
// past it (some ten million files) would be refused by every reader.
constexpr uint32_t kMaxExtTableData = 256u << 20;

// Shifting a 64-bit value by 64 is undefined in C++, so the full width has its own case.
uint64_t Mask(uint32_t bits) { return bits >= 64 ? ~0ull : (1ull << bits) - 1; }

// Rounds up to whole bytes: 10 fields of 3 bits are 30 bits, so 4 bytes.
uint64_t BitBytes(uint64_t count, uint32_t bits) { return (count * bits + 7) / 8; }

void Append32(std::vector<uint8_t>* out, uint32_t v) {
    uint8_t b[4];
    PutLe32(b, v);
    out->insert(out->end(), b, b + 4);
}

}  // namespace

// Joins bits across byte borders, lowest first: 4 bits from position 6 are the top two of byte 0,
// then the bottom two of byte 1 as value bits 2 and 3. Bits past the end read as zero.
uint64_t ReadBits(const std::vector<uint8_t>& bits, uint64_t position, uint32_t count) {
    uint64_t value = 0;
    for (uint32_t i = 0; i < count && i < 64; ++i) {
        const uint64_t n = position + i;
        if (n / 8 >= bits.size()) break;
        if (bits[n / 8] >> (n % 8) & 1) value |= 1ull << i;
    }
    return value;
}

// Clears bits as well as setting them, which Insert needs because the index array starts as all
// ones. It stops at the end of the array and never grows it.
void WriteBits(std::vector<uint8_t>* bits, uint64_t position, uint32_t count, uint64_t value) {
    for (uint32_t i = 0; i < count && i < 64; ++i) {
        const uint64_t n = position + i;
        if (n / 8 >= bits->size()) return;
        const uint8_t mask = uint8_t(1u << (n % 8));
        if (value >> i & 1) (*bits)[n / 8] |= mask;
        else (*bits)[n / 8] &= uint8_t(~mask);
    }
}

// Bits needed to hold the value: 0 gives 0, 255 gives 8 and 256 gives 9.
uint32_t BitLength(uint64_t value) {
    uint32_t n = 0;
    for (; value; value >>= 1) ++n;
    return n;
}

// Makes an empty table with a third more slots than entries: 300 entries get 400 slots and 9-bit
// indexes, 450 bytes in all. No entries means no slots, which Find and Insert test for.
KvrHetTable KvrHetTable::Create(uint32_t entryCount) {
    KvrHetTable t;
    t.m_entryCount = entryCount;
    t.m_hashBits = 64;
    t.m_indexBitsTotal = BitLength(entryCount);
    t.m_indexBitsExtra = 0;
    t.m_indexBits = t.m_indexBitsTotal;
    const uint64_t slots = uint64_t(entryCount) * 100 / 75;
    t.m_nameBytes.assign(size_t(slots), 0);
    // An index of all ones is never below the entry count (511 against 300), so an unwritten one
    // cannot pass for a real block.
    t.m_indexArray.assign(size_t(BitBytes(slots, t.m_indexBitsTotal)), 0xFF);
    return t;
}

bool KvrHetTable::Parse(const uint8_t* data, size_t length, KvrHetTable* out) {
    if (length < kHetFixedSize) return false;
    const uint32_t tableSize = Le32(data);
    if (length < tableSize) return false;
    KvrHetTable t;
    t.m_entryCount = Le32(data + 4);
    const uint32_t storedSlots = Le32(data + 8);
    t.m_hashBits = Le32(data + 12);
    t.m_indexBitsTotal = Le32(data + 16);
    t.m_indexBitsExtra = Le32(data + 20);
    t.m_indexBits = Le32(data + 24);
    const uint32_t indexBytes = Le32(data + 28);
    // The slot count is worked out from the entry count, not taken from the stored value, which
    // may be smaller. Slots not stored stay zero, that is, free.
    const uint64_t slots = uint64_t(t.m_entryCount) * 100 / 75;
    const uint64_t room = length - kHetFixedSize;
    // The order matters: slots is held to room before room - slots is taken, which would otherwise
    // wrap. Split shifts by the hash width less 8 and less 1, hence the range 8 to 64.
    if (t.m_hashBits < 8 || t.m_hashBits > 64 || t.m_indexBitsTotal > 32 || t.m_indexBits > t.m_indexBitsTotal ||
        slots > room || storedSlots > slots || indexBytes > room - slots ||
        BitBytes(slots, t.m_indexBitsTotal) > indexBytes)
        return false;
    t.m_nameBytes.assign(size_t(slots), 0);
    std::memcpy(t.m_nameBytes.data(), data + kHetFixedSize, storedSlots);
    t.m_indexArray.assign(size_t(BitBytes(slots, t.m_indexBitsTotal)), 0xFF);
    std::memcpy(t.m_indexArray.data(), data + kHetFixedSize + slots, t.m_indexArray.size());
    *out = std::move(t);
    return true;
}

bool KvrHetTable::Serialize(std::vector<uint8_t>* out) const {
    out->clear();
    // Summed in 64 bits and tested before it is cut down to the 32-bit size field.
    const uint64_t total = kHetFixedSize + m_nameBytes.size() + m_indexArray.size();
    if (total > kMaxExtTableData) return false;
    for (uint32_t v : {uint32_t(total), m_entryCount, uint32_t(m_nameBytes.size()), m_hashBits, m_indexBitsTotal,
                       m_indexBitsExtra, m_indexBits, uint32_t(m_indexArray.size())})
        Append32(out, v);
    out->insert(out->end(), m_nameBytes.begin(), m_nameBytes.end());
    out->insert(out->end(), m_indexArray.begin(), m_indexArray.end());
    return true;
}

// Forces the top bit on so the name byte is never 0, the mark of a free slot. With 64 bits,
// 0x0123456789ABCDEF gives name byte 0x81 and second hash 0x23456789ABCDEF. The slot is a
// remainder, so callers must rule out an empty table first.
KvrHetTable::Key KvrHetTable::Split(uint64_t hash) const {
    const uint64_t h = (hash & Mask(m_hashBits)) | 1ull << (m_hashBits - 1);
    return {h % m_nameBytes.size(), uint8_t(h >> (m_hashBits - 8)), h & Mask(m_hashBits - 8)};
}

uint32_t KvrHetTable::IndexAt(uint64_t slot) const {
    // Steps by the total width but reads only the index bits, leaving any extra bits out.
    return uint32_t(ReadBits(m_indexArray, slot * m_indexBitsTotal, m_indexBits));
}

// Probes from the home slot until a free one or a full round. The name byte is a quick filter; a
// match counts only when the BET holds the same second hash for that index, otherwise probing goes
// on.
int64_t KvrHetTable::Find(uint64_t jenkinsHash, const KvrBetTable& bet) const {
    if (m_nameBytes.empty()) return -1;
    const Key k = Split(jenkinsHash);
    uint64_t slot = k.slot;
    for (size_t n = 0; n < m_nameBytes.size() && m_nameBytes[slot] != 0; ++n) {
        if (m_nameBytes[slot] == k.nameByte) {
            const uint32_t index = IndexAt(slot);
            if (index < bet.EntryCount() && bet.SecondHash(index) == k.second) return index;
        }
        slot = (slot + 1) % m_nameBytes.size();
    }
    return -1;
}

// Probes as Find does and takes the first free slot, writing the index here and the second hash
// into the BET. Returns false for a hash already present, a full or empty table, or an index the
// BET does not have.
bool KvrHetTable::Insert(uint64_t jenkinsHash, uint32_t blockIndex, KvrBetTable* bet) {
    if (m_nameBytes.empty() || blockIndex >= bet->EntryCount()) return false;
    const Key k = Split(jenkinsHash);
    uint64_t slot = k.slot;
    for (size_t n = 0; n < m_nameBytes.size(); ++n) {
        if (m_nameBytes[slot] == 0) {
            m_nameBytes[slot] = k.nameByte;
            WriteBits(&m_indexArray, slot * m_indexBitsTotal, m_indexBitsTotal, blockIndex);
            bet->SetSecondHash(blockIndex, k.second);
            return true;
        }
        if (m_nameBytes[slot] == k.nameByte) {
            const uint32_t index = IndexAt(slot);
            if (index < bet->EntryCount() && bet->SecondHash(index) == k.second) return false;
        }
        slot = (slot + 1) % m_nameBytes.size();
    }
    return false;
}

// Goes over the blocks twice: first for the largest value of each field and the list of distinct
// flags, then to pack each entry at those widths.
KvrBetTable KvrBetTable::Build(const std::vector<KvrTableEntry>& blocks, uint32_t hashBits, uint32_t openFlags) {
    KvrBetTable t;
    t.m_entryCount = uint32_t(blocks.size());
    t.m_writerFlags = openFlags;
    uint64_t maxOffset = 0, maxFile = 0, maxStored = 0;
    std::vector<uint32_t> flagIndex;
    for (const KvrTableEntry& b : blocks) {
        maxOffset = std::max<uint64_t>(maxOffset, b.dataOffset);
        maxFile = std::max<uint64_t>(maxFile, b.fileSize);
        maxStored = std::max<uint64_t>(maxStored, b.storedSize);
        auto it = std::find(t.m_flags.begin(), t.m_flags.end(), b.flags);
        // Taken before the push, so a new flags value gets the position it is about to fill.
        flagIndex.push_back(uint32_t(it - t.m_flags.begin()));
        if (it == t.m_flags.end()) t.m_flags.push_back(b.flags);
    }
    t.m_fieldBits[kOffset] = BitLength(maxOffset);
    t.m_fieldBits[kFileSize] = BitLength(maxFile);
    t.m_fieldBits[kStoredSize] = BitLength(maxStored);
    // With a single flags value no index is stored, and GetEntry takes that value directly. Three
    // values need 2 bits.
    t.m_fieldBits[kFlagIndex] = t.m_flags.size() > 1 ? BitLength(t.m_flags.size()) : 0;
    t.m_fieldBits[kFifth] = 0;
    // Fields lie end to end: widths of 20, 10 and 9 put the next ones at bits 20, 30 and 39.
    for (int f = 1; f < kFieldCount; ++f) t.m_fieldPos[f] = t.m_fieldPos[f - 1] + t.m_fieldBits[f - 1];
    t.m_entryBits = t.m_fieldPos[kFifth];
    // Eight bits fewer than the hash, since the HET's name byte holds the top eight.
    t.m_secondHashTotal = t.m_secondHashBits = hashBits - 8;
    t.m_entries.assign(size_t(BitBytes(t.m_entryCount, t.m_entryBits)), 0);
    t.m_secondHashes.assign(size_t(BitBytes(t.m_entryCount, t.m_secondHashTotal)), 0);
    for (uint32_t i = 0; i < t.m_entryCount; ++i) {
        const uint64_t base = uint64_t(i) * t.m_entryBits;
        const uint64_t values[] = {blocks[i].dataOffset, blocks[i].fileSize, blocks[i].storedSize, flagIndex[i]};
        for (int f = 0; f < kFifth; ++f) WriteBits(&t.m_entries, base + t.m_fieldPos[f], t.m_fieldBits[f], values[f]);
    }
    if (openFlags & kOpenFlagEntryMarks) t.m_marks.assign((t.m_entryCount + 7) / 8, 0);
    return t;
}

bool KvrBetTable::Parse(const uint8_t* data, size_t length, uint32_t openFlags, KvrBetTable* out) {
    if (length < kBetFixedSize) return false;
    const uint32_t tableSize = Le32(data);
    if (length < tableSize) return false;
    KvrBetTable t;
    t.m_entryCount = Le32(data + 4);
    t.m_writerFlags = Le32(data + 8);
    t.m_entryBits = Le32(data + 12);
    for (int f = 0; f < kFieldCount; ++f) {
        t.m_fieldPos[f] = Le32(data + 16 + 4 * f);
        t.m_fieldBits[f] = Le32(data + 36 + 4 * f);
    }
    t.m_secondHashTotal = Le32(data + 56);
    t.m_secondHashExtra = Le32(data + 60);
    t.m_secondHashBits = Le32(data + 64);
    const uint32_t secondBytes = Le32(data + 68);
    const uint32_t flagCount = Le32(data + 72);
    // A field must lie within its entry's bits, or it would read into the next entry. The sum is
    // made in 64 bits so that it cannot wrap.
    for (int f = 0; f < kFifth; ++f)
        if (t.m_fieldBits[f] > 64 || uint64_t(t.m_fieldPos[f]) + t.m_fieldBits[f] > t.m_entryBits) return false;
    if (t.m_secondHashTotal > 64 || t.m_secondHashBits > t.m_secondHashTotal) return false;
    uint64_t room = length - kBetFixedSize;
    // Divides the room instead of multiplying the count, and each later size is tested against
    // what is left before it is subtracted, so no step can wrap.
    if (flagCount > room / 4) return false;
    room -= uint64_t(flagCount) * 4;
    const uint64_t entryBytes = BitBytes(t.m_entryCount, t.m_entryBits);
    if (entryBytes > room || secondBytes > room - entryBytes ||
        BitBytes(t.m_entryCount, t.m_secondHashTotal) > secondBytes)
        return false;
    const uint8_t* p = data + kBetFixedSize;
    for (uint32_t i = 0; i < flagCount; ++i, p += 4) t.m_flags.push_back(Le32(p));
    t.m_entries.assign(p, p + entryBytes);
    p += entryBytes;
    // Copies just the bytes the entries need, even when the table states more.
    t.m_secondHashes.assign(p, p + BitBytes(t.m_entryCount, t.m_secondHashTotal));
    if (openFlags & kOpenFlagEntryMarks) t.m_marks.assign((t.m_entryCount + 7) / 8, 0);
    *out = std::move(t);
    return true;
}

bool KvrBetTable::Serialize(std::vector<uint8_t>* out) const {
    out->clear();
    const uint64_t total = kBetFixedSize + 4 * m_flags.size() + m_entries.size() + m_secondHashes.size();
    if (total > kMaxExtTableData) return false;
    // Values go out in the order and places Parse reads them from, so the two have to change
    // together.
    for (uint32_t v : {uint32_t(total), m_entryCount, m_writerFlags, m_entryBits}) Append32(out, v);
    for (uint32_t v : m_fieldPos) Append32(out, v);
    for (uint32_t v : m_fieldBits) Append32(out, v);
    for (uint32_t v : {m_secondHashTotal, m_secondHashExtra, m_secondHashBits, uint32_t(m_secondHashes.size()),
                       uint32_t(m_flags.size())})
        Append32(out, v);
    for (uint32_t f : m_flags) Append32(out, f);
    out->insert(out->end(), m_entries.begin(), m_entries.end());
    out->insert(out->end(), m_secondHashes.begin(), m_secondHashes.end());
    return true;
}

uint64_t KvrBetTable::FieldOf(uint32_t index, Field field) const {
    return ReadBits(m_entries, uint64_t(index) * m_entryBits + m_fieldPos[field], m_fieldBits[field]);
}

// Unpacks one entry, or returns false for an index out of range or a flags index past the list.
// Time, checksum and MD5 are not in this table and stay at their defaults.
bool KvrBetTable::GetEntry(uint32_t index, KvrBlockEntry* out) const {
    if (index >= m_entryCount) return false;
    uint32_t flags;
    if (m_flags.size() == 1) {
        flags = m_flags[0];
    } else {
        const uint64_t f = FieldOf(index, kFlagIndex);
        if (f >= m_flags.size()) return false;
        flags = m_flags[size_t(f)];
    }
    *out = KvrBlockEntry();
    out->dataOffset = FieldOf(index, kOffset);
    out->fileSize = FieldOf(index, kFileSize);
    out->storedSize = FieldOf(index, kStoredSize);
    out->flags = flags;
    return true;
}

uint64_t KvrBetTable::SecondHash(uint32_t index) const {
    return ReadBits(m_secondHashes, uint64_t(index) * m_secondHashTotal, m_secondHashBits);
}

void KvrBetTable::SetSecondHash(uint32_t index, uint64_t value) {
    // Writes the full width, so bits beyond the part SecondHash reads are set from the value too
    // and keep nothing old.
    WriteBits(&m_secondHashes, uint64_t(index) * m_secondHashTotal, m_secondHashTotal, value);
}

bool KvrBetTable::GetMark(uint32_t index) const {
    // Marks count from the lowest bit of a byte, and read as false when the table was made without
    // them.
    return index / 8 < m_marks.size() && (m_marks[index / 8] >> (index % 8) & 1);
}

// The head stays readable and holds the unpacked size. DecodeExtTable compares this with the
// stored length to tell whether the body is compressed.
std::vector<uint8_t> EncodeExtTable(uint32_t signature, const std::vector<uint8_t>& data, uint32_t key, bool compress) {
    std::vector<uint8_t> out(kExtTableHeadSize + data.size());
    PutLe32(out.data(), signature);
    PutLe32(out.data() + 4, 1);
    PutLe32(out.data() + 8, uint32_t(data.size()));
    uint32_t length = uint32_t(data.size());
    bool needsChecksum = false;
    const uint16_t deflate = System_KComp::MethodCode(System_KComp::kMethodDeflate);
    if (compress && !data.empty())
        System_KComp::Compress(out.data() + kExtTableHeadSize, &length, &needsChecksum, data.data(),
                               uint32_t(data.size()), 1, &deflate);
    else std::copy(data.begin(), data.end(), out.begin() + kExtTableHeadSize);
    // The buffer was sized for the plain data; Compress has put the packed length in length, so
    // the rest is cut off before scrambling.
    out.resize(kExtTableHeadSize + length);
    KvrScramble(out.data() + kExtTableHeadSize, length, key);
    return out;
}

bool DecodeExtTable(const uint8_t* stored, size_t length, uint32_t signature, uint32_t key,
                    std::vector<uint8_t>* data) {
    if (length < kExtTableHeadSize || Le32(stored) != signature) return false;
    const uint32_t dataSize = Le32(stored + 8);
    const size_t storedData = length - kExtTableHeadSize;
    // The stated size is bounded, also against what this many stored bytes can unpack to, before a
    // buffer of that size is made.
    if (storedData > dataSize || dataSize > kMaxExtTableData || dataSize > MaxUnpackedTable(storedData)) return false;
    std::vector<uint8_t> body(stored + kExtTableHeadSize, stored + length);
    KvrDescramble(body.data(), body.size(), key);
    // Equal sizes mean the body was stored as it is. Trying to unpack it would fail, so it is
    // handed over after descrambling.
    if (storedData == dataSize) {
        data->swap(body);
        return true;
    }
    std::vector<uint8_t> out(dataSize);
    // Goes in as the room available and comes back as the length made. A body that unpacks to
    // fewer bytes than the head states is refused, and data is left untouched.
    uint32_t produced = dataSize;
    if (!System_KComp::Decompress(out.data(), &produced, body.data(), uint32_t(body.size())) || produced != dataSize)
        return false;
    data->swap(out);
    return true;
}

}  // namespace System_Kivra
