// The stored form the write handlers give a file: sector tables, single
// units, checksums, files ended early, and writes they must refuse.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <random>
#include <string>
#include <vector>

#include "Packages/Kivra/KvrrefFixture.h"
#include "Source/Packages/Kivra/Archive/KvrArchive.h"
#include "Source/Packages/Kivra/Compression/Compression.h"
#include "Source/Packages/Kivra/Format/KvrByteOrder.h"
#include "Source/Packages/Kivra/Format/KvrFileData.h"
#include "Source/Packages/Kivra/IO/Stream.h"
#include "Source/Packages/Kivra/IO/StreamRecord.h"
#include "Source/Packages/Kivra/Write/KFileWrite.h"

using namespace KvrrefFixture;
using namespace System_Kivra;

namespace {

// Writes files into a fresh archive through the KFile calls, then looks beneath them at the block
// entries and the raw stored bytes. The fixture holds the archive handle for writing and the
// object behind it for inspection; block entries are numbered in the order the files are created.
// Noise gives repeatable bytes that do not shrink when compressed, while Content supplies data the
// tests expect to shrink. Tests pick sizes around the 4096-byte sector to choose the stored form.
// The attributes test stands apart and has the reference tool build its archives.
Bytes Noise(size_t n, uint32_t seed) {
    std::mt19937 g(seed);
    Bytes b(n);
    for (auto& x : b) x = uint8_t(g());
    return b;
}

class WriteHandlers : public ::testing::Test {
protected:
    void SetUp() override {
        KvrCreateOptions o;  // sectors of 4096 bytes
        ASSERT_TRUE(KFileCreateArchiveAtPath(m_path.c_str(), 0, 0, &m_archive, &o));
        m_a = GetArchivePtr(m_archive, false);
    }
    void TearDown() override { EXPECT_TRUE(KFileCloseArchive(m_archive)); }

    // Creates name with the declared size and writes bytes in pieces.
    HKFile Start(const char* name, uint32_t size) {
        HKFile f = nullptr;
        // The size is a declaration, and tests may write less than it or try to write more. A
        // failed create is recorded here and yields a null handle.
        EXPECT_TRUE(KFileCreateFile(m_archive, name, size, kCreateCompressed, &f));
        return f;
    }
    static bool WriteIn(HKFile f, const Bytes& b, size_t piece) {
        // The last piece is cut to what is left. The piece size must be above zero, or the loop
        // would not advance.
        for (size_t at = 0; at < b.size(); at += piece)
            if (!KFileWriteFile(f, b.data() + at, uint32_t(std::min(piece, b.size() - at)))) return false;
        return true;
    }
    // Returns a copy, so an entry a test holds is a snapshot that later writes or a close do not
    // change; call again to see the new state.
    KvrBlockEntry Entry(size_t i) const { return m_a->blocks[i]; }
    Bytes Stored(const KvrBlockEntry& e, uint64_t from, uint64_t n) const {
        Bytes b(n);
        uint32_t got = 0;
        // Offsets count from the start of the file's own data, the same base the sector table
        // uses.
        EXPECT_TRUE(Stream::ReadAt(m_a->baseStream, b.data(), int64_t(e.dataOffset + from), uint32_t(n), &got));
        return b;
    }
    std::vector<uint32_t> Table(const KvrBlockEntry& e, uint32_t words) const {
        const Bytes b = Stored(e, 0, words * 4);
        std::vector<uint32_t> t(words);
        for (uint32_t i = 0; i < words; ++i) t[i] = Le32(b.data() + 4 * i);
        return t;
    }
    std::vector<uint32_t> Checksums(const KvrBlockEntry& e, uint32_t n) const {
        // A file of n sectors has n + 2 table words: n sector starts, the start of the packed
        // checksums, and the end of everything. For three sectors the checksums lie between t[3]
        // and t[4].
        const std::vector<uint32_t> t = Table(e, n + 2);
        const Bytes packed = Stored(e, t[n], t[n + 1] - t[n]);
        Bytes plain(n * 4);
        uint32_t length = n * 4;
        EXPECT_TRUE(System_KComp::Decompress(plain.data(), &length, packed.data(), uint32_t(packed.size())));
        std::vector<uint32_t> sums(n);
        for (uint32_t i = 0; i < n; ++i) sums[i] = Le32(plain.data() + 4 * i);
        return sums;
    }

