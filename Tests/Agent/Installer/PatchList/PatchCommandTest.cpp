// The patch command file's keywords and the version conditions.
#include <gtest/gtest.h>

#include "Agent/Installer/PatchList/PatchCommand.h"
#include "Agent/Installer/PatchList/PatcherTestSupport.h"
#include "Agent/Installer/State/ArchiveFiles.h"
#include "Agent/Installer/Tables/InstallerArguments.h"
#include "Agent/Installer/Tables/InstallerObjects.h"
#include "Agent/Installer/Tables/ProductTables.h"
#include "Agent/Installer/Tables/SymbolTable.h"

using namespace Agent::Installer;
using PatcherTest::TestPatcher;

namespace {

class PatchCommandTest : public InstallerTest::CleanInstaller {
protected:
    void SetUp() override {
        // The base set-up goes first because the folders below are made under its home directory.
        CleanInstaller::SetUp();
        // The folder ends in a backslash, so names can be appended to it directly, as the expected
        // manifest path and component message do.
        m_folder = InstallerToBackslashes(m_home.Dir() / "Game") + "\\";
        PatcherTest::MakeBundle(m_home.Dir() / "Game/Test Game.app", "1.2.3.4");
        PatcherTest::MakeBundle(m_home.Dir() / "Game/My Tools.app", "7.8.9.10");
        m_command.Init();
    }
    // Packs the text as the single file patch.cmd in a new archive and reads it back through the
    // archive's handle. It does not call Init, so the record keeps its values from earlier reads.
    InstallerStatus Read(const std::string& text) {
        // The counter gives each read its own archive name, so no call overwrites an archive that
        // an earlier call made.
        std::string path = m_home.Dir() / ("cmd" + std::to_string(++m_count) + ".kvr");
        PatcherTest::MakeArchive(path, {{"patch.cmd", text}});
        KVRArchive archive;
        // An ASSERT would not compile here, since it returns without a value and this method
        // returns a status.
        EXPECT_TRUE(archive.Open(path.c_str(), 1000, 0).IsOk());
        return ReadPatchCommand(m_patcher, m_folder, archive.Handle(), m_command, "patch.cmd");
    }

