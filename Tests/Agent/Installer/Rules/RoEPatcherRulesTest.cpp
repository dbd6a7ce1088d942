// The third game's patch rules.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

#include "Agent/Installer/Rules/ProductFactory.h"
#include "Agent/Installer/Rules/RoEPatcherSpecific.h"
#include "Agent/Installer/Rules/RoETestSupport.h"
#include "Agent/Installer/State/BaseProductSpecific.h"

using namespace Agent::Installer;

namespace {

// The language scan and the expansion level are fixed for the process by
// their first call, so those cases run in children of their own; the exit
// code counts the failed checks.
int InChild(const std::function<int()>& body) {
    // The child starts with a copy of the parent's memory. The parent must therefore never make
    // the process-wide calls itself, or each later child would inherit the fixed answer.
    pid_t pid = fork();
    // _exit skips destructors and exit handlers, so the child does not tear down the fixture or go
    // on running tests. An EXPECT inside the body would be lost to the parent, which is why bodies
    // return a number.
    if (pid == 0) _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    // Only the low eight bits of an exit code survive, so results have to stay below 256. 100
    // stands for a child that did not exit normally.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

// m_game is only a string after SetUp; the folder exists once Folder or Touch has made something
// in it.
class RoEPatcherRules : public InstallerTest::CleanInstaller {
protected:
    void SetUp() override {
        CleanInstaller::SetUp();
        m_game = std::string(m_home.Dir() / "Game") + "/";
    }
    void Folder(const std::string& relative) {
        ASSERT_EQ(std::system(("mkdir -p '" + m_game + relative + "'").c_str()), 0);
    }
    std::string m_game;
};

TEST_F(RoEPatcherRules, ArchiveAndNoteNames) {
    RoEPatcherSpecific patcher;
    EXPECT_STREQ(patcher.GetPatchArchiveName(true, 0, "base", "", 0), "Data\\patch.KVR");
    // The index counts from zero but the name counts from one, and the first archive carries no
    // number: 0 gives "patch", 1 gives "-2" and 2 gives "-3".
    EXPECT_STREQ(patcher.GetPatchArchiveName(true, 2, "base", "", 0), "Data\\patch-3.KVR");
    EXPECT_STREQ(patcher.GetPatchArchiveName(false, 0, "deDE", "", 0), "Data\\deDE\\patch-deDE.KVR");
    EXPECT_STREQ(patcher.GetPatchArchiveName(false, 1, "deDE", "", 0), "Data\\deDE\\patch-deDE-2.KVR");
    EXPECT_EQ(patcher.GetPatchNotesName("frFR"), "Data\\frFR\\patch-frFR.txt");
    // The first argument ends up last in the name. The other two appear only as far as they are
    // usable: 5 and 0 give "5", 5 and 7 give "5-7", but a leading 0 or a -1 in second place drops
    // both.
    EXPECT_EQ(patcher.GetPartialArchiveName(1, 5, 0), "roe-5-partial-1.KVR");
    EXPECT_EQ(patcher.GetPartialArchiveName(2, 5, 7), "roe-5-7-partial-2.KVR");
    EXPECT_EQ(patcher.GetPartialArchiveName(3, 0, 7), "roe-partial-3.KVR");
    EXPECT_EQ(patcher.GetPartialArchiveName(4, 5, -1), "roe-partial-4.KVR");
    std::string out;
    patcher.ExpandLocalePattern(out, "Data\\****\\locale-****.KVR", "frFR", "");
    EXPECT_EQ(out, "Data\\frFR\\locale-frFR.KVR");
    // Only the run of four stars is a placeholder, so a single star passes through. The output is
    // replaced, not appended to.
    patcher.ExpandLocalePattern(out, "Data\\*\\x.KVR", "frFR", "");
    EXPECT_EQ(out, "Data\\*\\x.KVR");
    // Level 0 is valid and has an empty name, while 4 is past the end and gives null. Callers have
    // to tell the two apart.
    EXPECT_STREQ(patcher.GetExpansionListName(0), "");
    EXPECT_STREQ(patcher.GetExpansionListName(3), "expansion3only.lst");
    EXPECT_EQ(patcher.GetExpansionListName(4), nullptr);
    EXPECT_NE(patcher.GetExpectedVersionText(2).Message().find("Realm of EmbersExpectedVersion2.0.0.6080"),
              std::string::npos);
}

TEST_F(RoEPatcherRules, PatchArchiveNamesKeepTheLiteralOSMark) {
    RoEPatcherSpecific patcher;
    struct Case {
        const char* name;
        bool matches;
        int first, second;
    };
    // Letter case is ignored and the leading product code is not checked, since "av-3-4" matches
    // here too. The second number is optional, but nothing may follow the extension.
    const Case cases[] = {
        {"roe-5-7-{OS}-patch.KVR", true, 5, 7},
        {"ROE-12-{os}-Ptr-FINAL.kvr", true, 12, -1},
        {"av-3-4-{OS}-final.KVR", true, 3, 4},
        // The mark is not a placeholder for the system's name.
        {"roe-5-7-OSX-patch.KVR", false, -1, -1},
        {"roe-5-7-{OS}-patch.KVR.old", false, -1, -1},
    };
    for (const Case& c : cases) {
        // Starting both at -1 gives the rows that do not match a known value to expect. In the
        // "ROE-12" row the second number stays absent and reads -1.
        int first = -1, second = -1;
        EXPECT_EQ(patcher.ParsePatchArchiveName(c.name, first, second), c.matches) << c.name;
        EXPECT_EQ(first, c.first) << c.name;
        EXPECT_EQ(second, c.second) << c.name;
    }
}

TEST_F(RoEPatcherRules, ArchiveDecisionsAndProductCodes) {
    RoEPatcherSpecific patcher;
    // The base locale is accepted even for a folder that does not exist. A real locale needs its
    // own folder under Data, so deDE changes from false to true once that folder is made.
    EXPECT_TRUE(patcher.PatchesHDFilesFrom("/nowhere/", "base"));
    EXPECT_FALSE(patcher.PatchesHDFilesFrom(m_game, "deDE"));
    Folder("Data/deDE");
    EXPECT_TRUE(patcher.PatchesHDFilesFrom(m_game, "deDE"));
    // Of the three combinations tried, only a false flag together with "base" drops the entry.
    EXPECT_FALSE(patcher.KeepsArchiveEntry(false, "base"));
    EXPECT_TRUE(patcher.KeepsArchiveEntry(true, "base"));
    EXPECT_TRUE(patcher.KeepsArchiveEntry(false, "enUS"));
    EXPECT_FALSE(patcher.RequiresArchiveFile("x", true));
    EXPECT_FALSE(patcher.HasBaseArchive("base"));
    EXPECT_EQ(patcher.GetLocaleCount(), 9);
    EXPECT_EQ(patcher.GetExpansionListCount(), 4);
    EXPECT_TRUE(patcher.CheckProductCode(m_game, "HCR").IsOk());
    EXPECT_TRUE(patcher.CheckProductCode(m_game, "ABCDE").IsError());
    EXPECT_NE(dynamic_cast<RoEPatcherSpecific*>(CreateProductSpecific("roe_patch").get()), nullptr);
}

// deDE is created before enUS but listed after it, and xxXX is left out: the order and the
// accepted names come from the table, not from the disk.
TEST_F(RoEPatcherRules, LanguagesAreTheLocaleFoldersInTableOrder) {
    Folder("Data/deDE");
    Folder("Data/enUS");
    Folder("Data/xxXX");
    EXPECT_EQ(InChild([&] {
                  RoEPatcherSpecific patcher;
                  LocaleList list;
                  int failed = patcher.SelectLanguages(m_game, list).IsOk() ? 0 : 1;
                  // "base" leads the list although no folder stands for it, and the empty fourth
                  // slot marks the end.
                  failed += list[0] == "base" && list[1] == "enUS" && list[2] == "deDE" && list[3].empty() ? 0 : 1;
                  // A plain patch keeps the languages it names; a tools patch keeps all.
                  PatchMap patches;
                  PatchEntry entry;
                  entry.localeTag = "deDE";
                  patches.emplace("Data/deDE/x", entry);
                  LocaleList kept;
                  failed += patcher.SelectPatchLocales(kept, m_game, patches).IsOk() ? 0 : 1;
                  failed += kept == LocaleList{"deDE"} ? 0 : 1;
                  patcher.toolsPatch = true;
                  kept.clear();
                  // The patch map is empty on purpose: with toolsPatch set, the result comes from
                  // the scanned languages and not from the patches.
                  failed += patcher.SelectPatchLocales(kept, m_game, PatchMap()).IsOk() ? 0 : 1;
                  failed += kept == (LocaleList{"base", "enUS", "deDE"}) ? 0 : 1;
                  return failed;
              }),
              0);
    // This folder is never created, so the scan finds no language and has to report an error.
    std::string bare = std::string(m_home.Dir() / "Bare") + "/";
    EXPECT_EQ(InChild([&] {
                  RoEPatcherSpecific patcher;
                  LocaleList list;
                  InstallerStatus s = patcher.SelectLanguages(bare, list);
                  return s.IsError() && s.Message().find("(SetLanguage)") != std::string::npos ? 0 : 1;
              }),
              0);
}

// Steps 1, 3 and 4 are on disk but 2 is missing, so the count stops at 1.
TEST_F(RoEPatcherRules, ExpansionLevelCountsOnlyUnbrokenSteps) {
    RoETest::Touch(m_game + "Data/expansion1.KVR");
    RoETest::Touch(m_game + "Data/expansion3.KVR");
    RoETest::Touch(m_game + "Data/expansion4.KVR");
    EXPECT_EQ(InChild([&] { return RoEPatcherSpecific().GetInstalledExpansionLevel(m_game); }), 1);
    // hollowcrown.KVR serves as step 2 and closes the gap. The level becomes 3, not 4, although
    // expansion4.KVR is there as well.
    RoETest::Touch(m_game + "Data/hollowcrown.KVR");
    EXPECT_EQ(InChild([&] {
                  RoEPatcherSpecific patcher;
                  int first = patcher.GetInstalledExpansionLevel(m_game);
                  // Fixed for the process whatever folder comes next.
                  return first * 10 + patcher.GetInstalledExpansionLevel("/nowhere/");
              }),
              33);
}

}  // namespace
