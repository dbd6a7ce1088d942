// Archives written by this library are checked by the independent reference
// tool: its verifier must accept them and give every file's MD5.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Packages/Kivra/KvrrefFixture.h"
#include "Source/Packages/Kivra/Archive/KvrArchive.h"
#include "Source/Packages/Kivra/Write/KFileWrite.h"
#include "Tarnwell/Sys/Hash/MD5.h"

using namespace KvrrefFixture;

namespace {

// Each pass writes two digits and a terminator that the next pass overwrites, so the last
// terminator lands in text[32] and 33 bytes are exactly enough.
std::string Md5Hex(const Bytes& b) {
    uint8_t d[16];
    Tarnwell::MD5::Compute(b.data(), uint32_t(b.size()), d);
    char text[33];
    for (int i = 0; i < 16; ++i) std::snprintf(text + 2 * i, 3, "%02x", d[i]);
    return text;
}

// "<md5>  <name>" lines of the tool, by name.
std::map<std::string, std::string> ToolMd5s(const TestSupport::TempDir& dir, const std::string& archive,
                                            const std::string& extra = "") {
    const std::string out = dir / "md5.txt";
    const std::string command = "python3 '" + ToolPath() + "' md5 " + extra + " '" + archive + "' > '" + out + "'";
    // A non-zero exit of the tool gives an empty map. Callers look names up with md5s[name], so a
    // failed run shows as an empty string that matches no digest.
    std::map<std::string, std::string> result;
    if (std::system(command.c_str()) != 0) return result;
    std::ifstream f(out);
    std::string line;
    // The digest takes 32 characters and two blanks follow, so the name starts at 34. A line of 34
    // characters or fewer holds no name and is skipped.
    while (std::getline(f, line))
        if (line.size() > 34) result[line.substr(34)] = line.substr(0, 32);
    return result;
}

// The exit status is not looked at: 2>&1 sends errors into the same text, so a comparison with
// "ok\n" fails on whatever else the tool prints. args reaches the shell as it stands, so callers
// put the quotes round paths themselves.
std::string ToolOutput(const TestSupport::TempDir& dir, const std::string& args) {
    const std::string out = dir / "tool.txt";
    const std::string command = "python3 '" + ToolPath() + "' " + args + " > '" + out + "' 2>&1";
    std::system(command.c_str());
    return TestSupport::ReadText(out);
}

// Writes the content in calls of at most piece bytes, which must not be 0 or the loop would not
// advance. Empty content makes no write call at all, so create and close alone have to leave a
// valid entry. The result tells of the create and the writes, not of the close.
bool PutFile(HKArchive a, const std::string& name, const Bytes& content, uint32_t flags, uint32_t piece = 1000) {
    HKFile f = nullptr;
    if (!KFileCreateFile(a, name.c_str(), uint32_t(content.size()), flags, &f)) return false;
    bool ok = true;
    for (size_t at = 0; at < content.size() && ok; at += piece)
        ok = KFileWriteFile(f, content.data() + at, uint32_t(std::min<size_t>(piece, content.size() - at)));
    KFileCloseUnwritten(f);
    return ok;
}

// A missing file, a failed or short read and a file of no bytes all give an empty result. For
// empty.bin it is therefore the digest listed by the tool that proves the entry exists.
Bytes ReadBack(HKArchive a, const std::string& name) {
    HKFile f = nullptr;
    if (!KFileOpenFileInArchive(a, name.c_str(), 0, &f)) return {};
    // A negative size is raised to 0 before the cast, which would otherwise turn it into a huge
    // vector length.
    Bytes b(size_t(std::max<int64_t>(0, KFileGetFileSize(f))));
    uint32_t got = 0;
    if (!b.empty() && (!KFileReadFile(f, b.data(), uint32_t(b.size()), &got) || got != b.size())) b.clear();
    KFileCloseUnwritten(f);
    return b;
}

// Returns the text from behind the first "field=" to the end of that line: "archive_position=512"
// gives "512". The search does not look at what stands before the match, so a longer name ending
// in field would match too if it came first.
std::string ToolField(const TestSupport::TempDir& dir, const std::string& archive, const std::string& field) {
    const std::string info = ToolOutput(dir, "info '" + archive + "'");
    const size_t at = info.find(field + "=");
    return at == std::string::npos ? ""
                                   : info.substr(at + field.size() + 1, info.find('\n', at) - at - field.size() - 1);
}

// Offset column of "ls -l" for a name.
std::string ToolOffset(const TestSupport::TempDir& dir, const std::string& archive, const std::string& name) {
    std::istringstream lines(ToolOutput(dir, "ls -l '" + archive + "'"));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string index, flags, size, stored, offset, n;
        // Columns are split at blanks, so a name looked up here must hold none. A line with fewer
        // than six columns leaves n empty and matches no real name.
        words >> index >> flags >> size >> stored >> offset >> n;
        if (n == name) return offset;
    }
    return "";
}

