// What the POSIX layer creates and reports, whatever the process's creation
// mask: created files and folders never exceed their fixed modes, a short or
// failed direct write is a failure, and only regular files count as regular.
#include <string>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "Support/TestSupport.h"
#include "Tarnwell/Sys/File/File.h"
#include "Tarnwell/Sys/File/FilePosix.h"
#include "Tarnwell/Sys/File/LockFile.h"

using namespace Tarnwell::File;

namespace {

// Checks what the file functions leave on disk, mostly with the creation mask cleared so that a
// mode can come only from the code creating the item. The link tests plant a symbolic link to a
// file outside, run a writer on the link's name, and check that it fails and leaves the target's
// text and mode alone; the same writer must then succeed on an ordinary name. ModeOf returns 07777
// when lstat fails, which equals none of the expected modes, so a missing item fails the check.
mode_t ModeOf(const std::string& path) {
    struct stat st = {};
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 07777;
}

// True when `fd` was open (and is now closed).
bool Closed(int fd) { return fd >= 0 && ::close(fd) == 0; }

// Clears the creation mask for a scope, as a careless parent process may.
class OpenMask {
public:
    // umask sets the new mask and returns the old one in the same call. The mask is process-wide,
    // so other threads are affected too until the destructor restores it.
    OpenMask() : m_previous(::umask(0)) {}
    ~OpenMask() { ::umask(m_previous); }

private:
    mode_t m_previous;
};

TEST(PosixModesTest, CreatedItemsKeepTheirModesUnderAnOpenMask) {
    TestSupport::TempDir dir;
    OpenMask mask;
    FileHandle handle = nullptr;
    ASSERT_TRUE(OpenFile((dir / "state").c_str(), kModeWrite | kModeCreateOrTruncate, &handle));
    EXPECT_TRUE(CloseFile(handle));
    EXPECT_EQ(0644u, ModeOf(dir / "state"));
    ASSERT_TRUE(CreateDirectory((dir / "a/b").c_str(), true));
    // The parent is made by the same recursive call and must also end at 0755; with a zero mask, a
    // plain request for 0777 would stay 0777.
    EXPECT_EQ(0755u, ModeOf(dir / "a"));
    EXPECT_EQ(0755u, ModeOf(dir / "a/b"));
}

TEST(PosixModesTest, WritersNeverFollowALinkAtTheirName) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas in the table capture nothing; the
        // path is their only input.
        bool (*write)(const std::string& path);
    };
    static const Case kCases[] = {
        {"whole file", [](const std::string& p) { return WriteWholeFile(p.c_str(), "new", 3); }},
        {"truncating open", [](const std::string& p) { return Closed(OpenForWriting(p.c_str(), O_TRUNC)); }},
        {"appending open", [](const std::string& p) { return Closed(OpenForWriting(p.c_str(), O_APPEND)); }},
    };
    OpenMask mask;
    for (const Case& c : kCases) {
        TestSupport::TempDir dir;
        const std::string victim = dir / "outside";
        // The mode 0600 differs from the writers' 0644, so a mode change made through the link
        // would show as well as changed text.
        ASSERT_TRUE(WriteWholeFile(victim.c_str(), "kept", 4, 0600));
        ASSERT_EQ(::symlink(victim.c_str(), (dir / "planted").c_str()), 0);
        EXPECT_FALSE(c.write(dir / "planted")) << c.name;
        EXPECT_EQ(TestSupport::ReadText(victim), "kept") << c.name;
        EXPECT_EQ(0600u, ModeOf(victim)) << c.name;
        // Shows that the refusal above was due to the link and not to a writer that always fails.
        // The rows pass no O_CREAT, so OpenForWriting has to create the file by itself.
        EXPECT_TRUE(c.write(dir / "fresh")) << c.name;
        EXPECT_EQ(0644u, ModeOf(dir / "fresh")) << c.name << ": the mode is the writer's, not the mask's";
    }
}

// Opens `path` through the stack with `mode` and closes it again.
bool OpenedAndClosed(const std::string& path, Mode mode) {
    FileHandle handle = nullptr;
    return OpenFile(path.c_str(), mode, &handle) && CloseFile(handle);
}

