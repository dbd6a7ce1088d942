// The preparation of a patch run: which archives it opens, that they are
// authenticated before anything in them is read, which command file it
// reads, and the run's title.
#include <gtest/gtest.h>

#include <unistd.h>

#include "Agent/Installer/Archives/ArchiveOperations.h"
#include "Agent/Installer/Operations/FileListParser.h"
#include "Agent/Installer/PatchList/PatchFileList.h"
#include "Agent/Installer/PatchList/PatcherTestSupport.h"
#include "Agent/Installer/State/InstallerDataFiles.h"
#include "Agent/Installer/State/InstallerEngine.h"
#include "Agent/Installer/State/InstallerState.h"
#include "Agent/Installer/Tables/InstallerArguments.h"
#include "Agent/Installer/Tables/InstallerObjects.h"
#include "Agent/Installer/Tables/ProductTables.h"
#include "Agent/Installer/Tables/SymbolTable.h"
#include "Agent/Service/App/AgentSettings.h"
#include "Source/Packages/Kivra/Archive/KFileQueries.h"

using namespace Agent::Installer;
using PatcherTest::TestPatcher;

namespace {

::testing::Environment* const kDeploymentKey =
    ::testing::AddGlobalTestEnvironment(new PatcherTest::DeploymentKeyEnvironment);

// The lists a run reads, all empty, so that a test adds just the lines it is about. Without
// patch.lst, revert.lst or hdfiles.lst the reading would fail.
const PatcherTest::Files kLists{{"patch.lst", ""}, {"revert.lst", ""}, {"hdfiles.lst", ""}, {"delete.lst", ""}};

// Works on a copy, so kLists stays the same for every test.
PatcherTest::Files WithCommand(const std::string& command) {
    PatcherTest::Files files = kLists;
    files["patch.cmd"] = command;
    return files;
}

class PatcherPrepareTest : public InstallerTest::CleanInstaller {
protected:
    // Sets up the two folders a run depends on. The tests put bare archive names on the argument
    // list, and these are looked up in the data folder; the installed product path becomes the
    // install location.
    void SetUp() override {
        CleanInstaller::SetUp();
        m_game = m_home.Dir() / "Game";
        m_updates = m_home.Dir() / "Updates";
        PatcherTest::MakeFolders(m_game);
        PatcherTest::MakeFolders(m_updates);
        InstallerSetArgument(m_updates.c_str(), ArgDataFolder);
        InstallerSetArgument(m_game.c_str(), ArgInstalledProductPath);
    }
    // Prepare writes the generated list here. Whether the file exists tells the tests if a run got
    // as far as generating it.
    std::string ListPath() { return InstallerToSlashes(InstallerGetTempDataFolder()) + kPatchFileListName; }

