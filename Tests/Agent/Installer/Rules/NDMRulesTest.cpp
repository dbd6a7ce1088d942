// The second game's full-game rules: editions and dataset words.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>

#include "Agent/Installer/Rules/NDMProductSpecific.h"
#include "Agent/Installer/Rules/ProductFactory.h"
#include "Agent/Installer/Rules/RoETestSupport.h"
#include "Agent/Installer/Script/Conditions.h"
#include "Agent/Installer/State/BaseProductSpecific.h"
#include "Agent/Installer/State/InstallerState.h"
#include "Agent/Installer/State/InstallerStatusBoard.h"
#include "Agent/Installer/Tables/InstallerObjects.h"
#include "Agent/Installer/Tables/ProductTables.h"
#include "Agent/Installer/Tables/SymbolTable.h"
#include "Shared/Shared/KRegCompat/KRegCompat.h"
#include "Source/Packages/Kivra/Archive/KFile.h"
#include "Source/Packages/Kivra/Archive/KvrArchive.h"
#include "Source/Packages/Kivra/Write/KFileWrite.h"

using namespace Agent::Installer;

namespace {

// Common ground for the game's rule tests. m_game ends in a slash because the helpers and tests
// append relative names to it directly; SetUp only composes the path, so the folder appears on
// disk when a helper first writes into it.
class NDMRulesTest : public InstallerTest::CleanInstaller {
protected:
    void SetUp() override {
        CleanInstaller::SetUp();
        m_game = std::string(m_home.Dir() / "Nova") + "/";
        GetInstallerProductData().Set("ProductLocaleCode", "enUS");
    }
    // Puts down both halves of an edition, the mod archive and the campaign archive. Both are
    // needed for the rules to count it as present, which is why the upgrade test below touches
    // Dusk's mod alone as a counterexample.
    void Edition(const std::string& name) {
        RoETest::Touch(m_game + "Mods/" + name + ".NDMMod/Base.NDMData");
        RoETest::Touch(m_game + "Campaigns/" + name + ".NDMCampaign/Base.NDMData");
    }
    // Makes m_game the registered install. A failed ASSERT here leaves only this helper, not the
    // test that called it.
    void Register() {
        ASSERT_TRUE(KRegCompat::SaveAliasPath("Nova Dominus Retail", "InstallPath", KRegCompat::kRootLocalMachine,
                                              m_game.c_str()));
    }
    static bool On(const char* name) { return GetConditions().IsSet(name); }
    std::string m_game;
};

// The rows show that having a word's condition set is not enough by itself: Bastion with Vigil is
// refused although both conditions are on, and so is deDE with Common. Edition and locale words
// are looked up with an "Install-" prefix, while Win32 is looked up under its own name. Spelling
// counts too, since "bastion" is refused even with "Install-bastion" set.
TEST_F(NDMRulesTest, DatasetWordsByEditionAndLocale) {
    struct Case {
        std::vector<std::string> words;
        std::set<std::string> set;
        bool selected;
    };
    const Case cases[] = {
        {{"Vigil", "enUS"}, {"Install-Vigil", "Install-enUS"}, true},
        {{"Vigil", "enUS"}, {"Install-Vigil"}, false},
        {{"Bastion", "Vigil"}, {"Install-Bastion", "Install-Vigil"}, false},
        {{"None", "Bastion"}, {"Install-Bastion"}, true},
        {{"None", "Bastion"}, {}, false},
        {{"Common"}, {}, true},
        {{"deDE", "Common"}, {"Install-deDE"}, false},
        {{"Win32"}, {"Win32"}, true},
        {{"Win32"}, {}, false},
        {{"bastion"}, {"Install-bastion"}, false},
    };
    NDMProductSpecific product;
    for (const Case& k : cases) {
        // The conditions are shared by all rows. Without this, Install-enUS from the first row
        // would survive into the second, whose point is that Vigil alone does not satisfy a
        // dataset that also names enUS.
        GetConditions().ClearAll();
        for (const std::string& s : k.set) GetConditions().Set(s, true);
        EXPECT_EQ(product.IsDatasetSelected(k.words), k.selected) << k.words[0] << " " << k.set.size();
    }
}

TEST_F(NDMRulesTest, AMachineWithoutTheGameInstallsEverything) {
    // A requested component becomes a condition of its own: "Maps" has to come out as
    // Install-Maps.
    GetInstallerState().requestedComponents = {"Maps"};
    NDMProductSpecific().SetInstallTypeConditions();
    for (const char* on : {"Multi-Installed", "Install-Vigil", "Install-Dusk", "Install-Bastion", "CleanInstall",
                           "Install-enUS", "Install-Maps"}) {
        EXPECT_TRUE(On(on)) << on;
    }
    for (const char* off : {"Installed", "UpgradeInstall", "SlimInstall"}) EXPECT_FALSE(On(off)) << off;
}

// The stages build on one folder and never clear the conditions between calls, so
// SetInstallTypeConditions itself has to turn off what an earlier call turned on. Reordering the
// stages changes what each one proves.
TEST_F(NDMRulesTest, EditionsOnDiskAndAFirstFormatBastionUpgrade) {
    Edition("Vigil");
    RoETest::Touch(m_game + "Mods/Dusk.NDMMod/Base.NDMData");
    Register();
    GetSymbols().Set("OriginalInstallPath", m_game.c_str());
    GetInstallerProductDefs().Set("ProductTypeCode", "QAZ");
    NDMProductSpecific().SetInstallTypeConditions();
    EXPECT_TRUE(On("Installed"));
    // An edition already on disk has nothing left to install, so its condition is off.
    EXPECT_FALSE(On("Install-Vigil"));
    EXPECT_TRUE(On("Install-Dusk")) << "a mod archive without its campaign is not the edition";
    EXPECT_TRUE(On("CleanInstall"));

    // Only the letter case of the code changes here, on the same folder and registration, and that
    // is enough to switch Installed off.
    GetInstallerProductDefs().Set("ProductTypeCode", "qaz");
    NDMProductSpecific().SetInstallTypeConditions();
    EXPECT_FALSE(On("Installed"));

    Edition("Bastion");
    std::string mod = m_game + "Mods/Bastion.NDMMod/Base.NDMData";
    // Edition left an empty placeholder at this path. It makes way for a real archive, because the
    // outcome below depends on the archive's format version.
    std::remove(mod.c_str());
    HKArchive a = 0;
    ASSERT_TRUE(KFileCreateArchiveAtPath(mod.c_str(), 0, 0, &a, nullptr));
    ASSERT_TRUE(KFileCloseArchive(a));
    ASSERT_TRUE(KFileOpenArchive(mod.c_str(), 0, 0, &a));
    // Guards the precondition: null options must still give format 1. Should that default change,
    // this line fails first, rather than the upgrade checks below failing for an unclear reason.
    ASSERT_EQ(KFileGetFormatVersion(a), 1);
    EXPECT_TRUE(KFileCloseArchive(a));
    NDMProductSpecific().SetInstallTypeConditions();
    // A Bastion archive in the first format counts as something to upgrade: the edition is
    // installed again although it is on disk, and the install is no longer a clean one.
    EXPECT_TRUE(On("UpgradeInstall"));
    EXPECT_TRUE(On("Install-Bastion"));
    EXPECT_FALSE(On("CleanInstall"));

    std::remove(mod.c_str());
    KvrCreateOptions options;
    // Same path and same edition, but a newer format. Bastion now counts as present, so the
    // results flip back to a clean install without it.
    options.version3 = 1;
    ASSERT_TRUE(KFileCreateArchiveAtPath(mod.c_str(), 0, 0, &a, &options));
    ASSERT_TRUE(KFileCloseArchive(a));
    NDMProductSpecific().SetInstallTypeConditions();
    EXPECT_FALSE(On("UpgradeInstall"));
    EXPECT_FALSE(On("Install-Bastion"));
    EXPECT_TRUE(On("CleanInstall"));
}

TEST_F(NDMRulesTest, IdentityAndFactory) {
    NDMProductSpecific product;
    EXPECT_EQ(product.GetAppBundleName(), "Nova Dominus.app");
    EXPECT_EQ(product.GetShortProductCode(), "ND");
    EXPECT_TRUE(product.QueryFlagA());
    EXPECT_EQ(product.DataArchives().size(), 7u);
    // The factory's result is a temporary that holds the object, so the raw pointer is only
    // compared with null here and must not be kept.
    EXPECT_NE(dynamic_cast<NDMProductSpecific*>(CreateProductSpecific("NDB").get()), nullptr);
}

}  // namespace

