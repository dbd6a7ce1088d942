// The second game's patch rules.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "Agent/Installer/Rules/NDMPatcherSpecific.h"
#include "Agent/Installer/Rules/ProductFactory.h"
#include "Agent/Installer/Rules/RoETestSupport.h"
#include "Agent/Installer/State/BaseProductSpecific.h"
#include "Agent/Installer/State/LineFiles.h"
#include "Agent/Installer/Tables/InstallerObjects.h"
#include "Agent/Installer/Tables/SymbolTable.h"
#include "Shared/Shared/KRegCompat/KRegCompat.h"
#include "Source/Packages/Kivra/Archive/KFile.h"
#include "Source/Packages/Kivra/Write/KFileWrite.h"

using namespace Agent::Installer;

namespace {

// The language scan and the campaign count are fixed for the process by
// their first call, so those cases run in children; the exit code counts
// the failed checks.
int InChild(const std::function<int()>& body) {
    // The child works on a copy of this process, so whatever its scan fixes disappears with it and
    // the next case starts fresh. An assertion failing in the child would not reach the parent's
    // results, which is why the body returns a number.
    pid_t pid = fork();
    if (pid == 0) _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    // Only the low eight bits of the body's result survive as an exit code, so it has to stay
    // small; 100 stands for a child that did not exit normally.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

class NDMPatcherRules : public InstallerTest::CleanInstaller {
protected:
    void SetUp() override {
        CleanInstaller::SetUp();
        // The trailing slash is part of the value, since paths below are appended straight to it.
        // The folder itself is not created here.
        m_game = std::string(m_home.Dir() / "Nova") + "/";
    }
    // The Core data archive holding "ProductLocale.txt" with these bytes.
    void CoreArchive(const std::string& locale) {
        std::string folder = m_game + "Mods/Core.NDMMod";
        ASSERT_EQ(std::system(("mkdir -p '" + folder + "'").c_str()), 0);
        std::string path = folder + "/Base.NDMData";
        // An archive left by an earlier call is removed first, so a test can change the locale by
        // calling this again.
        std::remove(path.c_str());
        HKArchive a = 0;
        ASSERT_TRUE(KFileCreateArchiveAtPath(path.c_str(), 0, 0, &a, nullptr));
        HKFile f = nullptr;
        // The size is declared before the data is written, so it must match the bytes passed to
        // the write that follows.
        ASSERT_TRUE(KFileCreateFile(a, "ProductLocale.txt", static_cast<uint32_t>(locale.size()), 0, &f));
        ASSERT_TRUE(KFileWriteFile(f, locale.data(), static_cast<uint32_t>(locale.size())));
        // The file is closed before the archive that contains it.
        KFileCloseUnwritten(f);
        ASSERT_TRUE(KFileCloseArchive(a));
    }
    // Runs WriteFileListTail against a fresh file and returns the text it wrote. The writer is
    // still alive when the file is read, so the lines must have reached the file by the time the
    // tail returns.
    std::string Tail(NDMPatcherSpecific& patcher) {
        std::string path = m_home.Dir() / "tail.txt";
        LineWriter writer;
        EXPECT_TRUE(writer.Create(path.c_str()).IsOk());
        int open = 2;
        EXPECT_TRUE(patcher.WriteFileListTail(writer, open).IsOk());
        return InstallerTest::ReadText(path);
    }
    std::string m_game;
};

TEST_F(NDMPatcherRules, VersionedArchiveNames) {
    NDMPatcherSpecific patcher;
    struct Case {
        bool isBase;
        int n;
        const char* locale;
        const char* build;
        int type;
        const char* name;
    };
    // A type of 1 or 2 puts "Test\" in front, and n above 0 appends n + 1. An empty build gives an
    // empty name, except for the rpnt locale, which matches in any letter case and ignores both
    // build and number.
    const Case cases[] = {
        {true, 0, "base", "7", 0, "Versions\\Base7\\patch.NDMArchive"},
        {true, 2, "base", "7", 0, "Versions\\Base7\\patch-3.NDMArchive"},
        {true, 0, "base", "7", 2, "Test\\Versions\\Base7\\patch.NDMArchive"},
        {true, 0, "base", "", 0, ""},
        {false, 0, "deDE", "7", 1, "Test\\Versions\\Base7\\patch-deDE.NDMArchive"},
        {false, 1, "deDE", "7", 0, "Versions\\Base7\\patch-deDE-2.NDMArchive"},
        {false, 1, "deDE", "", 0, ""},
        {false, 5, "RPNT", "", 0, "Rallypoint\\Rallypoint-patch.KVR"},
        {false, 0, "Rpnt", "7", 1, "Test\\Rallypoint\\Rallypoint-patch.KVR"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(patcher.GetPatchArchiveName(c.isBase, c.n, c.locale, c.build, c.type), c.name) << c.name;
    }
    EXPECT_EQ(patcher.GetPatchNotesName("rPnT"), "");
    EXPECT_EQ(patcher.GetPatchNotesName("deDE"), "Support\\patch-deDE.txt");
    EXPECT_EQ(patcher.GetBaseArchivePath("x"), "Mods/Core.NDMMod/Base-OSX.KVR");
    std::string out;
    patcher.ExpandLocalePattern(out, "Mods\\*\\$.x", "frFR", "Extra Text");
    // The star takes the locale and the dollar sign the extra text, which may contain spaces.
    EXPECT_EQ(out, "Mods\\frFR\\Extra Text.x");
    EXPECT_STREQ(patcher.GetExpansionListName(0), "");
    EXPECT_EQ(patcher.GetExpansionListName(4), nullptr);
    EXPECT_TRUE(patcher.HasBaseArchive("base"));
    // Unlike the rpnt locale, "base" is matched with exact letter case.
    EXPECT_FALSE(patcher.HasBaseArchive("Base"));
    EXPECT_EQ(patcher.QueryNumberB(), 54);
    EXPECT_FALSE(patcher.ignoreBackupKvr);
    EXPECT_NE(patcher.GetExpectedVersionText(3).Message().find("Nova DominusExpectedVersion3.0.0.6080"),
              std::string::npos);
    EXPECT_NE(dynamic_cast<NDMPatcherSpecific*>(CreateProductSpecific("nd_patch").get()), nullptr);
}

TEST_F(NDMPatcherRules, InstalledLocaleFromTheCoreArchive) {
    NDMPatcherSpecific patcher;
    std::string installed;
    ASSERT_EQ(std::system(("mkdir -p '" + m_game + "'").c_str()), 0);
    ASSERT_TRUE(
        KRegCompat::SaveAliasPath("Nova Dominus Retail", "InstallPath", KRegCompat::kRootLocalMachine, m_game.c_str()));
    // The path is flushed before the filter runs, because the filter finds the game folder through
    // this registry entry and is not passed it.
    KRegCompat::Flush();
    // The folder exists but has no Core archive yet: the answer is false and the output stays
    // empty.
    EXPECT_FALSE(patcher.FilterArchive("enUS", installed));
    EXPECT_EQ(installed, "");
    // "enSG" in UTF-16LE after its byte-order mark.
    CoreArchive(
        std::string("\xFF\xFE"
                    "e\0n\0S\0G\0\r\0\n\0",
                    14));
    // The file says enSG, yet the result is enUS: the one is treated as the other before it is
    // compared with the locale asked for.
    EXPECT_TRUE(patcher.FilterArchive("enUS", installed));
    EXPECT_EQ(installed, "enUS");
    // Plain single-byte text without a byte-order mark must be read too, and its line ending
    // dropped.
    CoreArchive("deDE\r\n");
    // A mismatch returns false but still fills in the installed locale, so the output is worth
    // reading in either case.
    EXPECT_FALSE(patcher.FilterArchive("enUS", installed));
    EXPECT_EQ(installed, "deDE");
    EXPECT_TRUE(patcher.FilterArchive("deDE", installed));
}

TEST_F(NDMPatcherRules, TheTailAddsTheTestBuildShortcutsForAToolsPatch) {
    NDMPatcherSpecific patcher;
    std::string golden = std::string(TARNWELL_FIXTURES) + "/Installer/Patcher/";
    // The whole text is compared with a stored file, so any change in wording, order or line
    // endings shows up here.
    EXPECT_EQ(Tail(patcher), InstallerTest::ReadText(golden + "nd-tail.txt"));
    patcher.toolsPatch = true;
    GetInstallerLocalization().Set("StartMenu_NDMPTR", "Nova Dominus Public Test");
    // The quotes and the ampersand are there on purpose: the stored file also fixes how such
    // characters are written out.
    GetInstallerLocalization().Set("StartMenu_NDMPTRToolTip", "Play the \"test\" build & report");
    EXPECT_EQ(Tail(patcher), InstallerTest::ReadText(golden + "nd-tail-tools.txt"));
}

TEST_F(NDMPatcherRules, LanguagesAndCampaigns) {
    RoETest::Touch(m_game + "Mods/Core.NDMMod/base.NDMData");
    RoETest::Touch(m_game + "Mods/Core.NDMMod/enUS.NDMData");
    // Each failed check adds one, so the exit code is 0 only if the scan succeeded and the list is
    // exactly base and enUS.
    EXPECT_EQ(InChild([&] {
                  NDMPatcherSpecific patcher;
                  LocaleList list;
                  int failed = patcher.SelectLanguages(m_game, list).IsOk() ? 0 : 1;
                  return failed + (list[0] == "base" && list[1] == "enUS" && list[2].empty() ? 0 : 1);
              }),
              0);
    // This folder has only the Rallypoint archive, so rpnt takes the first slot and no "base"
    // comes before it.
    std::string service = std::string(m_home.Dir() / "Service") + "/";
    RoETest::Touch(service + "Rallypoint/Rallypoint.KVR");
    EXPECT_EQ(InChild([&] {
                  LocaleList list;
                  bool ok = NDMPatcherSpecific().SelectLanguages(service, list).IsOk();
                  return ok && list[0] == "rpnt" && list[1].empty() ? 0 : 1;
              }),
              0);
    EXPECT_EQ(InChild([&] {
                  LocaleList list;
                  InstallerStatus s = NDMPatcherSpecific().SelectLanguages(m_game + "none/", list);
                  // A folder with no archives gives an error and leaves even the first slot empty.
                  return s.IsError() && list[0].empty() ? 0 : 1;
              }),
              0);
    RoETest::Touch(m_game + "Campaigns/Dusk.NDMCampaign/Base.NDMAssets");
    // Here the exit code is the level itself and not a count of failures: one campaign folder
    // gives 1.
    EXPECT_EQ(InChild([&] { return NDMPatcherSpecific().GetInstalledExpansionLevel(m_game); }), 1);
}

}  // namespace
