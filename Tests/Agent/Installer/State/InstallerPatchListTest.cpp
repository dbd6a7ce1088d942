/*
 * Checks how a patch list becomes a lookup table: hex text is parsed into a 16-byte digest, text
 * lines into entries found by the digest that opens the line, and a list stored in an archive into
 * the same table. The text tests feed the parser directly. The archive test writes a real archive
 * to a temporary folder, closes it and opens it again, so that reading goes through the archive
 * library.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "Agent/Installer/InstallerTestSupport.h"
#include "Agent/Installer/State/InstallerPatchList.h"
#include "Source/Packages/Kivra/Write/KFileWrite.h"

namespace {

using namespace Agent::Installer;

Digest Hex(const char* text) { return ParsePatchDigest(text); }

TEST(InstallerPatchListTest, DigestFields) {
    const Digest zero{};
    EXPECT_EQ(Hex(""), zero);
    EXPECT_EQ(Hex("x"), zero);
    const Digest d = Hex("00112233445566778899AABBCCDDEEFF");
    EXPECT_EQ(d[0], 0x00);
    EXPECT_EQ(d[5], 0x55);
    EXPECT_EQ(d[15], 0xFF);
    EXPECT_EQ(Hex("00112233445566778899aabbccddeeff"), d);
    // A short field fills what it has; a non-digit counts as 0.
    EXPECT_EQ(Hex("ab")[0], 0xAB);
    EXPECT_EQ(Hex("ab")[1], 0x00);
    EXPECT_EQ(Hex("zz11")[0], 0x00);
    EXPECT_EQ(Hex("zz11")[1], 0x11);
}

TEST(InstallerPatchListTest, LinesMakeEntries) {
    // The text mixes the line ends "\r\n", "\n" and a lone "\r", and holds an empty line and an
    // "x" line that make no entry. Digest 1111... comes twice, so four filled lines give two
    // entries.
    const std::string text =
        "0123456789abcdef0123456789ABCDEF;;;FFEEDDCCBBAA99887766554433221100;patches\\a.ptch\r\n"
        "\n"
        "x\r"
        "11111111111111111111111111111111;22222222222222222222222222222222;Data\\base.bin;"
        "33333333333333333333333333333333;patches\\b.ptch\n"
        "11111111111111111111111111111111;-;Data\\other.bin; ;second wins\n";
    InstallerPatchTable table;
    ASSERT_EQ(table.AddLines(text.data(), int(text.size())).Code(), kSuccess);
    EXPECT_EQ(table.Size(), 2u);
    const InstallerPatchEntry* a = table.Find(Hex("0123456789ABCDEF0123456789abcdef"));
    ASSERT_NE(a, nullptr);
    // An empty second field, and the "-" in the later entry, both give an entry that patches
    // itself, even where a base name is present.
    EXPECT_TRUE(a->PatchesItself());
    EXPECT_EQ(a->baseName, "");
    EXPECT_EQ(a->patchName, "patches\\a.ptch");
    EXPECT_EQ(a->patchDigest, Hex("ffeeddccbbaa99887766554433221100"));
    const InstallerPatchEntry* b = table.Find(Hex("11111111111111111111111111111111"));
    ASSERT_NE(b, nullptr);
    // The later line replaces the earlier one whole: the base digest 2222..., the base name and
    // the patch name of the first are gone.
    EXPECT_EQ(b->baseName, "Data\\other.bin");
    EXPECT_EQ(b->patchName, "second wins");
    EXPECT_TRUE(b->PatchesItself());
    // Only the first field is a key; this digest stood in the base field.
    EXPECT_EQ(table.Find(Hex("22222222222222222222222222222222")), nullptr);
    EXPECT_EQ(InstallerPatchTable().Find(Digest{}), nullptr);
}

class PatchListArchiveTest : public InstallerTest::CleanInstaller {
protected:
    // Returns an archive open for reading, which the caller must close. The counter gives each
    // archive its own file name, so a test can hold several open at once.
    HKArchive Make(const std::map<std::string, std::string>& files) {
        const std::string path = m_dir / ("a" + std::to_string(++m_count) + ".kvr");
        HKArchive a = 0;
        EXPECT_TRUE(KFileCreateArchiveAtPath(path.c_str(), 0, 0, &a, nullptr));
        for (const auto& f : files) {
            HKFile h = nullptr;
            EXPECT_TRUE(KFileCreateFile(a, f.first.c_str(), uint32_t(f.second.size()), 0, &h));
            EXPECT_TRUE(KFileWriteFile(h, f.second.data(), uint32_t(f.second.size())));
            KFileCloseUnwritten(h);
        }
        // The written archive is closed first, and the read handle comes from a fresh open of the
        // same path.
        EXPECT_TRUE(KFileCloseArchive(a));
        HKArchive opened = 0;
        EXPECT_TRUE(KFileOpenArchive(path.c_str(), 100, 0, &opened));
        return opened;
    }
    TestSupport::TempDir m_dir;
    int m_count = 0;
};

TEST_F(PatchListArchiveTest, ReadsTheListOfAnArchiveAndFailsWithoutOne) {
    InstallerPatchTable table;
    HKArchive with = Make({{"installerpatch.lst", "44444444444444444444444444444444;;;;p\\x.ptch\r\n"}});
    EXPECT_EQ(ReadInstallerPatchList(table, with).Code(), kSuccess);
    EXPECT_NE(table.Find(Hex("44444444444444444444444444444444")), nullptr);
    HKArchive without = Make({{"other.txt", "hello"}});
    InstallerStatus status = ReadInstallerPatchList(table, without);
    // A missing list is worse than a warning, and the table keeps the entry from the first read.
    EXPECT_GT(status.Code(), kWarning);
    EXPECT_EQ(table.Size(), 1u);
    EXPECT_TRUE(KFileCloseArchive(with));
    EXPECT_TRUE(KFileCloseArchive(without));
}

}  // namespace
