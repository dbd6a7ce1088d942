/*
 * Exercises single steps of the installer's start-up without running a whole installation. Each
 * test puts values into the global argument, definition and product data tables, calls one step,
 * and reads what it left in the engine, the status board, the conditions or the same tables.
 * Because those tables are shared, a test that repeats a step also shows what must be replaced
 * from one call to the next. The locale tests depend on the process environment, which the fixture
 * controls.
 */
#include <gtest/gtest.h>

#include "Agent/Installer/InstallerTestSupport.h"
#include "Agent/Installer/Run/InstallerStartup.h"
#include "Agent/Installer/Script/Conditions.h"
#include "Agent/Installer/State/InstallerDataFiles.h"
#include "Agent/Installer/State/InstallerEngine.h"
#include "Agent/Installer/State/InstallerState.h"
#include "Agent/Installer/State/InstallerStatusBoard.h"
#include "Agent/Installer/Tables/InstallerArguments.h"
#include "Agent/Installer/Tables/InstallerObjects.h"
#include "Agent/Installer/Tables/InstallerStrings.h"
#include "Agent/Installer/Tables/ProductTables.h"

using namespace Agent::Installer;

namespace {

// A null value removes the variable for the test's duration, so the machine's own locale settings
// cannot interfere and LANGUAGE alone gives the user's language.
class StartupTest : public InstallerTest::CleanInstaller {
protected:
    TestSupport::ScopedEnv m_all{"LC_ALL", nullptr};
    TestSupport::ScopedEnv m_messages{"LC_MESSAGES", nullptr};
    TestSupport::ScopedEnv m_lang{"LANG", nullptr};
};

TEST_F(StartupTest, AnUnknownProductCodeIsReported) {
    EXPECT_FALSE(InstallerMakeProduct("NOPE"));
    EXPECT_EQ(GetInstallerEngine().Product(), nullptr);
    EXPECT_EQ(GetStatusBoard().GetText(InstallerStatusBoard::kErrorMessage),
              "  ERROR: Invalid product type specified.");
    // The earlier failure does not block a later, valid code.
    EXPECT_TRUE(InstallerMakeProduct("CLTT"));
    EXPECT_NE(GetInstallerEngine().Product(), nullptr);
}

// A language matches a code by its first part, so de picks deDE. Without a match the first listed
// code is taken: ja gives enUS or frFR depending on the order.
TEST_F(StartupTest, TheLocaleComesFromTheUsersLanguagesAmongTheListedCodes) {
    struct Case {
        const char* list;
        const char* language;
        const char* chosen;
    } cases[] = {
        {"enUS/deDE", "de", "deDE"},
        {"enUS/deDE", "ja", "enUS"},
        {"frFR/deDE", "ja", "frFR"},
        {"deDE", "fr", "deDE"},
    };
    for (const Case& c : cases) {
        TestSupport::ScopedEnv language("LANGUAGE", c.language);
        GetInstallerProductDefs().Clear();
        GetInstallerProductDefs().Set("UseInstalledLocale", "1");
        GetInstallerProductDefs().Set("LocCodeList", c.list);
        InstallerChooseLocale();
        EXPECT_EQ(GetInstallerProductDefs().Expand("{LocCode}"), c.chosen) << c.list << " " << c.language;
    }
}

TEST_F(StartupTest, TheLocaleListHoldsOnlyThisRunsCodes) {
    GetInstallerProductDefs().Set("LocCodeList", "enUS/deDE");
    InstallerReadLocCodeList();
    GetInstallerProductDefs().Set("LocCodeList", "frFR//esES");
    InstallerReadLocCodeList();
    // The second read replaces the first list. The doubled slash keeps its empty entry.
    EXPECT_EQ(GetInstallerState().localeList, (std::vector<std::string>{"frFR", "", "esES"}));
}

TEST_F(StartupTest, PagesNeedingMoreRoomThanTheDiskHasFailWithTheMissingBytes) {
    GetInstallerProductData().Set("ProductName", "Game");
    // One byte below 4 GiB. A volume with that much room cannot show the failure, hence the skip.
    GetInstallerProductData().Set("UIRequiredSpace", "4294967295");
    InstallerStatus status = InstallerCheckUIRequiredSpace();
    if (status.IsOk()) GTEST_SKIP() << "this volume has more than 4 GiB free";
    EXPECT_EQ(status.DetailCode(), kDetailNoRoom);
    EXPECT_GT(std::stoll(status.Detail().text), 0);
    GetInstallerProductData().Set("UIRequiredSpace", "1");
    EXPECT_TRUE(InstallerCheckUIRequiredSpace().IsOk());
}

// A relative path is joined to the data folder and an absolute one stands alone; both come back
// with backslashes and a closing one.
TEST_F(StartupTest, ARelativeInstallPathJoinsTheDataFolderAndOptionsBecomeConditions) {
    GetInstallerArguments().Set("/data/", ArgDataFolder);
    GetInstallerArguments().Set("Games/Tarn", ArgInstallPath);
    EXPECT_EQ(InstallerStartupInstallPath(), "\\data\\Games\\Tarn\\");
    GetInstallerArguments().Set("/opt/Tarn", ArgInstallPath);
    EXPECT_EQ(InstallerStartupInstallPath(), "\\opt\\Tarn\\");

    // The list of options ends at the first empty item, so Extra is not reached.
    GetInstallerArguments().Set("Base,,Extra", ArgInstallOptions);
    InstallerSetComponentConditions();
    EXPECT_TRUE(GetConditions().IsSet("Install-Base"));
    EXPECT_FALSE(GetConditions().IsSet("Install-Extra"));
}

}  // namespace
