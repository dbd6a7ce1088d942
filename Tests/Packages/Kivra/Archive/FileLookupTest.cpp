/*
 * Builds small archives with the reference tool, opens them through the KFile calls and checks
 * which copy a name, a digest or a size leads to. The fixture keeps the handles it opens in one
 * list and closes them at teardown, so a test that searches all open archives sees just the ones
 * it made itself. Later tests edit a loaded table entry by hand and compare whole files with the
 * MD5s the tool prints.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "Packages/Kivra/KvrrefFixture.h"
#include "Source/Packages/Kivra/Archive/KFile.h"
#include "Source/Packages/Kivra/Format/ArchiveTableLoad.h"
#include "Tarnwell/Sys/Hash/MD5.h"

using namespace KvrrefFixture;

namespace {

class FileLookup : public ::testing::Test {
protected:
    // The pairs are the name inside the archive and its content. Each content goes to a local file
    // named after the archive and its index, such as p1.kvr-0, so that several archives can share
    // one directory.
    HKArchive Archive(const std::string& name, int32_t priority,
                      const std::vector<std::pair<std::string, std::string>>& files,
                      const std::string& options = "--version 1") {
        std::string args = "create '" + (m_dir / name) + "' " + options;
        for (size_t i = 0; i < files.size(); ++i) {
            const std::string local = m_dir / (name + "-" + std::to_string(i));
            WriteFile(local, Bytes(files[i].second.begin(), files[i].second.end()));
            args += " '" + local + "=" + files[i].first + "'";
        }
        EXPECT_TRUE(Tool(args)) << args;
        HKArchive h = 0;
        EXPECT_TRUE(KFileOpenArchive((m_dir / name).c_str(), priority, 0, &h));
        m_opened.push_back(h);
        return h;
    }
    void TearDown() override {
        for (HKArchive h : m_opened) EXPECT_TRUE(KFileCloseArchive(h));
    }
    static std::string Load(HKArchive h, const char* name, uint32_t flags = 0) {
        void* bytes = nullptr;
        uint32_t size = 0;
        if (!KFileLoadFile(h, name, &bytes, &size, 1, flags)) return "<none>";
        std::string s(static_cast<char*>(bytes), size);
        EXPECT_EQ(static_cast<char*>(bytes)[size], '\0') << "the extra byte is zero";
        (void)KFileUnloadFile(bytes);
        return s;
    }

    TestSupport::TempDir m_dir;
    std::vector<HKArchive> m_opened;
};

}  // namespace

TEST_F(FileLookup, PrioritiesAndDeletionMarkers) {
    // Priorities rise from 1 to 3, and the highest archive has no b.txt of its own, just a
    // deletion marker for it, above two real copies.
    const HKArchive low = Archive("p1.kvr", 1, {{"a.txt", "a from 1"}, {"c.txt", "c from 1"}, {"b.txt", "b from 1"}});
    const HKArchive mid = Archive("p2.kvr", 2, {{"a.txt", "a from 2"}, {"b.txt", "b from 2"}});
    const HKArchive top = Archive("p3.kvr", 3, {{"d.txt", "d from 3"}}, "--version 1 --delete-marker b.txt");
    // With no archive given, all three are searched from the highest priority down. With one
    // given, that one alone is searched, unless 0x1000 asks for those after it: a.txt after the
    // middle archive comes from the low one.
    const struct {
        const char* what;
        HKArchive given;
        const char* name;
        uint32_t flags;
        std::string expected;
    } cases[] = {
        {"the higher copy wins", 0, "a.txt", 0, "a from 2"},
        {"only the lowest has it", 0, "C.TXT", 0, "c from 1"},
        {"a marker hides every lower copy", 0, "b.txt", 0, "<none>"},
        {"the given archive alone", mid, "b.txt", 0, "b from 2"},
        {"after the given archive", mid, "a.txt", 0x1000, "a from 1"},
        {"after the marker's archive", top, "b.txt", 0x1000, "b from 2"},
        {"not in the given archive", low, "d.txt", 0, "<none>"},
        {"archives not searched", 0, "a.txt", 0x8, "<none>"},
    };
    for (const auto& c : cases) EXPECT_EQ(Load(c.given, c.name, c.flags), c.expected) << c.what;
    HKArchive found = 0;
    EXPECT_EQ(KFileLocateFileEx(0, "b.txt", nullptr, 0, &found, nullptr, -1), 0) << "a marker locates as nothing";
    EXPECT_EQ(KFileLocateFileEx(0, "a.txt", nullptr, 0, &found, nullptr, -1), 1);
    EXPECT_EQ(found, mid);

    // Cleared first, so that the code read below can come only from the failed open.
    KFileSetLastError(0);
    HKFile f = nullptr;
    EXPECT_EQ(KFileOpenFileEx(0, "missing.txt", nullptr, 0, &f, nullptr, -1), 0);
    EXPECT_EQ(KFileGetLastError(), uint32_t(KFILE_ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(f, nullptr);
}

TEST_F(FileLookup, DigestsSizesAndDisk) {
    // The MD5 attribute is what gives the lookup by digest something to compare with.
    const HKArchive h =
        Archive("d.kvr", 1, {{"x.bin", "xxxx"}, {"y.bin", "yyyyyyyy"}}, "--version 1 --attributes crc,md5");
    uint8_t md5[16];
    Tarnwell::MD5::Compute("yyyyyyyy", 8, md5);
    HKFile f = nullptr;
    ASSERT_EQ(KFileOpenFileEx(h, nullptr, md5, 0, &f, nullptr, -1), 1) << "found by its digest";
    EXPECT_EQ(KFileGetFileSize(f), 8);
    KFileCloseUnwritten(f);
    uint8_t other[16];
    Tarnwell::MD5::Compute("zzzz", 4, other);
    EXPECT_EQ(KFileOpenFileEx(h, "x.bin", other, 0, &f, nullptr, -1), 0) << "no file carries that digest";
    // The last argument is the size the file must have, and -1 asks for no check. x.bin holds 4
    // bytes, so 5 finds nothing.
    EXPECT_EQ(KFileOpenFileEx(h, "x.bin", nullptr, 0, &f, nullptr, 5), 0) << "the stored size differs";

    WriteFile(m_dir / "loose.txt", Bytes{'o', 'n', ' ', 'd', 'i', 's', 'k'});
    ASSERT_TRUE(KFileSetBasePath(m_dir.Path().c_str()));
    // No directory sub exists, so only the last component can match under the base path. The
    // result 2 tells a file on disk from one in an archive, which gives 1.
    EXPECT_EQ(KFileOpenFileEx(0, "sub/loose.txt", nullptr, 0x2, &f, nullptr, -1), 2) << "by its last component";
    KFileCloseUnwritten(f);
    EXPECT_EQ(Load(0, "loose.txt", 0x1), "on disk");
    EXPECT_TRUE(KFileSetBasePath(""));

    // A file of 4 GiB is not loaded with a size cut to 32 bits.
    const std::string big = m_dir / "big.bin";
    // Growing an empty file to 2^32 bytes writes no data. The low 32 bits of that size are 0, so a
    // cut size would look like an empty file and load without complaint.
    const int fd = ::open(big.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 0x100000000ll), 0);
    ::close(fd);
    // Both start with values that are not zero, so the checks below prove that the failing call
    // clears them.
    void* bytes = reinterpret_cast<void*>(1);
    uint32_t size = 7;
    EXPECT_FALSE(KFileLoadFile(0, big.c_str(), &bytes, &size, 0, 0x1));
    EXPECT_EQ(KFileGetLastError(), uint32_t(KFILE_ERROR_FILE_INVALID));
    EXPECT_EQ(bytes, nullptr);
    EXPECT_EQ(size, 0u);
}

TEST_F(FileLookup, ReadingEndsAndUnusableEntries) {
    const HKArchive h = Archive("r.kvr", 1, {{"f.txt", "0123456789"}, {"g.txt", "abc"}});
    HKFile f = nullptr;
    ASSERT_TRUE(KFileOpenFileInArchive(h, "f.txt", 0, &f));
    char buffer[32];
    uint32_t got = 0;
    ASSERT_TRUE(KFileReadFile(f, buffer, 4, &got));
    // Four of the ten bytes are gone, so a request for 20 gets 6. The call still succeeds, and
    // only the last error tells that the end was reached.
    ASSERT_TRUE(KFileReadFile(f, buffer + 4, 20, &got));
    EXPECT_EQ(got, 6u) << "a short read hands out what there is";
    EXPECT_EQ(KFileGetLastError(), uint32_t(KFILE_ERROR_END_OF_FILE));
    EXPECT_EQ(std::string(buffer, 10), "0123456789");
    KFileSetLastError(0);
    EXPECT_TRUE(KFileReadFile(f, buffer, 1, &got));
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(KFileGetLastError(), uint32_t(KFILE_ERROR_END_OF_FILE));
    EXPECT_FALSE(KFileReadFile(f, buffer, 1, nullptr));
    KFileCloseUnwritten(f);

    // The hash and block tables must be loaded before the test can reach into them.
    KvrArchive* a = GetArchivePtr(h, false);
    ASSERT_TRUE(System_Kivra::LoadArchiveTables(a));
    uint32_t slot;
    ASSERT_TRUE(a->FindName("g.txt", &slot));
    KvrTableEntry& e = a->blocks[a->hashes[slot].blockIndex];
    // Clears flag bits 8 to 20 and then claims 4 stored bytes for a file of 3. The reference
    // points into the open archive's own table, so the next open meets the changed entry.
    e.flags &= ~0x1FFF00u;
    e.storedSize = e.fileSize + 1;
    EXPECT_EQ(KFileOpenFileEx(h, "g.txt", nullptr, 0, &f, nullptr, -1), 0);
    EXPECT_EQ(KFileGetLastError(), uint32_t(KFILE_ERROR_FILE_INVALID));
}

TEST_F(FileLookup, EveryFixtureReadsAsTheReferenceToolSaysIt) {
    WriteFile(m_dir / "ud", Bytes(3000, 7));
    const std::string forms[] = {
        "--version 0",
        "--version 2 --method bzip2",
        "--version 3 --raw-chunk 16384 --het-bet --method lzma",
        "--version 1 --scramble --method sparse-zlib",
        "--version 1 --adjusted-key --single-unit",
        "--version 3 --user-data '" + (m_dir / "ud") + "' --method zlib+bzip2",
        "--version 1 --junk 1024 --sector-shift 0",
    };
    int n = 0;
    for (const std::string& form : forms) {
        const std::string name = "fx" + std::to_string(n++) + ".kvr";
        std::string args = "create '" + (m_dir / name) + "' " + form;
        for (int i = 0; i < 3; ++i) {
            const std::string local = m_dir / (name + std::to_string(i));
            // The counter has already moved on here: the first form makes fx0.kvr with seeds 10,
            // 11 and 12 and sizes 1000, 10000 and 19000.
            WriteFile(local, Content(size_t(1000 + 9000 * i), uint32_t(n * 10 + i)));
            args += " '" + local + "=dir\\f" + std::to_string(i) + ".bin'";
        }
        ASSERT_TRUE(Tool(args)) << form;
        const std::string listing = m_dir / (name + ".md5");
        ASSERT_EQ(
            std::system(("python3 '" + ToolPath() + "' md5 '" + (m_dir / name) + "' > '" + listing + "'").c_str()), 0);
        HKArchive h = 0;
        ASSERT_TRUE(KFileOpenArchive((m_dir / name).c_str(), 1, 0x400, &h)) << form;
        std::ifstream lines(listing);
        std::string digest, file;
        int checked = 0;
        // The fields are split at white space, so this loop relies on file names without blanks.
        while (lines >> digest >> file) {
            void* bytes = nullptr;
            uint32_t size = 0;
            ASSERT_TRUE(KFileLoadFile(h, file.c_str(), &bytes, &size, 0, 0)) << form << " " << file;
            uint8_t md5[16];
            Tarnwell::MD5::Compute(bytes, size, md5);
            char hex[33];
            // Each call writes two digits and a zero that the next pair overwrites. The last zero
            // lands in hex[32], hence 33 bytes.
            for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", md5[i]);
            EXPECT_EQ(digest, hex) << form << " " << file;
            (void)KFileUnloadFile(bytes);
            ++checked;
        }
        // Without this an empty listing would pass unnoticed. More than three is fine, as the tool
        // may list further files.
        EXPECT_GE(checked, 3) << form;
        EXPECT_TRUE(KFileCloseArchive(h));
    }
}
