/*
 * Checks VersionedBundleFinder against real folder trees in temporary directories. The fixture
 * makes an unversioned Agent.app, and tests put version folders beside it, each normally holding a
 * bundle of the same name. A finder is created with a channel mask, scans from the path of the
 * unversioned bundle, is asked for its result or told to prune, and is then destroyed. Paths and
 * versions are read before Destroy, since they are reached through the finder.
 */
#include "Shared/Shared/Version/VersionedBundleFinder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <initializer_list>
#include <string>

#include "Support/TestSupport.h"

using Version::VersionedBundleFinder;

namespace {

constexpr time_t kDay = 24 * 60 * 60;

class FinderTest : public ::testing::Test {
protected:
    std::string Root() const { return m_dir.Path(); }
    std::string Self() const { return m_dir / "Agent.app"; }

    void SetUp() override { ::mkdir(Self().c_str(), 0755); }

    // A version folder holding its bundle, the bundle aged by `days`.
    void AddVersion(const std::string& folder, time_t days = 0, const std::string& bundle = "Agent.app") {
        ::mkdir((m_dir / folder).c_str(), 0755);
        std::string path = m_dir / (folder + "/" + bundle);
        ::mkdir(path.c_str(), 0755);
        // Ageing comes last because creating the bundle sets its times to now. Only the bundle is
        // aged, not the version folder around it, so the prune tests depend on the bundle's own
        // time.
        if (days) Age(path, days);
    }
    static void Age(const std::string& path, time_t days) {
        struct timespec times[2];
        // Access and modification time both move back, so 14 days means 14 * 86400 = 1209600
        // seconds before now.
        times[0].tv_sec = times[1].tv_sec = std::time(nullptr) - days * kDay;
        times[0].tv_nsec = times[1].tv_nsec = 0;
        ASSERT_EQ(0, ::utimensat(AT_FDCWD, path.c_str(), times, 0));
    }
    bool Exists(const std::string& name) const {
        struct stat st;
        // lstat does not follow links, so a link counts as present even when its target is gone.
        return ::lstat((m_dir / name).c_str(), &st) == 0;
    }
    int BestOf(int channels) {
        VersionedBundleFinder* finder = VersionedBundleFinder::Create(channels);
        finder->Scan(Self().c_str());
        int best = finder->Result().bestVersion;
        // Copied while the finder still exists. When nothing is found the version is -1 and
        // m_bestPath keeps its earlier value, so check the version first.
        if (best >= 0) m_bestPath = finder->GetBestPath();
        VersionedBundleFinder::Destroy(finder);
        return best;
    }

