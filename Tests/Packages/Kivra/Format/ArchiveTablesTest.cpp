/*
 * Works on archives made in memory, with no file behind them, to check the tables that find and
 * place files. A name leads through a hash slot to a block entry, and free block entries double as
 * the list of reusable space. Growing or rebuilding the hash table needs the name of each used
 * slot, or its start hash taken beforehand, because a slot holds only check values. The space
 * tests set block entries directly and must call ComputeEndOfData before asking for room.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Source/Packages/Kivra/Archive/KvrArchive.h"
#include "Source/Packages/Kivra/Format/KvrFileData.h"
#include "Source/Packages/Kivra/Format/KvrNameHash.h"

using namespace System_Kivra;

namespace {

struct ArchiveDeleter {
    void operator()(KvrArchive* a) const { delete a; }
};
using Archive = std::unique_ptr<KvrArchive, ArchiveDeleter>;

// The slot vector and the header's count must agree, so both are set here. A raw chunk size also
// needs the version 3 header of 208 bytes.
Archive NewArchive(uint32_t hashCount = 0, uint32_t rawChunk = 0) {
    Archive a(KvrArchive::Create(0));
    a->hashes.resize(hashCount);
    a->header.hashCount = hashCount;
    if (rawChunk) {
        a->header.headerSize = 208;
        a->header.formatVersion = 3;
        a->header.rawChunkSize = rawChunk;
    }
    return a;
}

KvrBlockEntry Entry(uint64_t offset, uint64_t stored, bool exists = true) {
    KvrBlockEntry e;
    e.dataOffset = offset;
    e.storedSize = e.fileSize = stored;
    // An entry without the exists flag is a free area: its offset and stored size describe space
    // that can be given out again.
    e.flags = exists ? uint32_t(kFileExists) : 0u;
    return e;
}

// The same as the archive's block array holds it.
KvrTableEntry Held(uint64_t offset, uint64_t stored, bool exists = true) {
    // Narrow fails for values the packed entry cannot hold, so a test that asks for such an entry
    // is told at once.
    KvrTableEntry e;
    EXPECT_TRUE(KvrTableEntry::Narrow(Entry(offset, stored, exists), &e));
    return e;
}

// Adds a file by name, keeping the name list in step as file creation does.
bool Add(KvrArchive* a, const std::string& name) {
    a->listfile += name + "\n";
    // Block n gets offset 0x1000 * (n + 1) and 10 bytes, so files never overlap and the block
    // index follows the order of the calls.
    return a->AddHashEntry(KvrNameKeyOf(name.c_str()), Entry(0x1000 * (a->blocks.size() + 1), 10));
}

// The wider signed type keeps -1 apart from all 32-bit block indexes.
int64_t BlockOf(const KvrArchive& a, const char* name) {
    uint32_t slot;
    return a.FindName(name, &slot) ? int64_t(a.hashes[slot].blockIndex) : -1;
}

}  // namespace

TEST(ArchiveTables, HashTableGrowth) {
    // A full table doubles but does not stay below 65536 slots: 16384 would double to 32768 and
    // goes to 65536 instead.
    const struct { uint32_t from, to; } cases[] = {{0, 65536}, {16384, 65536}, {65536, 131072}, {524288, 1048576}};
    for (const auto& c : cases) {
        Archive a = NewArchive(c.from);
        // Fill every slot the way files are added, so the table is full.
        for (uint32_t i = 0; i < c.from; ++i) ASSERT_TRUE(Add(a.get(), "f" + std::to_string(i)));
        ASSERT_EQ(a->hashes.size(), c.from);
        ASSERT_TRUE(Add(a.get(), "new file")) << c.from;
        EXPECT_EQ(a->hashes.size(), c.to) << c.from;
        EXPECT_EQ(a->header.hashCount, c.to);
        // Blocks 0 to from - 1 were taken by the fill, so the new file has to be block number
        // from.
        EXPECT_EQ(BlockOf(*a, "new file"), int64_t(c.from));
        if (c.from) {
            EXPECT_EQ(BlockOf(*a, "f0"), 0);
        }
    }
}

TEST(ArchiveTables, ARebuildDropsDeletedSlotsAndKeepsEveryName) {
    Archive a = NewArchive(16);
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(Add(a.get(), "name" + std::to_string(i)));
    uint32_t slot;
    ASSERT_TRUE(a->FindName("name3", &slot));
    // Only the slot is marked. The name stays in the list, and the rebuild must not bring the file
    // back because of it.
    a->hashes[slot].blockIndex = kHashEntryDeleted;
    ASSERT_TRUE(a->RebuildHashTable(16));
    size_t deleted = 0;
    for (const auto& h : a->hashes) deleted += h.blockIndex == kHashEntryDeleted;
    EXPECT_EQ(deleted, 0u);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(BlockOf(*a, ("name" + std::to_string(i)).c_str()), i == 3 ? -1 : i) << i;

    a->listfile = "name1\n";  // the other names are no longer known
    // Nine slots are in use and only one name is left, so eight could not be placed in a new
    // table. Refusing keeps those files reachable through the old one.
    EXPECT_FALSE(a->RebuildHashTable(32));
    EXPECT_EQ(a->hashes.size(), 16u) << "the old table stays";
    EXPECT_FALSE(a->RebuildHashTable(24)) << "not a power of two";
    // 2^25 slots of 16 bytes are 512 MiB: more than any reader takes.
    EXPECT_FALSE(a->RebuildHashTable(1u << 25, std::vector<uint32_t>(9)));
    EXPECT_EQ(a->hashes.size(), 16u);
}

// The names are sorted by block in place to find each slot's name, then put
// back: the list keeps its order, and a block whose last listed name does not
// match its hashes still finds the one that does.
TEST(ArchiveTables, ARebuildFindsNamesByBlockAndKeepsTheListInItsOrder) {
    Archive a = NewArchive(16);
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(Add(a.get(), "name" + std::to_string(i)));
    // The order is mixed and one name stands twice in different case, so a list left sorted by
    // block would differ from the one before.
    a->listfile = "name9\nNAME4\nname0\nname7\nname4\nname5\nname1\nname2\nname3\nname6\nname8\n";
    ASSERT_TRUE(a->AcquireNames());
    // Listed last for block 7, whose hashes are name7's.
    KvrNameRecord misnamed;
    // The record holds only a pointer, so the text goes into the archive's pool, which keeps it.
    misnamed.name = a->namePool.Add("unknown");
    misnamed.blockIndex = 7;
    a->names.push_back(misnamed);
    // Copies the texts, so the comparison is by content and does not depend on where the names are
    // stored.
    auto listed = [&] {
        std::vector<std::pair<std::string, int32_t>> out;
        for (const KvrNameRecord& r : a->names) out.emplace_back(r.name ? r.name : "", r.blockIndex);
        return out;
    };
    const auto before = listed();
    ASSERT_TRUE(a->RebuildHashTable(32));
    EXPECT_EQ(listed(), before);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(BlockOf(*a, ("name" + std::to_string(i)).c_str()), i) << i;
    EXPECT_EQ(BlockOf(*a, "unknown"), -1);
    a->ReleaseNames();
}

// The write-back takes the start hashes, lets the names go and rebuilds
// later: the table is the one a rebuild from the names makes, and starts
// that no longer match the used slots leave the old table as it was.
TEST(ArchiveTables, ARebuildFromTakenStartsMatchesOneFromTheNames) {
    // Both archives are filled in the same way, so their tables can differ only by how they were
    // rebuilt.
    auto filled = [] {
        Archive a = NewArchive(64);
        for (int i = 0; i < 40; ++i) EXPECT_TRUE(Add(a.get(), "dir\\file" + std::to_string(i)));
        return a;
    };
    auto bytes = [](const KvrArchive& a) {
        std::vector<uint8_t> out(a.hashes.size() * kHashEntrySize);
        WriteHashEntries(a.hashes.data(), a.hashes.size(), out.data());
        return out;
    };
    Archive byNames = filled();
    ASSERT_TRUE(byNames->RebuildHashTable(64));

    Archive byStarts = filled();
    std::vector<uint32_t> starts;
    ASSERT_TRUE(byStarts->AcquireNames());
    // The starts must be taken while the names are still held, since they are computed from them.
    // Afterwards the names may go: one number for each of the 40 used slots is enough.
    ASSERT_TRUE(byStarts->TakeSlotStarts(&starts));
    EXPECT_EQ(starts.size(), 40u);
    byStarts->DropNames();
    EXPECT_TRUE(byStarts->names.empty());
    ASSERT_TRUE(byStarts->RebuildHashTable(64, starts));
    EXPECT_EQ(bytes(*byStarts), bytes(*byNames));
    for (int i = 0; i < 40; ++i) EXPECT_EQ(BlockOf(*byStarts, ("dir\\file" + std::to_string(i)).c_str()), i) << i;

    // Makes 41 used slots against 40 starts. The two values added further down turn the shortage
    // into a surplus, 42 starts for 41 slots.
    ASSERT_TRUE(Add(byStarts.get(), "added after"));
    const auto before = bytes(*byStarts);
    EXPECT_FALSE(byStarts->RebuildHashTable(64, starts)) << "one used slot has no start";
    starts.push_back(0);
    starts.push_back(0);
    EXPECT_FALSE(byStarts->RebuildHashTable(64, starts)) << "one start too many";
    EXPECT_FALSE(byStarts->RebuildHashTable(48, starts)) << "not a power of two";
    // Three refused rebuilds have left the table unchanged to the byte, including the file added
    // last.
    EXPECT_EQ(bytes(*byStarts), before);
    byStarts->ReleaseNames();
}

TEST(ArchiveTables, FullTableWhoseNamesAreUnknownRefusesTheInsert) {
    Archive a = NewArchive(4);
    // All four slots are taken by hashes that belong to no listed name. The insert needs a larger
    // table, the rebuild cannot place these slots, and so the insert must fail without a trace.
    for (auto& h : a->hashes) {
        h.checkA = 1;
        h.checkB = 2;
        h.blockIndex = 0;
    }
    a->blocks.push_back(Held(0, 0));
    EXPECT_FALSE(a->AddHashEntry(KvrNameKeyOf("x"), Entry(0, 0)));
    EXPECT_EQ(a->blocks.size(), 1u) << "nothing appended";
}

// The block array holds what the block table and its high table can: an
// offset of 48 bits, sizes of 32. A wider entry is refused whole, added or
// stored back, and one at the bounds comes back as it went in.
TEST(ArchiveTables, EntriesWiderThanTheBlockTableAreRefused) {
    const uint64_t kOffsets = KvrTableEntry::kOffsetLimit, kSizes = 1ull << 32;
    // The first row has all three values at their largest. Each other row goes one past the limit
    // in a single field, so each of the three checks is tested alone.
    const struct {
        uint64_t offset, stored, size;
        bool fits;
    } cases[] = {{kOffsets - 1, kSizes - 1, kSizes - 1, true},
                 {kOffsets, 10, 10, false},
                 {0, kSizes, 10, false},
                 {0, 10, kSizes, false}};
    for (const auto& c : cases) {
        KvrBlockEntry e = Entry(c.offset, c.stored);
        e.fileSize = c.size;
        // The remaining fields get values that use their whole width, so a field that is dropped
        // or cut would show in the comparison below.
        e.fileTime = ~0ull;
        e.crc32 = 0xFFFFFFFF;
        e.md5[15] = 0xEE;
        e.digestFlag = e.extraFlag = 1;
        Archive added = NewArchive(16);
        EXPECT_EQ(added->AddHashEntry(KvrNameKeyOf("f"), e), c.fits) << c.offset << " " << c.stored << " " << c.size;
        EXPECT_EQ(added->blocks.size(), c.fits ? 1u : 0u);
        EXPECT_EQ(BlockOf(*added, "f"), c.fits ? 0 : -1) << "no slot taken for a refused entry";
        Archive stored = NewArchive(16);
        ASSERT_TRUE(stored->AddHashEntry(KvrNameKeyOf("f"), Entry(0x1000, 5)));
        EXPECT_EQ(stored->PutBlockEntry(0, e), c.fits);
        KvrBlockEntry back;
        ASSERT_TRUE(stored->GetBlockEntry(0, &back));
        // A refused entry must leave the old one, 5 bytes at 0x1000, as it was. The reference
        // binds to a temporary copy that lives as long as the reference does.
        const KvrBlockEntry& want = c.fits ? e : Entry(0x1000, 5);
        EXPECT_EQ(back.dataOffset, want.dataOffset);
        EXPECT_EQ(back.storedSize, want.storedSize);
        EXPECT_EQ(back.fileSize, want.fileSize);
        EXPECT_EQ(back.flags, want.flags);
        EXPECT_EQ(back.fileTime, want.fileTime);
        EXPECT_EQ(back.crc32, want.crc32);
        EXPECT_EQ(std::memcmp(back.md5, want.md5, 16), 0);
        EXPECT_EQ(back.digestFlag, want.digestFlag);
        EXPECT_EQ(back.extraFlag, want.extraFlag);
    }
}

// The expected size is the smallest power of two above the block count, and at least 4. A count of
// 32768 therefore needs 65536, so that a slot stays free.
TEST(ArchiveTables, WriteBackTableSizes) {
    const struct {
        uint32_t blocks, slots;
    } cases[] = {{40000, 65536}, {70000, 131072}, {3, 4}, {0, 4}, {32768, 65536}, {65535, 65536}, {12, 16}};
    for (const auto& c : cases) EXPECT_EQ(HashTableSizeFor(c.blocks), c.slots) << c.blocks;
}

TEST(ArchiveTables, RegionsSplitIntoDataAndDigests) {
    const struct {
        uint64_t region;
        bool splits;
        uint64_t digests;
    } cases[] = {{16400, true, 16}, {40, true, 16}, {16401, false, 0}, {16417, true, 32}, {0, true, 0}};
    for (const auto& c : cases) {
        uint64_t digests = 99;
        EXPECT_EQ(SplitChecksumOverhead(c.region, 16384, &digests), c.splits) << c.region;
        if (c.splits) {
            EXPECT_EQ(digests, c.digests) << c.region;
        }
    }
    uint64_t d;
    EXPECT_TRUE(SplitChecksumOverhead(16401, 0, &d));
    EXPECT_EQ(d, 0u);
    EXPECT_EQ(RegionSize(16384, 16384), 16400u);
    EXPECT_EQ(RegionSize(16385, 16384), 16417u);
}

TEST(ArchiveTables, FreeSpaceMergesAndIsHandedOut) {
    Archive a = NewArchive(16);
    // Free from 32 to 332 in two touching pieces, live up to 382, free up to 682, and a live end
    // at 700.
    a->blocks = {Held(32, 100, false), Held(132, 200, false), Held(332, 50), Held(382, 300, false), Held(682, 18)};
    a->ComputeEndOfData(32);
    EXPECT_EQ(a->endOfData, 700u) << "free entries do not count";
    EXPECT_EQ(a->blocks[0].storedSize, 300u) << "two adjacent free areas become one";
    EXPECT_EQ(a->blocks[1].dataOffset, 332u);
    EXPECT_EQ(a->blocks[1].storedSize, 0u);
    ASSERT_EQ(a->freeSpace.size(), 2u) << "the merged area and the last one";

    // After the merge both areas have 300 bytes, and the first one is used. It shrinks from the
    // front, to 200 bytes at 132.
    EXPECT_EQ(a->AllocateSpace(100, true, false), 32u) << "the smallest area that fits";
    EXPECT_EQ(a->blocks[0].dataOffset, 132u);
    EXPECT_EQ(a->blocks[0].storedSize, 200u);
    EXPECT_EQ(a->AllocateSpace(300, true, false), 382u) << "an exact fit";
    EXPECT_EQ(a->blocks[3].storedSize, 0u);
    EXPECT_EQ(a->AllocateSpace(1000, true, false), 700u) << "nothing fits: the end of data";
    EXPECT_EQ(a->endOfData, 1700u);
    // The 200 bytes at 132 would hold this, but with the second argument false free areas are
    // passed over and the end moves on to 1710.
    EXPECT_EQ(a->AllocateSpace(10, false, false), 1700u);

    // Ten bytes were set aside at 1700 and four were used, so the end falls back to 1704. An area
    // elsewhere cannot give its rest back this way.
    a->CommitSpace(1700, 10, 4);
    EXPECT_EQ(a->endOfData, 1704u);
    a->CommitSpace(0, 10, 4);
    EXPECT_EQ(a->endOfData, 1704u) << "only the last area shrinks the end";
    EXPECT_EQ(a->LockSpace(), 1704u);
    // The lock hands out the end of data as the place to write, and the unlock moves it on by the
    // 14 bytes used.
    a->UnlockSpace(14);
    EXPECT_EQ(a->endOfData, 1718u);
}

// Free areas that touch merge only as far as an entry's 32-bit size reaches:
// the rest is not handed out, rather than the merged size wrapping.
TEST(ArchiveTables, MergedFreeSpaceStopsAtTheLargestEntrySize) {
    const uint64_t kThreeGiB = 3ull << 30;
    Archive a = NewArchive(16);
    a->blocks = {Held(32, kThreeGiB, false), Held(32 + kThreeGiB, kThreeGiB, false), Held(32 + 2 * kThreeGiB, 18)};
    a->ComputeEndOfData(32);
    // The two areas make 6 GiB together. Cut to 32 bits that would be 2 GiB, so the size stops at
    // 0xFFFFFFFF, and the second entry is emptied so that its room is not counted twice.
    EXPECT_EQ(a->blocks[0].storedSize, 0xFFFFFFFFu);
    EXPECT_EQ(a->blocks[1].storedSize, 0u);
    EXPECT_EQ(a->AllocateSpace(0xFFFFFFFFull, true, false), 32u) << "the whole capped area";
    EXPECT_EQ(a->AllocateSpace(1, true, false), 32 + 2 * kThreeGiB + 18) << "nothing left free: the end of data";
}

// Room that is free but overlaps a live block, or lies past the end of data
// (where the next file goes), is never handed out: it would put two files in
// one place.
TEST(ArchiveTables, FreeEntriesOverALiveBlockOrPastTheEndFreeNothing) {
    Archive a = NewArchive(16);
    // The live block covers 32 to 1032. One free entry is empty, one lies inside the block at 500,
    // and one starts just where the data ends.
    a->blocks = {Held(32, 1000), Held(32, 0, false), Held(500, 100, false), Held(1032, 50, false)};
    a->ComputeEndOfData(32);
    EXPECT_EQ(a->endOfData, 1032u);
    EXPECT_TRUE(a->freeSpace.empty());
    EXPECT_EQ(a->blocks[2].storedSize, 0u) << "inside the live block";
    EXPECT_EQ(a->blocks[3].storedSize, 0u) << "past the end of data";
    EXPECT_EQ(a->AllocateSpace(50, true, false), 1032u);
}

TEST(ArchiveTables, ARunThatCannotSplitGivesItsTailToTheSecondEntry) {
    Archive a = NewArchive(16, 16384);
    // Regions 40 + 16361 = 16401: no data size gives exactly that.
    a->blocks = {Held(208, 24, false), Held(208 + 40, 16345, false), Held(208 + 16401, 10)};
    a->ComputeEndOfData(208);
    // The second entry keeps a region of 32 bytes, 16 of data and 16 of digest. The first then
    // covers 16401 - 32 = 16369, which does split, into 16353 + 16.
    EXPECT_EQ(a->blocks[1].dataOffset, 208u + 16401 - 32);
    EXPECT_EQ(a->blocks[1].storedSize, 16u);
    EXPECT_EQ(a->blocks[0].storedSize, 16353u);
    EXPECT_EQ(RegionSize(a->blocks[0].storedSize, 16384), 16401u - 32);
}

TEST(ArchiveTables, ReservationsStayBelowTheFormatsLimit) {
    Archive v0 = NewArchive(16);
    v0->ComputeEndOfData(32);
    // The 32-bit range less 16 hash slots of 16 bytes, the 32 bytes already in use and a margin of
    // 65536.
    const uint64_t room = 0xFFFFFFFFull - 16 * 16 - 32 - 65536;
    // This refusal must not book anything, or the full room asked for next would no longer fit.
    EXPECT_FALSE(v0->ReserveSpace(room + 1));
    EXPECT_TRUE(v0->ReserveSpace(room));
    EXPECT_FALSE(v0->ReserveSpace(1)) << "the reservation counts";
    Archive v1 = NewArchive(16);
    v1->header.formatVersion = 1;
    v1->ComputeEndOfData(44);
    // Version 1 takes the same request that version 0 refused.
    EXPECT_TRUE(v1->ReserveSpace(room + 1));
    v1->AttachBet(std::make_unique<KvrBetTable>(KvrBetTable::Build(std::vector<KvrTableEntry>(), 64, 0)));
    EXPECT_FALSE(v1->ReserveSpace(1)) << "packed entries take no new files";
}

TEST(ArchiveTables, PackedEntriesKeepTheValuesTheirFlagsAsk) {
    Archive a = NewArchive(0);
    // The flags decide which values are kept beside the packed table. Neither MD5 nor file time is
    // asked for, so setting them below must read back as zero.
    a->openFlags = kOpenKeepCrc | kOpenKeepPatchBit | kOpenMarks;
    a->AttachBet(std::make_unique<KvrBetTable>(KvrBetTable::Build({Held(100, 5), Held(200, 6)}, 64, a->openFlags)));
    const uint8_t md5[16] = {1};
    a->SetEntryCrc(1, 0xABCD);
    a->SetEntryMd5(1, md5);
    a->SetEntryFileTime(1, 77);
    a->SetEntryPatchBit(1, true);
    a->SetEntryPatchBit(1, false);
    KvrBlockEntry e;
    ASSERT_TRUE(a->GetBlockEntry(1, &e));
    EXPECT_EQ(e.dataOffset, 200u);
    EXPECT_EQ(e.crc32, 0xABCDu);
    EXPECT_EQ(e.md5[0], 0) << "no MD5 kept without its flag";
    EXPECT_EQ(e.fileTime, 0u);
    EXPECT_EQ(e.extraFlag, 1) << "a false patch bit leaves it set";
    // The table has entries 0 and 1, so index 2 is the first one out of range.
    EXPECT_FALSE(a->GetBlockEntry(2, &e));
}

TEST(ArchiveTables, NamesAndOffsets) {
    Archive a = NewArchive(16);
    a->header.hashCount = 16;
    ASSERT_TRUE(Add(a.get(), "(listfile)"));
    ASSERT_TRUE(Add(a.get(), "(attributes)"));
    ASSERT_TRUE(Add(a.get(), "data\\x.bin"));
    // The offsets run against the order of adding, so the start of the special files must come
    // from the lower of their two offsets, 0x2000, and not from the first entry. The data file at
    // 0x1000 does not count.
    a->blocks[0].dataOffset = 0x3000;
    a->blocks[1].dataOffset = 0x2000;
    a->blocks[2].dataOffset = 0x1000;
    // The lookup ignores case and treats a slash as a backslash.
    EXPECT_EQ(a->GetDataOffsetOfName("DATA/X.BIN"), 0x1000u);
    EXPECT_EQ(a->GetDataOffsetOfName("missing"), 0x7FFFFFFFFFFFFFFFull);
    EXPECT_EQ(a->GetSpecialFilesStart(), 0x2000u);

    a->listfile += "Missing\\File.txt\n";
    ASSERT_TRUE(a->AcquireNames());
    // The special names found in the table come first (block -1), then the
    // listed ones, in case-blind order; a listed name the table lacks is left out.
    ASSERT_EQ(a->names.size(), 5u);
    // The five are both special names twice, with block -1 and with the block of their listed
    // name, and data\x.bin. The missing file is the one left out.
    EXPECT_STREQ(a->names[0].name, "(attributes)");
    EXPECT_EQ(a->names[0].blockIndex, -1);
    EXPECT_EQ(a->names[1].blockIndex, 1);
    EXPECT_STREQ(a->names[4].name, "data\\x.bin");
    EXPECT_EQ(a->names[4].blockIndex, 2);
    EXPECT_TRUE(a->namesComplete);
    a->ReleaseNames();
    // Changed only after the release, so the next acquire builds its records from the new text.
    a->listfile = "(listfile)\n";
    ASSERT_TRUE(a->AcquireNames());
    EXPECT_FALSE(a->namesComplete) << "data\\x.bin's slot has no listed name";
    a->ReleaseNames();
    EXPECT_TRUE(a->names.empty());
}

TEST(ArchiveTables, NamePoolChainsBlocks) {
    KvrNamePool pool;
    const std::string big(200000, 'n');
    const char* first = pool.Add(big.c_str());
    const char* second = pool.Add(big.c_str());
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // Each text takes 200001 bytes with its end mark. Had both gone into one block, the second
    // would start right behind the first.
    EXPECT_NE(first + big.size() + 1, second) << "the second does not fit the first block";
    EXPECT_EQ(std::string(second), big);
    // A text as long as a whole block has no room for its end mark, so it is refused and not cut.
    EXPECT_EQ(pool.Add(std::string(KvrNamePool::kBlockSize, 'x').c_str()), nullptr);
}
