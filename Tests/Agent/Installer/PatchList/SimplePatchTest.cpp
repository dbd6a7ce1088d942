// The simple patcher patching an Agent folder from its update archive, the
// way the Agent patches itself.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <random>

#include "Agent/Installer/Operations/FileListParser.h"
#include "Agent/Installer/PatchList/PatchFileList.h"
#include "Agent/Installer/PatchList/PatcherTestSupport.h"
#include "Agent/Installer/Rules/AVPatcherSpecific.h"
#include "Agent/Installer/Rules/ProductFactory.h"
#include "Agent/Installer/Run/InstallerRun.h"
#include "Agent/Installer/Run/RunInstaller.h"
#include "Agent/Installer/State/InstallerDataFiles.h"
#include "Agent/Installer/State/InstallerEngine.h"
#include "Agent/Installer/State/InstallerState.h"
#include "Agent/Installer/State/InstallerStatusBoard.h"
#include "Agent/Installer/Tables/InstallerArguments.h"
#include "Agent/Installer/Tables/InstallerObjects.h"
#include "Agent/Service/App/AgentSettings.h"
#include "Packages/Util/Patch/PatchBuilders.h"
#include "Tarnwell/Sys/Hash/MD5.h"

using namespace Agent::Installer;

namespace {

// Str and Raw copy between the byte vectors of the patch builders and the strings of the file
// helpers. Both go by the range and not by a terminator, so zero bytes inside binary data survive.
std::string Str(const PatchBuilders::Bytes& b) { return std::string(b.begin(), b.end()); }

PatchBuilders::Bytes Raw(const std::string& s) { return PatchBuilders::Bytes(s.begin(), s.end()); }

// Two lower-case digits for each of the 16 bytes, 32 in all, which is the form md5sum reads.
std::string Md5Hex(const std::string& data) {
    std::uint8_t digest[16];
    Tarnwell::MD5::Compute(reinterpret_cast<const std::uint8_t*>(data.data()), static_cast<std::uint32_t>(data.size()),
                           digest);
    std::string hex;
    for (std::uint8_t b : digest) hex += MakeFormattedString("%02x", b);
    return hex;
}

// Adds nothing to the fixture; it gives these tests their own suite name.
class SimplePatchTest : public InstallerTest::CleanInstaller {};

// Drives the stages by hand. Prepare works from the archive, the file list it leaves in the
// temporary data folder is loaded into the engine's operations, and the phases then carry those
// out. Each stage needs the result of the one before.
TEST_F(SimplePatchTest, AnAgentFolderIsPatchedFromItsUpdateArchive) {
    std::string agent = m_home.Dir() / "Agent";
    std::string updates = agent + "/Updates";
    PatcherTest::MakeFolders(updates);
    // A locale pair of the first game's data, which the simple patcher's
    // own scan finds beside the language-neutral data.
    PatcherTest::MakeFolders(agent + "/Data_AV/PC/KVRs");
    // Empty files are enough here, as it is their names that make the enUS pair.
    InstallerTest::WriteText(agent + "/Data_AV/PC/KVRs/enUS_Audio.KVR", "");
    InstallerTest::WriteText(agent + "/Data_AV/PC/KVRs/enUS_Text.KVR", "");
    // A fixed seed gives the same random bytes on each run, so a failure can be repeated.
    std::mt19937 g(5);
    std::string oldAgent = Str(PatchBuilders::Random(&g, 20000));
    std::string newAgent = Str(PatchBuilders::Edited(Raw(oldAgent), 3));
    InstallerTest::WriteText(agent + "/Agent.bin", oldAgent);
    TestSupport::TempDir scratch;
    PatchBuilders::Bytes delta;
    ASSERT_TRUE(PatchBuilders::OracleDelta(scratch, Raw(oldAgent), Raw(newAgent), &delta));
    // A patch.lst line names the file to patch, the archive entry with its data and the locale.
    // Here Agent.bin is built from the delta in Patches\Agent.ptch, which is made for exactly
    // these old bytes.
    PatcherTest::MakeSignedArchive(
        updates + "/agent-patch.KVR",
        {{"patch.cmd", "TargetVersion 2.0\r\n"},
         {"patch.lst", "Agent.bin;Patches\\Agent.ptch;base\r\n"},
         {"revert.lst", ""},
         {"hdfiles.lst", "Agent.bin;base\r\n"},
         {"delete.lst", ""},
         {"Patches\\Agent.ptch", Str(PatchBuilders::Chunked("BSDP", delta, Raw(oldAgent), Raw(newAgent)))}});
    // The archive is given by name alone in the argument list, and the data folder argument says
    // where it lies.
    InstallerSetArgument(updates.c_str(), ArgDataFolder);
    InstallerSetArgument(agent.c_str(), ArgInstalledProductPath);
    InstallerGetArgumentList() = {"agent-patch.KVR"};

    auto product = CreateProductSpecific("simple_patch");
    // Must hold before the static_cast below, which checks nothing itself.
    ASSERT_NE(dynamic_cast<SimplePatcherSpecific*>(product.get()), nullptr);
    // Taken before the move, since product is empty afterwards. The reference goes on naming the
    // same object, now held by the engine.
    PatcherSpecific& patcher = static_cast<PatcherSpecific&>(*product);
    InstallerEngine& engine = GetInstallerEngine();
    engine.SetProduct(std::move(product));
    InstallerStatus prepared = patcher.Prepare();
    ASSERT_TRUE(prepared.IsOk()) << prepared.Message();
    engine.installFolder = GetInstallerState().installLocation;
    std::string list = InstallerToSlashes(InstallerGetTempDataFolder()) + kPatchFileListName;
    InstallerStatus loaded = LoadFileListFromFile(list.c_str(), engine.operations);
    // Codes up to a warning pass; anything more severe ends the test before a phase runs.
    ASSERT_LE(loaded.Code(), kWarning) << loaded.Message();
    StatusList statuses;
    ASSERT_TRUE(InstallerRunPhases(statuses)) << StatusListText(statuses);

    // The line has the layout md5sum expects: digest, two spaces, path. The digest comes from the
    // new bytes in memory and the tool reads the file on disk, so exit code 0 means the patched
    // file matches.
    InstallerTest::WriteText(m_home.Dir() / "new.md5", Md5Hex(newAgent) + "  " + agent + "/Agent.bin\n");
    EXPECT_EQ(std::system(("md5sum -c --quiet '" + std::string(m_home.Dir() / "new.md5") + "'").c_str()), 0);
}

// The Agent's own update: the downloaded payload is the run's data archive
// and its patch archive at once, signed once under the patch archives'
// name, and the Agent's root holds none of the first game's locale data.
// The new version folder appears beside the running one, which stays.
TEST_F(SimplePatchTest, TheAgentsPayloadInstallsTheNextVersionFolderBesideTheRunningOne) {
    // Set before RunInstaller so that it is in force when the payload is opened.
    Agent::GetAgentSettings().verifyDownloadedInstallerData = true;
    std::string root = m_home.Dir() / "Agent";
    PatcherTest::MakeFolders(root + "/Agent.1/Agent.app/Contents/MacOS");
    InstallerTest::WriteText(root + "/Agent.1/Agent.app/Contents/MacOS/Agent", "build 1");
    std::string download = m_home.Dir() / "AgentUpdate_0";
    PatcherTest::MakeFolders(download);
    const std::string plist = "<plist><dict><key>CFBundleVersion</key><string>1.0.0.2</string></dict></plist>";
    // Names in the archive use backslashes, while the checks below look for the same paths under
    // the root with forward slashes.
    const char* kPlist = "Agent.2\\Agent.app\\Contents\\Info.plist";
    const char* kProgram = "Agent.2\\Agent.app\\Contents\\MacOS\\Agent";
    // Each patch.lst line gives the same name as target and as archive entry, and that entry is
    // the complete new file and not a delta. No old version of these files exists to patch from.
    PatcherTest::MakeSignedArchive(
        download + "/agent-2",
        {{"Localization.xml", "<localization>InstallSuccessful Done.\n</localization>"},
         {"ProductData.xml", "<product_data>ProductName Agent\n</product_data>"},
         {"patch.cmd", "Universal\r\nTargetVersion 1.0.0.2\r\n"},
         {"patch.lst", std::string(kPlist) + ";" + kPlist + ";base\r\n" + kProgram + ";" + kProgram + ";base\r\n"},
         {"hdfiles.lst", std::string(kPlist) + ";base\r\n" + kProgram + ";base\r\n"},
         {"revert.lst", ""},
         {"delete.lst", ""},
         {kPlist, plist},
         {kProgram, "build 2"}});
    // The archive itself is the installer file here; no data folder or argument list is set as in
    // the test above.
    InstallerSetArgument((download + "/agent-2").c_str(), ArgInstallerFile);
    InstallerSetArgument(root.c_str(), ArgInstalledProductPath);

    // One call replaces the separate steps of the test above. On failure the status board's error
    // text is printed, since the return value alone says little.
    ASSERT_EQ(RunInstaller("simple_patch"), 0) << GetStatusBoard().GetText(InstallerStatusBoard::kErrorMessage);
    EXPECT_EQ(InstallerTest::ReadText(root + "/Agent.2/Agent.app/Contents/MacOS/Agent"), "build 2");
    EXPECT_EQ(InstallerTest::ReadText(root + "/Agent.2/Agent.app/Contents/Info.plist"), plist);
    // MakeArchive stores only names and contents, so the permission to execute has to come from
    // the install run.
    EXPECT_EQ(access((root + "/Agent.2/Agent.app/Contents/MacOS/Agent").c_str(), X_OK), 0);
    EXPECT_EQ(InstallerTest::ReadText(root + "/Agent.1/Agent.app/Contents/MacOS/Agent"), "build 1");
}

// The long-lived Agent patches itself or the launcher and later the first
// game: the first game's language scan must still find the game's locales.
TEST_F(SimplePatchTest, ASimplePatchLeavesTheFirstGamesLanguageScanAlone) {
    // The closing slash matters: the paths below are joined to these folders by plain
    // concatenation.
    std::string program = m_home.Dir() / "Program/";
    std::string game = m_home.Dir() / "Game/";
    PatcherTest::MakeFolders(program);
    PatcherTest::MakeFolders(game + "Data_AV/PC/KVRs");
    InstallerTest::WriteText(game + "Data_AV/PC/KVRs/enUS_Audio.KVR", "");
    InstallerTest::WriteText(game + "Data_AV/PC/KVRs/enUS_Text.KVR", "");
    // Both scans fill this one list, so the second has to replace the first's answer: entry 1 goes
    // from empty to "enUS".
    LocaleList locales;
    // The simple patcher must scan first. State it left behind in the process would then show in
    // the first game's scan below.
    SimplePatcherSpecific simple;
    EXPECT_TRUE(simple.SelectLanguages(program, locales).IsOk());
    EXPECT_EQ(locales[0], "base");
    EXPECT_EQ(locales[1], "");
    AVPatcherSpecific firstGame;
    InstallerStatus scanned = firstGame.SelectLanguages(game, locales);
    EXPECT_TRUE(scanned.IsOk()) << scanned.Message();
    EXPECT_EQ(locales[1], "enUS");
}

}  // namespace
