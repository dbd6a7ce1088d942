#include "Source/Packages/Kivra/Format/KvrExtTables.h"

#include <algorithm>
#include <cstring>

#include "Source/Packages/Kivra/Compression/Compression.h"
#include "Source/Packages/Kivra/Format/KvrByteOrder.h"
#include "Source/Packages/Kivra/Format/KvrNameHash.h"

namespace System_Kivra {
namespace {

constexpr size_t kHetFixedSize = 32;
constexpr size_t kBetFixedSize = 76;
// Far above any real table (a BET of millions of files); keeps a hostile
// size field from asking for gigabytes.
constexpr uint32_t kMaxExtTableData = 256u << 20;

uint64_t Mask(uint32_t bits) { return bits >= 64 ? ~0ull : (1ull << bits) - 1; }

uint64_t BitBytes(uint64_t count, uint32_t bits) { return (count * bits + 7) / 8; }

void Append32(std::vector<uint8_t>* out, uint32_t v) {
    uint8_t b[4];
    PutLe32(b, v);
    out->insert(out->end(), b, b + 4);
}

}  // namespace

uint64_t ReadBits(const std::vector<uint8_t>& bits, uint64_t position, uint32_t count) {
    uint64_t value = 0;
    for (uint32_t i = 0; i < count && i < 64; ++i) {
        const uint64_t n = position + i;
        if (n / 8 >= bits.size()) break;
        if (bits[n / 8] >> (n % 8) & 1) value |= 1ull << i;
    }
    return value;
}

void WriteBits(std::vector<uint8_t>* bits, uint64_t position, uint32_t count, uint64_t value) {
    for (uint32_t i = 0; i < count && i < 64; ++i) {
        const uint64_t n = position + i;
        if (n / 8 >= bits->size()) return;
        const uint8_t mask = uint8_t(1u << (n % 8));
        if (value >> i & 1) (*bits)[n / 8] |= mask;
        else (*bits)[n / 8] &= uint8_t(~mask);
    }
}

uint32_t BitLength(uint64_t value) {
    uint32_t n = 0;
    for (; value; value >>= 1) ++n;
    return n;
}

KvrHetTable KvrHetTable::Create(uint32_t entryCount) {
    KvrHetTable t;
    t.entryCount_ = entryCount;
    t.hashBits_ = 64;
    t.indexBitsTotal_ = BitLength(entryCount);
    t.indexBitsExtra_ = 0;
    t.indexBits_ = t.indexBitsTotal_;
    const uint64_t slots = uint64_t(entryCount) * 100 / 75;
    t.nameBytes_.assign(size_t(slots), 0);
    t.indexArray_.assign(size_t(BitBytes(slots, t.indexBitsTotal_)), 0xFF);
    return t;
}

bool KvrHetTable::Parse(const uint8_t* data, size_t length, KvrHetTable* out) {
    if (length < kHetFixedSize) return false;
    const uint32_t tableSize = Le32(data);
    if (length < tableSize) return false;
    KvrHetTable t;
    t.entryCount_ = Le32(data + 4);
    const uint32_t storedSlots = Le32(data + 8);
    t.hashBits_ = Le32(data + 12);
    t.indexBitsTotal_ = Le32(data + 16);
    t.indexBitsExtra_ = Le32(data + 20);
    t.indexBits_ = Le32(data + 24);
    const uint32_t indexBytes = Le32(data + 28);
    const uint64_t slots = uint64_t(t.entryCount_) * 100 / 75;
    const uint64_t room = length - kHetFixedSize;
    if (t.hashBits_ < 8 || t.hashBits_ > 64 || t.indexBitsTotal_ > 32 || t.indexBits_ > t.indexBitsTotal_ ||
        slots > room || storedSlots > slots || indexBytes > room - slots ||
        BitBytes(slots, t.indexBitsTotal_) > indexBytes)
        return false;
    t.nameBytes_.assign(size_t(slots), 0);
    std::memcpy(t.nameBytes_.data(), data + kHetFixedSize, storedSlots);
    t.indexArray_.assign(size_t(BitBytes(slots, t.indexBitsTotal_)), 0xFF);
    std::memcpy(t.indexArray_.data(), data + kHetFixedSize + slots, t.indexArray_.size());
    *out = std::move(t);
    return true;
}

std::vector<uint8_t> KvrHetTable::Serialize() const {
    std::vector<uint8_t> out;
    const uint32_t total = uint32_t(kHetFixedSize + nameBytes_.size() + indexArray_.size());
    for (uint32_t v : {total, entryCount_, uint32_t(nameBytes_.size()), hashBits_, indexBitsTotal_, indexBitsExtra_,
                       indexBits_, uint32_t(indexArray_.size())})
        Append32(&out, v);
    out.insert(out.end(), nameBytes_.begin(), nameBytes_.end());
    out.insert(out.end(), indexArray_.begin(), indexArray_.end());
    return out;
}

KvrHetTable::Key KvrHetTable::Split(uint64_t hash) const {
    const uint64_t h = (hash & Mask(hashBits_)) | 1ull << (hashBits_ - 1);
    return {h % nameBytes_.size(), uint8_t(h >> (hashBits_ - 8)), h & Mask(hashBits_ - 8)};
}

uint32_t KvrHetTable::IndexAt(uint64_t slot) const {
    return uint32_t(ReadBits(indexArray_, slot * indexBitsTotal_, indexBits_));
}

int64_t KvrHetTable::Find(uint64_t jenkinsHash, const KvrBetTable& bet) const {
    if (nameBytes_.empty()) return -1;
    const Key k = Split(jenkinsHash);
    uint64_t slot = k.slot;
    for (size_t n = 0; n < nameBytes_.size() && nameBytes_[slot] != 0; ++n) {
        if (nameBytes_[slot] == k.nameByte) {
            const uint32_t index = IndexAt(slot);
            if (index < bet.EntryCount() && bet.SecondHash(index) == k.second) return index;
        }
        slot = (slot + 1) % nameBytes_.size();
    }
    return -1;
}

bool KvrHetTable::Insert(uint64_t jenkinsHash, uint32_t blockIndex, KvrBetTable* bet) {
    if (nameBytes_.empty() || blockIndex >= bet->EntryCount()) return false;
    const Key k = Split(jenkinsHash);
    uint64_t slot = k.slot;
    for (size_t n = 0; n < nameBytes_.size(); ++n) {
        if (nameBytes_[slot] == 0) {
            nameBytes_[slot] = k.nameByte;
            WriteBits(&indexArray_, slot * indexBitsTotal_, indexBitsTotal_, blockIndex);
            bet->SetSecondHash(blockIndex, k.second);
            return true;
        }
        if (nameBytes_[slot] == k.nameByte) {
            const uint32_t index = IndexAt(slot);
            if (index < bet->EntryCount() && bet->SecondHash(index) == k.second) return false;
        }
        slot = (slot + 1) % nameBytes_.size();
    }
    return false;
}

KvrBetTable KvrBetTable::Build(const std::vector<KvrBlockEntry>& blocks, uint32_t hashBits, uint32_t openFlags) {
    KvrBetTable t;
    t.entryCount_ = uint32_t(blocks.size());
    t.writerFlags_ = openFlags;
    uint64_t maxOffset = 0, maxFile = 0, maxStored = 0;
    std::vector<uint32_t> flagIndex;
    for (const KvrBlockEntry& b : blocks) {
        maxOffset = std::max(maxOffset, b.dataOffset);
        maxFile = std::max(maxFile, b.fileSize);
        maxStored = std::max(maxStored, b.storedSize);
        auto it = std::find(t.flags_.begin(), t.flags_.end(), b.flags);
        flagIndex.push_back(uint32_t(it - t.flags_.begin()));
        if (it == t.flags_.end()) t.flags_.push_back(b.flags);
    }
    t.fieldBits_[kOffset] = BitLength(maxOffset);
    t.fieldBits_[kFileSize] = BitLength(maxFile);
    t.fieldBits_[kStoredSize] = BitLength(maxStored);
    t.fieldBits_[kFlagIndex] = t.flags_.size() > 1 ? BitLength(t.flags_.size()) : 0;
    t.fieldBits_[kFifth] = 0;
    for (int f = 1; f < kFieldCount; ++f) t.fieldPos_[f] = t.fieldPos_[f - 1] + t.fieldBits_[f - 1];
    t.entryBits_ = t.fieldPos_[kFifth];
    t.secondHashTotal_ = t.secondHashBits_ = hashBits - 8;
    t.entries_.assign(size_t(BitBytes(t.entryCount_, t.entryBits_)), 0);
    t.secondHashes_.assign(size_t(BitBytes(t.entryCount_, t.secondHashTotal_)), 0);
    for (uint32_t i = 0; i < t.entryCount_; ++i) {
        const uint64_t base = uint64_t(i) * t.entryBits_;
        const uint64_t values[] = {blocks[i].dataOffset, blocks[i].fileSize, blocks[i].storedSize, flagIndex[i]};
        for (int f = 0; f < kFifth; ++f) WriteBits(&t.entries_, base + t.fieldPos_[f], t.fieldBits_[f], values[f]);
    }
    if (openFlags & kOpenFlagEntryMarks) t.marks_.assign((t.entryCount_ + 7) / 8, 0);
    return t;
}

bool KvrBetTable::Parse(const uint8_t* data, size_t length, uint32_t openFlags, KvrBetTable* out) {
    if (length < kBetFixedSize) return false;
    const uint32_t tableSize = Le32(data);
    if (length < tableSize) return false;
    KvrBetTable t;
    t.entryCount_ = Le32(data + 4);
    t.writerFlags_ = Le32(data + 8);
    t.entryBits_ = Le32(data + 12);
    for (int f = 0; f < kFieldCount; ++f) {
        t.fieldPos_[f] = Le32(data + 16 + 4 * f);
        t.fieldBits_[f] = Le32(data + 36 + 4 * f);
    }
    t.secondHashTotal_ = Le32(data + 56);
    t.secondHashExtra_ = Le32(data + 60);
    t.secondHashBits_ = Le32(data + 64);
    const uint32_t secondBytes = Le32(data + 68);
    const uint32_t flagCount = Le32(data + 72);
    for (int f = 0; f < kFifth; ++f)
        if (t.fieldBits_[f] > 64 || uint64_t(t.fieldPos_[f]) + t.fieldBits_[f] > t.entryBits_) return false;
    if (t.secondHashTotal_ > 64 || t.secondHashBits_ > t.secondHashTotal_) return false;
    uint64_t room = length - kBetFixedSize;
    if (flagCount > room / 4) return false;
    room -= uint64_t(flagCount) * 4;
    const uint64_t entryBytes = BitBytes(t.entryCount_, t.entryBits_);
    if (entryBytes > room || secondBytes > room - entryBytes ||
        BitBytes(t.entryCount_, t.secondHashTotal_) > secondBytes)
        return false;
    const uint8_t* p = data + kBetFixedSize;
    for (uint32_t i = 0; i < flagCount; ++i, p += 4) t.flags_.push_back(Le32(p));
    t.entries_.assign(p, p + entryBytes);
    p += entryBytes;
    t.secondHashes_.assign(p, p + BitBytes(t.entryCount_, t.secondHashTotal_));
    if (openFlags & kOpenFlagEntryMarks) t.marks_.assign((t.entryCount_ + 7) / 8, 0);
    *out = std::move(t);
    return true;
}

std::vector<uint8_t> KvrBetTable::Serialize() const {
    std::vector<uint8_t> out;
    const uint32_t total = uint32_t(kBetFixedSize + 4 * flags_.size() + entries_.size() + secondHashes_.size());
    for (uint32_t v : {total, entryCount_, writerFlags_, entryBits_}) Append32(&out, v);
    for (uint32_t v : fieldPos_) Append32(&out, v);
    for (uint32_t v : fieldBits_) Append32(&out, v);
    for (uint32_t v :
         {secondHashTotal_, secondHashExtra_, secondHashBits_, uint32_t(secondHashes_.size()), uint32_t(flags_.size())})
        Append32(&out, v);
    for (uint32_t f : flags_) Append32(&out, f);
    out.insert(out.end(), entries_.begin(), entries_.end());
    out.insert(out.end(), secondHashes_.begin(), secondHashes_.end());
    return out;
}

uint64_t KvrBetTable::FieldOf(uint32_t index, Field field) const {
    return ReadBits(entries_, uint64_t(index) * entryBits_ + fieldPos_[field], fieldBits_[field]);
}

bool KvrBetTable::GetEntry(uint32_t index, KvrBlockEntry* out) const {
    if (index >= entryCount_) return false;
    uint32_t flags;
    if (flags_.size() == 1) {
        flags = flags_[0];
    } else {
        const uint64_t f = FieldOf(index, kFlagIndex);
        if (f >= flags_.size()) return false;
        flags = flags_[size_t(f)];
    }
    *out = KvrBlockEntry();
    out->dataOffset = FieldOf(index, kOffset);
    out->fileSize = FieldOf(index, kFileSize);
    out->storedSize = FieldOf(index, kStoredSize);
    out->flags = flags;
    return true;
}

uint64_t KvrBetTable::SecondHash(uint32_t index) const {
    return ReadBits(secondHashes_, uint64_t(index) * secondHashTotal_, secondHashBits_);
}

void KvrBetTable::SetSecondHash(uint32_t index, uint64_t value) {
    WriteBits(&secondHashes_, uint64_t(index) * secondHashTotal_, secondHashTotal_, value);
}

bool KvrBetTable::GetMark(uint32_t index) const {
    return index / 8 < marks_.size() && (marks_[index / 8] >> (index % 8) & 1);
}

void KvrBetTable::SetMark(uint32_t index, bool value) {
    if (index / 8 < marks_.size()) WriteBits(&marks_, index, 1, value);
}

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
    out.resize(kExtTableHeadSize + length);
    KvrScramble(out.data() + kExtTableHeadSize, length, key);
    return out;
}

bool DecodeExtTable(const uint8_t* stored, size_t length, uint32_t signature, uint32_t key,
                    std::vector<uint8_t>* data) {
    if (length < kExtTableHeadSize || Le32(stored) != signature) return false;
    const uint32_t dataSize = Le32(stored + 8);
    const size_t storedData = length - kExtTableHeadSize;
    if (storedData > dataSize || dataSize > kMaxExtTableData) return false;
    std::vector<uint8_t> body(stored + kExtTableHeadSize, stored + length);
    KvrDescramble(body.data(), body.size(), key);
    if (storedData == dataSize) {
        data->swap(body);
        return true;
    }
    std::vector<uint8_t> out(dataSize);
    uint32_t produced = dataSize;
    if (!System_KComp::Decompress(out.data(), &produced, body.data(), uint32_t(body.size())) || produced != dataSize)
        return false;
    data->swap(out);
    return true;
}

}  // namespace System_Kivra