// One storage form. The label becomes part of the test's name, so it may hold only letters, digits
// and underscores.
struct WriteCase {
    const char* label;
    bool version3;
    int32_t rawChunk;
    bool compressTables;
    // Given to the create call. A value other than 0 also makes the test expect the archive to
    // start at 512 instead of at the file's beginning.
    uint32_t userData;
    uint32_t sectorSize;
};

class ArchiveWriteCases : public ::testing::TestWithParam<WriteCase> {};

// Every storage form a writer makes: many sectors written in pieces, one
// sector (a single unit), plain, empty, a file closed after half its
// declared size, a file with a time; then a reopen that deletes a plain file,
// and one more that puts a smaller file into its room.
TEST_P(ArchiveWriteCases, ReferenceToolVerifiesEveryFile) {
    const WriteCase& c = GetParam();
    TestSupport::TempDir dir;
    const std::string path = dir / "a.kvr";
    KvrCreateOptions o;
    o.sectorSize = c.sectorSize;
    o.version3 = c.version3;
    o.rawChunkSize = c.rawChunk;
    o.compressTables = c.compressTables;
    HKArchive a = 0;
    ASSERT_TRUE(KFileCreateArchiveAtPath(path.c_str(), 0, c.userData, &a, &o));
    // The sizes are chosen against the sector size. With 4096, big.bin fills 12 sectors and puts
    // 848 bytes into a 13th, plain.bin needs two and one.bin fits into one. With 16384, big.bin
    // needs four and plain.bin fits into one.
    std::map<std::string, Bytes> files = {
        {"data\\big.bin", Content(50000, 1)}, {"data\\one.bin", Content(1000, 2)},
        {"plain.bin", Content(7000, 3)},      {"empty.bin", {}},
        {"timed.bin", Content(300, 4)},
    };
    // Neither sector size is a multiple of 999, so in big.bin sector ends fall inside a write and
    // the writer has to carry the rest over to the next one.
    for (const auto& [name, content] : files)
        ASSERT_TRUE(PutFile(a, name, content, name == "plain.bin" ? 0 : kCreateCompressed, 999)) << name;
    const Bytes half = Content(10000, 5);
    HKFile f = nullptr;
    ASSERT_TRUE(KFileCreateFile(a, "half.bin", 10000, kCreateCompressed, &f));
    ASSERT_TRUE(KFileWriteFile(f, half.data(), 5000));
    KFileCloseUnwritten(f);
    // Only the 5000 bytes written count, not the 10000 declared, so the tool's digest and our
    // reader must both end there.
    files["half.bin"] = Bytes(half.begin(), half.begin() + 5000);
    // The time is set through a new handle on a finished file before the tables are stored. The
    // content checks further down expect its 300 bytes unchanged.
    ASSERT_TRUE(KFileOpenFileInArchive(a, "timed.bin", 0, &f));
    ASSERT_TRUE(KFileSetFileTime(f, 0x01D0000012345678ull));
    KFileCloseUnwritten(f);
    ASSERT_TRUE(KFileCloseArchive(a));
    EXPECT_FALSE(TestSupport::ReadText(path + ".writeCacheBackup").size());
    EXPECT_EQ(ToolOutput(dir, "verify '" + path + "'"), "ok\n");
    if (c.userData) {
        EXPECT_EQ(ToolField(dir, path, "archive_position"), "512");
    }

    // Asked before the delete, because afterwards the listing no longer has the name.
    const std::string plainOffset = ToolOffset(dir, path, "plain.bin");
    ASSERT_TRUE(KFileOpenArchive(path.c_str(), 0, kOpenWritable, &a));
    ASSERT_EQ(KFileDeleteFile(a, "plain.bin", 0), 1);
    files.erase("plain.bin");
    // This file and reused.bin are both 5000 plain bytes, less than the 7000 of plain.bin, so size
    // keeps neither out of the freed area. What differs is the session in which they are added.
    files["same_session.bin"] = Content(5000, 7);
    ASSERT_TRUE(PutFile(a, "same_session.bin", files["same_session.bin"], 0));
    ASSERT_TRUE(KFileCloseArchive(a));
    // The area of a file deleted in this session stays untouched until its
    // tables are stored (the backup's old state still needs it); the next
    // session reuses it.
    EXPECT_NE(ToolOffset(dir, path, "same_session.bin"), plainOffset);
    ASSERT_TRUE(KFileOpenArchive(path.c_str(), 0, kOpenWritable, &a));
    files["reused.bin"] = Content(5000, 6);
    ASSERT_TRUE(PutFile(a, "reused.bin", files["reused.bin"], 0));
    ASSERT_TRUE(KFileCloseArchive(a));
    EXPECT_EQ(ToolOutput(dir, "verify '" + path + "'"), "ok\n");
    // The same offset shows that the file went to the start of the freed area and was not
    // appended.
    EXPECT_EQ(ToolOffset(dir, path, "reused.bin"), plainOffset);

    // Looking up a name the tool did not list adds an empty entry, which fails the comparison.
    // plain.bin has left files, so the loop cannot add it before the count below.
    auto md5s = ToolMd5s(dir, path);
    ASSERT_TRUE(KFileOpenArchive(path.c_str(), 0, 0, &a));
    for (const auto& [name, content] : files) {
        EXPECT_EQ(md5s[name], Md5Hex(content)) << name;
        EXPECT_EQ(ReadBack(a, name), content) << name;
    }
    EXPECT_EQ(md5s.count("plain.bin"), 0u);
    if (c.version3) {
        // Whole maps are compared, so a name that just one of the two runs lists fails as well.
        EXPECT_EQ(ToolMd5s(dir, path, "--het"), md5s);
    }
    EXPECT_TRUE(KFileCloseArchive(a));
}

