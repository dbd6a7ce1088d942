// Copying files between archives: the fast way keeps the stored bytes, the
// slow way recompresses; both give the same content, and a failed copy
// leaves no target behind.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Packages/Kivra/KvrrefFixture.h"
#include "Source/Packages/Kivra/Archive/KvrArchive.h"
#include "Source/Packages/Kivra/IO/StreamRecord.h"
#include "Source/Packages/Kivra/Write/KFileWrite.h"

using namespace KvrrefFixture;

namespace {

// The EXPECT records a failure but does not stop the test, so the caller then gets whatever handle
// the create call left, 0 at first.
HKArchive NewArchive(const std::string& path, uint32_t sectorSize) {
    KvrCreateOptions o;
    o.sectorSize = sectorSize;
    HKArchive a = 0;
    EXPECT_TRUE(KFileCreateArchiveAtPath(path.c_str(), 0, 0, &a, &o));
    return a;
}

// The size is declared at creation and written in one call. The handle is closed whether or not
// the write succeeded, and the result is that of the write.
bool Put(HKArchive a, const char* name, const Bytes& b) {
    HKFile f = nullptr;
    if (!KFileCreateFile(a, name, uint32_t(b.size()), kCreateCompressed, &f)) return false;
    const bool ok = KFileWriteFile(f, b.data(), uint32_t(b.size()));
    KFileCloseUnwritten(f);
    return ok;
}

// Reads the decoded content through the file's own stream. The result is cut to the bytes actually
// read, so a short read shows up as a difference in the caller's comparison.
Bytes ReadAll(HKFile f) {
    Bytes b(size_t(KFileGetFileSize(f)));
    uint32_t got = 0;
    EXPECT_TRUE(System_Kivra::Stream::ReadAt(f, b.data(), 0, uint32_t(b.size()), &got));
    b.resize(got);
    return b;
}

// Reads from the stream beneath the archive at the entry's data offset, so the bytes come back as
// stored, still compressed. This is what tells a fast copy from a recompressed one.
Bytes StoredBytes(HKFile f) {
    const KvrBlockEntry& e = f->record->entry;
    Bytes b(size_t(e.storedSize));
    uint32_t got = 0;
    EXPECT_TRUE(System_Kivra::Stream::ReadAt(f->record->archive->baseStream, b.data(), int64_t(e.dataOffset),
                                             uint32_t(b.size()), &got));
    return b;
}

constexpr uint32_t kFilePatchFlag = 0x00100000;

// One copy to try: the sector sizes of both archives, the flags, the source offset where copying
// starts, and whether the fast path is expected. A row with the patch flag must keep equal sector
// sizes and fast false, because its copy has no target file whose stored bytes could be read.
struct CopyCase {
    const char* label;
    uint32_t sourceSector, targetSector;
    uint32_t flags;
    uint64_t start;
    bool fast;
};

class ArchiveCopyCases : public ::testing::TestWithParam<CopyCase> {};

TEST_P(ArchiveCopyCases, SameContentByTheExpectedPath) {
    const CopyCase& c = GetParam();
    TestSupport::TempDir dir;
    const std::string from = dir / "from.kvr", to = dir / "to.kvr";
    const Bytes content = Content(100000, 3);
    HKArchive s = NewArchive(from, c.sourceSector);
    ASSERT_TRUE(Put(s, "data\\file.bin", content));
    // Closing and reopening lets the copy read from a finished archive and not from one still
    // being written.
    ASSERT_TRUE(KFileCloseArchive(s));
    ASSERT_TRUE(KFileOpenArchive(from.c_str(), 0, 0, &s));
    HKArchive t = NewArchive(to, c.targetSector);
    HKFile src = nullptr;
    ASSERT_TRUE(KFileOpenFileInArchive(s, "data\\file.bin", 0, &src));
    EXPECT_EQ(KFileCanCopyFileFast(src, t, c.flags, c.start), c.fast);
    // Content that is no patch cannot become a patch file: that copy fails
    // and leaves no copy behind.
    const bool patch = c.flags & kFilePatchFlag;
    ASSERT_EQ(KFileCopyFile(src, t, "copy.bin", c.flags, c.start), !patch);
    HKFile dst = nullptr;
    ASSERT_EQ(KFileOpenFileInArchive(t, "copy.bin", 0, &dst), !patch);
    if (!patch) {
        // With a start of 1000 the copy holds the remaining 99000 of the 100000 bytes.
        EXPECT_EQ(ReadAll(dst), Bytes(content.begin() + long(c.start), content.end()));
    }
    // Compressing in pieces of 4096 or 16384 bytes gives different stored bytes for the same
    // content, so a difference here proves that the data was recompressed.
    if (c.sourceSector != c.targetSector) {
        EXPECT_NE(StoredBytes(dst), StoredBytes(src));
    }
    if (c.fast) {
        EXPECT_EQ(StoredBytes(dst), StoredBytes(src));
        EXPECT_EQ(dst->record->entry.flags, src->record->entry.flags);
        EXPECT_EQ(0, std::memcmp(dst->record->entry.md5, src->record->entry.md5, 16));
    }
    KFileCloseUnwritten(dst);
    KFileCloseUnwritten(src);
    EXPECT_TRUE(KFileCloseArchive(s));
    // The target has to be closed before the tool runs, since the tool reads the file from disk.
    ASSERT_TRUE(KFileCloseArchive(t));
    EXPECT_TRUE(Tool("verify '" + to + "'"));
}

// The labels become part of the test names, where gtest allows only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Paths, ArchiveCopyCases,
                         ::testing::Values(CopyCase{"fast", 16384, 16384, kCreateCompressed, 0, true},
                                           CopyCase{"other_sector_size", 4096, 16384, kCreateCompressed, 0, false},
                                           CopyCase{"patch_flag", 16384, 16384, kCreateCompressed | kFilePatchFlag, 0,
                                                    false},
                                           CopyCase{"start_offset", 16384, 16384, kCreateCompressed, 1000, false}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(ArchiveCopy, ScrambledSourceIsRecompressed) {
    TestSupport::TempDir dir;
    const std::string from = dir / "s.kvr", to = dir / "t.kvr", local = dir / "local.bin";
    const Bytes content = Content(50000, 4);
    WriteFile(local, content);
    ASSERT_TRUE(Tool("create '" + from + "' --scramble --sector-shift 3 '" + local + "=f.bin'"));
    HKArchive s = 0;
    ASSERT_TRUE(KFileOpenArchive(from.c_str(), 0, 0, &s));
    HKArchive t = NewArchive(to, 4096);
    HKFile src = nullptr;
    ASSERT_TRUE(KFileOpenFileInArchive(s, "f.bin", 0, &src));
    // The flags and the start offset are those of the fast case above, yet the fast path must be
    // refused for a scrambled source.
    EXPECT_FALSE(KFileCanCopyFileFast(src, t, kCreateCompressed, 0));
    ASSERT_TRUE(KFileCopyFile(src, t, "f.bin", kCreateCompressed, 0));
    KFileCloseUnwritten(src);
    EXPECT_TRUE(KFileCloseArchive(s));
    ASSERT_TRUE(KFileCloseArchive(t));
    EXPECT_TRUE(Tool("verify '" + to + "'"));
    // The handles t and src are used again, now for the finished target and the copy inside it.
    ASSERT_TRUE(KFileOpenArchive(to.c_str(), 0, 0, &t));
    ASSERT_TRUE(KFileOpenFileInArchive(t, "f.bin", 0, &src));
    EXPECT_EQ(ReadAll(src), content);
    KFileCloseUnwritten(src);
    EXPECT_TRUE(KFileCloseArchive(t));
}

TEST(ArchiveCopy, ReadErrorLeavesNoTarget) {
    TestSupport::TempDir dir;
    const std::string from = dir / "s.kvr", to = dir / "t.kvr";
    HKArchive s = NewArchive(from, 16384);
    ASSERT_TRUE(Put(s, "f.bin", Content(100000, 5)));
    ASSERT_TRUE(KFileCloseArchive(s));
    ASSERT_TRUE(KFileOpenArchive(from.c_str(), 0, 0, &s));
    HKFile src = nullptr;
    ASSERT_TRUE(KFileOpenFileInArchive(s, "f.bin", 0, &src));
    // Damage the third sector's stored bytes so that its checksum fails.
    Bytes raw = ReadFile(from);
    // The offset is 10922 + 600 = 11522 bytes into the stored data. It reaches the third sector
    // only if the first two compress to about a third of their 16384 bytes, so check it again when
    // the content or the sector size changes. The XOR is sure to change the byte.
    raw[size_t(src->record->entry.dataOffset) + 2 * 16384 / 3 + 600] ^= 0x5A;
    WriteFile(from, raw);
    // The different sector size forces the slow path, which has to decode the source and so meets
    // the damaged sector. The source was opened before the damage, so the failure comes from the
    // copy and not from the open.
    HKArchive t = NewArchive(to, 4096);
    EXPECT_FALSE(KFileCopyFile(src, t, "f.bin", kCreateCompressed, 0));
    // A count of 0 shows that no entry for the failed copy can be found; the archive must still
    // close and verify afterwards.
    EXPECT_EQ(KFileLocateFileEx(t, "f.bin", nullptr, 0, nullptr, nullptr, -1), 0);
    KFileCloseUnwritten(src);
    EXPECT_TRUE(KFileCloseArchive(s));
    ASSERT_TRUE(KFileCloseArchive(t));
    EXPECT_TRUE(Tool("verify '" + to + "'"));
}

}  // namespace
