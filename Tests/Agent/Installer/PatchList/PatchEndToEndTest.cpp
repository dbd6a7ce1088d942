// A fixture game at version A patched to version B through the generated
// file list, run by the installer's phases and job pipeline.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include <unistd.h>

#include "Agent/Installer/Operations/FileListParser.h"
#include "Agent/Installer/PatchList/PatchFileList.h"
#include "Agent/Installer/PatchList/PatcherTestSupport.h"
#include "Agent/Installer/Run/InstallerRun.h"
#include "Agent/Installer/State/InstallerDataFiles.h"
#include "Agent/Installer/State/InstallerEngine.h"
#include "Agent/Installer/State/InstallerState.h"
#include "Agent/Installer/Tables/InstallerArguments.h"
#include "Agent/Installer/Tables/InstallerObjects.h"
#include "Packages/Util/Patch/PatchBuilders.h"
#include "Tarnwell/Sys/Hash/MD5.h"

using namespace Agent::Installer;
using PatcherTest::TestPatcher;

namespace {

// Str and Raw copy by range, so zero bytes in the random data survive the trip between the
// builders' byte vectors and the strings that the archives and text helpers take.
std::string Str(const PatchBuilders::Bytes& b) { return std::string(b.begin(), b.end()); }

PatchBuilders::Bytes Raw(const std::string& s) { return PatchBuilders::Bytes(s.begin(), s.end()); }

// Gives 32 lowercase digits, the form that md5sum reads. The leading zero in the format matters: a
// byte of 5 must become 05, or the digest would be too short.
std::string Md5Hex(const std::string& data) {
    std::uint8_t digest[16];
    Tarnwell::MD5::Compute(reinterpret_cast<const std::uint8_t*>(data.data()), static_cast<std::uint32_t>(data.size()),
                           digest);
    std::string hex;
    for (std::uint8_t b : digest) hex += MakeFormattedString("%02x", b);
    return hex;
}

// The file as the game reads it: newest archive first, then the base one.
std::string GameFile(const std::string& game, const std::string& name, bool& found) {
    // Handles start at 0 so that the checks before closing can tell an archive that was not
    // opened. The patch archive is opened with 2 and the base with 1, which puts the patch first
    // in the search.
    HKArchive base = 0;
    HKArchive patch = 0;
    // An archive that is not there is simply not searched.
    (void)KFileOpenArchive((game + "/Data/base-data.kvr").c_str(), 1, 0, &base);
    (void)KFileOpenArchive((game + "/Data/patch.KVR").c_str(), 2, 0, &patch);
    void* buffer = nullptr;
    std::uint32_t size = 0;
    // No archive handle is given, so the load searches the open archives and a name can come from
    // either one.
    found = KFileLoadFile(0, name.c_str(), &buffer, &size, 0, 0);
    // The bytes are copied here because the buffer is given back on the next line.
    std::string bytes = found ? std::string(static_cast<const char*>(buffer), size) : std::string();
    (void)KFileUnloadFile(buffer);
    // Both archives are closed again, so that a later load or installer run does not find them
    // still open.
    if (patch) {
        EXPECT_TRUE(KFileCloseArchive(patch));
    }
    if (base) {
        EXPECT_TRUE(KFileCloseArchive(base));
    }
    return bytes;
}

// Holds a game at version A and a signed patch archive that leads to version B. The members keep
// both forms of each file, so the tests can compare what a run leaves on disk with either version.
class PatchEndToEndTest : public InstallerTest::CleanInstaller {
protected:
    void SetUp() override {
        CleanInstaller::SetUp();
        m_game = m_home.Dir() / "Game";
        m_updates = m_home.Dir() / "Updates";
        PatcherTest::MakeFolders(m_game + "/Data");
        PatcherTest::MakeFolders(m_updates);
        PatcherTest::MakeBundle(m_game + "/Test Game.app", "1.0.0.0");
        // One generator makes all the random contents, so the order of these calls fixes the
        // bytes. Moving a call changes the data of the files after it.
        std::mt19937 g(11);
        m_readmeA = Str(PatchBuilders::Random(&g, 6000));
        m_readmeB = Str(PatchBuilders::Edited(Raw(m_readmeA), 1));
        m_texA = Str(PatchBuilders::Random(&g, 30000));
        m_texB = Str(PatchBuilders::Edited(Raw(m_texA), 2));
        m_sound = Str(PatchBuilders::Random(&g, 4000));
        m_fresh = "a file that version B adds\n";
        InstallerTest::WriteText(m_game + "/Readme.txt", m_readmeA);
        InstallerTest::WriteText(m_game + "/Old.txt", "left over");
        // The sound file is in no patch list and has to come through unchanged, while Gone.blp is
        // there to be hidden by a delete marker.
        PatcherTest::MakeArchive(
            m_game + "/Data/base-data.kvr",
            {{"Data\\Art\\tex.blp", m_texA}, {"Data\\Sound\\a.wav", m_sound}, {"Data\\Gone.blp", "g"}});
        PatchBuilders::Bytes readmeDelta;
        PatchBuilders::Bytes texDelta;
        ASSERT_TRUE(PatchBuilders::OracleDelta(m_scratch, Raw(m_readmeA), Raw(m_readmeB), &readmeDelta));
        ASSERT_TRUE(PatchBuilders::OracleDelta(m_scratch, Raw(m_texA), Raw(m_texB), &texDelta));
        // The lists cover the ways a file can change: two deltas, a whole new file, a delete
        // marker in the archive, and a loose file to remove. Readme.txt is also in hdfiles.lst, so
        // its new version belongs on disk and not in the patch archive. The condition in patch.cmd
        // matches the bundle made above, which lets the run start.
        PatcherTest::MakeSignedArchive(
            m_updates + "/test-patch.KVR",
            {{"patch.cmd", "FileVersionEqualTo \"Test Game.app\" 1.0.0.0 255.255.255.255\r\nTargetVersion 1.1\r\n"},
             {"patch.lst",
              "Readme.txt;Patches\\Readme.ptch;base\r\n"
              "Data\\Art\\tex.blp;Patches\\tex.ptch;base\r\n"
              "Data\\New\\fresh.txt;Patches\\fresh.cpch;base\r\n"
              "D:Data\\Gone.blp;base\r\n"},
             {"revert.lst", ""},
             {"hdfiles.lst", "Readme.txt;base\r\n"},
             {"delete.lst", "Old.txt\r\n"},
             {"Patches\\Readme.ptch", Str(PatchBuilders::Chunked("BSDP", readmeDelta, Raw(m_readmeA), Raw(m_readmeB)))},
             {"Patches\\tex.ptch", Str(PatchBuilders::Chunked("BSDP", texDelta, Raw(m_texA), Raw(m_texB)))},
             {"Patches\\fresh.cpch", Str(PatchBuilders::Chunked("COPY", Raw(m_fresh), {}, Raw(m_fresh)))}});
        // Prepare finds the updates, the game and the archive name through these settings, so they
        // must be in place before Patch is called.
        InstallerSetArgument(m_updates.c_str(), ArgDataFolder);
        InstallerSetArgument(m_game.c_str(), ArgInstalledProductPath);
        InstallerGetArgumentList() = {"test-patch.KVR"};
    }

