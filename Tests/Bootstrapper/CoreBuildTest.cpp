// Where the setup's use of the core library differs: folders made as root,
// the log's idle closer, and launches that run as root.
#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "Bootstrapper/Core/CoreBuild.h"
#include "Bootstrapper/Core/Launch.h"
#include "Support/TestSupport.h"
#include "Tarnwell/Sys/Log/Log.h"

namespace {

using namespace Bootstrapper;

// Who a folder made now should belong to.
uid_t ExpectedOwner() {
    // An ordinary user keeps what it makes; only root hands folders on. getlogin gives null where
    // no login is recorded, as in many containers, and root then stays the expected owner.
    if (geteuid() != 0) return geteuid();
    const char* login = getlogin();
    const struct passwd* user = login ? getpwnam(login) : nullptr;
    return user ? user->pw_uid : 0;
}

TEST(SetupFolders, MadeWithUsualModesAndHandedToTheLoginUser) {
    TestSupport::TempDir dir;
    // A fixed mask makes the expected mode certain whatever the test run inherited: 0777 without
    // 022 is 0755.
    const mode_t mask = umask(022);
    ASSERT_TRUE(MakeDirectories((dir / "Shared/Rallypoint/Agent").c_str()));
    // The mask can be read only by setting it, so this one call both restores the former mask and
    // returns the one MakeDirectories left behind.
    EXPECT_EQ(umask(mask), mode_t(022)) << "the creation mask is never changed";
    // The call named only the deepest folder, but the parents made on the way need the same mode
    // and owner.
    for (const char* level : {"Shared", "Shared/Rallypoint", "Shared/Rallypoint/Agent"}) {
        struct stat st;
        ASSERT_EQ(::stat((dir / level).c_str(), &st), 0) << level;
        EXPECT_EQ(st.st_mode & 07777, 0755u) << level;
        EXPECT_EQ(st.st_uid, ExpectedOwner()) << level;
    }
    // An existing folder is left as it is; a file in the way fails.
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0700), 0);
    // Mode 0700 differs from the 0755 given to new folders, so a reset of the existing folder
    // would show.
    EXPECT_TRUE(MakeDirectories(dir.Path().c_str()));
    struct stat st;
    ASSERT_EQ(::stat(dir.Path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    std::ofstream(dir / "file") << "x";
    EXPECT_FALSE(MakeDirectories((dir / "file/below").c_str()));
}

// Counts this process's descriptors whose link under /proc/self/fd reads exactly as path, so path
// has to be absolute and free of symbolic links. If /proc cannot be opened, the count is 0.
int OpenDescriptorsOf(const std::string& path) {
    int count = 0;
    DIR* fds = opendir("/proc/self/fd");
    for (dirent* e; fds && (e = readdir(fds));) {
        char target[4096] = {0};
        const std::string link = std::string("/proc/self/fd/") + e->d_name;
        // readlink writes no closing zero byte; the zeroed buffer, with one byte held back, keeps
        // target a valid string. Entries that are not links, such as "." and "..", fail here and
        // are passed over.
        if (readlink(link.c_str(), target, sizeof target - 1) > 0 && path == target) ++count;
    }
    if (fds) closedir(fds);
    return count;
}

TEST(SetupLogCloser, ClosesAnIdleLogFileWithoutAnotherLine) {
    TestSupport::TempDir dir;
    const int channel = 9;  // a channel no program writes to
    Tarnwell::Log::SetOption(channel, Tarnwell::Log::kOptionRoot, (dir.Path() + "/").c_str());
    Tarnwell::Log::SetOption(channel, Tarnwell::Log::kOptionLongestIdle, 100);
    Tarnwell::Log::Printf(channel, "idle.log", "one line\n");
    const std::string path = dir / "idle.log";
    // The file must be seen open first, or the wait for zero below could pass without the closer
    // having done anything.
    ASSERT_EQ(OpenDescriptorsOf(path), 1);
    StartLogIdleCloser();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    // Polling ends as soon as the file is closed, so the eight seconds are spent only on failure.
    // Nothing is logged meanwhile, which leaves the closer as the one to close it.
    while (OpenDescriptorsOf(path) != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(OpenDescriptorsOf(path), 0);
    StopLogIdleCloser();
}

// Whether a folder and every folder above it are root's or ours and
// writable by nobody else.
bool OnlyOwnersMayChange(std::string path) {
    // Walks up to the root: for /a/b it checks /a/b, /a and then /. The path has to be absolute,
    // since only reaching / ends the walk with true. lstat judges a symbolic link itself, and as
    // Linux gives links mode 0777, a link anywhere on the way is refused.
    for (;;) {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) return false;
        if ((st.st_uid != 0 && st.st_uid != geteuid()) || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return false;
        if (path == "/") return true;
        const std::size_t slash = path.rfind('/');
        // A slash at position 0 means the parent is the root: /run becomes /, where substr would
        // give an empty string.
        path = slash == 0 ? "/" : path.substr(0, slash);
    }
}

// A place whose folders above are root's and not world-writable (the
// shared temporary folder is): the build folder when it is such a place
// (a clone may lie below /tmp), else root's run folder.
std::string TrustedBase() {
    if (OnlyOwnersMayChange(TARNWELL_BINARY_DIR)) return TARNWELL_BINARY_DIR;
    if (geteuid() == 0 && OnlyOwnersMayChange("/run")) return "/run";
    return std::string();
}

// Lays out a minimal Agent.app, with an Info.plist naming its executable, in a new folder below
// TrustedBase. When there is no such base the tests are skipped, and m_root stays empty so that
// TearDown removes nothing.
class RootLaunches : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string base = TrustedBase();
        if (base.empty()) GTEST_SKIP() << "the build folder lies below a folder others may change";
        std::string pattern = base + "/setup-launch-XXXXXX";
        // mkdtemp replaces the X letters in place, so m_root takes the name only after it has
        // succeeded.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_root = pattern;
        // mkdtemp makes the folder 0700; 0755 opens it for reading while still letting nobody but
        // the owner write.
        ASSERT_EQ(::chmod(m_root.c_str(), 0755), 0);
        std::filesystem::create_directories(m_root + "/Agent.app/Contents/MacOS");
        std::ofstream(m_root + "/Agent.app/Contents/Info.plist")
            << "<plist><dict><key>CFBundleExecutable</key><string>Agent</string></dict></plist>\n";
        std::ofstream(m_root + "/Agent.app/Contents/MacOS/Agent") << "#!/bin/sh\n";
        ::chmod((m_root + "/Agent.app/Contents/MacOS/Agent").c_str(), 0755);
    }
    void TearDown() override {
        if (!m_root.empty()) std::filesystem::remove_all(m_root);
    }
    std::string m_root;
};

