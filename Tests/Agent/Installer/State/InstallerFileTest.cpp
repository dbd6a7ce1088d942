/*
 * Covers the installer's file wrapper, from opening and creating to resource forks, Finder
 * information and resizing, and then the rule for which paths may have their permissions repaired.
 * The tests use real files in the home folder and check results from outside the wrapper where
 * they can, by reading the sidecar file or the extended attribute directly. Failed calls are told
 * apart by their detail code and by the method named in the message.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "Agent/Installer/InstallerTestSupport.h"
#include "Agent/Installer/State/InstallerDataFiles.h"
#include "Agent/Installer/State/InstallerFile.h"
#include "Agent/Installer/State/InstallerState.h"
#include "Agent/Installer/Tables/InstallerObjects.h"
#include "Agent/Installer/Tables/InstallerStrings.h"

using namespace Agent::Installer;

namespace {

class InstallerFileTest : public InstallerTest::CleanInstaller {};

TEST_F(InstallerFileTest, OpenFailuresLeaveTheFileClosed) {
    InstallerFile file;
    InstallerStatus missing = file.Open((m_home.Dir() / "none").c_str());
    EXPECT_TRUE(missing.IsError());
    EXPECT_NE(missing.Message().find("(InstallerFile::Open)"), std::string::npos);
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(file.GetPathOrUnknown(), "<unknown>");
    InstallerTest::WriteText(m_home.Dir() / "a.txt", "abc");
    ASSERT_TRUE(file.Open((m_home.Dir() / "a.txt").c_str()).IsOk());
    // The refused second open must not disturb the file that is already open.
    EXPECT_NE(file.Open((m_home.Dir() / "b.txt").c_str()).Message().find("(InstallerFile::Open)"), std::string::npos);
    EXPECT_TRUE(file.IsOpen()) << "a second open keeps the first file";

    InstallerFile create;
    // Create doesn't make missing parent folders and reports an open error.
    InstallerStatus noFolder = create.Create((m_home.Dir() / "no/such/file").c_str());
    EXPECT_NE(noFolder.Message().find("(InstallerFile::Create)"), std::string::npos);
    EXPECT_EQ(noFolder.DetailCode(), kDetailOpen);
}

TEST_F(InstallerFileTest, AResourceForkRoundTripsThroughItsSidecar) {
    std::string path = m_home.Dir() / "Icon";
    InstallerTest::WriteText(path, "data fork");
    {
        InstallerFile fork;
        // The fork path is redirected to a sidecar beside the file, named with "._" in front, so
        // the data fork stays as it was.
        ASSERT_TRUE(fork.Create((path + "/..namedfork/rsrc").c_str()).IsOk());
        ASSERT_TRUE(fork.Overwrite(5, "rsrc!").IsOk());
        ASSERT_TRUE(fork.Close().IsOk());
    }
    std::string sidecar = InstallerTest::ReadText(m_home.Dir() / "._Icon");
    // A header of 38 bytes precedes the five bytes of the fork.
    ASSERT_EQ(sidecar.size(), 38u + 5u);
    // The length is given because the first byte is null and would otherwise end the string at
    // once.
    EXPECT_EQ(sidecar.substr(0, 4), std::string("\x00\x05\x16\x07", 4));
    EXPECT_EQ(sidecar.substr(38), "rsrc!");
    EXPECT_EQ(InstallerTest::ReadText(path), "data fork");

    InstallerFile back;
    ASSERT_TRUE(back.Open((path + "/..namedfork/rsrc").c_str()).IsOk());
    std::uint32_t size = 0;
    ASSERT_TRUE(back.GetFileSize(size).IsOk());
    // The size is that of the fork alone, not the 43 bytes of the sidecar.
    EXPECT_EQ(size, 5u);
    std::string read(5, '\0');
    ASSERT_TRUE(back.Read(5, &read[0]).IsOk());
    EXPECT_EQ(read, "rsrc!");
    InstallerStatus past = back.Read(1, &read[0]);
    EXPECT_EQ(past.DetailCode(), kDetailRead);
    // The error names the fork path the caller used, not the sidecar.
    EXPECT_EQ(past.Detail().text, path + "/..namedfork/rsrc");
}

TEST_F(InstallerFileTest, TypeAndCreatorGoToTheFinderInformation) {
    std::string path = m_home.Dir() / "Game.app";
    InstallerTest::WriteText(path, "x");
    InstallerFile file;
    // Without an open file there is nothing to set, which counts as a write error.
    EXPECT_EQ(file.SetTypeAndCreator(1, 2).DetailCode(), kDetailWrite);
    ASSERT_TRUE(file.Open(path.c_str()).IsOk());
    ASSERT_TRUE(file.SetTypeAndCreator(0x4150504c, 0x54524e57).IsOk());  // 'APPL', 'TRNW'
    ASSERT_TRUE(file.SetFinderFlags(0x0400).IsOk());
    unsigned char info[32] = {0};
    ssize_t got = getxattr(path.c_str(), "user.com.apple.FinderInfo", info, sizeof info);
    // Some file systems have no user attributes. The setters above have returned success by this
    // point, so the test is skipped, not failed.
    if (got < 0 && (errno == ENOTSUP || errno == EOPNOTSUPP)) GTEST_SKIP() << "no user attributes here";
    ASSERT_EQ(got, 32);
    // Both codes are stored with the high byte first, type and then creator, so they read as text.
    // The flags follow in the same order: 0x0400 becomes 04 00.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(info), 8), "APPLTRNW");
    EXPECT_EQ(info[8], 0x04);
    EXPECT_EQ(info[9], 0x00);
}

TEST_F(InstallerFileTest, ResizeSetsTheLengthAndReportsTheMissingRoom) {
    std::string path = m_home.Dir() / "big.bin";
    InstallerFile file;
    EXPECT_TRUE(file.Resize(10).IsError());
    ASSERT_TRUE(file.Create(path.c_str()).IsOk());
    ASSERT_TRUE(file.Resize(4096).IsOk());
    std::int64_t size = 0;
    ASSERT_TRUE(file.GetFileSize(size).IsOk());
    EXPECT_EQ(size, 4096);
}

TEST_F(InstallerFileTest, ReadInstallerFileReadsAWholeFileOrNothing) {
    InstallerTest::WriteText(m_home.Dir() / "r.txt", "whole");
    // The old text shows that a read replaces the buffer and doesn't append to it.
    std::string bytes = "stale";
    EXPECT_TRUE(ReadInstallerFile((m_home.Dir() / "r.txt").c_str(), bytes).IsOk());
    EXPECT_EQ(bytes, "whole");
    EXPECT_TRUE(ReadInstallerFile((m_home.Dir() / "none").c_str(), bytes).IsError());
    EXPECT_TRUE(bytes.empty());
}

}  // namespace

namespace {

class PermissionRepairTest : public InstallerTest::CleanInstaller {};

TEST_F(PermissionRepairTest, RepairIsAskedOnlyForPathsInsideTheRunsFolders) {
    std::string install = m_home.Dir() / "Game";
    std::string other = m_home.Dir() / "Other";
    ASSERT_EQ(mkdir(install.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(other.c_str(), 0700), 0);
    // The closing backslash on a path with forward slashes is deliberate: both separators must be
    // understood.
    GetInstallerState().installLocation = install + "\\";
    ASSERT_EQ(symlink(other.c_str(), (install + "/out").c_str()), 0);
    ASSERT_EQ(symlink((other + "/f").c_str(), (install + "/f-link").c_str()), 0);
    InstallerTest::WriteText(other + "/f", "x");
    // Paths are judged by where they lead, after links and parent steps. A path not made yet still
    // counts as inside, but install/missing/../../Other/g ends in Other and is refused although
    // "missing" doesn't exist. The temporary data folder is allowed as well as the install folder.
    struct Case {
        std::string path;
        bool asked;
    } cases[] = {
        {install + "/Data/new/file.bin", true},  // folders not made yet
        {install, true},
        {other + "/f", false},
        {install + "/out/f", false},  // a link leading out
        {install + "/f-link", false},
        {install + "/../Other/f", false},
        {install + "/missing/../../Other/g", false},
        {InstallerToSlashes(InstallerGetTempDataFolder()) + "x", true},
    };
    for (const Case& c : cases) EXPECT_EQ(InstallerMayRepairPermissions(c.path), c.asked) << c.path;
}

}  // namespace
