/*
 * Builds small archives with the reference tool, reads their files back through the library and
 * compares the bytes with the sources. The fixture writes the sources and the archive to a
 * temporary directory, keeps the expected bytes in memory and holds the archive loaded for the
 * length of a test. Damage tests find a file's data through the loaded block table, change chosen
 * bytes on disk and load the archive again before opening the file. Refusals are checked twice
 * over, by the failed read and by the code and text left in the error list.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Packages/Kivra/KvrrefFixture.h"
#include "Source/Packages/Kivra/Archive/KFile.h"
#include "Source/Packages/Kivra/IO/StreamRecord.h"
#include "Tarnwell/Sys/Error/ErrorList.h"

using namespace KvrrefFixture;
using System_Kivra::Stream::ReadAt;

namespace {

struct Source {
    std::string name;
    size_t size;
    // Goes after "::" in the tool's argument; when empty, the "::" is left out too.
    std::string options;
};

// Make comes first in a test: DataOffset and Patch both need a loaded archive, and m_contents[i]
// holds the expected bytes of files[i].
class ArchivedFileRead : public ::testing::Test {
protected:
    // Writes the sources and an archive of them; loads it.
    void Make(const std::vector<Source>& files, const std::string& archiveOptions = "--version 1") {
        std::string args = "create '" + (m_dir / "a.kvr") + "' " + archiveOptions;
        for (size_t i = 0; i < files.size(); ++i) {
            const std::string local = m_dir / ("src" + std::to_string(i));
            m_contents.push_back(Content(files[i].size, uint32_t(i + 1)));
            WriteFile(local, m_contents.back());
            // For {"f.bin", 5000, "zlib"} as the first source this adds '<dir>/src0=f.bin::zlib'.
            // The single quotes keep backslashes in names such as dir\scr.bin intact.
            args +=
                " '" + local + "=" + files[i].name + (files[i].options.empty() ? "" : "::" + files[i].options) + "'";
        }
        ASSERT_TRUE(Tool(args)) << args;
        ASSERT_TRUE(Load(m_dir / "a.kvr", 0, &m_loaded));
    }
    void TearDown() override {
        if (m_loaded.archive) Unload(m_loaded);
    }
    // Goes from the name to its hash slot, from there to the block entry, and returns that entry's
    // data offset. The tests use it as an index into the bytes of the whole archive file.
    uint64_t DataOffset(const char* name) {
        uint32_t slot;
        EXPECT_TRUE(m_loaded.archive->FindName(name, &slot));
        return m_loaded.archive->blocks[m_loaded.archive->hashes[slot].blockIndex].dataOffset;
    }
    // Flips the mask's bits in one byte of the archive on disk, so a nonzero mask is sure to
    // change it. Call it before opening files: an open file keeps the old archive alive past
    // Unload.
    void Patch(uint64_t at, uint8_t mask) {
        Unload(m_loaded);
        Bytes b = ReadFile(m_dir / "a.kvr");
        b[at] ^= mask;
        WriteFile(m_dir / "a.kvr", b);
        ASSERT_TRUE(Load(m_dir / "a.kvr", 0, &m_loaded));
    }

    TestSupport::TempDir m_dir;
    std::vector<Bytes> m_contents;
    Loaded m_loaded;
};

// Searches the whole list, so a match shows that the error was recorded, not that it came last.
// The code must be equal, while the text may be any part of the message.
bool ErrorListHolds(int32_t code, const char* text) {
    for (const auto* r = Tarnwell::ErrorList::Get(); r; r = r->next)
        if (r->code == code && r->message && std::strstr(r->message, text)) return true;
    return false;
}

}  // namespace

// The sizes cover the sector edges: with 4096-byte sectors, 20000 bytes make four full sectors and
// one of 3616, 4096 makes exactly one, and the last two files hold one byte and none.
TEST_F(ArchivedFileRead, EveryStorageFormReadsBackWhole) {
    const std::vector<Source> files = {
        {"plain.bin", 9000, "plain"},
        {"stored.bin", 9000, "stored"},
        {"zlib.bin", 20000, "zlib"},
        {"bzip2.bin", 20000, "bzip2"},
        {"lzma.bin", 20000, "lzma"},
        {"sparse.bin", 20000, "sparse"},
        {"sz.bin", 20000, "sparse-zlib"},
        {"sb.bin", 20000, "sparse-bzip2"},
        {"multi.bin", 20000, "zlib+bzip2"},
        {"dir\\scr.bin", 20000, "zlib,scramble"},
        {"dir\\adj.bin", 20000, "bzip2,adjusted"},
        {"nock.bin", 20000, "zlib,nochecksums"},
        {"single.bin", 20000, "zlib,single"},
        {"single-scr.bin", 5000, "lzma,single,scramble"},
        {"implode.bin", 20000, "implode"},
        {"dcl.bin", 20000, "dcl"},
        {"implode-scr.bin", 9000, "implode,scramble"},
        {"one.bin", 4096, "zlib"},
        {"tiny.bin", 1, "zlib"},
        {"empty.bin", 0, "zlib"},
    };
    Make(files);
    for (size_t i = 0; i < files.size(); ++i) {
        HKFile f = OpenFile(m_loaded, files[i].name.c_str());
        ASSERT_NE(f, nullptr) << files[i].name;
        EXPECT_EQ(ReadAll(f, files[i].size), m_contents[i]) << files[i].name;
        System_Kivra::Stream::CloseUnwritten(f);
    }
}

TEST_F(ArchivedFileRead, PartialReadsUseTheOneSectorCache) {
    Make({{"f.bin", 5000, "zlib"}});
    HKFile f = OpenFile(m_loaded, "f.bin");
    ASSERT_NE(f, nullptr);
    const Bytes& c = m_contents[0];
    uint8_t buffer[5000];
    uint32_t got = 0;
    // Bytes 4990 to 4999 lie in sector 1, the short last one (4096 to 4999). The next read, at
    // 4980, stays in that sector.
    ASSERT_TRUE(ReadAt(f, buffer, 4990, 10, &got));
    EXPECT_EQ(got, 10u);
    EXPECT_EQ(0, std::memcmp(buffer, c.data() + 4990, 10));
    ASSERT_TRUE(ReadAt(f, buffer, 4980, 10, &got));
    EXPECT_EQ(0, std::memcmp(buffer, c.data() + 4980, 10));
    // Covers bytes 100 to 4599: 3996 from sector 0 and 504 from sector 1, neither of them whole.
    ASSERT_TRUE(ReadAt(f, buffer, 100, 4500, &got)) << "head, nothing whole in the middle, tail";
    EXPECT_EQ(0, std::memcmp(buffer, c.data() + 100, 4500));
    ASSERT_TRUE(ReadAt(f, buffer, 4000, 2000, &got));
    EXPECT_EQ(got, 1000u) << "cut at the file's end";
    EXPECT_EQ(0, std::memcmp(buffer, c.data() + 4000, 1000));

    ASSERT_TRUE(ReadAt(f, buffer, 5000, 10, &got));
    EXPECT_EQ(got, 0u) << "a read at the size gives 0 bytes";
    EXPECT_FALSE(ReadAt(f, buffer, 5001, 1, &got));
    EXPECT_TRUE(ErrorListHolds(87, "kivra_read - offset:5001 out of range (0, 5000)"));
    System_Kivra::Stream::CloseUnwritten(f);
}

TEST_F(ArchivedFileRead, DamagedSectorsAreRefusedOrSkippedByTheStandaloneHandler) {
    Make({{"f.bin", 20000, "zlib"}});
    // The sector table of 5 sectors: 6 words and the checksum word; sector 1's start.
    Bytes data = ReadFile(m_dir / "a.kvr");
    const uint64_t at = DataOffset("f.bin");
    uint32_t second;
    std::memcpy(&second, data.data() + at + 4, 4);
    // Damages the fourth stored byte of sector 1 and leaves the sector table as it was, so the
    // tables still load and only this sector fails.
    Patch(at + second + 3, 0x40);
    HKFile f = OpenFile(m_loaded, "f.bin");
    ASSERT_NE(f, nullptr);
    uint8_t buffer[20000];
    uint32_t got;
    EXPECT_FALSE(ReadAt(f, buffer, 0, 20000, &got));
    EXPECT_TRUE(ErrorListHolds(1006, "ProcessSectors - transform error 1,"));
    EXPECT_TRUE(ReadAt(f, buffer, 8192, 100, &got)) << "other sectors still read";
    System_Kivra::Stream::CloseUnwritten(f);

    HKFile lenient = OpenFile(m_loaded, "f.bin", 0x800);
    ASSERT_NE(lenient, nullptr);
    EXPECT_TRUE(ReadAt(lenient, buffer, 0, 20000, &got));
    // The cast is unchecked and relies on the 0x800 open having attached this type of handler.
    auto* handler = static_cast<Tarnwell::Kivra::KvrStandaloneRepairErrorHandler*>(lenient->record->errorHandler);
    EXPECT_EQ(handler->badSectors, std::vector<uint32_t>{1});
    // Compares sectors 2 to 4 only; what the lenient read leaves in place of sector 1 is not
    // asserted.
    EXPECT_EQ(0, std::memcmp(buffer + 8192, m_contents[0].data() + 8192, 20000 - 8192));
    System_Kivra::Stream::CloseUnwritten(lenient);
}

// A sector whose bytes inflate well but whose checksum disagrees is refused:
// the checksum word of sector 1 is changed, its bytes are not.
TEST_F(ArchivedFileRead, ASectorWhoseChecksumDisagreesIsRefused) {
    Make({{"f.bin", 20000, "zlib"}});
    const Bytes data = ReadFile(m_dir / "a.kvr");
    const uint64_t at = DataOffset("f.bin");
    uint32_t sums, end;
    // With 5 sectors, table entry 5 ends the sector data and starts the checksum table, and entry
    // 6 ends the checksum table.
    std::memcpy(&sums, data.data() + at + 5 * 4, 4);
    std::memcpy(&end, data.data() + at + 6 * 4, 4);
    ASSERT_EQ(end - sums, 5u * 4) << "the checksum table is stored as it is";
    // One word per sector, so sector 1's checksum is 4 bytes into the table. This holds only for a
    // table stored uncompressed, which the assertion above makes sure of.
    Patch(at + sums + 4, 0x01);
    HKFile f = OpenFile(m_loaded, "f.bin");
    ASSERT_NE(f, nullptr);
    uint8_t buffer[20000];
    uint32_t got;
    EXPECT_TRUE(ReadAt(f, buffer, 0, 4096, &got)) << "sector 0 keeps its checksum";
    EXPECT_FALSE(ReadAt(f, buffer, 4096, 4096, &got));
    EXPECT_TRUE(ErrorListHolds(1006, "ProcessSectors - transform error 1,"));
    System_Kivra::Stream::CloseUnwritten(f);
}

TEST_F(ArchivedFileRead, DamagedTablesAreRefused) {
    Make({{"a.bin", 20000, "zlib"}, {"b.bin", 20000, "zlib"}, {"c.bin", 20000, "zlib"}});
    const Bytes data = ReadFile(m_dir / "a.kvr");
    auto word = [&](uint64_t at) {
        uint32_t w;
        std::memcpy(&w, data.data() + at, 4);
        return w;
    };
    const uint64_t a = DataOffset("a.bin"), b = DataOffset("b.bin"), c = DataOffset("c.bin");
    // The offsets above come from the loaded block table, so they are taken before this. The word
    // lambda keeps reading the unchanged copy in data, whatever has already been altered in
    // changed.
    Unload(m_loaded);
    // a.bin: entry 3 made equal to entry 2.
    Bytes changed = data;
    // Sector 2 now starts and ends at the same offset, which gives it a length of zero.
    std::memcpy(changed.data() + a + 12, changed.data() + a + 8, 4);
    // b.bin: the checksum word claims more than n words.
    const uint32_t bEnd = word(b + 20) + 5 * 4 + 1;
    // The table now claims 21 bytes where five checksums take 20.
    std::memcpy(changed.data() + b + 24, &bEnd, 4);
    // c.bin: the checksum table marked compressed with an unknown method.
    changed[c + word(c + 20)] = 7;
    // A length of exactly 20 bytes means the table is stored as it is, and its first byte would
    // not be taken as a method. Claiming 19 makes it count as compressed; a table that is already
    // shorter needs no change.
    if (word(c + 24) - word(c + 20) == 5 * 4) {
        const uint32_t shorter = word(c + 24) - 1;
        std::memcpy(changed.data() + c + 24, &shorter, 4);
    }
    WriteFile(m_dir / "a.kvr", changed);
    ASSERT_TRUE(Load(m_dir / "a.kvr", 0, &m_loaded));
    uint8_t buffer[100];
    uint32_t got;
    const struct {
        const char* name;
        int32_t code;
        const char* text;
        const char* handled;  // what the plain error handler says, if asked
    } cases[] = {
        {"a.bin", 104, "ValidateSectorTable - fail to validate 3 ", nullptr},
        {"b.bin", 104, "InitializeChecksumTable - fail to validate checksum",
         "'HandleReadChecksumError' error handler disabled for 'b.bin'."},
        {"c.bin", 1006, "InitializeChecksumTable - fail to decompress checksum",
         "'HandleReadChecksumError' error handler disabled for 'c.bin'."},
    };
    for (const auto& k : cases) {
        HKFile f = OpenFile(m_loaded, k.name);
        ASSERT_NE(f, nullptr) << k.name;
        EXPECT_FALSE(ReadAt(f, buffer, 0, 100, &got)) << k.name;
        EXPECT_TRUE(ErrorListHolds(k.code, k.text)) << k.name;
        if (k.handled) {
            EXPECT_TRUE(ErrorListHolds(104, k.handled)) << k.name;
        }
        EXPECT_FALSE(ReadAt(f, buffer, 0, 100, &got)) << k.name << ": the next read tries the tables again";
        System_Kivra::Stream::CloseUnwritten(f);
    }
}

TEST_F(ArchivedFileRead, AnOpenFileKeepsItsArchive) {
    Make({{"f.bin", 100, "zlib"}});
    KvrArchive* a = m_loaded.archive;
    HKFile f = OpenFile(m_loaded, "f.bin");
    ASSERT_NE(f, nullptr);
    const HKArchive handle = m_loaded.handle;
    Unload(m_loaded);
    // Keeps TearDown from unloading the archive a second time.
    m_loaded.archive = nullptr;
    EXPECT_EQ(GetArchivePtr(handle, false), a) << "the file's reference keeps it";
    EXPECT_EQ(ReadAll(f, 100), m_contents[0]);
    HKArchive owner = 0;
    EXPECT_TRUE(KFileGetFileArchive(f, &owner));
    EXPECT_EQ(owner, handle);
    System_Kivra::Stream::CloseUnwritten(f);
    // Closing the file gave up the last reference, so the handle no longer leads to an archive.
    EXPECT_EQ(GetArchivePtr(handle, false), nullptr);
}
