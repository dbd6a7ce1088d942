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
        base_ = home_.Dir().Path() + "/games";
        fs::create_directories(base_ + "/inst");
        GetWorkingJournal().SetFolder(base_ + "/inst");
    }
    std::string base_;
};

TEST_F(Journal, NamesComeBackOnlyWhenWholeOwnedAndBelowItsFolder) {
    const std::string in = base_ + "/inst/a.temp";
    struct Case {
        std::string text;
        std::vector<std::string> names;
    } cases[] = {
        {"+" + in + "\n", {in}},
        {"+" + in + "\n-" + in + "\n", {}},
        {"+" + in + "\n+" + base_ + "/inst/b.te", {in}},  // cut short by a kill
        {"+/etc/passwd\n+" + base_ + "x/y\n+" + base_ + "/inst/../../z\n+" + base_ + "\n", {}},
        {"junk\n\n+\n", {}},
    };
    ASSERT_EQ(GetWorkingJournal().Path(), base_ + "/.inst.working");
    for (const Case& c : cases) {
        InstallerTest::WriteText(GetWorkingJournal().Path(), c.text);
        EXPECT_EQ(GetWorkingJournal().Names(), c.names) << c.text;
    }
}

TEST_F(Journal, TheSweepRemovesRecordedNamesAndNothingElse) {
    TestSupport::TempDir outside;
    InstallerTest::WriteText(outside / "precious", "keep");
    fs::create_directories(base_ + "/inst/d.temp/sub");
    InstallerTest::WriteText(base_ + "/inst/d.temp/sub/f", "new");
    fs::create_directory_symlink(outside.Path(), base_ + "/inst/d.temp/out");
    InstallerTest::WriteText(base_ + "/inst/f.bin.temp", "half");
    InstallerTest::WriteText(base_ + "/inst/mine.temp", "the user's");
    ASSERT_TRUE(GetWorkingJournal().Record({base_ + "/inst/d.temp", base_ + "/inst/f.bin.temp", base_ + "/inst/gone"}));
    GetConflictManager().SweepWorkingNames();
    EXPECT_FALSE(fs::exists(base_ + "/inst/d.temp"));
    EXPECT_FALSE(fs::exists(base_ + "/inst/f.bin.temp"));
    EXPECT_EQ(InstallerTest::ReadText(base_ + "/inst/mine.temp"), "the user's");
    EXPECT_EQ(InstallerTest::ReadText(outside / "precious"), "keep");
    EXPECT_FALSE(fs::exists(base_ + "/.inst.working"));
}

}  // namespace
