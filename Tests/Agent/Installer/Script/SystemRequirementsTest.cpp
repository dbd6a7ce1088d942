/*
 * Checks the rules that decide whether a system may install, along with the helpers for required
 * space, existing folders, temporary folders and ejectable volumes. Version lists are parsed
 * against the running release, and conditions then tell CheckSystemRequirements what to report on
 * the status board. Product data, conditions and the board are shared state that the tests fill in
 * before each call.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "Agent/Installer/InstallerTestSupport.h"
#include "Agent/Installer/Script/Conditions.h"
#include "Agent/Installer/Script/SystemRequirements.h"
#include "Agent/Installer/State/InstallerDataFiles.h"
#include "Agent/Installer/State/InstallerEngine.h"
#include "Agent/Installer/State/InstallerStatusBoard.h"
#include "Agent/Installer/State/RemovableMedia.h"
#include "Agent/Installer/Tables/InstallerObjects.h"
#include "Agent/Installer/Tables/InstallerStrings.h"
#include "Agent/Installer/Tables/ProductTables.h"
#include "Agent/Installer/Tables/SymbolTable.h"

using namespace Agent::Installer;

namespace {

// Puts five fields in one string, so a single comparison covers the version and the service pack.
std::string Text(const Shared::OSVersion& v) {
    return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.revision) + " sp" +
           std::to_string(v.spMajor) + "." + std::to_string(v.spMinor);
}

// Entries are separated by colons and their numbers by commas. Release 10.6.2 matches the 10,6,0
// entry by major and minor number. Release 10.7.1 has no entry, gets the lowest, 10.5.8, and
// passes as newer; 10.4.11 gets the same entry and fails.
TEST(OSVersionList, PicksTheEntryOfTheRunningReleaseElseTheLowest) {
    struct Case {
        const char* list;
        Shared::OSVersion running;
        const char* picked;
        bool supported;
    } cases[] = {
        {"10,5,8:10,6,0", {10, 6, 2, 0, 0, 0}, "10.6.0 sp0.0", true},
        {"10,5,8:10,6,0", {10, 7, 1, 0, 0, 0}, "10.5.8 sp0.0", true},
        {"10,5,8:10,6,0", {10, 4, 11, 0, 0, 0}, "10.5.8 sp0.0", false},
        {"10,5,8:10,6", {10, 6, 9, 0, 0, 0}, "10.6.8 sp0.0", true},  // the revision carries over
        {"::6,1 kernel:junk:5,10-SP2,1 old", {5, 10, 0, 0, 0, 0}, "5.10.0 sp2.1", false},
        {"", {12, 0, 0, 0, 0, 0}, "99.99.0 sp0.0", false},
    };
    for (const Case& c : cases) {
        Shared::OSVersion out;
        ParseOSVersionList(c.list, c.running, out);
        EXPECT_EQ(Text(out), c.picked) << c.list;
        EXPECT_EQ(Shared::OSVersion::Compare(c.running, out) >= 0, c.supported) << c.list;
    }
}

class RequirementsTest : public InstallerTest::CleanInstaller {};

TEST_F(RequirementsTest, LinuxListsGateTheSystemAndMacListsAreNotCompared) {
    Shared::OSVersion running(6, 1, 0, 0, 0, 0);
    // A demand of 99.0 would refuse release 6.1 if it were compared; both answers stay true
    // because it is a Mac list.
    GetInstallerProductData().Set("MacOS_SupportedOS", "99,0");
    EXPECT_TRUE(IsSupportedOSVersion(running));
    EXPECT_TRUE(IsRecommendedOSVersion(running));
    GetInstallerProductData().Set("Linux_SupportedOS", "5,10");
    GetInstallerProductData().Set("Linux_RecommendedOS", "6,5");
    EXPECT_TRUE(IsSupportedOSVersion(running));
    // 6.1 is above the supported 5.10 but below the recommended 6.5, so the two answers differ.
    EXPECT_FALSE(IsRecommendedOSVersion(running));
    GetInstallerProductData().Set("Linux_SupportedOS", "7,0");
    EXPECT_FALSE(IsSupportedOSVersion(running));
}

TEST_F(RequirementsTest, AnUnsupportedSystemStopsAndLowMemoryOnlyShows) {
    // No condition is set yet, so the system counts as unsupported and the check answers false.
    EXPECT_FALSE(CheckSystemRequirements());
    EXPECT_EQ(GetStatusBoard().GetErrorCode(), 2511);
    EXPECT_EQ(GetStatusBoard().GetRequirements().os, "NewerOperatingSystem");

    GetStatusBoard().Reset();
    GetConditions().Set("SupportedOS", true);
    GetConditions().Set("RecommendedOS", true);
    GetConditions().Set("EnoughCPU", true);
    // EnoughRAM is the one left unset. The check answers true, yet the board still receives a code
    // and the memory text.
    EXPECT_TRUE(CheckSystemRequirements());
    EXPECT_EQ(GetStatusBoard().GetErrorCode(), 2512);
    EXPECT_EQ(GetStatusBoard().GetRequirements().memory, "MacOSXRequiredMemory");
}

TEST_F(RequirementsTest, RequiredSpaceAndExistingInstallations) {
    // The number does not fit in 32 bits, so a narrower type on the way would change it.
    GetInstallerProductData().Set("RequiredSpace", "12345678901");
    EXPECT_EQ(InstallerGetRequiredSpace(), 12345678901ull);
    std::string folder = m_home.Dir() / "Game";
    EXPECT_FALSE(IsExistingInstallFolder(folder, "Game.app"));
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    EXPECT_FALSE(IsExistingInstallFolder(folder, "Game.app"));
    ASSERT_EQ(mkdir((folder + "/Game.app").c_str(), 0700), 0);
    // The folder alone was not enough; the product inside it decides. The path is also accepted
    // with backslashes.
    EXPECT_TRUE(IsExistingInstallFolder(InstallerToBackslashes(folder), "Game.app"));
    EXPECT_FALSE(IsRedMipExtractionEnabled());
    // A value other than 1 switches it on too.
    GetInstallerProductData().Set("EnableRedMipExtraction", "2");
    EXPECT_TRUE(IsRedMipExtractionEnabled());
}

TEST_F(RequirementsTest, EndRunEmptiesTheTablesAndDeletesThePreviousRunsFolder) {
    std::string first = InstallerToSlashes(InstallerGetTempDataFolder());
    // Puts a file in the folder, so deleting it later has to remove contents as well.
    InstallerTest::WriteText(first + "notes.txt", "n");
    GetSymbols().Set("ProductCode", "GAME");
    GetConditions().Set("FindInstall", true);
    GetInstallerEngine().EndRun();
    EXPECT_FALSE(GetSymbols().Has("ProductCode"));
    EXPECT_FALSE(GetConditions().IsSet("FindInstall"));
    EXPECT_EQ(access(first.c_str(), F_OK), 0);  // kept until the next run ends

    std::string second = InstallerToSlashes(InstallerGetTempDataFolder());
    EXPECT_NE(second, first);
    // Each end deletes the folder of the run before and keeps its own: the first goes now, the
    // second stays.
    GetInstallerEngine().EndRun();
    EXPECT_NE(access(first.c_str(), F_OK), 0);
    EXPECT_EQ(access(second.c_str(), F_OK), 0);
}

class FolderVolumes : public VolumeSource {
public:
    std::vector<Volume> volumes;
    std::vector<Volume> EjectableVolumes() override { return volumes; }
};

TEST_F(RequirementsTest, PathsOnEjectableVolumes) {
    FolderVolumes source;
    source.volumes = {{"Game Disc 1", m_home.Dir() / "disc"}};
    SetVolumeSource(&source);
    EXPECT_TRUE(InstallerIsOnEjectableMedia(m_home.Dir() / "disc/Data/a.kvr"));
    // "disc2" begins with the same letters as the volume's path, so the match must stop at a
    // folder boundary.
    EXPECT_FALSE(InstallerIsOnEjectableMedia(m_home.Dir() / "disc2/a.kvr"));
    // The source is a local object, so its pointer is taken back before the test returns.
    SetVolumeSource(nullptr);
}

}  // namespace