namespace {

// Inherits the helpers and SetUp, but not the tests: those registered for NDMRulesTest do not run
// again under this name.
class NDMLanguagePackTest : public NDMRulesTest {
protected:
    // Registers the same folder under both InstallPath and GamePath, then flushes the registry
    // before a test calls Prepare.
    void RegisterPaths() {
        ASSERT_EQ(std::system(("mkdir -p '" + m_game + "'").c_str()), 0);
        Register();
        ASSERT_TRUE(KRegCompat::SaveAliasPath("Nova Dominus Retail", "GamePath", KRegCompat::kRootLocalMachine,
                                              m_game.c_str()));
        KRegCompat::Flush();
    }
};

TEST_F(NDMLanguagePackTest, WithoutTheGameItPassesAndTouchesNothing) {
    // A marker value: Prepare must succeed and still leave it alone when no game is registered.
    // The conditions then come out as for a full install on an empty machine.
    GetInstallerState().installLocation = "\\kept\\";
    NDMLPProductSpecific pack;
    EXPECT_TRUE(pack.Prepare().IsOk());
    EXPECT_EQ(GetInstallerState().installLocation, "\\kept\\");
    pack.SetInstallTypeConditions();
    EXPECT_FALSE(On("Installed"));
    EXPECT_TRUE(On("Install-Bastion"));
    EXPECT_TRUE(On("Install-enUS"));
}

TEST_F(NDMLanguagePackTest, TheVersionIsCheckedOnlyForABundleThatIsAFile) {
    RegisterPaths();
    // The usual bundle, a folder: no version is read.
    RoETest::MakeGame(m_game + "Versions/Base17", "2.0.0.1");
    // MakeGame names the bundle after another game, so it is renamed to the name that the second
    // half of this test replaces with a file.
    ASSERT_EQ(
        std::system(
            ("mv '" + m_game + "Versions/Base17/Realm of Embers.app' '" + m_game + "Versions/Base17/NDM.app'").c_str()),
        0);
    NDMLPProductSpecific pack;
    EXPECT_TRUE(pack.Prepare().IsOk());
    EXPECT_FALSE(GetInstallerState().installLocation.empty());
    // A bundle that is a plain file has no version to read: all parts -1.
    ASSERT_EQ(
        std::system(
            ("rm -rf '" + m_game + "Versions/Base17/NDM.app' && : > '" + m_game + "Versions/Base17/NDM.app'").c_str()),
        0);
    // The %s receives the four version parts joined by dots, so four unread parts of -1 give
    // "-1.-1.-1.-1".
    GetInstallerLocalization().Set("LanguagePackVersionError", "This pack needs version 1, not %s.");
    InstallerStatus s = pack.Prepare();
    EXPECT_TRUE(s.IsError());
    EXPECT_EQ(s.Message(), "This pack needs version 1, not -1.-1.-1.-1.");
    // The failed Prepare does not block this call, and the game still counts as installed.
    pack.SetInstallTypeConditions();
    EXPECT_TRUE(On("Installed"));
}

}  // namespace
