/*
 * Checks how patch archives are picked by name, put in reading order and tied to pieces of a
 * torrent. The scanner splits a path into prefix, data set and build; the set's Build uses such a
 * pattern on the data folder, adds the product's listed archives and opens them. AssignPieces then
 * gives the archives their piece ranges, by which a reader can tell which pieces a read has to
 * wait for.
 */
#include "Agent/Updates/Tasks/Patch/PatchArchiveSet.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "Agent/Service/TestResources.h"
#include "Packages/Kivra/KvrrefFixture.h"

using namespace Agent;

namespace {

// Matched against paths below the data folder. The prefix may hold dashes itself: in
// "wow-patch-123" the build is what follows the last one.
const char* kRegex = "^(?<dataset>[^/]+)/(?<prefix>[^/]+)-(?<build>\\d+)\\.KVR$";

TEST(ArchiveNameScannerTest, NamedGroupsMustAllBeThere) {
    ArchiveNameScanner scanner(kRegex);
    ASSERT_TRUE(scanner.Compiled());
    std::string prefix, dataset;
    int build = 0;
    // The extension is in lower case here and in upper case in the pattern, so this also shows
    // that case is ignored.
    ASSERT_TRUE(scanner.Match("enUS/wow-patch-123.kvr", prefix, dataset, build));
    EXPECT_EQ(prefix, "wow-patch");
    EXPECT_EQ(dataset, "enUS");
    EXPECT_EQ(build, 123);
    // Without a folder the data set group has nothing to match.
    EXPECT_FALSE(scanner.Match("wow-patch-123.KVR", prefix, dataset, build));
    EXPECT_FALSE(scanner.Match("enUS/wow-patch-12345678.KVR", prefix, dataset, build)) << "a build of 8 digits";
    // Here the pattern lets the data set be empty, so the expression itself matches "/x-1" and the
    // refusal comes from the scanner.
    ArchiveNameScanner optional("^(?<dataset>[a-z]*)/(?<prefix>x)-(?<build>\\d+)$");
    EXPECT_FALSE(optional.Match("/x-1", prefix, dataset, build)) << "an empty group";
    EXPECT_FALSE(ArchiveNameScanner("(").Compiled());
}

TEST(ArchiveHelperTest, PieceRangesOfTheArchiveFile) {
    ArchiveHelperRef helper(new ArchiveHelper("/d/a.KVR", 1, 0, false, nullptr));
    int32_t first = 0, last = 0;
    EXPECT_FALSE(helper->GetPieceRange(0, 10, first, last)) << "no torrent range yet";
    // Pieces 10 to 13 of 100 bytes each. The first piece is 10 + offset / 100 and the last is 10 +
    // (offset + size) / 100, so 150 and 100 give 11 and 12. At 300 and 100 the last would be 14,
    // past 13: the call returns false and sets both to -1.
    helper->SetPieceRange(10, 13, 100);
    struct Case {
        int64_t offset, size;
        bool inside;
        int32_t first, last;
    } cases[] = {
        {0, 50, true, 10, 10},     {150, 100, true, 11, 12},
        {100, 100, true, 11, 12},   // ends on a boundary: waits for the next piece too
        {300, 100, false, -1, -1},  // the next piece lies beyond the archive
        {400, 1, false, -1, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(helper->GetPieceRange(c.offset, c.size, first, last), c.inside) << c.offset;
        EXPECT_EQ(first, c.first) << c.offset;
        EXPECT_EQ(last, c.last) << c.offset;
    }
    ArchiveHelper stripped("/games/wow/Data/a.KVR", 1, 0, false, "/games/wow");
    EXPECT_EQ(stripped.GetRelativePath(), "Data/a.KVR");
    // A path outside the given root has no relative form and gives an empty string.
    EXPECT_EQ(ArchiveHelper("/x/a.KVR", 1, 0, false, "/games").GetRelativePath(), "");
}

class PatchArchiveSetTest : public TestResources::LoggedTest, public ::testing::Test {
protected:
    // Makes a real archive with the reference tool, holding one file of 3000 bytes. The source
    // file lies in the install's root, outside "Data", so the walk over the data folder does not
    // meet it.
    void Archive(const std::string& relative) {
        const std::string path = m_install / relative;
        EXPECT_TRUE(Tarnwell::File::CreateDirectory(path.substr(0, path.find_last_of('/')).c_str(), true));
        const std::string content = m_install / "content";
        KvrrefFixture::WriteFile(content, KvrrefFixture::Content(3000, 1));
        ASSERT_TRUE(KvrrefFixture::Tool("create '" + path + "' '" + content + "=file.txt'"));
    }

    // The target build is 6 and the locale enUS, so "base" is wanted and the frFR entry must be
    // left out.
    ProductRef MakeProduct() {
        ProductRef product(new Product("game", false));
        product->product = "WoWx";
        product->installDir = m_install.Path();
        product->dataDir = "Data";
        product->selectedLocale = "enUS";
        product->updateRegex = kRegex;
        product->buildConfig.build = 6;
        ArchiveEntry base;
        base.name = "Data/base.KVR";
        base.priority = 1;
        base.datasets = {"base"};
        ArchiveEntry other;
        other.name = "Data/frFR.KVR";
        other.priority = 2;
        other.datasets = {"frFR"};
        product->archiveList = {base, other};
        return product;
    }

    TestSupport::IsolatedHome m_home;
    TestSupport::TempDir m_install;
};

TEST_F(PatchArchiveSetTest, DataSetsAndMatchedPatchArchivesInReadingOrder) {
    Archive("Data/base.KVR");
    Archive("Data/enUS/wow-patch-5.KVR");
    Archive("Data/OSX/wow-patch-4.KVR");
    Archive("Data/enUS/wow-patch-7.KVR");  // above the target build
    Archive("Data/frFR/wow-patch-5.KVR");  // another locale's
    ProductRef product = MakeProduct();
    PatchArchiveSet set;
    // Starts at a value other than 0, so that the 0 expected below shows that Build wrote it.
    HKArchive reference = 1;
    ASSERT_EQ(set.Build(product.Get(), reference, nullptr), 0);
    std::vector<std::string> order;
    for (const ArchiveHelperRef& archive : set.Archives()) {
        order.push_back(archive->Path().substr(m_install.Path().size() + 1) + (archive->IsCache() ? " cache" : "") +
                        " " + std::to_string(archive->Priority()));
        EXPECT_NE(archive->Handle(), 0u) << archive->Path();
    }
    // Highest priority first, where a matched archive's priority is its build: 5, 5, 4, 4, then
    // the listed base with 1. Each matched archive comes right after its own cache. Build 7 is
    // above the target of 6, and frFR is not the selected locale.
    EXPECT_EQ(order, (std::vector<std::string>{"Data/Cache/enUS/patch-enUS-5.KVR cache 5",
                                               "Data/enUS/wow-patch-5.KVR 5", "Data/Cache/OSX/patch-OSX-4.KVR cache 4",
                                               "Data/OSX/wow-patch-4.KVR 4", "Data/base.KVR 1"}));
    EXPECT_EQ(set.HighestBuild(), 5);
    EXPECT_EQ(reference, 0u) << "no archive carries patch bits";
    struct stat info;
    EXPECT_EQ(::stat((m_install / "Data/Cache/enUS/patch-enUS-5.KVR").c_str(), &info), 0) << "the cache was made";
    EXPECT_EQ(set.Build(product.Get(), reference, nullptr), 0) << "a second build does nothing";
    EXPECT_EQ(set.Archives().size(), 5u);

    // The range is handed over by path. Bytes 0 to 10 lie within the first 16384, so both ends
    // fall in piece 3. Index 1 is the patch archive and index 0 its cache.
    set.AssignPieces({{m_install / "Data/enUS/wow-patch-5.KVR", 3, 9}}, 16384);
    int32_t first = 0, last = 0;
    EXPECT_TRUE(set.Archives()[1]->GetPieceRange(0, 10, first, last));
    EXPECT_EQ(first, 3);
    EXPECT_FALSE(set.Archives()[0]->GetPieceRange(0, 10, first, last)) << "caches have no pieces";
}

// Each failure has a set of its own, because a set that was built once does nothing on a second
// Build.
TEST_F(PatchArchiveSetTest, FailuresOfTheBuild) {
    PatchArchiveSet none;
    HKArchive reference = 0;
    EXPECT_EQ(none.Build(nullptr, reference, nullptr), 2421);

    ProductRef product = MakeProduct();
    PatchArchiveSet missing;
    EXPECT_EQ(missing.Build(product.Get(), reference, nullptr), 2121) << "no data folder to walk";

    Archive("Data/base.KVR");
    // This locale together with an override path brings in "alternate.KVR", which was never
    // written. The set still lists it after the failure, ahead of the base archive because 3 is
    // above 1.
    product->selectedLocale = "zhCN";
    product->archiveOverrideSubpath = "override";
    PatchArchiveSet alternate;
    EXPECT_EQ(alternate.Build(product.Get(), reference, nullptr), 2111) << "alternate.KVR is missing";
    EXPECT_NE(LogText("Logs/AgentErrors.log")
                  .find("Patch Application Initialization - Failed to open archive '" + m_install.Path() +
                        "/Data/alternate.KVR'"),
              std::string::npos);
    ASSERT_EQ(alternate.Archives().size(), 2u);
    EXPECT_EQ(alternate.Archives()[0]->Path(), m_install / "Data/alternate.KVR");
    EXPECT_EQ(alternate.Archives()[0]->Priority(), 3);
    EXPECT_EQ(alternate.Archives()[0]->Views(), std::vector<std::string>{"alternate"});
}

TEST_F(PatchArchiveSetTest, MatchedNamesStayInTheDataFolder) {
    ProductRef product = MakeProduct();
    // This prefix may contain slashes, so the pattern alone would let folder parts through and
    // AddMatched has to refuse them.
    product->updateRegex = "^(?<dataset>[^/]+)/(?<prefix>.+)-(?<build>\\d+)\\.KVR$";
    Archive("Data/base.KVR");
    PatchArchiveSet set;
    HKArchive reference = 0;
    ASSERT_EQ(set.Build(product.Get(), reference, nullptr), 0);
    set.AddMatched("../../../etc/x", "enUS", 3);
    set.AddMatched("x", "..", 3);
    set.AddMatched("/etc/x", "enUS", 3);
    // Only the listed base archive is there: the climbing prefix, the ".." data set and the
    // absolute prefix added nothing. The plain name that follows adds two entries, the archive and
    // its cache.
    EXPECT_EQ(set.Archives().size(), 1u);
    set.AddMatched("x", "base", 3);
    EXPECT_EQ(set.Archives().size(), 3u);
}

}  // namespace
