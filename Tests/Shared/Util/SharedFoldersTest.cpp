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
    return lstat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0xFFFF;
}

void MakeFile(const std::string& path, mode_t mode) {
    std::ofstream(path) << "data";
    chmod(path.c_str(), mode);
}

void MakeFolder(const std::string& path, mode_t mode) {
    mkdir(path.c_str(), 0700);
    chmod(path.c_str(), mode);
}

mode_t CurrentUmask() {
    mode_t mask = umask(0);
    umask(mask);
    return mask;
}

// A tree with links that lead out of it, to a file and to a folder.
struct TreeWithOutsideLinks {
    TreeWithOutsideLinks() {
        MakeFile(outside / "secret", 0600);
        MakeFolder(outside / "folder", 0700);
        MakeFile(outside / "folder/inner", 0600);
        MakeFolder(root(), 0700);
        MakeFile(root() + "/a", 0600);
        MakeFolder(root() + "/sub", 0700);
        MakeFile(root() + "/sub/b", 0644);
        symlink((outside / "secret").c_str(), (root() + "/sub/link-to-file").c_str());
        symlink((outside / "folder").c_str(), (root() + "/link-to-folder").c_str());
    }
    std::string root() const { return inside / "tree"; }
    void ExpectOutsideUnchanged() const {
        EXPECT_EQ(0600u, ModeOf(outside / "secret"));
        EXPECT_EQ(0700u, ModeOf(outside / "folder"));
        EXPECT_EQ(0600u, ModeOf(outside / "folder/inner"));
    }
    TestSupport::TempDir inside;
    TestSupport::TempDir outside;
};

}  // namespace

TEST(SharedPermissions, GrantAllOpensTheTreeButNotWhatLinksPointTo) {
    TreeWithOutsideLinks tree;
    chmod(tree.root().c_str(), 0666);  // no execute bit: the walk runs
    umask(022);

    EXPECT_TRUE(Shared::GrantAllPermissions(tree.root().c_str()));
    EXPECT_EQ(022u, CurrentUmask());
    for (const char* item : {"", "/a", "/sub", "/sub/b"}) EXPECT_EQ(0777u, ModeOf(tree.root() + item)) << item;
    tree.ExpectOutsideUnchanged();
}

TEST(SharedPermissions, GrantAllTestsOnlyTheGivenPath) {
    TestSupport::TempDir dir;
    MakeFile(dir / "file", 0644);
    EXPECT_TRUE(Shared::GrantAllPermissions((dir / "file").c_str()));
    EXPECT_EQ(0777u, ModeOf(dir / "file"));

    for (mode_t mode : {0755, 0700}) {
        MakeFolder(dir / "folder", mode);
        MakeFile(dir / "folder/inner", 0600);
        EXPECT_TRUE(Shared::GrantAllPermissions((dir / "folder").c_str()));
        EXPECT_EQ(mode, ModeOf(dir / "folder"));
        EXPECT_EQ(0600u, ModeOf(dir / "folder/inner"));
    }
    EXPECT_FALSE(Shared::GrantAllPermissions((dir / "missing").c_str()));
}

TEST(SharedPermissions, StartPathsThatAreLinksAreRefused) {
    TestSupport::TempDir inside, outside;
    MakeFile(outside / "secret", 0600);
    MakeFolder(outside / "folder", 0600);
    symlink((outside / "secret").c_str(), (inside / "file-link").c_str());
    symlink((outside / "folder").c_str(), (inside / "folder-link").c_str());

    EXPECT_FALSE(Shared::GrantAllPermissions((inside / "file-link").c_str()));
    EXPECT_FALSE(Shared::MakeWorldWritable((inside / "folder-link").c_str()));
    EXPECT_FALSE(Shared::MakeWorldWritable((inside / "folder-link/").c_str()));
    EXPECT_EQ(0600u, ModeOf(outside / "secret"));
    EXPECT_EQ(0600u, ModeOf(outside / "folder"));
}