    // The directory must be declared before the path, because members are initialized in this
    // order and the path is built from it.
    TestSupport::TempDir m_dir;
    std::string m_path = m_dir / "h.kvr";
    HKArchive m_archive = 0;
    KvrArchive* m_a = nullptr;
};

TEST_F(WriteHandlers, SectorsInPiecesThenTableAndChecksums) {
    const Bytes b = Content(10000, 1);
    HKFile f = Start("x", 10000);
    // Pieces of 1000 bytes do not line up with sectors: the fifth covers bytes 4000 to 4999 and
    // crosses the boundary at 4096.
    ASSERT_TRUE(WriteIn(f, b, 1000));
    const KvrBlockEntry& e = Entry(0);
    EXPECT_TRUE(e.flags & kFileExists);
    EXPECT_EQ(e.flags & (kFileSingleUnit | 0x04000000), 0x04000000u);
    const std::vector<uint32_t> t = Table(e, 5);
    // 10000 bytes make sectors of 4096, 4096 and 1808, so the table has 3 + 2 words and the first
    // sector starts right behind its 20 bytes.
    EXPECT_EQ(t[0], 20u);
    EXPECT_LT(t[0], t[1]);
    EXPECT_LT(t[2], t[3]);
    EXPECT_EQ(t[4], e.storedSize);
    for (uint32_t i = 0; i < 3; ++i) {
        const Bytes sector = Stored(e, t[i], t[i + 1] - t[i]);
        // The checksum covers the sector as stored, after compression, not its plain content.
        EXPECT_EQ(Checksums(e, 3)[i], SectorChecksum(sector.data(), sector.size()));
    }
    KFileCloseUnwritten(f);
    // All declared bytes were written before e was taken, so closing must leave the stored size
    // alone.
    EXPECT_EQ(Entry(0).storedSize, e.storedSize);
}

TEST_F(WriteHandlers, OneSectorIsASingleUnitWithoutTable) {
    const Bytes b = Content(3000, 2);
    HKFile f = Start("one", 3000);
    ASSERT_TRUE(WriteIn(f, b, 3000));
    KFileCloseUnwritten(f);
    const KvrBlockEntry& e = Entry(0);
    EXPECT_EQ(e.flags & (kFileSingleUnit | 0x04000000), kFileSingleUnit);
    Bytes plain(3000);
    uint32_t length = 3000;
    // 3000 bytes fit in one sector, so the packed data starts at offset 0 with no table in front
    // of it.
    const Bytes stored = Stored(e, 0, e.storedSize);
    ASSERT_TRUE(System_KComp::Decompress(plain.data(), &length, stored.data(), uint32_t(stored.size())));
    EXPECT_EQ(plain, b);
}

TEST_F(WriteHandlers, ClosedEarlyEndsWhereTheWritesStopped) {
    const Bytes b = Content(5000, 3);
    HKFile f = Start("half", 10000);
    ASSERT_TRUE(WriteIn(f, b, 1000));
    KFileCloseUnwritten(f);
    const KvrBlockEntry& e = Entry(0);
    EXPECT_EQ(e.fileSize, 5000u);
    // The 5000 bytes written leave sectors of 4096 and 904, so the table is read as 2 + 2 words
    // although 10000 bytes were declared.
    const std::vector<uint32_t> t = Table(e, 4);
    Bytes second(904);
    uint32_t length = 904;
    const Bytes stored = Stored(e, t[1], t[2] - t[1]);
    ASSERT_TRUE(System_KComp::Decompress(second.data(), &length, stored.data(), uint32_t(stored.size())));
    EXPECT_EQ(length, 904u);
    EXPECT_TRUE(std::equal(second.begin(), second.end(), b.begin() + 4096));
    EXPECT_EQ(t[3], e.storedSize);
}

TEST_F(WriteHandlers, StoredSectorCarriesChecksumZero) {
    Bytes b = Content(4096, 4);
    const Bytes noise = Noise(4096, 5);
    // The noise fills bytes 4096 to 8191, exactly the second sector, so one file holds a packed
    // sector and an unpacked one.
    b.insert(b.end(), noise.begin(), noise.end());
    HKFile f = Start("mixed", uint32_t(b.size()));
    ASSERT_TRUE(WriteIn(f, b, 8192));
    KFileCloseUnwritten(f);
    const KvrBlockEntry& e = Entry(0);
    const std::vector<uint32_t> t = Table(e, 4);
    EXPECT_EQ(t[2] - t[1], 4096u);  // stored as is
    const std::vector<uint32_t> sums = Checksums(e, 2);
    EXPECT_NE(sums[0], 0u);
    EXPECT_EQ(sums[1], 0u);
}

TEST_F(WriteHandlers, WritesAwayFromThePositionOrPastTheSizeFail) {
    const Bytes b = Content(2000, 6);
    HKFile f = Start("x", 1500);
    ASSERT_TRUE(KFileWriteFile(f, b.data(), 1000));
    // 1000 bytes are already in, so this write would reach 2000 of the declared 1500.
    EXPECT_FALSE(KFileWriteFile(f, b.data(), 1000));  // past the declared size
    // Moving the cursor back makes the position the sole reason to refuse: 100 bytes would still
    // fit the declared size.
    f->record->cursor = 0;
    EXPECT_FALSE(KFileWriteFile(f, b.data(), 100));  // not at the write position
    KFileCloseUnwritten(f);

    HKFile p = nullptr;
    ASSERT_TRUE(KFileCreateFile(m_archive, "plain", 1500, 0, &p));
    ASSERT_TRUE(KFileWriteFile(p, b.data(), 1000));
    p->record->cursor = 10;
    EXPECT_FALSE(KFileWriteFile(p, b.data(), 100));
    KFileCloseUnwritten(p);
}

TEST_F(WriteHandlers, InPlaceRewriteThatNoLongerFitsFails) {
    const Bytes small = Content(8192, 7);
    HKFile f = Start("r", 8192);
    ASSERT_TRUE(WriteIn(f, small, 8192));
    KFileCloseUnwritten(f);
    const KvrBlockEntry before = Entry(0);

    // The stream gets this local copy of the entry, while the checks at the end read the archive's
    // own table, which the failed rewrite must leave as it was.
    KvrBlockEntry entry = before;
    IORequest open;
    open.path = "r";
    open.secondPath = m_a;
    open.entry = &entry;
    open.entryIndex = 0;
    open.mode = 0x200;
    StreamRecord* s = Stream::Create(kMaskArchiveFile | kMaskNoBaseOffset, &open);
    ASSERT_NE(s, nullptr);
    HKFile h = Stream::MakeHolder(s);
    // The old content was packed into less than 8192 bytes of space; noise does not shrink, so it
    // cannot fit there.
    EXPECT_FALSE(KFileWriteFile(h, Noise(8192, 8).data(), 8192));
    KFileCloseUnwritten(h);
    EXPECT_EQ(Entry(0).dataOffset, before.dataOffset);
    EXPECT_EQ(Entry(0).storedSize, before.storedSize);
}

}  // namespace

