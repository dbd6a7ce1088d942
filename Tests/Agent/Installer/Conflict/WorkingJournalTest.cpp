// The journal of working names: what it hands back from a file that a kill
// may have cut short or that someone else wrote, and what the sweep of the
// next run removes (recorded names only, links unlinked, never followed).
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Agent/Installer/Conflict/ConflictManager.h"
#include "Agent/Installer/Conflict/WorkingJournal.h"
#include "Agent/Installer/InstallerTestSupport.h"

using namespace Agent::Installer;
namespace fs = std::filesystem;

namespace {

class Journal : public InstallerTest::CleanInstaller {
protected:
    void SetUp() override {
        CleanInstaller::SetUp();
        m_base = m_home.Dir().Path() + "/games";
        fs::create_directories(m_base + "/inst");
        GetWorkingJournal().SetFolder(m_base + "/inst");
    }
    std::string m_base;
};

TEST_F(Journal, NamesComeBackOnlyAsWorkingFormsInsideTheInstallFolder) {
    const std::string in = m_base + "/inst/a.temp";
    struct Case {
        std::string text;
        std::vector<std::string> names;
    } cases[] = {
        {"+inst/a.temp\n", {in}},
        {"+inst/a.temp\n-inst/a.temp\n", {}},
        {"+inst/a.temp\n+inst/b.te", {in}},  // cut short by a kill
        {"+inst.temp\n+inst.Trash/old\n+inst/d.12345678.temp/f\n",
         {m_base + "/inst.temp", m_base + "/inst.Trash/old", m_base + "/inst/d.12345678.temp/f"}},
        // What someone who may write beside the folder could plant.
        {"+" + in + "\n+/etc/passwd\n+../x/y.temp\n+inst/../../z.temp\n+inst/./a.temp\n+inst//a.temp\n", {}},
        {"+inst\n+OtherGame\n+OtherGame.temp\n+instx.temp\n+inst/saves\n+.inst.working\n", {}},
        {"junk\n\n+\n", {}},
    };
    ASSERT_EQ(GetWorkingJournal().Path(), m_base + "/.inst.working");
    for (const Case& c : cases) {
        InstallerTest::WriteText(GetWorkingJournal().Path(), c.text);
        EXPECT_EQ(GetWorkingJournal().Names(), c.names) << c.text;
    }
}

// A journal another user could have written, or a link to one, names nothing.
TEST_F(Journal, OnlyAPrivateFileOfTheRunsUserIsRead) {
    const std::string journal = GetWorkingJournal().Path(), elsewhere = m_base + "/elsewhere";
    InstallerTest::WriteText(elsewhere, "+inst/a.temp\n");
    fs::create_symlink(elsewhere, journal);
    EXPECT_TRUE(GetWorkingJournal().Names().empty());
    fs::remove(journal);
    InstallerTest::WriteText(journal, "+inst/a.temp\n");
    ASSERT_EQ(GetWorkingJournal().Names().size(), 1u);
    fs::permissions(journal, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_write);
    EXPECT_TRUE(GetWorkingJournal().Names().empty());
    fs::permissions(journal, fs::perms::owner_read | fs::perms::owner_write);
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(journal.c_str(), 65534, 65534), 0);
        EXPECT_TRUE(GetWorkingJournal().Names().empty());
    }
}

// Names are kept relative to the journal's folder: the same disk mounted
// elsewhere still finds them.
TEST_F(Journal, NamesFollowTheFolderWhereverItIsMounted) {
    ASSERT_TRUE(GetWorkingJournal().Record({m_base + "/inst/a.temp", m_base + "/outside.temp"}));
    GetWorkingJournal().SetFolder(std::string());
    EXPECT_EQ(InstallerTest::ReadText(m_base + "/.inst.working"), "+inst/a.temp\n");
    fs::rename(m_base, m_base + "-moved");
    GetWorkingJournal().SetFolder(m_base + "-moved/inst");
    EXPECT_EQ(GetWorkingJournal().Names(), std::vector<std::string>{m_base + "-moved/inst/a.temp"});
}

// A journal planted beside the folder naming a sibling game and the game
// itself: the sweep removes neither.
TEST_F(Journal, APlantedJournalRemovesNothingButWorkingNames) {
    fs::create_directories(m_base + "/OtherGame/saves");
    InstallerTest::WriteText(m_base + "/OtherGame/saves/slot1", "progress");
    InstallerTest::WriteText(m_base + "/inst/game.bin", "game");
    InstallerTest::WriteText(GetWorkingJournal().Path(),
                             "+OtherGame\n+" + m_base + "/OtherGame\n+inst\n+" + m_base + "/inst\n+inst/game.bin\n");
    GetConflictManager().SweepWorkingNames();
    EXPECT_EQ(InstallerTest::ReadText(m_base + "/OtherGame/saves/slot1"), "progress");
    EXPECT_EQ(InstallerTest::ReadText(m_base + "/inst/game.bin"), "game");
}

TEST_F(Journal, TheSweepRemovesRecordedNamesAndNothingElse) {
    TestSupport::TempDir outside;
    InstallerTest::WriteText(outside / "precious", "keep");
    fs::create_directories(m_base + "/inst/d.temp/sub");
    InstallerTest::WriteText(m_base + "/inst/d.temp/sub/f", "new");
    fs::create_directory_symlink(outside.Path(), m_base + "/inst/d.temp/out");
    InstallerTest::WriteText(m_base + "/inst/f.bin.temp", "half");
    InstallerTest::WriteText(m_base + "/inst/mine.temp", "the user's");
    // A name with a line break is not recorded: its second line would name
    // the user's file as the run's.
    ASSERT_TRUE(GetWorkingJournal().Record({m_base + "/inst/d.temp", m_base + "/inst/f.bin.temp", m_base + "/inst/gone",
                                            m_base + "/inst/x\n+inst/mine.temp"}));
    GetConflictManager().SweepWorkingNames();
    EXPECT_FALSE(fs::exists(m_base + "/inst/d.temp"));
    EXPECT_FALSE(fs::exists(m_base + "/inst/f.bin.temp"));
    EXPECT_EQ(InstallerTest::ReadText(m_base + "/inst/mine.temp"), "the user's");
    EXPECT_EQ(InstallerTest::ReadText(outside / "precious"), "keep");
    EXPECT_TRUE(fs::is_directory(m_base + "/inst"));
    EXPECT_FALSE(fs::exists(m_base + "/.inst.working"));
}

}  // namespace
