// The permission walks on a real tree: failing items found and repaired to
// owner bits with group and others read and execute, never writable by
// them; links not followed; as root, repaired items go to the login user.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "Bootstrapper/Stages/Permissions.h"
#include "SetupAgentFixture.h"
#include "Tarnwell/Sys/Platform/Spawn.h"

namespace {

using namespace Bootstrapper;
using StageTest::SetupStages;

mode_t Mode(const std::string& path) {
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 07777;
}

void Make(const std::string& path, mode_t mode) {
    std::ofstream(path) << "x";
    ::chmod(path.c_str(), mode);
}

TEST(RepairedModes, OwnerBitsAndReadableByOthersButNeverWritable) {
    struct {
        mode_t before, after;
    } cases[] = {{0000, 0755}, {0600, 0755}, {0644, 0755}, {0666, 0755}, {0662, 0755}, {0700, 0755}, {02640, 02755}};
    for (const auto& c : cases) EXPECT_EQ(RepairedMode(c.before), c.after) << std::oct << c.before;
}

class PermissionWalks : public SetupStages {
protected:
    void SetUp() override {
        SetupStages::SetUp();
        m_root = m_dir / "tree";
        ::mkdir(m_root.c_str(), 0755);
        ::mkdir((m_root + "/sub").c_str(), 0700);
        Make(m_root + "/plain", 0600);
        Make(m_root + "/shared", 0666);
        Make(m_root + "/sub/locked", 0000);
        Make(m_root + "/tool", 0755);
        Make(m_dir / "outside", 0600);
        ASSERT_EQ(::symlink((m_dir / "outside").c_str(), (m_root + "/link").c_str()), 0);
        ::chmod((m_root + "/sub").c_str(), 0300);
    }
    TestSupport::TempDir m_dir;
    std::string m_root;
};

TEST_F(PermissionWalks, TheCheckLooksBelowTheFolderOnlyWhenRecursive) {
    EXPECT_TRUE(CheckPermissionTree(m_root, false));
    EXPECT_FALSE(CheckPermissionTree(m_root, true));
    EXPECT_NE(LogText().find("Found permissions issue with the file or folder \"" + m_root + "/plain\""),
              std::string::npos);
    EXPECT_TRUE(CheckPermissionTree(m_root + "/plain", true)) << "a file is not checked";
    EXPECT_TRUE(CheckPermissionTree(m_dir / "missing", true));
}

TEST_F(PermissionWalks, RepairGivesEveryFailingItemItsBitsAndNoLinkIsFollowed) {
    EXPECT_TRUE(RepairPermissionTree(m_root, true));
    for (const char* name : {"/plain", "/shared", "/sub/locked"}) EXPECT_EQ(Mode(m_root + name), 0755u) << name;
    EXPECT_EQ(Mode(m_root + "/sub"), 0755u);
    EXPECT_EQ(Mode(m_root + "/tool"), 0755u);
    EXPECT_EQ(Mode(m_dir / "outside"), 0600u) << "the link's target lies outside the tree";
    EXPECT_TRUE(CheckPermissionTree(m_root, true));
    EXPECT_NE(LogText().find("Successfully repaired the permission of the path \"" + m_root + "/sub/locked\""),
              std::string::npos);
}

TEST_F(PermissionWalks, AsRootRepairedItemsGoToTheLoginUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    TestSupport::ScopedEnv sudo("SUDO_UID", "65534");
    const Tarnwell::Platform::LoginUser user = Tarnwell::Platform::FindLoginUser();
    ASSERT_TRUE(user.found);
    EXPECT_TRUE(RepairPermissionTree(m_root, true));
    struct stat info;
    ASSERT_EQ(::stat((m_root + "/sub/locked").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, user.uid);
    ASSERT_EQ(::stat((m_root + "/tool").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 0u) << "an item that passed is left as it was";
}

}  // namespace