    TestPatcher m_patcher;
    std::string m_game;
    std::string m_updates;
};

TEST_F(PatcherPrepareTest, AnUnsignedOrTamperedArchiveStopsBeforeAnyListIsRead) {
    // The version serves as a telltale: had patch.cmd in one of the bad archives been read, 9.9
    // would show up in targetVersion.
    PatcherTest::Files files = WithCommand("TargetVersion 9.9\n");
    PatcherTest::MakeArchive(m_updates + "/unsigned.KVR", files);
    PatcherTest::MakeSignedArchive(m_updates + "/tampered.KVR", files);
    std::string bytes = InstallerTest::ReadText(m_updates + "/tampered.KVR");
    // Flips a single bit a third of the way in. The length stays the same, so the signature is
    // what has to give the change away.
    bytes[bytes.size() / 3] ^= 0x40;
    InstallerTest::WriteText(m_updates + "/tampered.KVR", bytes);
    PatcherTest::MakeSignedArchive(m_updates + "/good.KVR", WithCommand("SourceVersion 1.0\n"));

    for (const char* name : {"unsigned.KVR", "tampered.KVR"}) {
        // The signed archive comes first on purpose: it passes its own check, and its
        // SourceVersion must still not be read once the second archive fails. All archives are
        // checked before the first command file is opened.
        InstallerGetArgumentList() = {"good.KVR", name};
        // A new patcher for each round, so that no version or open archive carries over from the
        // one before.
        TestPatcher patcher;
        InstallerStatus status = patcher.Prepare();
        EXPECT_TRUE(status.IsError()) << name;
        EXPECT_EQ(status.DetailCode(), kDetailOpen);
        EXPECT_NE(status.Message().find("/Updates/" + std::string(name) + "IsCorrupt>"), std::string::npos)
            << status.Message();
        EXPECT_EQ(patcher.targetVersion, "") << "nothing of the archive was read";
        EXPECT_EQ(patcher.sourceVersion, "") << "not even the signed archive's command file";
        EXPECT_NE(access(ListPath().c_str(), F_OK), 0);
        // Every archive the preparation opened is closed again.
        EXPECT_EQ(KFileFindOpenArchive((m_updates + "/good.KVR").c_str()), 0u);
    }
    // The counterpart: the same signed archive on its own goes through, so the errors above came
    // from its companion.
    InstallerGetArgumentList() = {"good.KVR"};
    EXPECT_TRUE(m_patcher.Prepare().IsOk());
    EXPECT_EQ(m_patcher.sourceVersion, "1.0");
    EXPECT_EQ(access(ListPath().c_str(), F_OK), 0);
}

// The bytes of hexadecimal pairs in text order.
std::vector<std::uint8_t> Bytes(const std::string& hex) {
    std::vector<std::uint8_t> out;
    // Takes whole pairs, so an odd last digit is left out. stoul throws on text that does not
    // start with a hexadecimal digit.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

TEST_F(PatcherPrepareTest, TheListsPublicKeyChecksThePatchArchivesSignature) {
    PatcherTest::MakeSignedArchive(m_updates + "/p.KVR", WithCommand(""));
    InstallerGetArgumentList() = {"p.KVR"};
    ASSERT_TRUE(m_patcher.Prepare().IsOk());
    std::string list = InstallerTest::ReadText(ListPath());
    const std::string head = "<replace symbol=\"PublicKey\" with=\"";
    std::size_t at = list.find(head);
    ASSERT_NE(at, std::string::npos);
    // 529 characters are 512 digits for the 256 bytes of the modulus, a slash, 8 digits for the 4
    // bytes of the exponent, another slash and the 7 letters of ARCHIVE. The check below for the
    // closing quote confirms that the value ends exactly there.
    std::string key = list.substr(at + head.size(), 529);
    ASSERT_EQ(list.substr(at + head.size() + 529, 4), "\" />");
    std::vector<std::uint8_t> modulus = Bytes(InstallerGetField(key.c_str(), '/', 0));
    std::vector<std::uint8_t> exponent = Bytes(InstallerGetField(key.c_str(), '/', 1));
    EXPECT_EQ(InstallerGetField(key.c_str(), '/', 2), "ARCHIVE");
    HKArchive archive = 0;
    // Opened straight through the archive library, so the key is tested without the patcher's own
    // code. For the same reason the test has to close the handle itself.
    ASSERT_TRUE(KFileOpenArchive((m_updates + "/p.KVR").c_str(), 0, 0, &archive));
    std::uint32_t level = 0;
    EXPECT_TRUE(KFileAuthenticateArchiveEx(archive, &level, modulus.data(), 256, exponent.data(), 4, "ARCHIVE"));
    EXPECT_EQ(level, 5u);
    EXPECT_TRUE(KFileCloseArchive(archive));
}

// The list's own lines for the key and the patch archive, run by the archive
// element: the archive is authenticated and pushed on channel 1.
TEST_F(PatcherPrepareTest, TheArchiveElementAcceptsThePatchArchiveWithTheListsKey) {
    PatcherTest::MakeSignedArchive(m_updates + "/p.KVR", WithCommand(""));
    InstallerGetArgumentList() = {"p.KVR"};
    ASSERT_TRUE(m_patcher.Prepare().IsOk());
    std::string list = InstallerTest::ReadText(ListPath());
    // Returns the whole line around part, line end included. part has to occur in the list, as the
    // result of find is used directly. On the first line rfind finds nothing, and npos + 1 wraps
    // to 0, the start of the text.
    auto lineWith = [&list](const std::string& part) {
        std::size_t at = list.find(part);
        std::size_t start = list.rfind('\n', at) + 1;
        return list.substr(start, list.find('\n', at) + 1 - start);
    };
    // The smallest document that still works: the replace line must stand before the archive line,
    // whose signature refers to PublicKey. Just the opening tag of the archive is copied, so its
    // closing tag is added by hand.
    std::string xml = "<install>\r\n" + lineWith("symbol=\"PublicKey\"") + lineWith("p.KVR\" signature=") +
                      "  </archive>\r\n</install>\r\n";
    FileOperationList operations;
    FileListParser parser(operations);
    ASSERT_EQ(parser.LoadXMLFromMemory(xml.data(), static_cast<int>(xml.size())).Code(), kSuccess);
    OpenArchive* open = nullptr;
    // Stops at the first OpenArchive; dynamic_cast gives null for the other operations and the
    // loop moves on.
    for (std::size_t i = 0; i < operations.Size() && !open; ++i) open = dynamic_cast<OpenArchive*>(operations.At(i));
    ASSERT_NE(open, nullptr);
    // Preload is the step under test: parsing alone builds the operation, and this call opens and
    // checks the archive.
    InstallerStatus status = open->Preload();
    EXPECT_EQ(status.Code(), kSuccess) << status.Message();
    ASSERT_EQ(GetInstallerState().Channel(1).size(), 1u);
    EXPECT_NE(GetInstallerState().Channel(1)[0].handle, 0u);
}

// The argument list stays empty here, so the archive has to come from the InternalArchive symbol,
// which holds a full path and not a name in the data folder.
TEST_F(PatcherPrepareTest, WithoutArchiveArgumentsTheInternalArchiveIsUsed) {
    PatcherTest::MakeSignedArchive(m_updates + "/internal.KVR", WithCommand("TargetVersion 2.0\n"));
    GetSymbols().Set("InternalArchive", (m_updates + "/internal.KVR").c_str());
    GetInstallerProductData().Set("SubNameRegistryKey", "Test Game Beta");
    ASSERT_TRUE(m_patcher.Prepare().IsOk());
    EXPECT_EQ(m_patcher.subName, "Test Game Beta");
    EXPECT_EQ(m_patcher.targetVersion, "2.0");
    EXPECT_EQ(GetInstallerState().installLocation, InstallerToBackslashes(m_game) + "\\");
    std::string list = InstallerTest::ReadText(ListPath());
    // The list refers to the key by its symbol, which the replace line near its head fills in.
    EXPECT_NE(list.find("/internal.KVR\" signature=\"{PublicKey}\">"), std::string::npos);
}

TEST_F(PatcherPrepareTest, ThePatchLocalesCommandFileTakesPrecedence) {
    PatcherTest::Files files = WithCommand("TargetVersion top\n");
    // Both command files set the same field, so the value shows which one was read. The choice is
    // made for each archive on its own: q.KVR has no deDE file and falls back to the one at its
    // top.
    files["deDE\\patch.cmd"] = "TargetVersion german\n";
    PatcherTest::MakeSignedArchive(m_updates + "/p.KVR", files);
    PatcherTest::MakeSignedArchive(m_updates + "/q.KVR", WithCommand("SourceVersion q\n"));
    InstallerGetArgumentList() = {"p.KVR", "q.KVR"};
    GetInstallerProductDefs().Set("patchLocale", "deDE");
    ASSERT_TRUE(m_patcher.Prepare().IsOk());
    EXPECT_EQ(m_patcher.targetVersion, "german");
    EXPECT_EQ(m_patcher.sourceVersion, "q");
}

TEST_F(PatcherPrepareTest, AFailedCommandFileOrStreamingSetUpIsTheResult) {
    // This line makes the command file fail, and the run ends before a list is generated.
    PatcherTest::MakeSignedArchive(m_updates + "/bad.KVR", WithCommand("Language x\n"));
    InstallerGetArgumentList() = {"bad.KVR"};
    EXPECT_TRUE(m_patcher.Prepare().IsError());
    EXPECT_NE(access(ListPath().c_str(), F_OK), 0);

    PatcherTest::MakeSignedArchive(m_updates + "/ok.KVR", WithCommand("TargetVersion 1\n"));
    InstallerGetArgumentList() = {"ok.KVR"};
    // The archive is in order this time, so the missing manifest is the one thing that can fail.
    // It does so after the list was written, which is why the list is on disk although Prepare
    // returns an error.
    InstallerSetArgument((m_home.Dir() / "no-such-manifest.mfil").c_str(), ArgStreamingManifest);
    TestPatcher patcher;
    InstallerStatus status = patcher.Prepare();
    EXPECT_TRUE(status.IsError());
    EXPECT_EQ(status.DetailCode(), 110);
    EXPECT_NE(status.Message().find("<UnableToInitializeStreaming>"), std::string::npos);
    EXPECT_EQ(access(ListPath().c_str(), F_OK), 0) << "the generated list stays";
}

TEST_F(PatcherPrepareTest, AToolsPatchTakesNoInventory) {
    // The required archive is not on disk, so a run that takes the inventory must fail. Success
    // shows that the inventory was left out.
    m_patcher.rules = {{"Data\\required.kvr", true, 0, 99, 0, false, 0}};
    m_patcher.installed = {"base"};
    PatcherTest::Files files = WithCommand("ToolsPatch\n");
    files["patch.lst"] = "Tools\\tool.bin;Patches\\tool.bin;base\n";
    PatcherTest::MakeSignedArchive(m_updates + "/tools.KVR", files);
    InstallerGetArgumentList() = {"tools.KVR"};
    ASSERT_TRUE(m_patcher.Prepare().IsOk());
    EXPECT_NE(InstallerTest::ReadText(ListPath()).find("input0_channel1=\"Patches/tool.bin\""), std::string::npos);

    // The same lists with an ordinary command file: now the inventory runs and stops at the
    // missing archive. The rules are set again because Prepare emptied those of the first patcher.
    files["patch.cmd"] = "TargetVersion 2\n";
    PatcherTest::MakeSignedArchive(m_updates + "/game.KVR", files);
    InstallerGetArgumentList() = {"game.KVR"};
    EXPECT_TRUE(m_patcher.rules.empty()) << "the rule list does not outlive the run";
    TestPatcher game;
    game.rules = {{"Data\\required.kvr", true, 0, 99, 0, false, 0}};
    game.installed = {"base"};
    InstallerStatus status = game.Prepare();
    EXPECT_TRUE(status.IsError());
    EXPECT_NE(status.Message().find("<CouldntOpenFilerequired.kvr>"), std::string::npos) << status.Message();
}

TEST_F(PatcherPrepareTest, TheTitleNamesTheVersionsEscaped) {
    GetInstallerProductData().Set("ProductName", "Test Game");
    m_patcher.sourceVersion = "1.2";
    m_patcher.targetVersion = "1.3<b>";
    // Both versions go into markup, so <b> must come out as &lt;b&gt; while the span around it
    // stays a tag.
    EXPECT_EQ(m_patcher.GetDisplayTitle(),
              "Test Game (<span class=\"ver\">1.2</span> - <span class=\"ver\">1.3&lt;b&gt;</span>)");
    m_patcher.toolsPatch = true;
    // A tools patch names the target version alone, even though sourceVersion is still set.
    EXPECT_EQ(m_patcher.GetDisplayTitle(), "Test Game Tools (<span class=\"ver\">1.3&lt;b&gt;</span>)");
}

}  // namespace

namespace {

// Adds the installer data archive that release notes are taken from. Its tests call
// LoadReleaseNotes without a Prepare before it.
class ReleaseNotesTest : public PatcherPrepareTest {
protected:
    void SetUp() override {
        PatcherPrepareTest::SetUp();
        GetInstallerProductData().Set("MacOS_InstallerData", "0::data.kvr");
        // MakeArchive leaves data.kvr unsigned, so a check of the file would reject it before any
        // notes are read.
        Agent::GetAgentSettings().verifyDownloadedInstallerData = false;
    }
    void TearDown() override {
        // The settings belong to the whole process; left off, the check would stay off for the
        // tests that run after this one.
        Agent::GetAgentSettings().verifyDownloadedInstallerData = true;
        PatcherPrepareTest::TearDown();
    }
};

TEST_F(ReleaseNotesTest, TheNotesFolderFirstThenTheArchivesPatchPage) {
    PatcherTest::MakeArchive(m_updates + "/data.kvr", {{"InstallCD\\Notes\\Notes.html", "<p>n</p>"}});
    ASSERT_TRUE(m_patcher.LoadReleaseNotes());
    std::string notes = GetInstallerEngine().notesFile;
    // The page lands directly in the temporary data folder, without the InstallCD\Notes folders it
    // had in the archive.
    EXPECT_EQ(notes, InstallerToSlashes(InstallerGetTempDataFolder()) + "Notes.html");
    EXPECT_EQ(InstallerTest::ReadText(notes), "<p>n</p>");
}

TEST_F(ReleaseNotesTest, WithoutANotesFolderThePatchPageIsCopied) {
    // With no InstallCD\Notes folder in the archive, patch.html is the one page left to find.
    PatcherTest::MakeArchive(m_updates + "/data.kvr", {{"patch.html", "<p>patch</p>"}});
    ASSERT_TRUE(m_patcher.LoadReleaseNotes());
    std::string notes = GetInstallerEngine().notesFile;
    EXPECT_EQ(InstallerTest::ReadText(notes), "<p>patch</p>");

    // Emptied first, so that an empty field afterwards shows that nothing was loaded. data.kvr is
    // still in place, and skipping counts as success.
    GetInstallerEngine().notesFile.clear();
    InstallerSetArgument("1", ArgSkipNotes);
    EXPECT_TRUE(m_patcher.LoadReleaseNotes());
    EXPECT_EQ(GetInstallerEngine().notesFile, "");
}

}  // namespace
