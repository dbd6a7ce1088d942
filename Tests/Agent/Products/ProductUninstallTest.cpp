/*
 * Builds small folder trees with real modes and links in a temporary folder, then checks which
 * uninstallers are accepted and which product folders may be deleted. In the second test the
 * refusals run before the one deletion that succeeds, because that deletion removes the folder
 * they need.
 */
#include "Agent/Products/ProductUninstall.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "Support/TestSupport.h"

using namespace Agent;

namespace {

// The mode is set after writing, because a file created through a stream gets no execute bit and
// its mode is cut by the umask.
void Touch(const std::string& path, mode_t mode = 0755) {
    std::ofstream(path) << "#!/bin/sh\n";
    ::chmod(path.c_str(), mode);
}

TEST(ProductUninstall, OnlyAGuardedUninstallerInsideTheFolderIsTrusted) {
    TestSupport::TempDir dir;
    std::string game = dir / "Game";
    ::mkdir(game.c_str(), 0755);
    ::mkdir((game + "/bin").c_str(), 0755);
    ::mkdir((game + "/open").c_str(), 0777);
    ::chmod((game + "/open").c_str(), 0777);
    Touch(game + "/bin/uninstall");
    Touch(game + "/bin/writable", 0777);
    Touch(game + "/open/uninstall");
    // Executable and not writable by others, so only its place outside the game folder can be the
    // reason for refusing it.
    Touch(dir / "outside");
    ::symlink((dir / "outside").c_str(), (game + "/bin/link").c_str());
    struct Case {
        std::string path;
        bool trusted;
    } cases[] = {
        {game + "/bin/uninstall", true},   {game + "/bin/writable", false},  // anyone may change it
        {game + "/open/uninstall", false},                                   // in a folder anyone may change
        {dir / "outside", false},          {game + "/bin/link", false},      // leads outside the folder
        {game + "/../outside", false},
    };
    // The last path starts with the game folder as text but resolves outside it, so a plain prefix
    // comparison would not pass this row.
    for (const Case& c : cases) EXPECT_EQ(c.trusted, IsTrustedUninstaller(c.path, game)) << c.path;
}

TEST(ProductUninstall, OnlyAFolderHoldingTheLaunchFileMayBeDeleted) {
    TestSupport::TempDir dir;
    std::string game = dir / "Game";
    ::mkdir(game.c_str(), 0755);
    Touch(game + "/Game.app");
    ::symlink(game.c_str(), (dir / "Linked").c_str());
    // HOME may be unset, and a std::string must not be built from null, hence the fallback in the
    // table.
    const char* home = std::getenv("HOME");
    // The second row names a launch file that does not exist. The linked folder is refused
    // although the launch file can be reached through it.
    struct Case {
        std::string folder;
        std::string launch;
        bool deletable;
    } cases[] = {
        {game, game + "/Game.app", true},
        {game, game + "/Other.app", false},
        {dir / "Linked", dir / "Linked/Game.app", false},
        {"/", "/bin/sh", false},
        {"/usr", "/usr/bin/sh", false},
        {"/usr/bin", "/usr/bin/sh", false},
        {home ? home : "/root", "/bin/sh", false},
        {"", "", false},
    };
    for (const Case& c : cases) EXPECT_EQ(c.deletable, IsDeletableProductFolder(c.folder, c.launch)) << c.folder;

    // A refused deletion must leave the contents alone, which the next line checks.
    EXPECT_FALSE(DeleteProductFolder(game, game + "/Other.app"));
    EXPECT_EQ(0, ::access((game + "/Game.app").c_str(), F_OK));
    // A link inside the folder goes, what it points at stays.
    std::string keep = dir / "Keep";
    ::mkdir(keep.c_str(), 0755);
    Touch(keep + "/save.dat");
    ::symlink(keep.c_str(), (game + "/saves").c_str());
    EXPECT_TRUE(DeleteProductFolder(game, game + "/Game.app"));
    EXPECT_NE(0, ::access(game.c_str(), F_OK));
    EXPECT_EQ(0, ::access((keep + "/save.dat").c_str(), F_OK));
}

}  // namespace
