// The permission walks on a real tree: data files need read and write,
// folders and programs execute too; failing items are repaired to owner
// bits with group and others reading, never writing; links not followed;
// as root, repaired items go to the login user.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "Bootstrapper/Stages/Permissions.h"
#include "SetupAgentFixture.h"
#include "Tarnwell/Sys/Platform/Spawn.h"

namespace {

using namespace Bootstrapper;
using StageTest::SetupStages;

// Builds a small folder tree with chosen modes and contents, then checks what the permission check
// reports and which modes the repair leaves behind. Each walk test gets a fresh tree from the
// fixture's SetUp, calls CheckPermissionTree or RepairPermissionTree on it, and judges the result
// by the return value, the setup log and the modes on disk. RepairedMode, the rule for a single
// item, is tested apart from any files. Modes are read without following links, and an item that
// cannot be read gives 07777, which matches no expected mode and so fails the comparison.
mode_t Mode(const std::string& path) {
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 07777;
}

// The stream is a temporary that closes at the end of its statement, so the content is written
// before a mode such as 0000 could forbid it. chmod sets the exact mode, whatever the umask is.
void Make(const std::string& path, mode_t mode, const std::string& content = "x") {
    std::ofstream(path, std::ios::binary) << content;
    ::chmod(path.c_str(), mode);
}

TEST(RepairedModes, OwnerBitsAndReadableByOthersButNeverWritable) {
    struct {
        mode_t before;
        bool executable;
        mode_t after;
    } cases[] = {{0000, false, 0644}, {0000, true, 0755}, {0400, false, 0644},   {0600, true, 0755},
                 {0666, false, 0644}, {0662, true, 0755}, {02640, false, 02644}, {02640, true, 02755}};
    // Bits are both added and taken away: 0662 for a program loses the write bits of group and
    // others and ends as 0755. The set-group-ID bit survives, so 02640 becomes 02644 or 02755.
    for (const auto& c : cases)
        EXPECT_EQ(RepairedMode(c.before, c.executable), c.after) << std::oct << c.before << " " << c.executable;
}

class PermissionWalks : public SetupStages {
protected:
    void SetUp() override {
        SetupStages::SetUp();
        m_root = m_dir / "tree";
        ::mkdir(m_root.c_str(), 0755);
        ::mkdir((m_root + "/sub").c_str(), 0700);
        // Owner read and write are enough for data, so 0600 passes. The next file shows that write
        // bits for others do not make an item fail either.
        Make(m_root + "/plain", 0600);
        Make(m_root + "/shared", 0666);
        Make(m_root + "/sub/locked", 0000);
        Make(m_root + "/tool", 0755);
        Make(m_root + "/readonly", 0444);
        // The script and the two program files below carry no execute bit; only their first bytes
        // set them apart from plain data.
        Make(m_root + "/script", 0644, "#!/bin/sh\nexit 0\n");
        // The literal is split because E is a hex digit and would otherwise be read as part of the
        // \x7f escape. The length 6 counts 0x7f, the three letters and the two bytes after them.
        Make(m_root + "/program", 0600,
             std::string("\x7f"
                         "ELF\x02\x01",
                         6));
        Make(m_root + "/sub/hidden-program", 0000, std::string("\xcf\xfa\xed\xfe", 4));
        Make(m_dir / "outside", 0600);
        // The link leads out of the tree, so the repair test can tell whether the walk touched its
        // target.
        ASSERT_EQ(::symlink((m_dir / "outside").c_str(), (m_root + "/link").c_str()), 0);
        ::chmod((m_root + "/sub").c_str(), 0300);
    }
    TestSupport::TempDir m_dir;
    std::string m_root;
};

TEST_F(PermissionWalks, TheCheckLooksBelowTheFolderOnlyWhenRecursive) {
    // The root folder has mode 0755 and passes by itself; the failures all lie below it.
    EXPECT_TRUE(CheckPermissionTree(m_root, false));
    EXPECT_FALSE(CheckPermissionTree(m_root, true));
    const std::string log = LogText();
    for (const char* name : {"/sub", "/readonly", "/script", "/program", "/sub/locked"})
        EXPECT_NE(log.find("Found permissions issue with the file or folder \"" + m_root + name + "\""),
                  std::string::npos)
            << name;
    // The search includes both quotes, so only a message about exactly this path counts.
    for (const char* name : {"/plain", "/shared", "/tool"})
        EXPECT_EQ(log.find("\"" + m_root + name + "\""), std::string::npos) << name << ": data needs no execute bit";
    // The same file fails as an item of the tree above, but given as the starting path it yields
    // true, as a missing path does.
    EXPECT_TRUE(CheckPermissionTree(m_root + "/readonly", true)) << "a file is not checked";
    EXPECT_TRUE(CheckPermissionTree(m_dir / "missing", true));
}

TEST_F(PermissionWalks, RepairGivesEveryFailingItemItsBitsAndNoLinkIsFollowed) {
    EXPECT_TRUE(RepairPermissionTree(m_root, true));
    struct {
        const char* name;
        mode_t after;
    } cases[] = {{"/plain", 0600},    {"/shared", 0666},     {"/tool", 0755},
                 {"/readonly", 0644}, {"/sub/locked", 0644}, {"/script", 0755},
                 {"/program", 0755},  {"/sub", 0755},        {"/sub/hidden-program", 0755}};
    // Items that passed keep their exact mode: /shared stays 0666, although a repair would have
    // made it 0644.
    for (const auto& c : cases) EXPECT_EQ(Mode(m_root + c.name), c.after) << c.name;
    EXPECT_EQ(Mode(m_dir / "outside"), 0600u) << "the link's target lies outside the tree";
    EXPECT_TRUE(CheckPermissionTree(m_root, true));
    EXPECT_NE(LogText().find("Successfully repaired the permission of the path \"" + m_root + "/sub/locked\""),
              std::string::npos);
}

TEST_F(PermissionWalks, AsRootRepairedItemsGoToTheLoginUser) {
    // Only root may give files to another user.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    TestSupport::ScopedEnv sudo("SUDO_UID", "65534");
    const Tarnwell::Platform::LoginUser user = Tarnwell::Platform::FindLoginUser();
    ASSERT_TRUE(user.found);
    EXPECT_TRUE(RepairPermissionTree(m_root, true));
    struct stat info;
    ASSERT_EQ(::stat((m_root + "/sub/locked").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, user.uid);
    // The test process runs as root here and created this file, so an unchanged owner is 0.
    ASSERT_EQ(::stat((m_root + "/plain").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 0u) << "an item that passed is left as it was";
}

}  // namespace