TEST(PosixModesTest, StackOpensThatChangeAFileNeverFollowALinkAtItsName) {
    struct Case {
        const char* name;
        bool (*open)(const std::string& path);
        // Set for the row that uses kModeMustExist, which would fail on an absent "fresh"; the
        // loop then writes that file first.
        bool opensExisting = false;
    };
    static const Case kCases[] = {
        {"create or truncate",
         [](const std::string& p) { return OpenedAndClosed(p, kModeWrite | kModeCreateOrTruncate); }},
        {"existing, for writing", [](const std::string& p) { return OpenedAndClosed(p, kModeWrite | kModeMustExist); },
         true},
        {"read and write", [](const std::string& p) { return OpenedAndClosed(p, kModeRead | kModeWrite); }},
        {"shared write", [](const std::string& p) { return OpenedAndClosed(p, kModeShareWrite | kModeAppend); }},
        {"read, truncating", [](const std::string& p) { return OpenedAndClosed(p, kModeRead | kModeTruncate); }},
        {"copy destination", [](const std::string& p) { return CopyFile((p + ".source").c_str(), p.c_str(), true); }},
        {"lock file", [](const std::string& p) { return CloseFile(CreateLockFile(p.c_str())); }},
    };
    OpenMask mask;
    for (const Case& c : kCases) {
        TestSupport::TempDir dir;
        const std::string victim = dir / "outside";
        ASSERT_TRUE(WriteWholeFile(victim.c_str(), "kept", 4, 0600));
        // The copy row reads from its destination's name plus ".source". Without this file the
        // copy would fail for lack of a source, and the link would go untested.
        ASSERT_TRUE(WriteWholeFile((dir / "planted.source").c_str(), "new", 3));
        ASSERT_TRUE(WriteWholeFile((dir / "fresh.source").c_str(), "new", 3));
        if (c.opensExisting) {
            ASSERT_TRUE(WriteWholeFile((dir / "fresh").c_str(), "old", 3));
        }
        ASSERT_EQ(::symlink(victim.c_str(), (dir / "planted").c_str()), 0);
        EXPECT_FALSE(c.open(dir / "planted")) << c.name;
        EXPECT_EQ(TestSupport::ReadText(victim), "kept") << c.name;
        EXPECT_EQ(0600u, ModeOf(victim)) << c.name;
        EXPECT_TRUE(c.open(dir / "fresh")) << c.name;
        EXPECT_EQ(0644u, ModeOf(dir / "fresh")) << c.name;
    }
}

TEST(PosixModesTest, ReadsFollowALinkButCreateNothingThroughOne) {
    TestSupport::TempDir dir;
    const std::string data = dir / "data";
    ASSERT_TRUE(WriteWholeFile(data.c_str(), "game", 4));
    ASSERT_EQ(::symlink(data.c_str(), (dir / "linked").c_str()), 0);
    ASSERT_EQ(::symlink((dir / "missing").c_str(), (dir / "dangling").c_str()), 0);
    // The first mode requires the file to exist, the second may create it; both must read through
    // a link to an existing file.
    for (Mode mode : {kModeRead | kModeMustExist, kModeRead | kModeShareRead}) {
        FileHandle handle = nullptr;
        ASSERT_TRUE(OpenFile((dir / "linked").c_str(), mode, &handle)) << mode;
        char text[4] = {};
        EXPECT_TRUE(ReadFile(handle, text, 4u)) << mode;
        // The buffer has no room for a terminator, so the length is given explicitly.
        EXPECT_EQ(std::string(text, 4), "game") << mode;
        EXPECT_TRUE(CloseFile(handle));
    }
    // The same mode creates "new" further down, so the refusal here comes from the dangling link.
    // The target must still be absent afterwards.
    EXPECT_FALSE(OpenedAndClosed(dir / "dangling", kModeRead | kModeShareRead));
    EXPECT_EQ(kPathMissing, GetPathType((dir / "missing").c_str())) << "a read made a file through a link";
    EXPECT_TRUE(OpenedAndClosed(dir / "new", kModeRead | kModeShareRead));
    EXPECT_EQ(kPathFile, GetPathType((dir / "new").c_str()));
}

TEST(PosixModesTest, OnlyRegularFilesAreRegular) {
    TestSupport::TempDir dir;
    FileHandle handle = nullptr;
    ASSERT_TRUE(OpenFile((dir / "plain").c_str(), kModeWrite | kModeCreateOrTruncate, &handle));
    EXPECT_TRUE(CloseFile(handle));
    int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::string socketPath = dir / "sock";
    // Strictly less, so that at least one zero byte from the initializer remains after the path:
    // copy adds no terminator.
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    socketPath.copy(address.sun_path, socketPath.size());
    // Binding creates an entry on disk, which gives a path that exists but is not a regular file.
    ASSERT_EQ(0, ::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address));
    FileInfo info;
    ASSERT_TRUE(GetFileInfo((dir / "plain").c_str(), &info));
    EXPECT_EQ(1, info.isRegular);
    // The struct is reused and still holds 1 from the plain file, so the call has to overwrite the
    // field, not merely leave it alone.
    ASSERT_TRUE(GetFileInfo(socketPath.c_str(), &info));
    EXPECT_EQ(0, info.isRegular);
    ::close(sock);
}

}  // namespace
