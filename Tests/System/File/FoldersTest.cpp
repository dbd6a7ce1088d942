// Special folders, private temporary folders and files, lock files and path
// numbers.
#include <string>
#include <thread>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Support/TestSupport.h"
#include "System/File/TextPattern.h"
#include "Tarnwell/Sys/Error/ErrorList.h"
#include "Tarnwell/Sys/File/File.h"
#include "Tarnwell/Sys/File/FilePosix.h"
#include "Tarnwell/Sys/File/Folders.h"
#include "Tarnwell/Sys/File/Inode.h"
#include "Tarnwell/Sys/File/LockFile.h"

using namespace Tarnwell::File;
using TestPattern::Like;
using TestPattern::Repeat;

namespace {

// Exercises special folders, temporary items, locks and path numbers on the real disk, each test
// in its own temporary home or directory. Many results are read back with raw POSIX calls, so
// those checks do not depend on the library's own queries. Lstat does not follow links; when it
// fails it returns a zeroed struct, whose mode matches no file type, so a missing path fails the
// type checks. The lock tests rely on flock conflicting between separate opens, even within one
// process.
struct stat Lstat(const std::string& path) {
    struct stat st = {};
    lstat(path.c_str(), &st);
    return st;
}

TEST(FoldersTest, TempFolderIsPrivateAndNeedsRoom) {
    TestSupport::IsolatedHome home;
    char small[512];
    // Refused for its size alone: the same call with 1024 bytes succeeds just below.
    EXPECT_FALSE(GetTempFolder(small, sizeof small));
    char folder[1024];
    ASSERT_TRUE(GetTempFolder(folder, sizeof folder));
    EXPECT_EQ(std::string(folder), home.Dir() / "tmp");
    struct stat st = Lstat(folder);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST(FoldersTest, TempFolderThatIsALinkIsRefused) {
    TestSupport::IsolatedHome home;
    std::string elsewhere = home.Dir() / "Elsewhere";
    // The link's target is a real folder with mode 0700, so it would pass if the link were
    // followed. Only the link itself can cause the refusal.
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
    ASSERT_EQ(symlink(elsewhere.c_str(), (home.Dir() / "tmp").c_str()), 0);
    char folder[1024] = "unchanged";
    EXPECT_FALSE(GetTempFolder(folder, sizeof folder));
    // A failed call must leave the caller's buffer as it was.
    EXPECT_STREQ(folder, "unchanged");
    EXPECT_FALSE(CreateTempDirectory(nullptr, folder, sizeof folder));
}

TEST(FoldersTest, TempDirectoriesGetRandomPrivateNames) {
    TestSupport::IsolatedHome home;
    char first[1024], second[1024];
    // A null prefix becomes "Temp", while a given prefix keeps its case; an underscore and eight
    // hex digits follow either one.
    ASSERT_TRUE(CreateTempDirectory(nullptr, first, sizeof first));
    ASSERT_TRUE(CreateTempDirectory("MixedCase", second, sizeof second));
    std::string base = home.Dir() / "tmp/Tarnwell/";
    EXPECT_TRUE(Like(first, base + "Temp_" + Repeat(TestPattern::kHex, 8))) << first;
    EXPECT_TRUE(Like(second, base + "MixedCase_" + Repeat(TestPattern::kHex, 8))) << second;
    EXPECT_EQ(Lstat(first).st_mode & 07777, 0700u);
    EXPECT_EQ(Lstat(base).st_mode & 07777, 0700u);
}

TEST(FoldersTest, TempFilesAreNewAndPrivate) {
    TestSupport::TempDir dir;
    char one[1023], two[1023];
    ASSERT_TRUE(CreateTempFile(dir.Path().c_str(), "Part", one));
    ASSERT_TRUE(CreateTempFile((dir.Path() + "/").c_str(), "Part", two));
    EXPECT_STRNE(one, two);
    EXPECT_TRUE(Like(one, dir.Path() + "/Part" + Repeat(TestPattern::kAlnum, 8))) << one;
    struct stat st = Lstat(one);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_size, 0);
    // The mask 0077 picks out the group and other bits, so nobody but the owner may have access.
    EXPECT_EQ(st.st_mode & 0077, 0u);
    EXPECT_FALSE(CreateTempFile((dir / "Missing").c_str(), "Part", one));
}

TEST(FoldersTest, UserFoldersFollowXdg) {
    TestSupport::IsolatedHome home;
    char library[1024], shared[1024], small[100];
    ASSERT_TRUE(GetUserLibraryFolder(library, sizeof library));
    EXPECT_EQ(std::string(library), home.Dir() / ".local/share/Tarnwell");
    EXPECT_TRUE(IsDirectory(library));
    ASSERT_TRUE(GetSharedDataFolder(shared, sizeof shared));
    EXPECT_EQ(std::string(shared), home.Dir() / ".local/share/Shared");
    EXPECT_FALSE(GetSharedDataFolder(small, sizeof small));
    // The answer changes at once from the one given above, so an earlier result must not be reused
    // after the variable is set.
    TestSupport::ScopedEnv users("TARNWELL_USERS_DIR", (home.Dir() / "Users").c_str());
    ASSERT_TRUE(GetSharedDataFolder(shared, sizeof shared));
    EXPECT_EQ(std::string(shared), home.Dir() / "Users/Shared");
}

TEST(LockFileTest, HeldLockMakesCreateFailWithRecord) {
    TestSupport::TempDir dir;
    std::string path = dir / "Storage.Lock";
    // The lock belongs to this open of the file, not to the process, so it conflicts with the
    // library's own open below.
    int holder = open(path.c_str(), O_CREAT | O_RDWR, 0600);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);

