// Enumerators list names below a prefix: files, folders once each and
// outermost first, deletion markers on request, block order, names that do
// not fit, and folders on disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "Packages/Kivra/KvrrefFixture.h"
#include "Source/Packages/Kivra/Archive/KvrArchive.h"
#include "Source/Packages/Kivra/Write/KFileWrite.h"
#include "Tarnwell/Sys/File/File.h"

using namespace KvrrefFixture;

namespace {

// "<code>:<name>" for every result until the end.
std::string Walk(HKArchive a, const char* prefix, uint32_t flags, uint32_t size = 256) {
    HKEnumerator e = nullptr;
    if (!KFileOpenArchiveEnumerator(a, prefix, flags, &e)) return "refused";
    std::string out;
    std::vector<char> buffer(size);
    // Codes below 2 end the walk. In the expected strings 2 is a file, 3 a folder and 4 a deletion
    // marker.
    for (int code; (code = KFileEnumeratorNext(e, buffer.data(), size)) >= 2;) {
        out += std::to_string(code) + ":" + (code == kEnumNameTooLong ? "" : buffer.data()) + " ";
        // A name that does not fit ends the enumeration, so the code of one more call is added to
        // show that it is 0. With 8 bytes a.txt fits, but abcdefgh.txt needs 13 with its
        // terminator.
        if (code == kEnumNameTooLong) out += std::to_string(KFileEnumeratorNext(e, buffer.data(), size)) + " ";
    }
    (void)KFileCloseArchiveEnumerator(e);
    return out;
}

// Writes six files and a deletion marker, closes the archive and opens it again, so the tests list
// names from the stored archive. m_dir has to stay declared ahead of m_path, whose initialiser
// uses it.
class Enumerators : public ::testing::Test {
protected:
    void SetUp() override {
        HKArchive a = 0;
        ASSERT_TRUE(KFileCreateArchiveAtPath(m_path.c_str(), 0, 0, &a, nullptr));
        // Created in this order: block order differs from listing order.
        for (const char* n : {"other.txt", "data\\x\\y\\z.txt", "data\\sub\\b.txt", "data\\a.txt", "data\\x\\w.txt",
                              "data\\abcdefgh.txt"}) {
            HKFile f = nullptr;
            ASSERT_TRUE(KFileCreateFile(a, n, 1, 0, &f));
            ASSERT_TRUE(KFileWriteFile(f, "!", 1));
            KFileCloseUnwritten(f);
        }
        ASSERT_TRUE(KFileCreateDeleteMarker(a, "data\\gone.txt"));
        ASSERT_TRUE(KFileCloseArchive(a));
        ASSERT_TRUE(KFileOpenArchive(m_path.c_str(), 0, 0, &m_a));
    }
    // Runs while m_dir still exists, so the archive is closed before its folder object is
    // destroyed.
    void TearDown() override { EXPECT_TRUE(KFileCloseArchive(m_a)); }

    TestSupport::TempDir m_dir;
    std::string m_path = m_dir / "e.kvr";
    HKArchive m_a = 0;
};

TEST_F(Enumerators, PrefixesFlagsAndOrders) {
    struct Case {
        const char* prefix;
        // The rows show the bits: 0x1 goes into subfolders, 0x2 lists files, 0x4 folders, 0x8
        // deletion markers, and 0x10 keeps block order. 0x1 alone selects no kind of entry and is
        // refused. In the 0x17 row z.txt is the first block below data, so x and x\y come just
        // before it, and x is not repeated for w.txt.
        uint32_t flags;
        uint32_t size;
        const char* expected;
    } cases[] = {
        {"data", 0x2, 256, "2:a.txt 2:abcdefgh.txt "},
        {"Data/", 0x2, 256, "2:a.txt 2:abcdefgh.txt "},
        {"data", 0x3, 256, "2:a.txt 2:abcdefgh.txt 2:sub\\b.txt 2:x\\w.txt 2:x\\y\\z.txt "},
        {"data", 0xB, 256, "2:a.txt 2:abcdefgh.txt 4:gone.txt 2:sub\\b.txt 2:x\\w.txt 2:x\\y\\z.txt "},
        {"data", 0x7, 256, "2:a.txt 2:abcdefgh.txt 3:sub 2:sub\\b.txt 3:x 2:x\\w.txt 3:x\\y 2:x\\y\\z.txt "},
        {"data", 0x6, 256, "2:a.txt 2:abcdefgh.txt 3:sub 3:x "},
        {"data", 0x17, 256, "3:x 3:x\\y 2:x\\y\\z.txt 3:sub 2:sub\\b.txt 2:a.txt 2:x\\w.txt 2:abcdefgh.txt "},
        {"", 0x7, 256,
         "2:data\\a.txt 2:data\\abcdefgh.txt 2:data\\sub\\b.txt 2:data\\x\\w.txt 2:data\\x\\y\\z.txt 2:other.txt "},
        {"data", 0x2, 8, "2:a.txt 6: 0 "},
        {"data", 0x1, 256, "refused"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Walk(m_a, c.prefix, c.flags, c.size), c.expected) << c.prefix << " flags " << c.flags;
    // Relies on the refused case being the last row, since the error is read once, after the loop.
    EXPECT_EQ(KFileGetLastError(), KFILE_ERROR_INVALID_PARAMETER);
}

TEST(FolderEnumerator, WalksTheFolderDepthFirst) {
    TestSupport::TempDir dir;
    const std::string root = dir / "tree";
    EXPECT_TRUE(Tarnwell::File::CreateDirectory((root + "/sub/deep").c_str(), true));
    // Each stream is a temporary, so its file is flushed and closed before the folder is opened as
    // an archive.
    std::ofstream(root + "/top.txt") << "t";
    std::ofstream(root + "/sub/in.txt") << "i";
    std::ofstream(root + "/sub/deep/low.txt") << "l";
    HKArchive a = 0;
    ASSERT_TRUE(KFileOpenArchive(root.c_str(), 0, 0, &a));
    std::string all = Walk(a, nullptr, 0x7);
    // A folder's files come before its subfolders, and names use backslashes even for a folder on
    // disk.
    EXPECT_EQ(all, "2:top.txt 3:sub 2:sub\\in.txt 3:sub\\deep 2:sub\\deep\\low.txt ");
    // Names are relative to the prefix, and without 0x1 the folder deep is not entered.
    EXPECT_EQ(Walk(a, "sub", 0x2), "2:in.txt ");
    EXPECT_TRUE(KFileCloseArchive(a));
}

}  // namespace
