// The third game's product rules: datasets, version gates, the install-type
// decision and the language pack.
#include <gtest/gtest.h>

#include <set>

#include "Agent/Installer/Rules/ProductFactory.h"
#include "Agent/Installer/Rules/RoEProductSpecific.h"
#include "Agent/Installer/Rules/RoETestSupport.h"
#include "Agent/Installer/Script/Conditions.h"
#include "Agent/Installer/State/BaseProductSpecific.h"
#include "Agent/Installer/State/InstallerState.h"
#include "Agent/Installer/Tables/InstallerArguments.h"
#include "Agent/Installer/Tables/InstallerObjects.h"
#include "Agent/Installer/Tables/ProductTables.h"
#include "Agent/Installer/Tables/SymbolTable.h"
#include "Shared/Shared/KRegCompat/KRegCompat.h"

using namespace Agent::Installer;

namespace {

// Tests build game folders under the temporary home and read the outcome from the global
// condition, symbol and product data tables. m_game ends in a slash so that relative names can be
// appended directly, and it only names a folder: nothing exists there until a test makes it.
class RoERulesTest : public InstallerTest::CleanInstaller {
protected:
    void SetUp() override {
        CleanInstaller::SetUp();
        m_game = std::string(m_home.Dir() / "Game") + "/";
        // This is the key and value that Store writes, so a path saved by Store is the
        // installation the rules find.
        GetInstallerProductData().Set("BaseInstallRegistryKey", "Realm of Embers\\InstallPath");
    }
    // A failed ASSERT here returns from this helper only; the calling test records the failure and
    // goes on.
    void Store(const std::string& folder) {
        ASSERT_TRUE(
            KRegCompat::SaveAliasPath("Realm of Embers", "InstallPath", KRegCompat::kRootLocalMachine, folder.c_str()));
    }
    // A condition that was set to false and one that was not set at all both read as false here.
    static bool On(const char* name) { return GetConditions().IsSet(name); }
    std::string m_game;
};

// Each row gives a dataset's words, the conditions that are on, and whether the dataset is taken.
// Box and locale words each need their own "Install-" condition and all of them must hold:
// Expansion2 with deDE fails while only Install-Expansion2 is on. Streaming is looked up without
// the prefix, common adds no demand, and None goes with an empty set but not beside Classic. Words
// are case-sensitive, so "classic" fails even with Install-classic on.
TEST_F(RoERulesTest, DatasetWordsNeedTheirInstallConditions) {
    Conditions& c = GetConditions();
    struct Case {
        std::vector<std::string> words;
        std::set<std::string> set;
        bool selected;
    };
    const Case cases[] = {
        {{"Expansion2", "deDE"}, {"Install-Expansion2"}, false},
        {{"Expansion2", "deDE"}, {"Install-Expansion2", "Install-deDE"}, true},
        {{"Expansion2", "common"}, {"Install-Expansion2"}, true},
        {{"Classic", "Expansion1"}, {"Install-Classic", "Install-Expansion1"}, false},
        {{"Classic", "Classic"}, {"Install-Classic"}, true},
        {{"AllBoxLevels"}, {}, false},
        {{"AllBoxLevels"}, {"Install-AllBoxLevels"}, true},
        {{"Streaming"}, {}, false},
        {{"Streaming"}, {"Streaming"}, true},
        {{"None", "common"}, {}, true},
        {{"Classic", "None"}, {"Install-Classic"}, false},
        {{"classic"}, {"Install-classic"}, false},
    };
    RoEProductSpecific product;
    for (const Case& k : cases) {
        // The condition table is global, so without this the conditions of earlier rows would
        // still count in later ones.
        c.ClearAll();
        for (const std::string& s : k.set) c.Set(s, true);
        EXPECT_EQ(product.IsDatasetSelected(k.words), k.selected) << k.words[0] << " " << k.set.size();
    }
}

// A 0x prefix means hexadecimal and a leading zero octal, so 0x10 gives 16 and 010 gives 8. The
// trailing x is no number and counts as zero.
TEST_F(RoERulesTest, VersionTextsTakeCNotation) {
    EXPECT_EQ(RoERules::ParseVersion("0x10.010.3.x"), Quad(16, 8, 3, 0));
    EXPECT_EQ(RoERules::ParseVersion("3.1.0.500"), Quad(3, 1, 0, 500));
}

TEST_F(RoERulesTest, TargetBuildEqualToTheInstalledOneIsRefused) {
    GetInstallerProductData().Set("TargetVersion", "3.1.0.500");
    GetInstallerProductData().Set("3xxTo33xSoundMigration", "1");
    struct Case {
        const char* installed;
        bool accepted;
        bool migrate;
    };
    for (const Case& k :
         {Case{"3.1.0.500", false, false}, Case{"3.1.0.499", true, false}, Case{"4.0.0.1", false, false},
          Case{"3.2.2.100", true, false}, Case{"3.3.0.100", true, true}}) {
        // Starting from the opposite value proves that Prepare writes the condition both ways,
        // rather than leaving a value that happens to match.
        GetConditions().Set("MigrateSoundData", !k.migrate);
        RoETest::MakeGame(m_game, k.installed);
        Store(m_game);
        RoEProductSpecific product;
        InstallerStatus s = product.Prepare();
        EXPECT_EQ(s.IsOk(), k.accepted) << k.installed << " " << s.Message();
        if (k.accepted) {
            EXPECT_EQ(On("MigrateSoundData"), k.migrate) << k.installed;
        } else {
            EXPECT_NE(s.Message().find("OrOlderButYouHave"), std::string::npos) << s.Message();
        }
    }
}

// One product object goes through the checks in the order a user would meet them: no known path, a
// path without a game, a wrong version, and last a missing expansion. Prepare reads the tables and
// the disk afresh on each call, so changing the fixture between calls is enough.
TEST_F(RoERulesTest, RequiredVersionComparesOnlyBuildAndMajor) {
    GetInstallerProductData().Set("VersionGreaterThanOrEqual", "3.1.0.500");
    RoEProductSpecific product;
    InstallerStatus missing = product.Prepare();
    EXPECT_NE(missing.Message().find("RealmOfEmbersNotInstalled"), std::string::npos) << missing.Message();
    // The path is now known but holds no application, so the message names the needed version
    // without a "ButYouHave" part, there being no installed version to quote.
    GetSymbols().Set("OriginalInstallPath", m_game.c_str());
    EXPECT_NE(product.Prepare().Message().find("3.1.0.500OrNewer"), std::string::npos);
    EXPECT_EQ(product.Prepare().Message().find("ButYouHave"), std::string::npos);
    // Minor 0 is below the required 1, yet this passes: major 3 equals 3 and build 500 reaches
    // 500.
    RoETest::MakeGame(m_game, "3.0.0.500");
    EXPECT_TRUE(product.Prepare().IsOk()) << product.Prepare().Message();
    // The build is one short of 500, so a newer game is asked for.
    RoETest::MakeGame(m_game, "3.1.0.499");
    EXPECT_NE(product.Prepare().Message().find("OrNewerButYouHave"), std::string::npos);
    // Build 900 would satisfy the minimum, but major 4 is above the required 3, so the message
    // asks for an older game.
    RoETest::MakeGame(m_game, "4.9.9.900");
    EXPECT_NE(product.Prepare().Message().find("OrOlderButYouHave"), std::string::npos);
    // Build 600 meets the version rule, which leaves the required product code as the only
    // possible cause of the next refusal.
    RoETest::MakeGame(m_game, "3.1.0.600");
    GetInstallerProductData().Set("RequiredProductCode", "HCR");
    EXPECT_NE(product.Prepare().Message().find("HCRExpectedVersion3.1.0.500"), std::string::npos);
    // An empty file is enough, because the rule looks for the expansion's archive by name and not
    // at its contents.
    RoETest::Touch(m_game + "Data/expansion2.KVR");
    EXPECT_TRUE(product.Prepare().IsOk());
}

// The pack needs a game to go onto and refuses one that already has the pack's own locale. Another
// locale, here deDE, does not stand in the way of frFR.
TEST_F(RoERulesTest, LanguagePackOverAnInstalledLocaleIsRefused) {
    GetInstallerProductData().Set("ProductLocaleCode", "frFR");
    RoELPProductSpecific pack;
    EXPECT_NE(pack.Prepare().Message().find("RealmOfEmbersNotInstalled"), std::string::npos);
    RoETest::MakeGame(m_game, "3.1.0.500", {"Data/deDE/locale-deDE.KVR"});
    Store(m_game);
    EXPECT_TRUE(pack.Prepare().IsOk()) << pack.Prepare().Message();
    RoETest::Touch(m_game + "Data/frFR/locale-frFR.KVR");
    // With a page text under this key, the refusal shows that text in place of the bare key.
    GetPageLocalization().Set("AlreadyInstalled", "That language is installed already.");
    EXPECT_EQ(pack.Prepare().Message(), "That language is installed already.");
}

// Adds the install-type decision to the rules fixture. The decision leaves its results in the
// global conditions, so a test prepares the disk and tables first, calls Decide, and then reads
// them with On.
class RoEInstallTypeTest : public RoERulesTest {
protected:
    // The locale is fixed to enUS, so an Install condition for another locale has to come from
    // what is found on disk.
    void Decide(const char* productCode) {
        GetSymbols().Set("ProductCode", productCode);
        GetInstallerProductData().Set("ProductLocaleCode", "enUS");
        RoEProductSpecific product;
        product.SetInstallTypeConditions();
    }
};

TEST_F(RoEInstallTypeTest, NothingInstalledIsACleanInstallOfTheProductsBoxes) {
    // Nothing is stored under this value, so no earlier installation can be found through the
    // registry.
    GetInstallerProductData().Set("BaseInstallRegistryKey", "Realm of Embers\\Nowhere");
    Decide("ROE");
    for (const char* on : {"Find-Install", "CleanInstall", "Install-Classic", "Install-Expansion1", "ROE",
                           "Primary-Install-enUS", "Install-enUS", "CreateDesktopShortcut"}) {
        EXPECT_TRUE(On(on)) << on;
    }
    for (const char* off : {"Install-Expansion2", "Install-Expansion3", "UpgradeInstall", "TGT", "IsTrial"}) {
        EXPECT_FALSE(On(off)) << off;
    }
    // The first decision's conditions have to go, or the checks for GTQ could pass on what ROE
    // left behind.
    GetConditions().ClearAll();
    // Matching boxes to the installed level has nothing to match on a clean install, so the
    // highest box is still chosen. GTQ also turns on TGT, which ROE did not.
    GetInstallerProductData().Set("MatchInstalledBoxLevelToUsersBoxLevel", "1");
    Decide("GTQ");
    for (const char* on : {"Install-Expansion4", "TGT", "GTQ"}) EXPECT_TRUE(On(on)) << on;
}

// For HCR, major 6 is too new, 5 gives a slim install and 4 an upgrade; a version that cannot be
// read also counts as an upgrade. When the game is too new the decision stops before choosing
// boxes or setting the product's own condition, though Classic-Installed is still noted.
TEST_F(RoEInstallTypeTest, TheInstalledVersionChoosesTheType) {
    struct Case {
        const char* version;
        const char* set;
    };
    for (const Case& k : {Case{"6.0.0.1", "RoETooNew"}, Case{"5.1.0.1", "SlimInstall"},
                          Case{"4.3.0.1", "UpgradeInstall"}, Case{"garbage", "UpgradeInstall"}}) {
        GetConditions().ClearAll();
        RoETest::MakeGame(m_game, k.version, {"Data/enUS/locale-enUS.KVR"});
        // Here the game is found through the install path argument, not through a stored registry
        // path or a symbol.
        InstallerSetArgument(m_game.c_str(), ArgInstallPath);
        Decide("HCR");
        EXPECT_TRUE(On(k.set)) << k.version;
        bool decided = std::string(k.set) != "RoETooNew";
        EXPECT_EQ(On("Install-Classic"), decided) << k.version;
        EXPECT_EQ(On("HCR"), decided) << k.version;
        EXPECT_TRUE(On("Classic-Installed"));
        EXPECT_FALSE(On("CleanInstall"));
    }
}

// GTQ over a 5.2 game that is already at its box level has nothing to add. What is installed gets
// noted, with 5x-Installed coming from major 5, while every install type, box, locale and product
// condition checked below stays off.
TEST_F(RoEInstallTypeTest, AtTheBoxLevelAlreadyOnlyTheInstalledBoxesAreSet) {
    RoETest::MakeGame(m_game, "5.2.0.9", {"Data/expansion1.KVR", "Data/enUS/locale-enUS.KVR"});
    GetSymbols().Set("OriginalInstallPath", m_game.c_str());
    Decide("GTQ");
    EXPECT_TRUE(On("HigherOrEqualBoxLevel-Installed"));
    EXPECT_TRUE(On("Expansion1-Installed"));
    EXPECT_TRUE(On("5x-Installed"));
    for (const char* off : {"SlimInstall", "UpgradeInstall", "CleanInstall", "Install-Classic", "Install-enUS",
                            "has-enUS", "GTQ", "TGT"}) {
        EXPECT_FALSE(On(off)) << off;
    }
}

// The hollowcrown archive marks Expansion2 as installed, so a complete locale needs a hollowcrown
// speech archive as well. enUS has one and counts as present; deDE has only its base archive, so
// it is set to be installed again although the product's locale is enUS.
TEST_F(RoEInstallTypeTest, ALocaleMissingAnInstalledExpansionsSpeechIsIncomplete) {
    RoETest::MakeGame(m_game, "4.0.0.1",
                      {"Data/hollowcrown.KVR", "Data/deDE/locale-deDE.KVR", "Data/enUS/locale-enUS.KVR",
                       "Data/enUS/hollowcrown-locale-enUS.KVR"});
    GetSymbols().Set("OriginalInstallPath", m_game.c_str());
    Decide("HCR");
    EXPECT_TRUE(On("Expansion2-Installed"));
    EXPECT_TRUE(On("has-enUS"));
    EXPECT_FALSE(On("has-deDE"));
    EXPECT_TRUE(On("Install-deDE"));
}

TEST_F(RoEInstallTypeTest, InstallAgainTakesTheCleanBranch) {
    RoETest::MakeGame(m_game, "4.0.0.1", {"Data/enUS/locale-enUS.KVR"});
    GetSymbols().Set("OriginalInstallPath", m_game.c_str());
    GetConditions().Set("InstallAgainButtonClicked", true);
    // Set beforehand so that the check below shows the decision clearing it. The button also skips
    // the search for an installation, so the 4.0 game on disk leaves no Classic-Installed.
    GetConditions().Set("UpdateUninstall", true);
    Decide("ROE");
    EXPECT_TRUE(On("CleanInstall"));
    EXPECT_FALSE(On("Find-Install"));
    EXPECT_FALSE(On("UpdateUninstall"));
    EXPECT_FALSE(On("Classic-Installed"));
}

// Both enGB and deDE have locale archives, but only deDE is noted and kept as ExistingLocaleCode.
// The pack is frFR, so the locale found is reported as the wrong one while frFR is still set to be
// installed. With no expansion archives on disk only the Classic box follows.
TEST_F(RoEInstallTypeTest, LanguagePackNotesTheFirstInstalledLocaleOfItsTable) {
    RoETest::MakeGame(m_game, "5.0.0.1", {"Data/enGB/locale-enGB.KVR", "Data/deDE/locale-deDE.KVR"});
    Store(m_game);
    GetInstallerProductData().Set("ProductLocaleCode", "frFR");
    GetInstallerState().nameList = {"enGB"};
    RoELPProductSpecific pack;
    pack.SetInstallTypeConditions();
    EXPECT_TRUE(On("has-deDE"));
    EXPECT_FALSE(On("has-enGB"));
    EXPECT_EQ(GetSymbols().Expand("{ExistingLocaleCode}"), "deDE");
    EXPECT_TRUE(On("RoEWrongLocale"));
    EXPECT_TRUE(On("Install-frFR"));
    EXPECT_TRUE(On("Install-Classic"));
    EXPECT_FALSE(On("Install-Expansion2"));
}

}  // namespace