    EXPECT_EQ(CreateLockFile(path.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), kErrorLockFile);
    const Tarnwell::ErrorList::Record* record = Tarnwell::ErrorList::Get();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->code, kErrorLockFile);
    EXPECT_EQ(record->origin, 2);
    EXPECT_EQ(std::string(record->message), "CreateLockFile - Fail to create lock: " + path);
    // A failed CreateLockFile must not leave the thread's lock-on-open setting turned on.
    EXPECT_FALSE(GetLockOnOpen());

    LockFile lock(path.c_str());
    EXPECT_FALSE(lock.Acquire());
    // Closing the only descriptor of that open drops its lock, so the object that was just refused
    // can acquire it.
    close(holder);
    EXPECT_TRUE(lock.Acquire());
    int second = open(path.c_str(), O_RDWR);
    EXPECT_NE(flock(second, LOCK_EX | LOCK_NB), 0);  // we hold it now
    close(second);
}

TEST(LockFileTest, TouchMovesTheModificationTime) {
    TestSupport::TempDir dir;
    std::string path = dir / "Alive.lock";
    LockFile lock(path.c_str());
    ASSERT_NE(lock.handle, nullptr);
    // Both times go back to 1000 seconds after the epoch, so only Touch can bring the file within
    // the last minute.
    struct timespec old[2] = {{1000, 0}, {1000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), old, 0), 0);
    lock.Touch();
    EXPECT_GT(Lstat(path).st_mtime, time(nullptr) - 60);
}

TEST(LockFileTest, LockOnOpenOnlyAffectsItsOwnThread) {
    TestSupport::TempDir dir;
    std::string path = dir / "Shared.Dat";
    SetLockOnOpen(true);
    bool bothOpened = false;
    std::thread other([&] {
        FileHandle a = nullptr, b = nullptr;
        bothOpened = OpenFile(path.c_str(), kModeWrite, &a) && OpenFile(path.c_str(), kModeWrite, &b);
        EXPECT_TRUE(CloseFile(a));
        EXPECT_TRUE(CloseFile(b));
    });
    // Joined before the opens below, so this thread's handles are closed and cannot be what makes
    // the second open fail. The join also makes it valid to read bothOpened without a lock.
    other.join();
    FileHandle locked = nullptr, second = nullptr;
    EXPECT_TRUE(OpenFile(path.c_str(), kModeWrite, &locked));
    EXPECT_FALSE(OpenFile(path.c_str(), kModeWrite, &second));
    EXPECT_EQ(GetLastError(), kErrorOpen);
    SetLockOnOpen(false);
    EXPECT_TRUE(CloseFile(locked));
    EXPECT_TRUE(bothOpened);
}

TEST(InodeTest, SpellingsOfOnePathShareANumber) {
    TestSupport::TempDir dir;
    std::string folder = dir / "Game Data";
    ASSERT_TRUE(CreateDirectory(folder.c_str(), false));
    char cwd[1024];
    ASSERT_TRUE(GetWorkingDirectory(cwd, sizeof cwd));
    // The relative spellings resolve against the working directory. It belongs to the whole
    // process, so the old one is put back at the end.
    ASSERT_TRUE(SetWorkingDirectory(dir.Path().c_str()));
    std::uint32_t number = Tarnwell::Inode::GetInode(folder.c_str());
    EXPECT_GE(number, 1u);
    for (const char* spelling : {"Game Data", "GAME DATA", "game data/", "./Game Data"})
        EXPECT_EQ(Tarnwell::Inode::GetInode(spelling), number) << spelling;
    std::string backslashed = folder;
    for (char& c : backslashed)
        if (c == '/') c = '\\';
    EXPECT_EQ(Tarnwell::Inode::GetInode(backslashed.c_str()), number);
    std::uint32_t fresh = Tarnwell::Inode::GetInode("Game Data/New.Txt");
    EXPECT_EQ(fresh, Tarnwell::Inode::GetInode((folder + "/new.txt").c_str()));
    // New.Txt is never created, yet it gets a number. If the folder has 5, this is 6, which shows
    // that the other spellings in between used up none.
    EXPECT_EQ(fresh, number + 1);
    ASSERT_TRUE(SetWorkingDirectory(cwd));
}

}  // namespace
