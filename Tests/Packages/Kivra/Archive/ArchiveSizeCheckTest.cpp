// The size check of an archive's file: a tail beyond the archive is sound
// only for a writable archive or as a complete partial file's trailer.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "Packages/Kivra/KvrrefFixture.h"
#include "Source/Packages/Kivra/Archive/KFile.h"

using namespace KvrrefFixture;

namespace {

// Bit field bytes and a "ptv3" trailer for data of the given size.
Bytes Trailer(const Bytes& bits, int64_t dataSize) {
    // head + 12 leaves out the literal's closing zero. With the 8-byte data size and the 4-byte
    // chunk size 0x4000, which is 16384, both little-endian, the trailer is 24 bytes plus the bit
    // field.
    Bytes t(bits);
    const char head[] = "ptv3\x03\0\0\0\x01\0\0\0";
    t.insert(t.end(), head, head + 12);
    for (int i = 0; i < 8; ++i) t.push_back(uint8_t(uint64_t(dataSize) >> (8 * i)));
    const uint8_t chunk[] = {0x00, 0x40, 0x00, 0x00};
    t.insert(t.end(), chunk, chunk + 4);
    return t;
}

TEST(ArchiveSizeCheck, ATailIsSoundOnlyWhenWritableOrAWholePartialFile) {
    TestSupport::TempDir dir;
    WriteFile(dir / "src", Content(20000, 1));
    const std::string built = dir / "built.kvr";
    ASSERT_TRUE(Tool("create '" + built + "' '" + (dir / "src") + "=a.bin'"));
    const Bytes archive = ReadFile(built);
    const int64_t n = int64_t(archive.size());
    // Rounds up, so 16385 bytes give (16385 + 16383) / 16384 = 2 chunks.
    const int64_t chunks = (n + 16383) / 16384;
    // The cases below pass a single byte as the bit field, so every chunk needs a bit in it.
    ASSERT_LE(chunks, 7);
    // With 2 chunks all is 3 and gap is 2, which leaves the first chunk missing.
    const uint8_t all = uint8_t((1u << chunks) - 1), gap = uint8_t(all & ~1u);
    auto with = [&](const Bytes& tail) {
        Bytes b = archive;
        b.insert(b.end(), tail.begin(), tail.end());
        return b;
    };
    // One bit field byte makes the trailer 25 bytes long, so n + 25 is the size of the whole file.
    // That row is sound although no chunk is marked.
    const struct {
        const char* what;
        Bytes file;
        uint32_t flags;
        bool sound;
    } cases[] = {
        {"exactly the archive", archive, 0, true},
        {"other bytes behind it", with(Bytes(100, 'x')), 0, false},
        {"other bytes behind a writable one", with(Bytes(100, 'x')), 0x10, true},
        {"a trailer with every chunk", with(Trailer({all}, n)), 0, true},
        {"a trailer with a chunk missing", with(Trailer({gap}, n)), 0, false},
        {"a trailer whose data size is the file's", with(Trailer({0x00}, n + 25)), 0, true},
        {"a trailer claiming more data", with(Trailer({all}, n + 100)), 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir / "a.kvr";
        WriteFile(path, c.file);
        HKArchive a = 0;
        // Opening succeeds even with an unsound tail; judging the tail is left to the size check.
        ASSERT_TRUE(KFileOpenArchive(path.c_str(), 0, c.flags, &a));
        EXPECT_EQ(KFileCheckArchiveSize(a), c.sound);
        (void)KFileDiscardArchive(a);
    }
    HKArchive a = 0;
    WriteFile(dir / "short.kvr", Bytes(archive.begin(), archive.end() - 10));
    // Opening may already refuse the shortened file. Both outcomes are accepted, but once opened
    // it has to fail the check.
    if (KFileOpenArchive((dir / "short.kvr").c_str(), 0, 0, &a)) {
        EXPECT_FALSE(KFileCheckArchiveSize(a)) << "shorter than the archive";
        EXPECT_TRUE(KFileCloseArchive(a));
    }
    EXPECT_FALSE(KFileCheckArchiveSize(0));
}

}  // namespace