namespace {

TEST_F(RoERulesTest, DataArchivesDiscsAndTheRecordedPaths) {
    RoEProductSpecific game;
    const auto& archives = game.DataArchives();
    // Fatal on purpose, since the indexes below would read past the end of a shorter list.
    ASSERT_EQ(archives.size(), 36u);
    // Tome n from the bootstrap folder sits at index 3 + n, so tome 15 is at 18. The disc
    // candidates sit at 20 + n and count discs from zero, so tome 15 is at 35 on CD14, which
    // matches the fifteen disc names.
    EXPECT_EQ(archives[4].pattern, "{BootstrapPath}Installer Tome 1.kvr");
    EXPECT_EQ(archives[18].pattern, "{BootstrapPath}Installer Tome 15.kvr");
    EXPECT_EQ(archives[21].pattern, "{CD0}Installer Tome 1.kvr");
    EXPECT_EQ(archives[22].pattern, "{CD1}Installer Tome 2.kvr");
    EXPECT_EQ(archives[35].pattern, "{CD14}Installer Tome 15.kvr");
    ASSERT_EQ(game.DiscVolumeNames().size(), 15u);
    EXPECT_EQ(game.DiscVolumeNames()[0], "Realm of Embers Disc 1");
    RoELPProductSpecific pack;
    EXPECT_EQ(pack.DataArchives().size(), 5u);
    EXPECT_EQ(pack.GetShortProductCode(), "RoE");
    // The cast proves that the factory made the language pack's own class and not just some
    // product. The temporary pointer lives until the end of the statement.
    EXPECT_NE(dynamic_cast<RoELPProductSpecific*>(CreateProductSpecific("ROE_LP").get()), nullptr);

    ASSERT_EQ(std::system(("mkdir -p '" + m_game + "'").c_str()), 0);
    EXPECT_TRUE(game.RecordInstallPath(m_game));
    // Loading through the same alias and root shows that the path was recorded where a later
    // installer looks for it.
    char stored[1024] = {};
    EXPECT_TRUE(KRegCompat::LoadAliasPath("Realm of Embers", "InstallPath", KRegCompat::kRootLocalMachine, stored,
                                          sizeof stored));
}

}  // namespace