namespace {

// The space lock a file's first placed write takes is released by the
// commit, while the file stays open: another thread can append a file.
TEST_F(WriteHandlers, CommitReleasesTheAllocationLock) {
    const Bytes b = Content(10000, 9);
    HKFile f = Start("held", 10000);
    // Two full sectors go out and 1808 declared bytes stay unwritten, so the file is still
    // unfinished when it is committed.
    ASSERT_TRUE(WriteIn(f, Bytes(b.begin(), b.begin() + 8192), 8192));
    ASSERT_TRUE(KFileCommitFileSpace(f));
    EXPECT_EQ(Entry(0).fileSize, 8192u);
    EXPECT_TRUE(Entry(0).flags & kFileExists);
    auto other = std::async(std::launch::async, [&] {
        HKFile g = Start("other", 10000);
        const bool ok = WriteIn(g, b, 10000);
        KFileCloseUnwritten(g);
        return ok;
    });
    ASSERT_EQ(other.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_TRUE(other.get());
    KFileCloseUnwritten(f);
    // The second file must start at or after the end of the committed part of the first.
    EXPECT_GE(Entry(1).dataOffset, Entry(0).dataOffset + Entry(0).storedSize);
}

// "(attributes)" as the reader takes it: at least its head, arrays that
// fit, and the exact size unless the head carries an unknown flag.
TEST(AttributesReader, SizesAndFlags) {
    TestSupport::TempDir dir;
    struct Case {
        const char* label;
        uint32_t flags;
        size_t extra;
        size_t length;  // 0: head plus the flagged arrays
        bool accepted;
    } cases[] = {
        {"crc", 1, 0, 0, true},
        {"seven_bytes", 1, 0, 7, false},
        {"trailing_bytes", 1, 4, 0, false},
        {"unknown_flag_with_extra", 1 | 16, 4, 0, true},
    };
    for (const Case& c : cases) {
        const std::string archive = dir / (std::string(c.label) + ".kvr"), local = dir / "attr.bin",
                          file = dir / "f.bin";
        WriteFile(file, Content(100, 1));
        const uint32_t n = 3;  // f.bin, (listfile), (attributes)
        // The head takes 8 bytes and the array 4 for each of three blocks, 20 in all. Four extra
        // bytes make 24, refused with flag 1 alone but accepted when the unknown flag 16 is set
        // too.
        Bytes attr(8 + 4 * n + c.extra, 0);
        attr[0] = 100;
        attr[4] = uint8_t(c.flags);
        attr[8] = 0x11;  // CRC of block 0
        if (c.length) attr.resize(c.length);
        WriteFile(local, attr);
        ASSERT_TRUE(Tool("create '" + archive + "' --attributes none '" + file + "=f.bin' '" + local +
                         "=(attributes)::plain'"));
        HKArchive h = 0;
        ASSERT_TRUE(KFileOpenArchive(archive.c_str(), 0, 0x800, &h)) << c.label;
        // The open reads them with the tables; a refused file leaves the entries as they were.
        KvrArchive* a = GetArchivePtr(h, false);
        // The value 0x11 must reach block 0 exactly when the case expects the file to be accepted.
        EXPECT_EQ(a->blocks[0].crc32 == 0x11u, c.accepted) << c.label;
        EXPECT_TRUE(KFileCloseArchive(h));
    }
}

}  // namespace

namespace {

// One thread with a compressed file still growing at the end of data may not
// place another file there: it would overlap the first.
TEST_F(WriteHandlers, NoSecondAppendWhileAFileOfTheThreadGrows) {
    const Bytes b = Content(10000, 10);
    HKFile first = Start("first", 10000);
    ASSERT_TRUE(WriteIn(first, Bytes(b.begin(), b.begin() + 8192), 8192));
    HKFile second = Start("second", 10000);
    EXPECT_FALSE(KFileWriteFile(second, b.data(), 10000));
    HKFile plain = nullptr;
    ASSERT_TRUE(KFileCreateFile(m_archive, "plain", 100, 0, &plain));
    // An uncompressed file of just 100 bytes is refused as well, so neither size nor compression
    // gets round the rule.
    EXPECT_FALSE(KFileWriteFile(plain, b.data(), 100));
    // The remaining 1808 bytes must still go in, which shows that the refused writes did not
    // disturb the growing file.
    ASSERT_TRUE(KFileWriteFile(first, b.data() + 8192, 10000 - 8192));
    KFileCloseUnwritten(plain);
    KFileCloseUnwritten(second);
    KFileCloseUnwritten(first);
    EXPECT_TRUE(Entry(0).flags & kFileExists);
    EXPECT_EQ(Entry(0).fileSize, 10000u);
}

}  // namespace
