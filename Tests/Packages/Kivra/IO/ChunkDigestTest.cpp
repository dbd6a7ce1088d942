/*
 * Tests files stored in raw chunks, where one MD5 digest per chunk follows the data. For reading,
 * Fixture has the tool make an archive, DataOffset finds the file's bytes on disk, and the tests
 * change bytes there before ReadRange opens the archive afresh. For writing, a chunk digest view
 * over a memory stream is filled and released, and the stored bytes are compared with digests
 * computed separately.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "Packages/Kivra/KvrrefFixture.h"
#include "Source/Packages/Kivra/Archive/KFile.h"
#include "Source/Packages/Kivra/IO/StreamRecord.h"
#include "Tarnwell/Sys/Error/ErrorList.h"
#include "Tarnwell/Sys/Hash/MD5.h"
#include "Tarnwell/Sys/Util/Buffer.h"

using namespace KvrrefFixture;
using namespace System_Kivra;

namespace {

bool ErrorListHolds(int32_t code, const char* text) {
    for (const auto* r = Tarnwell::ErrorList::Get(); r; r = r->next)
        if (r->code == code && r->message && std::strstr(r->message, text)) return true;
    return false;
}

struct Fixture {
    TestSupport::TempDir dir;
    Bytes content = Content(40960, 3);  // 2.5 chunks of 16384
    // Uses dir, so it must be declared after it: members are initialised in the order of
    // declaration.
    std::string path = dir / "c.kvr";
    Fixture() {
        WriteFile(dir / "src", content);
        EXPECT_TRUE(Tool("create '" + path + "' --version 3 --raw-chunk 16384 '" + (dir / "src") + "=f.bin::plain'"));
    }
    // The data offset of f.bin, read through a first open.
    uint64_t DataOffset() {
        HKArchive h = 0;
        EXPECT_TRUE(KFileOpenArchive(path.c_str(), 0, 0, &h));
        HKFile f = nullptr;
        EXPECT_TRUE(KFileOpenFileInArchive(h, "f.bin", 0, &f));
        uint64_t offset = 0;
        KvrArchive* a = GetArchivePtr(h, false);
        // dataOffset counts from the start of the archive; adding archiveOffset gives the position
        // in the file on disk.
        if (f) offset = f->record->entry.dataOffset + a->archiveOffset;
        KFileCloseUnwritten(f);
        EXPECT_TRUE(KFileCloseArchive(h));
        return offset;
    }
};

// Each kind of failure gives its own text, so a comparison shows which step went wrong. The
// archive is opened again on each call, so changes made on disk in between are seen.
std::string ReadRange(const std::string& path, int64_t offset, uint32_t count) {
    HKArchive h = 0;
    if (!KFileOpenArchive(path.c_str(), 0, 0, &h)) return "<no archive>";
    HKFile f = nullptr;
    std::string out = "<no file>";
    if (KFileOpenFileInArchive(h, "f.bin", 0, &f)) {
        std::string bytes(count, '\0');
        uint32_t got = 0;
        out = Stream::ReadAt(f, bytes.data(), offset, count, &got) && got == count ? bytes : "<failed>";
        KFileCloseUnwritten(f);
    }
    EXPECT_TRUE(KFileCloseArchive(h));
    return out;
}

}  // namespace

TEST(ChunkDigests, ReadsAreCheckedChunkByChunk) {
    Fixture fx;
    const std::string all(fx.content.begin(), fx.content.end());
    EXPECT_EQ(ReadRange(fx.path, 0, 40960), all);
    EXPECT_EQ(ReadRange(fx.path, 32768 + 4000, 4192), all.substr(32768 + 4000)) << "the short last chunk";
    EXPECT_EQ(ReadRange(fx.path, 100, 20000), all.substr(100, 20000)) << "both ends partial";

    const uint64_t at = fx.DataOffset();
    Bytes b = ReadFile(fx.path);
    // The digests begin right after the 40960 data bytes, 16 bytes each, so 2 * 16 + 5 is byte 5
    // of the third.
    b[at + 40960 + 2 * 16 + 5] ^= 1;  // the third digest
    WriteFile(fx.path, b);
    EXPECT_EQ(ReadRange(fx.path, 0, 16384), all.substr(0, 16384)) << "the first chunk still checks";
    EXPECT_EQ(ReadRange(fx.path, 40000, 960), "<failed>");
    EXPECT_TRUE(ErrorListHolds(1006, "ValidateRead - InitializeMD5Buffer fail"));

    b[at + 40960 + 2 * 16 + 5] ^= 1;
    b[at + 20000] ^= 0x10;  // a byte of the second chunk
    WriteFile(fx.path, b);
    // The damaged byte 20000 is outside the 100 bytes asked for, but the digest covers the whole
    // chunk from 16384 to 32767, so the read fails.
    EXPECT_EQ(ReadRange(fx.path, 16384, 100), "<failed>");
    EXPECT_EQ(ReadRange(fx.path, 32768, 8192), all.substr(32768));
}

// An all-zero digest stands for "not yet written" only while a file is
// being written; a reader refuses the chunk it covers.
TEST(ChunkDigests, AnAllZeroDigestIsRefusedWhenReading) {
    Fixture fx;
    const std::string all(fx.content.begin(), fx.content.end());
    const uint64_t at = fx.DataOffset();
    Bytes b = ReadFile(fx.path);
    std::fill(b.begin() + long(at + 40960 + 16), b.begin() + long(at + 40960 + 32), 0);  // the second digest
    WriteFile(fx.path, b);
    EXPECT_EQ(ReadRange(fx.path, 0, 100), all.substr(0, 100));
    EXPECT_EQ(ReadRange(fx.path, 16384, 100), "<failed>");
}

TEST(ChunkDigests, WrittenFilesGetTheirDigestsAppended) {
    Tarnwell::Util::Buffer memory;
    KvrArchive* a = KvrArchive::Create(0);
    ASSERT_TRUE(Stream::OpenMemory(&a->baseStream, &memory));
    StreamRecord file;
    file.archive = a;
    file.entry.dataOffset = 100;
    StreamRecord* view = nullptr;
    ASSERT_TRUE(Stream::OpenChunkDigestView(&file, 1000, 0x4, &view));
    KFileHolder h{view};
    // This is the reference that Release drops below, which closes the view.
    Stream::AddRef(view);
    const Bytes data = Content(2500, 5);
    // Stops 300 bytes short of the first chunk's end. The next write finishes that chunk, so a
    // digest has to carry on across writes.
    ASSERT_TRUE(Stream::WriteAt(&h, data.data(), 100, 700));
    ASSERT_TRUE(Stream::WriteAt(&h, data.data() + 700, 800, 1800));
    Stream::Release(view);  // closes: the digests follow the 2500 bytes

    Bytes stored(2500 + 3 * 16);
    uint32_t got = 0;
    ASSERT_TRUE(Stream::ReadAt(a->baseStream, stored.data(), 100, uint32_t(stored.size()), &got));
    EXPECT_EQ(Bytes(stored.begin(), stored.begin() + 2500), data);
    for (int i = 0; i < 3; ++i) {
        uint8_t md5[16];
        Tarnwell::MD5::Compute(data.data() + i * 1000, i < 2 ? 1000 : 500, md5);
        EXPECT_EQ(0, std::memcmp(md5, stored.data() + 2500 + 16 * i, 16)) << "chunk " << i;
    }
    // The archive's base stream lies on memory, so the buffer is freed last.
    delete a;
    memory.Free();
}