    TestSupport::TempDir m_dir;
    std::string m_bestPath;
};

TEST_F(FinderTest, PicksNewestOfAcceptedChannels) {
    // 10 beside 9 shows that versions compare as numbers: as text, "9" would sort after "10".
    for (const char* folder : {"Agent.10", "Agent.9", "Agent.beta.12", "Agent.ptr.14"}) AddVersion(folder);
    struct Case {
        int channels;
        int best;
        const char* folder;
    };
    // The channels are bits: 1 takes the plain folders, 2 beta and 4 ptr. Mask 3 therefore chooses
    // among 10, 9 and 12 and gets 12, while 7 also sees 14.
    for (const Case& c : {Case{1, 10, "Agent.10"}, Case{2, 12, "Agent.beta.12"}, Case{3, 12, "Agent.beta.12"},
                          Case{4, 14, "Agent.ptr.14"}, Case{7, 14, "Agent.ptr.14"}}) {
        SCOPED_TRACE(c.channels);
        EXPECT_EQ(c.best, BestOf(c.channels));
        EXPECT_EQ(Root() + "/" + c.folder + "/Agent.app", m_bestPath);
    }
}

TEST_F(FinderTest, NamesThatCountAndNamesThatDoNot) {
    struct Case {
        const char* folder;
        int channels;
        int version;
    };
    // A version of -1 means the folder must not count. "Agent.12a" fails because the digits must
    // reach the end of the name, "Agent.a.b.5" because it has two free words, and "Agentx.4"
    // because a dot must follow the bundle's name.
    const Case cases[] = {
        {"AGENT.BETA.3", 2, 3},                           // case ignored in prefix and pattern
        {"agent.BETA.7", 2, 7},   {"Agent.beta.", 2, 0},  // empty digit run counts as 0
        {"Agent.next.12", 1, 12},                         // one free word is allowed: retail
        {"Agent.foo.5", 1, 5},    {"Agent.12a", 1, -1},    {"Agent.a.b.5", 1, -1},
        {"Agent.beta.x", 2, -1},  {"Agent.beta.4", 1, -1},  // a beta folder is never taken as retail
        {"Agentx.4", 1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        // A new folder for each case, since one left from an earlier case could supply the best
        // version.
        TestSupport::TempDir fresh;
        ::mkdir((fresh / "Agent.app").c_str(), 0755);
        ::mkdir((fresh / c.folder).c_str(), 0755);
        ::mkdir((fresh / (std::string(c.folder) + "/Agent.app")).c_str(), 0755);
        VersionedBundleFinder* finder = VersionedBundleFinder::Create(c.channels);
        finder->Scan((fresh / "Agent.app").c_str());
        EXPECT_EQ(c.version, finder->Result().bestVersion);
        VersionedBundleFinder::Destroy(finder);
    }
}

TEST_F(FinderTest, IgnoresFoldersWithoutBundleAndPlainFiles) {
    ::mkdir((m_dir / "Agent.7").c_str(), 0755);
    std::ofstream(m_dir / "Agent.8") << "x";
    // This folder's name is acceptable, so only the differently named bundle inside rules it out.
    AddVersion("Agent.9", 0, "Other.app");
    EXPECT_EQ(-1, BestOf(1));
}

TEST_F(FinderTest, PatternCharactersInTheBundleNameAreLiteral) {
    // Unescaped, "A+" would not match its own "A+.6" and "A(" would not compile.
    for (const char* name : {"A+", "A("}) {
        SCOPED_TRACE(name);
        TestSupport::TempDir fresh;
        std::string self = fresh / (std::string(name) + ".app");
        ::mkdir(self.c_str(), 0755);
        // Read as a pattern, "A+" would also match "AA". The decoy holds a bundle of the right
        // name, so only its folder name can exclude it, and the count of one below proves that it
        // was.
        for (std::string folder : {std::string("AA.5"), std::string(name) + ".6"}) {
            ::mkdir((fresh / folder).c_str(), 0755);
            ::mkdir((fresh / (folder + "/" + name + ".app")).c_str(), 0755);
        }
        VersionedBundleFinder* finder = VersionedBundleFinder::Create(1);
        finder->Scan(self.c_str());
        EXPECT_EQ(6, finder->Result().bestVersion);
        EXPECT_EQ(1u, finder->Result().versions.size());
        VersionedBundleFinder::Destroy(finder);
    }
}

TEST_F(FinderTest, SameNumberTwiceFirstListedStaysBest) {
    AddVersion("Agent.12");
    AddVersion("Agent.x.12");
    VersionedBundleFinder* finder = VersionedBundleFinder::Create(1);
    finder->Scan(Self().c_str());
    // Both names yield 12 on the retail channel, so they share one map entry. The check that
    // follows only asks for different paths, because directory listing order is not fixed.
    ASSERT_EQ(1u, finder->Result().versions.size());
    // The map holds the later folder, the best path the earlier one.
    EXPECT_NE(finder->GetBestPath(), finder->Result().versions.at(12));
    VersionedBundleFinder::Destroy(finder);
}

// 10 and 9 stay as the two newest, although 9 is 20 days old. Of the rest, 8 and 7 go at 14 and 30
// days, while 6 stays at 3 days.
TEST_F(FinderTest, PruneKeepsTwoNewestAndDeletesOldOnes) {
    AddVersion("Agent.10");
    AddVersion("Agent.9", 20);
    AddVersion("Agent.8", 14);
    AddVersion("Agent.7", 30);
    AddVersion("Agent.6", 3);        // recent: kept
    AddVersion("Agent.beta.2", 40);  // another channel: never looked at
    VersionedBundleFinder* finder = VersionedBundleFinder::Create(1);
    finder->Scan(Self().c_str());
    EXPECT_TRUE(finder->Prune());
    VersionedBundleFinder::Destroy(finder);
    for (const char* kept : {"Agent.10", "Agent.9", "Agent.6", "Agent.beta.2", "Agent.app"})
        EXPECT_TRUE(Exists(kept)) << kept;
    for (const char* gone : {"Agent.8", "Agent.7"}) EXPECT_FALSE(Exists(gone)) << gone;
}

TEST_F(FinderTest, PruneWithNothingFoundIsTrue) {
    VersionedBundleFinder* finder = VersionedBundleFinder::Create(1);
    finder->Scan(Self().c_str());
    EXPECT_TRUE(finder->Prune());
    VersionedBundleFinder::Destroy(finder);
}

TEST_F(FinderTest, PruneNeverEmptiesALinkedVersionFolder) {
    TestSupport::TempDir elsewhere;
    ::mkdir((elsewhere / "Agent.app").c_str(), 0755);
    std::ofstream(elsewhere / "keep.txt") << "precious";
    Age(elsewhere / "Agent.app", 30);
    // Two newer versions fill the kept places, leaving the linked version 3, aged 30 days, as the
    // one to prune.
    AddVersion("Agent.10");
    AddVersion("Agent.9");
    ASSERT_EQ(0, ::symlink(elsewhere.Path().c_str(), (m_dir / "Agent.3").c_str()));
    VersionedBundleFinder* finder = VersionedBundleFinder::Create(1);
    finder->Scan(Self().c_str());
    // Proves the scan accepted the link; otherwise the surviving file would say nothing about
    // Prune.
    ASSERT_EQ(3u, finder->Result().versions.size());
    EXPECT_FALSE(finder->Prune());
    VersionedBundleFinder::Destroy(finder);
    EXPECT_EQ(0, ::access((elsewhere / "keep.txt").c_str(), F_OK));
}

}  // namespace