    TestPatcher m_patcher;
    PatchCommand m_command;
    std::string m_folder;
    int m_count = 0;
};

TEST_F(PatchCommandTest, PatchIndexIsCheckedAgainstTheProductsLocaleCount) {
    struct Case {
        int localeCount;
        const char* line;
        bool ok;
        int index;
    };
    // An accepted index is stored one lower: 3 becomes 2, and 9x is read as 9 and becomes 8. A
    // refused one stays as it was read: 1 and 10 with nine locales, 2 with none, and 0 when the
    // number is missing.
    const Case cases[] = {{9, "PatchIndex 3", true, 2},  {9, "RoEPatchIndex\t9x", true, 8},
                          {9, "PatchIndex 1", false, 1}, {9, "PatchIndex 10", false, 10},
                          {0, "PatchIndex 2", false, 2}, {9, "PatchIndex", false, 0}};
    for (const Case& c : cases) {
        // The record and the target version are shared by all cases, so both are reset to keep one
        // case from passing on what another left.
        m_command.Init();
        m_patcher.targetVersion.clear();
        m_patcher.localeCount = c.localeCount;
        // The second line is a marker. Its value reaches the patcher only if reading goes on past
        // the index line.
        InstallerStatus status = Read(std::string(c.line) + "\r\nTargetVersion after\r\n");
        EXPECT_EQ(status.IsOk(), c.ok) << c.line;
        EXPECT_EQ(m_command.patchIndex, c.index) << c.line;
        if (!c.ok) {
            // rfind with position 0 can match only at the start, so this checks that the message
            // begins with the sentence.
            EXPECT_EQ(status.Message().rfind(MakeFormattedString("Invalid PatchIndex \"%d\". ", c.index), 0), 0u);
            EXPECT_EQ(status.DetailCode(), kDetailGeneral);
            EXPECT_NE(m_patcher.targetVersion, "after") << "reading stops at the failing line";
        }
    }
}

TEST_F(PatchCommandTest, KeywordsSetTheRecordAndTheSwitches) {
    // The product data must be set before Init, which takes the shortcut name from it.
    GetInstallerProductData().Set("StartMenuShortcutName", "Test Game");
    m_command.Init();
    EXPECT_EQ(m_command.shortcutName, "Test Game");
    // One text with many keywords checks that they do not disturb one another and that unknown
    // ones are passed over. PatchIndex 4 comes before Universal, and the index still ends at 0.
    ASSERT_TRUE(Read("PatchIndex 4\n"
                     "Universal\n"
                     "SetLauncher \"$(InstallPath)\\Tarnwell Launcher.app\" -restart\n"
                     "PatchVersion Test Game 1.3 Patch\n"
                     "Component rpnt-bin\n"
                     "DestBaseBuildNumber 999\n"
                     "Language frFRx\n"
                     "Test\n"
                     "TargetVersion 1.3.0.0\n"
                     "PatchType PTRToPTR\n"
                     "IgnoreBackupKvr\nFixFonts\nStandalonePatch\nAllowPatchSplitting\nClosedBetaHack\n"
                     "DontRestartLauncher 1\nRepairlist x\nStandaloneBundle y\nUnknownKeyword z\n"
                     "ManifestFile HTTP://127.0.0.1/manifest\n")
                    .IsOk());
    EXPECT_EQ(m_command.patchIndex, 0);
    EXPECT_TRUE(m_command.universal);
    EXPECT_EQ(m_patcher.sourceVersion, "Universal");
    // The install path variable with its backslash and the trailing -restart are both gone, which
    // leaves the bare bundle name.
    EXPECT_EQ(m_command.launcherPath, "Tarnwell Launcher.app");
    EXPECT_EQ(m_command.patchVersion, "Test Game 1.3 Patch");
    EXPECT_EQ(m_command.destBaseBuild, "") << "rpnt components keep their build numbers";
    // The text says frFRx, so the code is cut after its four letters.
    EXPECT_EQ(m_command.language, "frFR");
    // Init had filled in the name Test Game, so the empty value shows that this text clears it.
    EXPECT_EQ(m_command.shortcutName, "");
    EXPECT_EQ(m_patcher.targetVersion, "1.3.0.0");
    EXPECT_EQ(m_command.patchType, kPatchPTRToPTR);
    EXPECT_TRUE(m_patcher.ignoreBackupKvr && m_patcher.fixFonts && m_patcher.standalonePatch &&
                m_patcher.allowPatchSplitting && m_patcher.toolsPatch);
    // A web address is kept as it stands, even with its scheme in capitals. The relative manifest
    // path further down gets the install folder put in front instead.
    EXPECT_EQ(m_patcher.streamingDataPath, "HTTP://127.0.0.1/manifest");

    // Each file starts without the tools switch; a component of "tools" sets it.
    ASSERT_TRUE(Read("ComponentPatch tools\nDestBaseBuildNumber 12\nSourceBaseBuildNumber 11\n"
                     "ManifestFile Data/manifest.mfil\nPatchType Retail\n")
                    .IsOk());
    EXPECT_TRUE(m_patcher.componentPatch && m_patcher.toolsPatch);
    EXPECT_EQ(m_command.component, "tools");
    EXPECT_EQ(m_command.destBaseBuild, "12");
    EXPECT_EQ(m_command.sourceBaseBuild, "11");
    EXPECT_EQ(m_patcher.streamingDataPath, m_folder + "Data/manifest.mfil");
    EXPECT_EQ(m_command.patchType, kPatchOrdinary);
    // This text names neither tools nor a tools switch, so the flag left by the read before it
    // must be cleared.
    ASSERT_TRUE(Read("PatchVersion x\n").IsOk());
    EXPECT_FALSE(m_patcher.toolsPatch);
}

TEST_F(PatchCommandTest, TheProductCodeAndTheStreamingRules) {
    EXPECT_TRUE(Read("ProductCode AV\nMigrationPatch\nToolsPatch\n").IsOk());
    EXPECT_EQ(m_patcher.productCodes, std::vector<std::string>({"AV"}));
    EXPECT_TRUE(m_patcher.migrationPatch && m_patcher.toolsPatch);
    // The unaccepted code ends the read, so the target version on the next line is not taken.
    EXPECT_TRUE(Read("ProductCode wrong\nTargetVersion no\n").IsError());
    EXPECT_NE(m_patcher.targetVersion, "no");

    // A streaming patch checks only the at-least condition.
    m_patcher.streaming = true;
    EXPECT_TRUE(Read("FileVersionLessThan \"Test Game.app\" 0.0.0.1 255.255.255.255\n"
                     "FileVersionEqualTo \"Test Game.app\" 9.0.0.0 255.255.255.255\n"
                     "ProductVersionNotEqualTo \"Test Game.app\" 1.2.3.4 255.255.255.255\n")
                    .IsOk());
    EXPECT_TRUE(Read("FileVersionGreaterThanEqual \"Test Game.app\" 9.0.0.0 255.255.255.255\n").IsError());
}

TEST_F(PatchCommandTest, LanguageCodesAndTheRaisedPatchIndex) {
    EXPECT_TRUE(Read("Language deDE\n").IsOk());
    EXPECT_EQ(m_command.language, "deDE");
    // One code is too short and one is missing. Both must give the same error text and name the
    // step that raised it.
    for (const char* bad : {"Language en\n", "Language\n"}) {
        InstallerStatus status = Read(bad);
        EXPECT_TRUE(status.IsError()) << bad;
        EXPECT_NE(status.Message().find("Locale code not recognized: \""), std::string::npos);
        EXPECT_NE(status.Message().find("(SetLanguage)"), std::string::npos);
    }
    // The argument is set before Init and the text has no PatchIndex line, so the index of 2 comes
    // from the argument and not from the file.
    InstallerSetArgument("1", ArgRaisePatchIndex);
    m_command.Init();
    EXPECT_TRUE(Read("TargetVersion 2\n").IsOk());
    EXPECT_EQ(m_command.patchIndex, 2);
}

TEST_F(PatchCommandTest, FileVersionConditionsReadTheInstalledBundle) {
    struct Case {
        const char* line;
        int code;
        const char* messagePart;
        const char* source;
    };
    const Case cases[] = {
        {"FileVersionEqualTo \"Test Game.app\" 1.2.4.0 255.255.255.255", kError,
         "<Test Game.appExpectedVersion1.2.4.0ExactlyButYouHaveOlder1.2.3.4>", "1.2.3.4"},
        {"FileVersionEqualTo \"$(InstallPath)\\My Tools.app\" 7.8.9.10 0xff.0xff.0xff.0xff", kSuccess, "", "7.8.9.10"},
        {"ProductVersionEqualTo Missing.app 1.2.3.4 255.255.255.255", kWarning, "/Game/Missing.app> ", ""},
        {"FileVersionNotEqualTo \"Test Game.app\" 0.0.0.0 0.0.0.0", kError, "NotExpectingVersion", "0.0.0.0"},
        {"FileVersionLessThan \"Test Game.app\" 1.2.3.4 255.255.255.255", kError, "OrOlderButYouHave", "1.2.3.4"},
        {"FileVersionGreaterThanEqual \"Test Game.app\" 1.2.3.4 255.255.255.255", kSuccess, "", "1.2.3.4"},
        {"FileVersionGreaterThanEqual \"Test Game.app\" 1.2.3.5 255.255.255.255", kError, "OrNewerButYouHave",
         "1.2.3.4"},
        {"ProductVersionNotEqualTo \"Test Game.app\" 1.2.3 255", kError, "Unrecognized version parameters", ""},
    };
    for (const Case& c : cases) {
        // The patcher is shared by the cases, and two of them expect an empty source, which a
        // value left from the row before would spoil.
        m_patcher.sourceVersion.clear();
        InstallerStatus status = Read(std::string(c.line) + "\n");
        EXPECT_EQ(status.Code(), c.code) << c.line;
        EXPECT_NE(status.Message().find(c.messagePart), std::string::npos) << c.line << ": " << status.Message();
        EXPECT_EQ(m_patcher.sourceVersion, c.source) << c.line;
    }
}

TEST_F(PatchCommandTest, TheOlderKeyGetsTheNumbersOfTheLocalisedSentence) {
    // The key is itself a format string with one name and eight numbers. Without an entry the
    // key's own text is filled in and put in angle brackets, as the table above expects. With an
    // entry the sentence takes the same values, expected version first, and has no brackets.
    GetInstallerLocalization().Set("%sExpectedVersion%d.%d.%d.%dExactlyButYouHaveOlder%d.%d.%d.%d",
                                   "%s wants %d.%d.%d.%d, found %d.%d.%d.%d");
    InstallerStatus status = Read("FileVersionEqualTo \"Test Game.app\" 1.2.4.0 255.255.255.255\n");
    EXPECT_EQ(status.Message(), "Test Game.app wants 1.2.4.0, found 1.2.3.4");
}

TEST_F(PatchCommandTest, AMigrationPatchGoesOnWithoutMigratingWhenItsConditionFails) {
    m_patcher.migrationPatch = true;
    EXPECT_EQ(Read("FileVersionLessThan \"Test Game.app\" 1.0.0.0 255.255.255.255\nTargetVersion t\n").Code(),
              kSuccess);
    EXPECT_FALSE(m_patcher.migrationPatch);
    EXPECT_EQ(m_patcher.targetVersion, "t");
    m_patcher.migrationPatch = true;
    EXPECT_EQ(Read("FileVersionLessThan \"Test Game.app\" 2.0.0.0 255.255.255.255\n").Code(), kSuccess);
    EXPECT_TRUE(m_patcher.migrationPatch);
}

TEST_F(PatchCommandTest, ComponentConditionsWithoutABlueprintCompareZero) {
    EXPECT_EQ(Read("ComponentVersionLessThan \"Test.{Platform}\" 1.0.0.5\n").Code(), kSuccess);
    InstallerStatus status = Read("ComponentVersionEqualTo Test.Mac 12\n");
    EXPECT_TRUE(status.IsError());
    // The single number 12 is filled up to 12.0.0.0. The message names the install folder, where a
    // file condition names the bundle.
    EXPECT_EQ(status.Message(), "<" + m_folder + "ExpectedVersion12.0.0.0ExactlyButYouHaveOlder0.0.0.0>");
    EXPECT_EQ(Read("ComponentVersionNotEqualTo Test.Mac\n").Code(), kError);
}

TEST_F(PatchCommandTest, VersionChecksCompareSignedPartsFromTheFirst) {
    struct Case {
        VersionCheck check;
        Quad installed;
        Quad expected;
        bool ok;
    };
    // An equal version is not older but is at least as new. The row with -1 needs signed parts:
    // compared as unsigned numbers, -1 would be very large and the check would pass. It also shows
    // that the first part decides, although the other three are higher.
    const Case cases[] = {
        {CheckVersionOlder, Quad(1, 2, 3, 4), Quad(1, 2, 3, 4), false},
        {CheckVersionOlder, Quad(1, 2, 3, 3), Quad(1, 2, 3, 4), true},
        {CheckVersionAtLeast, Quad(1, 2, 3, 4), Quad(1, 2, 3, 4), true},
        {CheckVersionAtLeast, Quad(-1, 9, 9, 9), Quad(0, 0, 0, 0), false},
        {CheckVersionEqual, Quad(1, 2, 3, 4), Quad(1, 2, 3, 4), true},
        {CheckVersionNotEqual, Quad(1, 2, 3, 4), Quad(1, 2, 3, 4), false},
        {CheckVersionNotEqual, Quad(1, 2, 3, 5), Quad(1, 2, 3, 4), true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.check("x", c.installed, c.expected).IsOk(), c.ok)
            << c.installed.ToString() << " / " << c.expected.ToString();
    }
    InstallerStatus newer = CheckVersionEqual("Game", Quad(1, 3, 0, 0), Quad(1, 2, 9, 9));
    EXPECT_EQ(newer.Message(), "<GameExpectedVersion1.2.9.9ExactlyButYouHaveNewer1.3.0.0>");
}

}  // namespace
