// Whole runs over a signed installer data archive, the same archive with
// one byte changed, and the names of disc candidates.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "Agent/Installer/InstallerTestSupport.h"
#include "Agent/Installer/PatchList/PatcherTestSupport.h"
#include "Agent/Installer/Rules/ProductFactory.h"
#include "Agent/Installer/Run/InstallerStartup.h"
#include "Agent/Installer/Run/RunInstaller.h"
#include "Agent/Installer/State/ArchiveFiles.h"
#include "Agent/Installer/State/BaseProductSpecific.h"
#include "Agent/Installer/State/InstallerEngine.h"
#include "Agent/Installer/State/InstallerStatusBoard.h"
#include "Agent/Installer/State/RemovableMedia.h"
#include "Agent/Installer/Tables/InstallerArguments.h"
#include "Agent/Installer/Tables/InstallerObjects.h"
#include "Agent/Installer/Tables/ProductTables.h"
#include "Agent/Installer/Tables/SymbolTable.h"
#include "Source/Packages/Streaming/Storage/Streaming.h"

using namespace Agent::Installer;
using InstallerTest::ReadText;
using InstallerTest::WriteText;
namespace fs = std::filesystem;

namespace {

::testing::Environment* const kDeploymentKey =
    ::testing::AddGlobalTestEnvironment(new PatcherTest::DeploymentKeyEnvironment);

// The deployment's strong signature over the archive's bytes alone (data
// archives are signed without a name).
void SignDataArchive(const std::string& path) {
    // The digest covers all bytes the file has now, so sign once and after the last change. A
    // second call would also hash the signature added by the first.
    std::string bytes = ReadText(path);
    Tarnwell::SHA1::Context context;
    Tarnwell::SHA1::Init(&context);
    Tarnwell::SHA1::Update(&context, bytes.data(), static_cast<uint32_t>(bytes.size()));
    uint8_t digest[20];
    Tarnwell::SHA1::Final(&context, digest);
    SignatureTool::Bytes block;
    const SignatureTool::TestKey& key = PatcherTest::DeploymentKey();
    // The 256 is the modulus length in bytes, a 2048-bit key. If signing fails, the ASSERT leaves
    // before the write and the archive stays unsigned.
    ASSERT_TRUE(SignatureTool::CreateSignature(digest, key.modulus.data(), 256, key.privateExponent.data(),
                                               key.privateExponent.size(), &block));
    // The signature goes after the archive's last byte, so the hashed part stays as it was.
    WriteText(path, bytes + std::string(block.begin(), block.end()));
}

// Gives each test a data folder with a signed archive beside the installer file, and an install
// folder with a.txt and b.txt. The file lists used here delete one of the two, so the file that is
// gone afterwards tells which list ran, and both remaining means that none did.
class DataArchiveRuns : public InstallerTest::CleanInstaller {
protected:
    void SetUp() override {
        CleanInstaller::SetUp();
        m_data = m_home.Dir().Path() + "/data/";
        m_install = m_home.Dir().Path() + "/install/";
        fs::create_directories(m_data);
        fs::create_directories(m_install);
        // The installer itself can be empty: its path is what matters, because the archive is
        // looked for in the same folder.
        WriteText(m_data + "Installer", "");
        WriteText(m_install + "a.txt", "a");
        WriteText(m_install + "b.txt", "b");
        InstallerSetArgument((m_data + "Installer").c_str(), ArgInstallerFile);
        InstallerSetArgument(m_install.c_str(), ArgInstallPath);
        // Each test starts from a valid archive; one that needs other contents writes its own over
        // it.
        WriteArchive({});
    }
    // The run's tables and file list, with `extra` entries beside them.
    void WriteArchive(const PatcherTest::Files& extra) {
        PatcherTest::Files files = {
            {"InstallCD\\ALL\\ProductDefs.xml", "<product_defs>ProductCode av\n</product_defs>"},
            {"InstallCD\\ALL\\Localization.xml", "<localization>InstallSuccessful Done.\n</localization>"},
            {"InstallCD\\ALL\\ProductData.xml", "<product_data>ProductName Game\n</product_data>"},
            {"InstallCD\\Unpack\\InstallerFileList.xml",
             "<multipass_install><pass><target location=\"user\"><delete path=\"b.txt\"/></target></pass>"
             "</multipass_install>"},
        };
        // Inserting does not replace existing keys, so an extra entry named like one of the four
        // above would be dropped.
        files.insert(extra.begin(), extra.end());
        // The old file is removed first so that the new archive does not build on an existing,
        // already signed one. Signing has to come last.
        fs::remove(m_data + "Installer Tome.kvr");
        PatcherTest::MakeArchive(m_data + "Installer Tome.kvr", files);
        SignDataArchive(m_data + "Installer Tome.kvr");
    }
    std::string m_data, m_install;
};

// The run ends with the localised InstallSuccessful text, and b.txt is gone because the list in
// the archive's Unpack folder names it.
TEST_F(DataArchiveRuns, ASignedArchiveRunsItsUnpackedList) {
    ASSERT_EQ(RunInstaller("av"), 0) << GetStatusBoard().GetText(InstallerStatusBoard::kErrorMessage);
    EXPECT_EQ(GetStatusBoard().GetText(InstallerStatusBoard::kProgressMessage), "Done.");
    EXPECT_FALSE(fs::exists(m_install + "b.txt"));
    EXPECT_EQ(ReadText(m_install + "a.txt"), "a");
}

TEST_F(DataArchiveRuns, AChangedByteStopsTheRunBeforeAnythingIsRead) {
    std::string bytes = ReadText(m_data + "Installer Tome.kvr");
    // Flipping one bit is enough to change the digest. The signature sits at the end of the file,
    // so a byte a third of the way in belongs to the signed part.
    bytes[bytes.size() / 3] ^= 0x01;
    WriteText(m_data + "Installer Tome.kvr", bytes);
    EXPECT_EQ(RunInstaller("av"), 1);
    // No localisation was read: the key itself is the text.
    EXPECT_EQ(GetStatusBoard().GetText(InstallerStatusBoard::kErrorMessage),
              "  ERROR: <File" + m_data +
                  "Installer Tome.kvrIsCorrupt> <ContactTechSupport> "
                  "(InstallerOpenInternalArchive)");
    // The list in the archive would have deleted this file, so its survival shows that no pass was
    // run.
    EXPECT_EQ(ReadText(m_install + "b.txt"), "b");
}

// A Launcher.db entry sets LocCode to its text only when that text is not empty. For an empty or
// absent file LocCode stays undefined, and expanding it gives the placeholder back.
TEST_F(DataArchiveRuns, ALauncherFileNamesTheLocaleWhenItHoldsOne) {
    struct Case {
        const char* launcher;
        bool present;
        std::string locCode;
    };
    for (const Case& c : {Case{"deDE", true, "deDE"}, Case{"", true, "{LocCode}"}, Case{"", false, "{LocCode}"}}) {
        SCOPED_TRACE(c.launcher);
        // Definitions outlive a run, so deDE from the first round would otherwise still answer in
        // the next two.
        GetInstallerProductDefs().Clear();
        PatcherTest::Files extra;
        if (c.present) extra["Launcher.db"] = c.launcher;
        WriteArchive(extra);
        ASSERT_TRUE(InstallerStartup("av")) << GetStatusBoard().GetText(InstallerStatusBoard::kErrorMessage);
        EXPECT_EQ(GetInstallerProductDefs().Expand("{LocCode}"), c.locCode);
        // Each round ends its run before the next one replaces the archive on disk.
        GetInstallerEngine().EndRun();
    }
}

// The data folder says nd and the archive says av, so the resulting code tells which definitions
// were read. The first start works without streaming and takes the archive's, the second takes the
// folder's.
TEST_F(DataArchiveRuns, WhileStreamingTheDataFoldersProductDefinitionsComeFirst) {
    WriteText(m_data + "ProductDefs.xml", "<product_defs>ProductCode nd\n</product_defs>");
    ASSERT_TRUE(InstallerStartup("av")) << GetStatusBoard().GetText(InstallerStatusBoard::kErrorMessage);
    EXPECT_EQ(GetSymbols().Expand("{ProductCode}"), "av");  // not streaming: the archive's
    GetInstallerEngine().EndRun();

    // The manifest lies outside the data folder, and streaming is set up by the test itself before
    // the second start.
    const std::string manifest = m_home.Dir().Path() + "/outside.mfil";
    WriteText(manifest, "server=s1\n\tlocation=http://127.0.0.1:9/\n");
    ASSERT_TRUE(Tarnwell::Streaming::InitializeStreaming(manifest.c_str(), m_data.c_str(), nullptr, nullptr));
    // Results are kept and checked only after the shutdown. An ASSERT placed before it would leave
    // streaming on for the tests that follow in this process.
    const bool started = InstallerStartup("av");
    const std::string code = GetSymbols().Expand("{ProductCode}");
    GetInstallerEngine().EndRun();
    Tarnwell::Streaming::ShutdownStreaming();
    ASSERT_TRUE(started) << GetStatusBoard().GetText(InstallerStatusBoard::kErrorMessage);
    EXPECT_EQ(code, "nd");
}

// After a successful start the product definitions can no longer be read through the open
// archives, although the start itself read them from there.
TEST_F(DataArchiveRuns, TheDataArchiveIsClosedOnceTheProductHasPrepared) {
    ASSERT_TRUE(InstallerStartup("av")) << GetStatusBoard().GetText(InstallerStatusBoard::kErrorMessage);
    std::string bytes;
    EXPECT_FALSE(ReadArchiveFileAnywhere("InstallCD\\ALL\\ProductDefs.xml", bytes).IsOk());
    GetInstallerEngine().EndRun();
}

TEST_F(DataArchiveRuns, AListNotUnpackedIsReadFromTheMainArchive) {
    // Taken before the symbol is set, to show that a symbol of the same name does not change where
    // the list is looked for.
    std::string path = InstallerFileListPath();
    GetSymbols().Set("InstallerFileListPath", "Elsewhere.xml");
    EXPECT_EQ(InstallerFileListPath(), path);
    // Removes the probe value so that it does not reach the run below.
    GetSymbols().Clear();
    // The list is stored under the path just asked for, with no Unpack entry. It deletes a.txt,
    // unlike the fixture's list, so the missing file proves that this copy was used.
    PatcherTest::Files files = {
        {"InstallCD\\ALL\\ProductDefs.xml", "<product_defs>ProductCode av\n</product_defs>"},
        {"InstallCD\\ALL\\Localization.xml", "<localization>InstallSuccessful Done.\n</localization>"},
        {"InstallCD\\ALL\\ProductData.xml", "<product_data>ProductName Game\n</product_data>"},
        {path,
         "<multipass_install><pass><target location=\"user\"><delete path=\"a.txt\"/></target></pass>"
         "</multipass_install>"},
    };
    fs::remove(m_data + "Installer Tome.kvr");
    PatcherTest::MakeArchive(m_data + "Installer Tome.kvr", files);
    SignDataArchive(m_data + "Installer Tome.kvr");
    ASSERT_EQ(RunInstaller("av"), 0) << GetStatusBoard().GetText(InstallerStatusBoard::kErrorMessage);
    EXPECT_FALSE(fs::exists(m_install + "a.txt"));
    EXPECT_EQ(ReadText(m_install + "b.txt"), "b");
}

// A product of this test program: it notes whether the data archive can
// be read while it prepares.
bool gReadableWhilePreparing = false;

class WatchedPrepare : public BaseProductSpecific {
public:
    // The standard archives give the start something to open; without them there would be no
    // archive to watch.
    WatchedPrepare() { AddStandardDataArchives(); }
    InstallerStatus Prepare() override {
        std::string bytes;
        // The result is only noted, and Prepare succeeds either way, so the test can judge the
        // start and the archive separately.
        gReadableWhilePreparing = ReadArchiveFileAnywhere("InstallCD\\ALL\\ProductDefs.xml", bytes).IsOk();
        return InstallerStatus();
    }
};

// Answers to the one test code and gives null for others.
std::unique_ptr<BaseProductSpecific> MakeTestProduct(const std::string& code) {
    if (code == "watched") return std::make_unique<WatchedPrepare>();
    return nullptr;
}

TEST_F(DataArchiveRuns, TheProductPreparesWhileTheDataArchiveIsOpenAndItClosesRightAfter) {
    SetProductMaker(MakeTestProduct);
    // The flag is global, so it is reset here to keep an earlier value from passing for this
    // run's.
    gReadableWhilePreparing = false;
    bool started = InstallerStartup("watched");
    // The maker is put back before the ASSERT, which could otherwise leave the test product
    // installed for later tests.
    SetProductMaker(nullptr);
    ASSERT_TRUE(started) << GetStatusBoard().GetText(InstallerStatusBoard::kErrorMessage);
    EXPECT_TRUE(gReadableWhilePreparing);
    std::string bytes;
    EXPECT_FALSE(ReadArchiveFileAnywhere("InstallCD\\ALL\\ProductDefs.xml", bytes).IsOk());
    GetInstallerEngine().EndRun();
}

// No disc is ever mounted; a look after the wait has shown 802 is the
// player's cancel.
class DeclinedDisc : public VolumeSource {
public:
    std::vector<Volume> EjectableVolumes() override {
        if (GetStatusBoard().GetErrorCode() == 802) GetStatusBoard().Cancel();
        return {};
    }
};

// Both rounds end with result 1 and an untouched b.txt, since the list cannot be read. They differ
// in the board: with a disc to wait for it holds code 802, the disc's name and a cancel, while
// Discless_Install skips the wait and leaves code 0 and no text.
TEST_F(DataArchiveRuns, AFileListWhoseDiscIsMissingEndsTheStartWithACancel) {
    struct Case {
        const char* extra;  // a product data line
        int code;
        const char* message;
    } cases[] = {
        {"", 802, "Game Disc"},           // waited for, then declined: the board still names the disc
        {"Discless_Install 1\n", 0, ""},  // nothing to wait for
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        // Clears the code and the cancel of the previous round, which the second round expects to
        // be absent.
        GetStatusBoard().Reset();
        // The list is neither unpacked nor in the data archive: only the main UI archive on the disc holds it.
        PatcherTest::Files files = {
            {"InstallCD\\ALL\\ProductDefs.xml", "<product_defs>ProductCode av\n</product_defs>"},
            {"InstallCD\\ALL\\Localization.xml", "<localization>InstallSuccessful Done.\n</localization>"},
            {"InstallCD\\ALL\\ProductData.xml", std::string("<product_data>ProductName Game\n") +
                                                    "MacOS_MainUIData 0:Game Disc:Main UI.kvr\n" + c.extra +
                                                    "</product_data>"},
        };
        fs::remove(m_data + "Installer Tome.kvr");
        PatcherTest::MakeArchive(m_data + "Installer Tome.kvr", files);
        SignDataArchive(m_data + "Installer Tome.kvr");
        // The source is set by address, so it must outlive the run and is taken out again before
        // it goes out of scope.
        DeclinedDisc discs;
        SetVolumeSource(&discs);
        int result = RunInstaller("av");
        SetVolumeSource(nullptr);
        EXPECT_EQ(result, 1);
        EXPECT_EQ(GetStatusBoard().GetErrorCode(), c.code);
        EXPECT_EQ(GetStatusBoard().GetText(InstallerStatusBoard::kErrorMessage), c.message);
        EXPECT_EQ(GetStatusBoard().IsCanceled(), c.code == 802);
        EXPECT_EQ(ReadText(m_install + "b.txt"), "b");
        // The declined disc's stop does not reach the next run.
        EXPECT_FALSE(GetInstallerEngine().IsStopRequested());
    }
}

// Has three disc candidates but only two disc names. The number in {CDn} counts from zero, so
// {CD2} asks for a third name that does not exist.
class Discs : public BaseProductSpecific {
public:
    Discs() {
        m_discVolumeNames = {"Game Disc 1", "Game Disc 2"};
        m_dataArchives = {{"{CD0}Installer Tome.kvr", 0}, {"{CD1}Installer Tome 1.kvr", 0}, {"{CD2}x.kvr", 0}};
    }
};

// Reports the folders a test puts into volumes as mounted discs, in the order given.
class FolderVolumes : public VolumeSource {
public:
    std::vector<Volume> EjectableVolumes() override { return volumes; }
    std::vector<Volume> volumes;
};

TEST_F(DataArchiveRuns, DiscCandidatesNameTheMountedDiscThatHoldsTheirFile) {
    FolderVolumes source;
    std::string one = m_home.Dir().Path() + "/Game Disc 1";
    std::string two = m_home.Dir().Path() + "/Game Disc 2";
    fs::create_directories(one);
    fs::create_directories(two);
    WriteText(one + "/Installer Tome.kvr", "");
    // Listed in reverse on purpose: a match by position would take disc 2 for {CD0}, and only a
    // match by volume name finds the right folder.
    source.volumes = {{"Game Disc 2", two}, {"Game Disc 1", one}};
    SetVolumeSource(&source);
    InstallerTomeSymbolTable tome;
    // Discs are looked up while the table is filled, so the source can be taken away before the
    // expansions below.
    InstallerFillTome(tome, Discs());
    SetVolumeSource(nullptr);
    // "{CD0}" is the first disc name.
    EXPECT_EQ(InstallerToSlashes(tome.Expand("{CD0}Installer Tome.kvr")), one + "/Installer Tome.kvr");
    // Disc 2 is mounted without the file; there is no third disc name.
    EXPECT_NE(tome.Expand("{CD1}Installer Tome 1.kvr").find('?'), std::string::npos);
    // A candidate that could not be resolved expands to text with a question mark in it, whether
    // the file is missing from the disc or the disc has no name.
    EXPECT_NE(tome.Expand("{CD2}x.kvr").find('?'), std::string::npos);
    EXPECT_EQ(tome.Expand("{BootstrapEXE}"), m_data + "Installer");
}

}  // namespace
