/*
 * Exercises the HET and BET tables as a pair: the HET leads from a name hash to a file index,
 * while the BET holds the block fields and the part of the hash that the HET leaves out. Tests
 * build both from made-up entries, insert the names by index, and look them up directly or after a
 * trip through serialise, encode, decode and parse. The BET must exist before the first insert,
 * because inserting and finding both go through it. Damage tests patch serialised bytes at fixed
 * offsets and expect a refusal.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Source/Packages/Kivra/Format/KvrByteOrder.h"
#include "Source/Packages/Kivra/Format/KvrExtTables.h"
#include "Source/Packages/Kivra/Format/KvrNameHash.h"

using namespace System_Kivra;

namespace {

struct Fixture {
    std::vector<KvrTableEntry> blocks;
    std::vector<std::string> names;
};

// Offsets and sizes follow from the index, so entries that get swapped show up in a comparison:
// entry 2 has offset 0x2020, file size 0x1002 and stored size 0x802.
Fixture Sample(size_t n) {
    Fixture f;
    for (size_t i = 0; i < n; ++i) {
        KvrTableEntry e;
        e.dataOffset = 0x20 + i * 0x1000;
        e.fileSize = 0x1000 + i;
        e.storedSize = 0x800 + i;
        // Two distinct flag words are shared by all entries (indexes 0, 3, 6 and so on take the
        // first), so the BET has to map entries to words.
        e.flags = i % 3 == 0 ? 0x80000200 : 0x81000000;
        f.blocks.push_back(e);
        f.names.push_back("dir\\file" + std::to_string(i) + ".dat");
    }
    return f;
}

template <typename Table>
std::vector<uint8_t> Serialized(const Table& t) {
    std::vector<uint8_t> data;
    EXPECT_TRUE(t.Serialize(&data));
    return data;
}

struct Built {
    KvrHetTable het;
    KvrBetTable bet;
};

Built Build(const Fixture& f) {
    Built b{KvrHetTable::Create(uint32_t(f.blocks.size())), KvrBetTable::Build(f.blocks, 64, 0)};
    for (size_t i = 0; i < f.names.size(); ++i)
        EXPECT_TRUE(b.het.Insert(KvrJenkinsNameHash(f.names[i].c_str()), uint32_t(i), &b.bet)) << i;
    return b;
}

}  // namespace

TEST(KvrExtTables, BitArraysReadWhatTheyWrite) {
    std::vector<uint8_t> bits(16, 0);
    // The 13 bits fill positions 3 to 15, so byte 0 keeps the low five bits of the value in its
    // upper part: 0xE0.
    WriteBits(&bits, 3, 13, 0x1ABC);
    WriteBits(&bits, 16, 64, 0x8000000000000001ull);
    EXPECT_EQ(ReadBits(bits, 3, 13), 0x1ABCu);
    EXPECT_EQ(ReadBits(bits, 16, 64), 0x8000000000000001ull);
    EXPECT_EQ(bits[0], uint8_t(0xBC << 3)) << "least significant bit first";
    // The 16 bytes end at bit 128, so a 64-bit read from bit 120 has just 8 real bits to take.
    EXPECT_EQ(ReadBits(bits, 120, 64), ReadBits(bits, 120, 8)) << "bits past the end read as 0";
    EXPECT_EQ(BitLength(0), 0u);
    EXPECT_EQ(BitLength(255), 8u);
    EXPECT_EQ(BitLength(256), 9u);
}

TEST(KvrExtTables, BuiltTablesFindEveryNameAfterAStoredRoundTrip) {
    const Fixture f = Sample(40);
    Built b = Build(f);
    // One table is encoded with the last argument true and the other with false, so both settings
    // make the round trip, each under its own key.
    const std::vector<uint8_t> hetStored = EncodeExtTable(kHetSignature, Serialized(b.het), kHashTableKey, true);
    const std::vector<uint8_t> betStored = EncodeExtTable(kBetSignature, Serialized(b.bet), kBlockTableKey, false);
    std::vector<uint8_t> hetData, betData;
    ASSERT_TRUE(DecodeExtTable(hetStored.data(), hetStored.size(), kHetSignature, kHashTableKey, &hetData));
    ASSERT_TRUE(DecodeExtTable(betStored.data(), betStored.size(), kBetSignature, kBlockTableKey, &betData));
    KvrHetTable het;
    KvrBetTable bet;
    ASSERT_TRUE(KvrHetTable::Parse(hetData.data(), hetData.size(), &het));
    ASSERT_TRUE(KvrBetTable::Parse(betData.data(), betData.size(), 0, &bet));
    // The table is sized for a load of about 75 percent: 4000 / 75 rounds down to 53 slots for 40
    // names.
    EXPECT_EQ(het.SlotCount(), 40u * 100 / 75);
    for (size_t i = 0; i < f.names.size(); ++i) {
        EXPECT_EQ(het.Find(KvrJenkinsNameHash(f.names[i].c_str()), bet), int64_t(i)) << f.names[i];
        KvrBlockEntry e;
        ASSERT_TRUE(bet.GetEntry(uint32_t(i), &e));
        EXPECT_EQ(e.dataOffset, f.blocks[i].dataOffset);
        EXPECT_EQ(e.fileSize, f.blocks[i].fileSize);
        EXPECT_EQ(e.storedSize, f.blocks[i].storedSize);
        EXPECT_EQ(e.flags, f.blocks[i].flags);
    }
    EXPECT_EQ(het.Find(KvrJenkinsNameHash("dir\\missing.dat"), bet), -1);
    // The slash differs as well as the case, so the hash has to treat it like the backslash in the
    // stored name.
    EXPECT_EQ(het.Find(KvrJenkinsNameHash("DIR/FILE7.DAT"), bet), 7) << "names are case-blind";
}

// A hash that meets a stored name's slot and name byte but differs in the
// rest (kept in the BET) names no file.
TEST(KvrExtTables, ALookupNeedsTheSecondHashToAgree) {
    const Fixture f = Sample(40);
    const Built b = Build(f);
    const uint64_t n = b.het.SlotCount();
    for (size_t i = 0; i < f.names.size(); ++i) {
        const uint64_t h = KvrJenkinsNameHash(f.names[i].c_str());
        // Moving by the slot count n keeps the remainder that picks the slot. Going down when bit
        // 55 is set, and up when it is clear, keeps the borrow or carry from a step of 53 out of
        // the top byte.
        const uint64_t twin = (h & (1ull << 55)) ? h - n : h + n;  // same slot, same top byte
        ASSERT_EQ(twin >> 56, h >> 56);
        EXPECT_EQ(b.het.Find(twin, b.bet), -1) << f.names[i];
    }
}

TEST(KvrExtTables, InsertRefusesADuplicateAndAFullTable) {
    Fixture f = Sample(3);
    Built b = Build(f);
    // Three names get 300 / 75 = 4 slots, so one is still free and the refusal comes from the
    // duplicate, not from lack of room.
    EXPECT_FALSE(b.het.Insert(KvrJenkinsNameHash(f.names[1].c_str()), 2, &b.bet)) << "same name again";
    KvrHetTable het = KvrHetTable::Create(2);  // 2 x 100 / 75 = 2 slots
    // The BET has three entries, so index 2 is valid there and the third insert can fail for want
    // of a HET slot alone.
    KvrBetTable bet = KvrBetTable::Build(Sample(3).blocks, 64, 0);
    EXPECT_TRUE(het.Insert(KvrJenkinsNameHash("a"), 0, &bet));
    EXPECT_TRUE(het.Insert(KvrJenkinsNameHash("b"), 1, &bet));
    EXPECT_FALSE(het.Insert(KvrJenkinsNameHash("c"), 2, &bet)) << "no free slot";
}

TEST(KvrExtTables, OneFlagWordNeedsNoIndexAndABadIndexIsUnreadable) {
    Fixture f = Sample(4);
    for (auto& e : f.blocks) e.flags = 0x80000000;
    KvrBetTable single = KvrBetTable::Build(f.blocks, 64, 0);
    KvrBlockEntry e;
    ASSERT_TRUE(single.GetEntry(3, &e));
    EXPECT_EQ(e.flags, 0x80000000u);
    EXPECT_FALSE(single.GetEntry(4, &e));

    f.blocks[0].flags = 1;  // three distinct words: the index field has 2 bits
    f.blocks[1].flags = 2;
    std::vector<uint8_t> data = Serialized(KvrBetTable::Build(f.blocks, 64, 0));
    // The flag words start at byte 76, after their count at 72, so the third one lies at bytes 84
    // to 87. The size at byte 0 is then rewritten to match, or Parse would refuse the table before
    // any entry is read.
    PutLe32(data.data() + 72, 2);  // drop the last flag word from the count
    data.erase(data.begin() + 76 + 8, data.begin() + 76 + 12);
    PutLe32(data.data(), uint32_t(data.size()));
    KvrBetTable bet;
    ASSERT_TRUE(KvrBetTable::Parse(data.data(), data.size(), 0, &bet));
    EXPECT_TRUE(bet.GetEntry(0, &e));
    // Parse accepts the table and the bad index surfaces when its entry is read, so entry 0 stays
    // usable.
    EXPECT_FALSE(bet.GetEntry(2, &e)) << "flag index 2 of 2 words";
}

TEST(KvrExtTables, DamagedTablesAreRefused) {
    const Fixture f = Sample(10);
    const Built b = Build(f);
    using Edit = std::function<void(std::vector<uint8_t>*)>;
    // Captures by copy, since the returned edit runs long after this call and its arguments are
    // gone.
    auto set = [](size_t at, uint32_t v) { return Edit([=](std::vector<uint8_t>* d) { PutLe32(d->data() + at, v); }); };
    const struct {
        const char* what;
        Edit edit;
    } hetCases[] = {
        {"shorter than its size field", set(0, 0x10000)},
        {"less than 32 bytes", [](auto* d) { d->resize(31); }},
        {"entry count beyond the bytes", set(4, 0xFFFFFFFF)},
        {"more name bytes than slots", set(8, 100)},
        {"hash bits above 64", set(12, 65)},
        {"hash bits below 8", set(12, 7)},
        {"index width above 32", set(16, 33)},
        {"index bits above the width", set(24, 9)},
        {"index array beyond the bytes", set(28, 0x10000)},
        {"index array smaller than the slots need", set(28, 1)},
    };
    // Each case starts from newly serialised bytes, so a refusal can be traced to its single edit.
    for (const auto& c : hetCases) {
        std::vector<uint8_t> d = Serialized(b.het);
        c.edit(&d);
        KvrHetTable t;
        EXPECT_FALSE(KvrHetTable::Parse(d.data(), d.size(), &t)) << c.what;
    }
    const struct {
        const char* what;
        Edit edit;
    } betCases[] = {
        {"shorter than its size field", set(0, 0x10000)},     {"75 bytes", [](auto* d) { d->resize(75); }},
        {"entry count beyond the bytes", set(4, 0x10000000)}, {"field wider than 64 bits", set(36, 65)},
        {"field beyond the entry", set(16, 0xFFFFFFF0)},      {"second hash wider than 64", set(56, 65)},
        {"second-hash bits above their width", set(64, 57)},  {"second-hash array beyond the bytes", set(68, 0x10000)},
        {"second-hash array too small", set(68, 1)},          {"flag count beyond the bytes", set(72, 0x40000000)},
    };
    // The position 0xFFFFFFF0 is chosen near the 32-bit limit: adding a width of 16 in 32 bits
    // would wrap to 0 and look as if it fits.
    for (const auto& c : betCases) {
        std::vector<uint8_t> d = Serialized(b.bet);
        c.edit(&d);
        KvrBetTable t;
        EXPECT_FALSE(KvrBetTable::Parse(d.data(), d.size(), 0, &t)) << c.what;
    }
    const std::vector<uint8_t> stored = EncodeExtTable(kHetSignature, Serialized(b.het), kHashTableKey, false);
    std::vector<uint8_t> out;
    // The key is the right one, which leaves the signature as the reason for the refusal.
    EXPECT_FALSE(DecodeExtTable(stored.data(), stored.size(), kBetSignature, kHashTableKey, &out)) << "signature";
    EXPECT_FALSE(DecodeExtTable(stored.data(), 11, kHetSignature, kHashTableKey, &out)) << "head cut";
    std::vector<uint8_t> grown = stored;
    PutLe32(grown.data() + 8, 0x7FFFFFFF);
    EXPECT_FALSE(DecodeExtTable(grown.data(), grown.size(), kHetSignature, kHashTableKey, &out))
        << "a stated size the bytes cannot decode to";
}

namespace {

// A table past what every reader takes (here the name table of some fifty
// million files, 285 MB) is refused by its serialiser, not written for
// nobody to read.
TEST(KvrExtTables, ATableLargerThanAReaderTakesIsNotSerialised) {
    // Starts with one byte in the buffer to show that a refused Serialize leaves it empty. The
    // count of 50,331,648 gives 67,108,864 slots, and its product with 100 no longer fits in 32
    // bits. At one name byte and 26 index bits per slot that makes the 285 MB.
    std::vector<uint8_t> data{1};
    EXPECT_FALSE(KvrHetTable::Create(48u << 20).Serialize(&data));
    EXPECT_TRUE(data.empty());
}

}  // namespace
