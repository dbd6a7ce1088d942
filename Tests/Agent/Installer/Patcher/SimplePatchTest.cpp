// The simple patcher patching an Agent folder from its update archive, the
// way the Agent patches itself.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "Agent/Installer/Conflict/InstallerRun.h"
#include "Agent/Installer/Patcher/PatchFileList.h"
#include "Agent/Installer/Patcher/PatcherTestSupport.h"
#include "Agent/Installer/Pipeline/InstallerDataFiles.h"
#include "Agent/Installer/Pipeline/InstallerEngine.h"
#include "Agent/Installer/Pipeline/InstallerObjects.h"
#include "Agent/Installer/Pipeline/InstallerState.h"
#include "Agent/Installer/Rules/AVPatcherSpecific.h"
#include "Agent/Installer/Script/FileListParser.h"
#include "Agent/Installer/Script/InstallerArguments.h"
#include "Packages/Util/Patch/PatchBuilders.h"
#include "Tarnwell/Sys/Hash/MD5.h"

using namespace Agent::Installer;

namespace {

// A copy by range in both directions, so the zero bytes that random data and deltas may hold are
// not taken for an end.
std::string Str(const PatchBuilders::Bytes& b) { return std::string(b.begin(), b.end()); }

PatchBuilders::Bytes Raw(const std::string& s) { return PatchBuilders::Bytes(s.begin(), s.end()); }

// The digest as 32 lower-case digits; a byte such as 0x0a keeps its leading zero and becomes "0a".
std::string Md5Hex(const std::string& data) {
    std::uint8_t digest[16];
    Tarnwell::MD5::Compute(reinterpret_cast<const std::uint8_t*>(data.data()), static_cast<std::uint32_t>(data.size()),
                           digest);
    std::string hex;
    for (std::uint8_t b : digest) hex += MakeFormattedString("%02x", b);
    return hex;
}

// The common set-up comes from CleanInstaller unchanged.
class SimplePatchTest : public InstallerTest::CleanInstaller {};

// Three stages run in a fixed order: Prepare, loading the file list from the temporary data folder
// into the engine, and the phases that apply it. A failure in one stops the test, as the next
// would have nothing valid to work on.
TEST_F(SimplePatchTest, AnAgentFolderIsPatchedFromItsUpdateArchive) {
    std::string agent = home_.Dir() / "Agent";
    std::string updates = agent + "/Updates";
    PatcherTest::MakeFolders(updates);
    // The simple patcher keeps the first game's language scan, so the
    // folder carries one empty locale pair for it to find.
    PatcherTest::MakeFolders(agent + "/Data_AV/PC/KVRs");
    InstallerTest::WriteText(agent + "/Data_AV/PC/KVRs/enUS_Audio.KVR", "");
    InstallerTest::WriteText(agent + "/Data_AV/PC/KVRs/enUS_Text.KVR", "");
    // Seeded with a constant, so the old file is the same on every run.
    std::mt19937 g(5);
    std::string oldAgent = Str(PatchBuilders::Random(&g, 20000));
    std::string newAgent = Str(PatchBuilders::Edited(Raw(oldAgent), 3));
    InstallerTest::WriteText(agent + "/Agent.bin", oldAgent);
    TestSupport::TempDir scratch;
    PatchBuilders::Bytes delta;
    // The delta leads from the old bytes to the new ones; the archive entry below wraps it
    // together with both versions.
    ASSERT_TRUE(PatchBuilders::OracleDelta(scratch, Raw(oldAgent), Raw(newAgent), &delta));
    // The three fields of the patch.lst line are target, archive entry and locale. The lists with
    // nothing to do are still in the archive, as empty entries.
    PatcherTest::MakeSignedArchive(
        updates + "/agent-patch.KVR",
        {{"patch.cmd", "TargetVersion 2.0\r\n"},
         {"patch.lst", "Agent.bin;Patches\\Agent.ptch;base\r\n"},
         {"revert.lst", ""},
         {"hdfiles.lst", "Agent.bin;base\r\n"},
         {"delete.lst", ""},
         {"Patches\\Agent.ptch", Str(PatchBuilders::Chunked("BSDP", delta, Raw(oldAgent), Raw(newAgent)))}});
    // Splits the archive's location in two: the folder goes here and the bare file name into the
    // argument list.
    InstallerSetArgument(updates.c_str(), ArgDataFolder);
    InstallerSetArgument(agent.c_str(), ArgInstalledProductPath);
    InstallerGetArgumentList() = {"agent-patch.KVR"};

    auto product = CreateProductSpecific("simple_patch");
    // Establishes the type that the unchecked static_cast on the next line relies on.
    ASSERT_NE(dynamic_cast<SimplePatcherSpecific*>(product.get()), nullptr);
    PatcherSpecific& patcher = static_cast<PatcherSpecific&>(*product);
    InstallerEngine& engine = GetInstallerEngine();
    // Empties product, so the code below reaches the patcher only through the reference taken
    // before.
    engine.SetProduct(std::move(product));
    InstallerStatus prepared = patcher.Prepare();
    ASSERT_TRUE(prepared.IsOk()) << prepared.Message();
    engine.installFolder = GetInstallerState().installLocation;
    std::string list = InstallerToSlashes(InstallerGetTempDataFolder()) + kPatchFileListName;
    InstallerStatus loaded = LoadFileListFromFile(list.c_str(), engine.operations);
    // A warning is let through; a more severe code is not.
    ASSERT_LE(loaded.Code(), kWarning) << loaded.Message();
    StatusList statuses;
    ASSERT_TRUE(InstallerRunPhases(statuses)) << StatusListText(statuses);

    // Compares the patched file on disk with the expected bytes through md5sum, whose check lines
    // are digest, two spaces and path. The command gives 0 only when the digests agree.
    InstallerTest::WriteText(home_.Dir() / "new.md5", Md5Hex(newAgent) + "  " + agent + "/Agent.bin\n");
    EXPECT_EQ(std::system(("md5sum -c --quiet '" + std::string(home_.Dir() / "new.md5") + "'").c_str()), 0);
}

}  // namespace