TEST(SharedPermissions, MakeWorldWritableSetsEveryItemAndRestoresTheMask) {
    TreeWithOutsideLinks tree;
    umask(077);
    EXPECT_TRUE(Shared::MakeWorldWritable((tree.root() + "/").c_str()));
    EXPECT_EQ(077u, CurrentUmask());
    umask(022);
    for (const char* item : {"", "/a", "/sub", "/sub/b"}) EXPECT_EQ(0777u, ModeOf(tree.root() + item)) << item;
    tree.ExpectOutsideUnchanged();
    EXPECT_FALSE(Shared::MakeWorldWritable((tree.inside / "missing").c_str()));
}

TEST(SharedPermissions, PosixBitsAndAccessChecks) {
    TestSupport::TempDir dir;
    MakeFile(dir / "writeonly", 0200);
    std::string writeOnly = dir / "writeonly";
    EXPECT_FALSE(Shared::CheckPosixPermissions(writeOnly.c_str(), Shared::kAccessRead));
    EXPECT_TRUE(Shared::CheckPosixPermissions(writeOnly.c_str(), Shared::kAccessWrite));
    EXPECT_FALSE(Shared::CheckPosixPermissions(writeOnly.c_str(), Shared::kAccessWrite | Shared::kAccessExecute));
    EXPECT_TRUE(Shared::CheckPosixPermissions((dir / "missing").c_str(), 7));

    std::string missing = dir / "missing";
    EXPECT_FALSE(Shared::CheckAccess(missing.c_str(), Shared::kAccessRead | Shared::kAccessWrite));
    EXPECT_TRUE(Shared::CheckAccess(missing.c_str(), 0));
    // Not writable itself, but an item can be made beside it: passes, and
    // the probe is gone again.
    EXPECT_TRUE(Shared::CheckAccess(missing.c_str(), Shared::kAccessWrite));
    EXPECT_NE(0, access((missing + ".temp_827236_").c_str(), F_OK));
    EXPECT_FALSE(Shared::CheckAccess((dir / "no/such/item").c_str(), Shared::kAccessWrite));

    EXPECT_TRUE(Shared::CheckAccess(dir.Path().c_str(), 7));
    MakeFile(dir / "plain", 0644);
    EXPECT_FALSE(Shared::CheckAccess((dir / "plain").c_str(), Shared::kAccessExecute));
    EXPECT_EQ(geteuid() == 0, Shared::IsRunningAsRoot());
}

TEST(SharedFolders, FoldersFollowTheUserFolders) {
    TestSupport::IsolatedHome home;
    const std::string base = home.Dir().Path();
    EXPECT_EQ(base + "/.local/share/Shared/Tarnwell", Shared::GetSharedFolder());
    EXPECT_EQ(base + "/.local/share/Shared/Tarnwell", Shared::GetDataFolder(false));
    EXPECT_EQ(base + "/.config/Tarnwell", Shared::GetPreferencesFolder());
    EXPECT_EQ(Shared::GetPreferencesFolder(), Shared::GetDataFolder(true));
    EXPECT_EQ(0700u, ModeOf(base + "/.config/Tarnwell"));

    {
        TestSupport::ScopedEnv users("TARNWELL_USERS_DIR", (base + "/machine").c_str());
        EXPECT_EQ(base + "/machine/Shared/Tarnwell", Shared::GetSharedFolder());
    }

    EXPECT_FALSE(Shared::IsDataFolderReadable(false));
    EXPECT_TRUE(Shared::EnsureDataFolder(false));
    EXPECT_TRUE(Shared::IsDataFolderReadable(false));

    // An existing folder that lacks a kind of permission is opened up.
    std::string shared = Shared::GetSharedFolder();
    chmod(shared.c_str(), 0600);
    EXPECT_TRUE(Shared::EnsureDataFolder(false));
    EXPECT_EQ(0777u, ModeOf(shared));
}

TEST(SharedFolders, ParentFolder) {
    const struct {
        const char* path;
        const char* parent;
    } cases[] = {{"/a/b/c.txt", "/a/b"}, {"/c.txt", "/"},   {"c.txt", ""}, {"a\\b\\c", "a\\b"},
                 {"/a//b", "/a"},        {"/a/b/", "/a/b"}, {"", ""}};
    for (const auto& c : cases) EXPECT_EQ(c.parent, Shared::ParentFolder(c.path)) << c.path;
}