    // Prepare and run the generated list as a patch run does.
    bool Patch(StatusList& statuses) {
        auto product = std::make_unique<TestPatcher>();
        product->installed = {"base"};
        product->rules = {{"Data\\base-data.kvr", true, 0, 99, 0, false, 0}};
        // The reference is taken before the pointer is moved into the engine. It stays valid
        // because the move hands over ownership and leaves the object where it is.
        TestPatcher& patcher = *product;
        InstallerEngine& engine = GetInstallerEngine();
        engine.SetProduct(std::move(product));
        // Prepare writes the file list that is loaded below, so it has to come before the load and
        // the phases.
        InstallerStatus prepared = patcher.Prepare();
        EXPECT_TRUE(prepared.IsOk()) << prepared.Message();
        engine.installFolder = GetInstallerState().installLocation;
        std::string list = InstallerToSlashes(InstallerGetTempDataFolder()) + kPatchFileListName;
        InstallerStatus loaded = LoadFileListFromFile(list.c_str(), engine.operations);
        // A warning is let through, while anything above it fails the test.
        EXPECT_LE(loaded.Code(), kWarning) << loaded.Message();
        return InstallerRunPhases(statuses);
    }

    // The delta tool works in its own folder, which keeps its files out of the game and updates
    // folders.
    TestSupport::TempDir m_scratch;
    std::string m_game, m_updates;
    std::string m_readmeA, m_readmeB, m_texA, m_texB, m_sound, m_fresh;
};

TEST_F(PatchEndToEndTest, VersionAIsPatchedToVersionB) {
    StatusList statuses;
    ASSERT_TRUE(Patch(statuses)) << StatusListText(statuses);
    // Version B as the game sees it, gathered in one folder for md5sum.
    std::string view = m_home.Dir() / "B";
    PatcherTest::MakeFolders(view);
    std::string manifest;
    struct File {
        const char* name;
        const std::string* content;
    };
    // These three are read through the archives: one patched, one untouched and one added.
    for (const File& f : {File{"Data\\Art\\tex.blp", &m_texB}, File{"Data\\Sound\\a.wav", &m_sound},
                          File{"Data\\New\\fresh.txt", &m_fresh}}) {
        bool found = false;
        std::string bytes = GameFile(m_game, f.name, found);
        EXPECT_TRUE(found) << f.name;
        std::string flat = InstallerToSlashes(f.name);
        // The view is a single folder, so separators become underscores: Data\Art\tex.blp is
        // stored as Data_Art_tex.blp.
        for (char& c : flat) c = c == '/' ? '_' : c;
        InstallerTest::WriteText(view + "/" + flat, bytes);
        // The digest is made from the expected content and not from the bytes read, otherwise the
        // check would compare a file with itself. Two spaces stand between digest and name, as
        // md5sum expects.
        manifest += Md5Hex(*f.content) + "  " + flat + "\n";
    }
    // The readme is read from the game folder directly, since the patched file must be there and
    // not in an archive.
    InstallerTest::WriteText(view + "/Readme.txt", InstallerTest::ReadText(m_game + "/Readme.txt"));
    manifest += Md5Hex(m_readmeB) + "  Readme.txt\n";
    InstallerTest::WriteText(view + "/B.md5", manifest);
    // The names in the manifest are relative, so the command changes into the view folder first.
    EXPECT_EQ(std::system(("cd '" + view + "' && md5sum -c --quiet B.md5").c_str()), 0);
    // Starting from true means the check below passes only if the lookup itself reports the file
    // as missing.
    bool gone = true;
    GameFile(m_game, "Data\\Gone.blp", gone);
    EXPECT_FALSE(gone) << "the delete marker hides the old file";
    EXPECT_NE(access((m_game + "/Old.txt").c_str(), F_OK), 0);
}

TEST_F(PatchEndToEndTest, ADamagedBaseFileFailsTheRunAndChangesNothing) {
    std::string damaged = m_readmeA;
    // Changing one byte keeps the size at 6000, so the damage shows in the content alone.
    damaged[100] ^= 0x5A;
    InstallerTest::WriteText(m_game + "/Readme.txt", damaged);
    StatusList statuses;
    EXPECT_FALSE(Patch(statuses));
    // The target the failed execute phase had open is released by the run (ASan sees a leak otherwise).
    EXPECT_EQ(GetInstallerState().currentTarget.load(), nullptr);
    std::string report = StatusListText(statuses);
    EXPECT_NE(report.find("ErrorApplyingPatch"), std::string::npos) << report;
    // The damaged readme must stay as it was, byte for byte: the run neither repairs it nor leaves
    // it half written.
    EXPECT_EQ(InstallerTest::ReadText(m_game + "/Readme.txt"), damaged);
    // The file to be deleted is still there and the patch archive has not appeared, so the failure
    // took effect before either change reached the game folder.
    EXPECT_EQ(InstallerTest::ReadText(m_game + "/Old.txt"), "left over");
    EXPECT_NE(access((m_game + "/Data/patch.KVR").c_str(), F_OK), 0);
    bool found = false;
    // A file not found comes back as an empty string, so comparing the content also covers that
    // case.
    EXPECT_EQ(GameFile(m_game, "Data\\Art\\tex.blp", found), m_texA);
}

}  // namespace