TEST_F(RootLaunches, ProgramAndFoldersMustBeTheirOwners) {
    const unsigned me = geteuid();
    const std::string bundle = m_root + "/Agent.app";
    EXPECT_TRUE(IsSafeToRunAsRoot(bundle.c_str(), me));
    EXPECT_FALSE(IsSafeToRunAsRoot("relative/Agent.app", me));
    EXPECT_FALSE(IsSafeToRunAsRoot((m_root + "/missing").c_str(), me));
    // Each refusal changes one mode and then sets it back, so the next one has a single cause.
    ASSERT_EQ(::chmod((bundle + "/Contents").c_str(), 0775), 0);
    EXPECT_FALSE(IsSafeToRunAsRoot(bundle.c_str(), me)) << "a group-writable folder above";
    ASSERT_EQ(::chmod((bundle + "/Contents").c_str(), 0755), 0);
    ASSERT_EQ(::chmod((bundle + "/Contents/MacOS/Agent").c_str(), 0757), 0);
    EXPECT_FALSE(IsSafeToRunAsRoot(bundle.c_str(), me)) << "a world-writable program";
    ASSERT_EQ(::chmod((bundle + "/Contents/MacOS/Agent").c_str(), 0755), 0);
    EXPECT_FALSE(IsSafeToRunAsRoot((std::string("/tmp/") + "x").c_str(), me)) << "below the shared /tmp";
    // Giving a file to another user needs root, so other users stop here.
    if (geteuid() != 0) return;
    // With the program owned by 4242 and the folders by root, the answer depends on the user
    // passed in: root is refused, 4242 is accepted.
    ASSERT_EQ(::chown((bundle + "/Contents/MacOS/Agent").c_str(), 4242, 4242), 0);
    EXPECT_FALSE(IsSafeToRunAsRoot(bundle.c_str(), me)) << "another user's program";
    EXPECT_TRUE(IsSafeToRunAsRoot(bundle.c_str(), 4242)) << "the invoking user's own program";

    Tarnwell::Process::LaunchRequest request;
    Tarnwell::Process::LaunchResult result;
    result.code = -1;
    // The program still belongs to 4242 while the test runs as root, so the launch must be refused
    // and the result's code set to kLaunchFailed.
    EXPECT_FALSE(LaunchProgram(bundle.c_str(), request, &result));
    EXPECT_EQ(result.code.load(), Tarnwell::Process::kLaunchFailed);
}

}  // namespace
