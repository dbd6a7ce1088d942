// The journal of working names: what it hands back from a file that a kill
// may have cut short or that someone else wrote, and what the sweep of the
// next run removes (recorded names only, links unlinked, never followed).
#include <gtest/gtest.h>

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

TEST_F(Journal, NamesComeBackOnlyWhenWholeOwnedAndBelowItsFolder) {
    const std::string in = m_base + "/inst/a.temp";
    struct Case {
        std::string text;
        std::vector<std::string> names;
    } cases[] = {
        {"+" + in + "\n", {in}},
        {"+" + in + "\n-" + in + "\n", {}},
        {"+" + in + "\n+" + m_base + "/inst/b.te", {in}},  // cut short by a kill
        {"+/etc/passwd\n+" + m_base + "x/y\n+" + m_base + "/inst/../../z\n+" + m_base + "\n", {}},
        {"junk\n\n+\n", {}},
    };
    ASSERT_EQ(GetWorkingJournal().Path(), m_base + "/.inst.working");
    for (const Case& c : cases) {
        InstallerTest::WriteText(GetWorkingJournal().Path(), c.text);
        EXPECT_EQ(GetWorkingJournal().Names(), c.names) << c.text;
    }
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
    // the user's file (or the install folder) as the run's.
    ASSERT_TRUE(GetWorkingJournal().Record({m_base + "/inst/d.temp", m_base + "/inst/f.bin.temp", m_base + "/inst/gone",
                                            m_base + "/inst/x\n+" + m_base + "/inst/mine.temp",
                                            m_base + "/inst/\n+" + m_base + "/inst"}));
    GetConflictManager().SweepWorkingNames();
    EXPECT_FALSE(fs::exists(m_base + "/inst/d.temp"));
    EXPECT_FALSE(fs::exists(m_base + "/inst/f.bin.temp"));
    EXPECT_EQ(InstallerTest::ReadText(m_base + "/inst/mine.temp"), "the user's");
    EXPECT_EQ(InstallerTest::ReadText(outside / "precious"), "keep");
    EXPECT_TRUE(fs::is_directory(m_base + "/inst"));
    EXPECT_FALSE(fs::exists(m_base + "/.inst.working"));
}

}  // namespace
