/*
 * Checks access tests on present and missing paths, and the preferences folder's place and mode,
 * with files made in temporary folders.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "Shared/Shared/Util/SharedFolders.h"
#include "Support/TestSupport.h"

namespace {

mode_t ModeOf(const std::string& path) {
    struct stat info;
    // lstat reports a link itself, not its target. 0xFFFF lies outside the 07777 mask, so a failed
    // call cannot look like a real mode.
    return lstat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0xFFFF;
}

void MakeFile(const std::string& path, mode_t mode) {
    std::ofstream(path) << "data";
    // The temporary stream has closed by now, and chmod sets the exact mode whatever the umask
    // took away.
    chmod(path.c_str(), mode);
}

}  // namespace

TEST(SharedPermissions, AccessChecks) {
    TestSupport::TempDir dir;
    std::string missing = dir / "missing";
    EXPECT_FALSE(Shared::CheckAccess(missing.c_str(), Shared::kAccessRead | Shared::kAccessWrite));
    EXPECT_TRUE(Shared::CheckAccess(missing.c_str(), 0));
    // Not writable itself, but an item can be made beside it: passes, and
    // the probe is gone again.
    EXPECT_TRUE(Shared::CheckAccess(missing.c_str(), Shared::kAccessWrite));
    EXPECT_NE(0, access((missing + ".temp_827236_").c_str(), F_OK));
    // The parent folder is missing too, so there is nowhere to make the probe.
    EXPECT_FALSE(Shared::CheckAccess((dir / "no/such/item").c_str(), Shared::kAccessWrite));

    EXPECT_TRUE(Shared::CheckAccess(dir.Path().c_str(), 7));
    MakeFile(dir / "plain", 0644);
    // Mode 0644 has no execute bit, which denies execution even to root.
    EXPECT_FALSE(Shared::CheckAccess((dir / "plain").c_str(), Shared::kAccessExecute));
    EXPECT_EQ(geteuid() == 0, Shared::IsRunningAsRoot());
}

TEST(SharedFolders, PreferencesFolderFollowsTheUserFolders) {
    TestSupport::IsolatedHome home;
    const std::string base = home.Dir().Path();
    EXPECT_EQ(base + "/.config/Tarnwell", Shared::GetPreferencesFolder());
    EXPECT_EQ(0700u, ModeOf(base + "/.config/Tarnwell"));
}