// The first forms change one or two settings, the last combines version 3, chunks, compressed
// tables and user data. In v3_chunk_compressed_tables a chunk is four times the sector size, in
// the other chunk forms the two are equal.
INSTANTIATE_TEST_SUITE_P(Forms, ArchiveWriteCases,
                         ::testing::Values(WriteCase{"v1", false, 0, false, 0, 4096},
                                           WriteCase{"v1_compressed_tables", false, 0, true, 0, 4096},
                                           WriteCase{"v1_user_data", false, 0, false, 100, 4096},
                                           WriteCase{"v3_het_bet", true, 0, false, 0, 4096},
                                           WriteCase{"v3_chunk_16384", true, 16384, false, 0, 16384},
                                           WriteCase{"v3_chunk_compressed_tables", true, 16384, true, 0, 4096},
                                           WriteCase{"v3_chunk_user_data", true, 16384, true, 100, 16384}),
                         [](const auto& info) { return std::string(info.param.label); });

// A file whose last byte is written is already readable, while its writer
// is still open: every chunk matches its digest, compressed or plain, with
// the last chunk partial.
TEST(ArchiveWrite, AFileIsReadableOnceWrittenBeforeItsWriterCloses) {
    TestSupport::TempDir dir;
    const std::string path = dir / "a.kvr";
    KvrCreateOptions o;
    o.sectorSize = 4096;
    o.rawChunkSize = 4096;
    HKArchive a = 0;
    ASSERT_TRUE(KFileCreateArchiveAtPath(path.c_str(), 0, 0, &a, &o));
    // 43000 is 10 x 4096 + 2040, so the plain form ends in a chunk of 2040 bytes.
    const Bytes content = Content(43000, 8);
    for (const uint32_t flags : {uint32_t(kCreateCompressed), 0u}) {
        const std::string name = flags ? "packed.bin" : "plain.bin";
        HKFile f = nullptr;
        ASSERT_TRUE(KFileCreateFile(a, name.c_str(), uint32_t(content.size()), flags, &f));
        ASSERT_TRUE(KFileWriteFile(f, content.data(), uint32_t(content.size())));
        // Read through a second handle while f is still open. The write above reached the declared
        // size, so it alone must have finished the file; the read after the close shows that
        // closing changes nothing.
        EXPECT_EQ(ReadBack(a, name), content) << name;
        KFileCloseUnwritten(f);
        EXPECT_EQ(ReadBack(a, name), content) << name;
    }
    ASSERT_TRUE(KFileCloseArchive(a));
    EXPECT_EQ(ToolOutput(dir, "verify '" + path + "'"), "ok\n");
}

TEST(ArchiveWrite, SmokeVerifies) {
    TestSupport::TempDir dir;
    const std::string path = dir / "a.kvr";
    HKArchive a = 0;
    ASSERT_TRUE(KFileCreateArchiveAtPath(path.c_str(), 0, 0, &a, nullptr));
    const Bytes x = Content(10000, 1), y = Content(3000, 2);
    ASSERT_TRUE(PutFile(a, "data/x.bin", x, kCreateCompressed));
    ASSERT_TRUE(PutFile(a, "y.bin", y, 0));
    ASSERT_TRUE(KFileCloseArchive(a));
    EXPECT_EQ(ToolOutput(dir, "verify '" + path + "'"), "ok\n");
    auto md5s = ToolMd5s(dir, path);
    // The file was added as data/x.bin, but the archive lists it with a backslash.
    EXPECT_EQ(md5s["data\\x.bin"], Md5Hex(x));
    EXPECT_EQ(md5s["y.bin"], Md5Hex(y));
}

}  // namespace
