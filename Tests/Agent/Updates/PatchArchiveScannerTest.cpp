/*
 * Covers the choice of the next patch archive from the file names in a folder. The scanner reads a
 * from and a to build out of each name, drops those for other platforms or endings, and offers the
 * archive that leads on from the base build. The step count follows the chain from there until no
 * archive fits.
 */
#include "Agent/Updates/PatchArchiveScanner.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "Support/TestSupport.h"

namespace {

TEST(PatchArchiveScannerTest, PlaceholdersTakeThePlatformWords) {
    // Each occurrence of {OS} is replaced, not just the first, and {CPU} and {PLATFORM} give the
    // same word.
    EXPECT_EQ(Agent::ReplacePlatformPlaceholders("a-{OS}-{CPU}.{EXT}-{PLATFORM}{OS}"), "a-OSX-PPC.app-PPCOSX");
    EXPECT_EQ(Agent::ReplacePlatformPlaceholders(""), "");
}

TEST(PatchArchiveScannerTest, NextArchiveAndStepsFromABuild) {
    struct Case {
        const char* name;
        std::vector<std::string> files;
        int base;
        std::string next;
        int steps;
    } cases[] = {
        {"full archives first",
         {"av-0-105-OSX-final.KVR", "av-0-103-OSX-final.KVR", "av-105-106-OSX-patch.KVR"},
         100,
         "av-0-105-OSX-final.KVR",
         2},
        {"a chain of patches",
         {"av-100-101-OSX-patch.KVR", "av-101-102-OSX-patch.KVR"},
         100,
         "av-100-101-OSX-patch.KVR",
         2},
        {"public test and case", {"ND-7-8-osx-Ptr-patch.kvr"}, 7, "ND-7-8-osx-Ptr-patch.kvr", 1},
        {"another platform", {"av-7-8-WIN-patch.KVR", "av-7-8-OSX-patch.zip"}, 7, "", 0},
        {"nothing from this build", {"roe-5-6-OSX-patch.KVR"}, 7, "", 0},
        {"an old full archive", {"av-0-5-OSX-final.KVR"}, 7, "", 0},
        // A full archive counts only above the base build; at it, the patch
        // from the base is the way on.
        {"a full archive at the base build",
         {"av-0-7-OSX-final.KVR", "av-7-8-OSX-patch.KVR"},
         7,
         "av-7-8-OSX-patch.KVR",
         1},
        {"a full archive one above it", {"av-0-8-OSX-final.KVR", "av-7-8-OSX-patch.KVR"}, 7, "av-0-8-OSX-final.KVR", 1},
    };
    // In the first case the full archive to 105 beats the one to 103, and the patch from 105 to
    // 106 follows it, so there are 2 steps. The files hold a single byte, as the names alone
    // decide.
    for (const Case& c : cases) {
        TestSupport::TempDir dir;
        for (const std::string& file : c.files) std::ofstream(dir / file) << "x";
        Agent::PatchArchiveScanner scanner(dir.Path(), c.base);
        EXPECT_EQ(scanner.GetNextArchive(), c.next.empty() ? "" : dir / c.next) << c.name;
        EXPECT_EQ(scanner.CountSteps(), c.steps) << c.name;
    }
}

TEST(PatchArchiveScannerTest, FoldersAndOneNumberNames) {
    TestSupport::TempDir dir;
    ::mkdir((dir / "av-100-101-OSX-patch.KVR").c_str(), 0755);
    std::ofstream(dir / "av-100-OSX-patch.KVR") << "x";
    // The folder is passed with a trailing slash, and the path expected below has no doubled one.
    // The directory with a fitting name is not listed; the name with one number is, with 0 as its
    // target build.
    Agent::PatchArchiveScanner scanner(dir.Path() + "/", 100);
    ASSERT_EQ(scanner.Entries().size(), 1u);
    EXPECT_EQ(scanner.Entries()[0].from, 100);
    EXPECT_EQ(scanner.Entries()[0].to, 0);
    EXPECT_EQ(scanner.GetNextArchive(), dir / "av-100-OSX-patch.KVR");
    // A folder that does not exist behaves like an empty one.
    Agent::PatchArchiveScanner missing(dir / "none", 1);
    EXPECT_EQ(missing.CountSteps(), 0);
}

}  // namespace
