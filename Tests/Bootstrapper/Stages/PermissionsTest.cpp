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
        root_ = dir_ / "tree";
        ::mkdir(root_.c_str(), 0755);
        ::mkdir((root_ + "/sub").c_str(), 0700);
        Make(root_ + "/plain", 0600);
        Make(root_ + "/shared", 0666);
        Make(root_ + "/sub/locked", 0000);
        Make(root_ + "/tool", 0755);
        Make(dir_ / "outside", 0600);
        ASSERT_EQ(::symlink((dir_ / "outside").c_str(), (root_ + "/link").c_str()), 0);
        ::chmod((root_ + "/sub").c_str(), 0300);
    }
    TestSupport::TempDir dir_;
    std::string root_;
};

TEST_F(PermissionWalks, TheCheckLooksBelowTheFolderOnlyWhenRecursive) {
    EXPECT_TRUE(CheckPermissionTree(root_, false));
    EXPECT_FALSE(CheckPermissionTree(root_, true));
    EXPECT_NE(LogText().find("Found permissions issue with the file or folder \"" + root_ + "/plain\""),
              std::string::npos);
    EXPECT_TRUE(CheckPermissionTree(root_ + "/plain", true)) << "a file is not checked";
    EXPECT_TRUE(CheckPermissionTree(dir_ / "missing", true));
}

TEST_F(PermissionWalks, RepairGivesEveryFailingItemItsBitsAndNoLinkIsFollowed) {
    EXPECT_TRUE(RepairPermissionTree(root_, true));
    for (const char* name : {"/plain", "/shared", "/sub/locked"}) EXPECT_EQ(Mode(root_ + name), 0755u) << name;
    EXPECT_EQ(Mode(root_ + "/sub"), 0755u);
    EXPECT_EQ(Mode(root_ + "/tool"), 0755u);
    EXPECT_EQ(Mode(dir_ / "outside"), 0600u) << "the link's target lies outside the tree";
    EXPECT_TRUE(CheckPermissionTree(root_, true));
    EXPECT_NE(LogText().find("Successfully repaired the permission of the path \"" + root_ + "/sub/locked\""),
              std::string::npos);
}

TEST_F(PermissionWalks, AsRootRepairedItemsGoToTheLoginUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    TestSupport::ScopedEnv sudo("SUDO_UID", "65534");
    const Tarnwell::Platform::LoginUser user = Tarnwell::Platform::FindLoginUser();
    ASSERT_TRUE(user.found);
    EXPECT_TRUE(RepairPermissionTree(root_, true));
    struct stat info;
    ASSERT_EQ(::stat((root_ + "/sub/locked").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, user.uid);
    ASSERT_EQ(::stat((root_ + "/tool").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 0u) << "an item that passed is left as it was";
}

}  // namespace
