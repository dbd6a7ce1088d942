// The file interface over the POSIX layer, against real files in a
// temporary folder.
#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <thread>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "Support/TestSupport.h"
#include "Tarnwell/Sys/Error/ErrorList.h"
#include "Tarnwell/Sys/File/File.h"
#include "Tarnwell/Sys/File/FilePosix.h"

using namespace Tarnwell::File;

namespace {

using TestSupport::ReadText;

// The temporary stream closes at the end of the statement, so the text is in the file before the
// caller's next step opens it.
void WriteText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Gives 0 for a path that cannot be queried. The mask keeps the sticky bit as well as the nine
// access bits, which the shared folder tests rely on.
mode_t Permissions(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// GoogleTest builds a new fixture for each test, so every test has its own TempDir object and
// leaves no handle or path to the next.
class FileInterfaceTest : public ::testing::Test {
protected:
    std::string Path(const char* name) const { return m_dir / name; }
    TestSupport::TempDir m_dir;
};

TEST_F(FileInterfaceTest, OpenModesMapToAccess) {
    std::string path = Path("Modes.Bin");
    WriteText(path, "0123456789");
    // A share flag alone already asks for access: kModeShareWrite opens for writing but not for
    // reading, while mode 0 asks for nothing and is refused.
    struct Case {
        Mode mode;
        bool opens;
        bool canRead;
        bool canWrite;
    } cases[] = {
        {0x0, false, false, false},
        {kModeShareWrite, true, false, true},
        {kModeRead | kModeShareRead, true, true, false},
        {kModeRead | kModeWrite, true, true, true},
    };
    for (const Case& c : cases) {
        // The last error outlives a call, so it is cleared here to tie the code checked below to
        // this open.
        SetLastError(0);
        FileHandle handle = nullptr;
        ASSERT_EQ(OpenFile(path.c_str(), c.mode, &handle), c.opens) << std::hex << c.mode;
        if (!c.opens) {
            EXPECT_EQ(GetLastError(), kErrorFailed);
            EXPECT_EQ(handle, nullptr);
            continue;
        }
        char byte;
        EXPECT_EQ(ReadFileAt(handle, &byte, 0, 1u), c.canRead) << std::hex << c.mode;
        // Offset 9 is the last of the ten bytes, so a successful write replaces it and the file
        // keeps its length for the next case.
        EXPECT_EQ(WriteFileAt(handle, "x", 9, 1u), c.canWrite) << std::hex << c.mode;
        EXPECT_TRUE(CloseFile(handle));
    }
}

TEST_F(FileInterfaceTest, OpenFailuresCarryTheirCodes) {
    FileHandle handle = nullptr;
    // A folder exists but is not a file, so it gets a code of its own. A missing file gives
    // kErrorOpen, and the system's reason, ENOENT, is kept separately.
    EXPECT_FALSE(OpenFile(m_dir.Path().c_str(), kModeRead | kModeMustExist, &handle));
    EXPECT_EQ(GetLastError(), kErrorNotAFile);
    EXPECT_FALSE(OpenFile(Path("Missing.txt").c_str(), kModeRead | kModeMustExist, &handle));
    EXPECT_EQ(GetLastError(), kErrorOpen);
    EXPECT_EQ(GetSystemError(), ENOENT);
    EXPECT_EQ(handle, nullptr);
    EXPECT_FALSE(IsRegularFile(Path("Missing.txt").c_str()));
    EXPECT_EQ(GetPathType(nullptr), kPathMissing);
}

TEST_F(FileInterfaceTest, ReadPastEndGivesShortCountAndEndOfFile) {
    std::string path = Path("Hundred.dat");
    WriteText(path, std::string(100, 'h'));
    FileHandle handle = nullptr;
    ASSERT_TRUE(OpenFile(path.c_str(), kModeRead | kModeMustExist, &handle));
    char buffer[100];
    // Passed by pointer, the count is the request going in and the bytes read coming out. Only 100
    // - 90 = 10 bytes remain, and the short read still returns true, so a caller learns of the end
    // from the count or from kErrorEndOfFile.
    std::uint32_t count = 100;
    SetLastError(0);
    EXPECT_TRUE(ReadFileAt(handle, buffer, 90, &count));
    EXPECT_EQ(count, 10u);
    EXPECT_EQ(GetLastError(), kErrorEndOfFile);
    ASSERT_NE(Tarnwell::ErrorList::Get(), nullptr);
    EXPECT_EQ(Tarnwell::ErrorList::Get()->code, kErrorEndOfFile);
    EXPECT_FALSE(ReadFileAt(handle, buffer, 90, 100u));  // by value: must read everything
    EXPECT_TRUE(CloseFile(handle));
}

TEST_F(FileInterfaceTest, FailedReadLeavesZeroAndFailedWriteLeavesCount) {
    std::string path = Path("OneWay.txt");
    WriteText(path, "abc");
    FileHandle writeOnly = nullptr;
    ASSERT_TRUE(OpenFile(path.c_str(), kModeWrite, &writeOnly));
    char buffer[4];
    std::uint32_t count = 3;
    // System failures are reported as kErrorSystemBase plus errno, here EBADF because the file was
    // opened for writing only.
    EXPECT_FALSE(ReadFile(writeOnly, buffer, &count));
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(GetLastError(), kErrorSystemBase + EBADF);
    EXPECT_TRUE(CloseFile(writeOnly));

    FileHandle readOnly = nullptr;
    ASSERT_TRUE(OpenFile(path.c_str(), kModeRead, &readOnly));
    count = 3;
    // Unlike a failed read, a failed write leaves the requested 3 in place, so the count must not
    // be taken as bytes written without checking the result.
    EXPECT_FALSE(WriteFile(readOnly, "xyz", &count));
    EXPECT_EQ(count, 3u);
    EXPECT_TRUE(CloseFile(readOnly));
    EXPECT_EQ(ReadText(path), "abc");
}

TEST_F(FileInterfaceTest, PositionsSizesAndCachedInfo) {
    std::string path = Path("Sized.Dat");
    FileHandle handle = nullptr;
    ASSERT_TRUE(OpenFile(path.c_str(), kModeRead | kModeWrite | kModeCreateOrTruncate, &handle));
    ASSERT_TRUE(WriteFile(handle, "0123456789", 10u));
    std::uint64_t at = 0;
    EXPECT_TRUE(GetPosition(handle, &at));
    EXPECT_EQ(at, 10u);
    // The write above left the size at 10; the info read next must show 4, so a size change may
    // not leave an old cached value behind.
    EXPECT_TRUE(SetFileSize(handle, 4));
    EXPECT_EQ(GetFileInfo(handle)->size, 4u);
    EXPECT_STREQ(GetFileInfo(handle)->name, path.c_str());
    // Origin 2 counts from the end: 4 - 2 = 2, so the next two bytes read are "23".
    EXPECT_TRUE(SetPosition(handle, -2, 2));
    char two[2];
    EXPECT_TRUE(ReadFile(handle, two, 2u));
    EXPECT_EQ(std::string(two, 2), "23");
    EXPECT_TRUE(CloseFile(handle));
    // A null handle still yields a record that can be read, with a size of all ones to mark it as
    // unknown.
    EXPECT_EQ(GetFileInfo(static_cast<FileHandle>(nullptr))->size, ~std::uint64_t{0});

    FileInfo info;
    ASSERT_TRUE(GetFileInfo(path.c_str(), &info));
    EXPECT_EQ(info.size, 4u);
    EXPECT_EQ(info.type, kPathFile);
    EXPECT_EQ(info.attributes, kAttributeFile);
    EXPECT_EQ(info.isRegular, 1);
    // Info obtained by path carries no name, whereas info obtained from a handle points to the
    // path it was opened with.
    EXPECT_EQ(info.name, nullptr);
    EXPECT_FALSE(GetFileInfo(Path("Nope").c_str(), &info));
    EXPECT_EQ(GetLastError(), kErrorFailed);
}

TEST_F(FileInterfaceTest, LayerRecordKeepsItsSizesOnRefresh) {
    std::string path = Path("Streamed.Pak");
    FileHandle handle = nullptr;
    // The file does not exist yet; opening it for reading and writing without kModeMustExist
    // creates it.
    ASSERT_TRUE(OpenFile(path.c_str(), kModeRead | kModeWrite, &handle));
    StreamedRecordHead record = {};
    record.inode = 7;
    record.info.size = 4096;
    // While a record is linked, the sizes in the handle's info belong to that record and a refresh
    // must not replace them with the size on disk. The file holds 3 bytes after the write below,
    // yet 4096 is still reported.
    handle->layerLink = &record;
    handle->info.size = handle->info.localSize = 4096;
    ASSERT_TRUE(WriteFile(handle, "abc", 3u));  // invalidates the cache
    EXPECT_EQ(GetFileInfo(handle)->size, 4096u);
    EXPECT_EQ(GetStreamedFileInfo(handle), &record.info);
    // With the link gone, the next refresh takes the size from the disk again: 3 bytes plus the
    // one written at offset 3 make 4. The record is a local variable, so the link must not outlive
    // this test.
    handle->layerLink = nullptr;
    ASSERT_TRUE(WriteFileAt(handle, "d", 3, 1u));
    EXPECT_EQ(GetFileInfo(handle)->size, 4u);
    EXPECT_EQ(GetStreamedFileInfo(handle), &handle->info);
    EXPECT_TRUE(CloseFile(handle));
}

TEST_F(FileInterfaceTest, MoveNeverReplacesUnlessAskedTo) {
    std::string from = Path("From.txt"), to = Path("To.TXT"), fresh = Path("Fresh.txt");
    WriteText(from, "source");
    WriteText(to, "target");
    // A refused move must leave both files as they were, so both contents are checked and not just
    // the result.
    EXPECT_FALSE(MoveFile(from.c_str(), to.c_str()));
    EXPECT_EQ(GetLastError(), kErrorFailed);
    EXPECT_EQ(ReadText(from), "source");
    EXPECT_EQ(ReadText(to), "target");

    EXPECT_TRUE(MoveFile(from.c_str(), fresh.c_str()));
    EXPECT_FALSE(IsRegularFile(from.c_str()));
    EXPECT_TRUE(MoveFileReplacing(fresh.c_str(), to.c_str()));
    EXPECT_EQ(ReadText(to), "source");
    EXPECT_FALSE(IsRegularFile(fresh.c_str()));
}

TEST_F(FileInterfaceTest, CopiesAreByteIdentical) {
    std::string big = Path("Big.Bin"), empty = Path("Empty.bin");
    std::string data(0xA00000 + 12345, '\0');  // crosses one copy chunk
    // The fixed seed gives the same bytes in every run, so a failure can be repeated.
    std::mt19937 random(7);
    for (char& c : data) c = static_cast<char>(random());
    WriteText(big, data);
    WriteText(empty, "");
    for (const std::string& source : {big, empty}) {
        std::string copy = source + ".Copy";
        ASSERT_TRUE(CopyFile(source.c_str(), copy.c_str(), false)) << source;
        // cmp exits with 0 only when both files match in content and length; -s keeps it silent.
        // The quotes keep a path with spaces in one piece.
        std::string cmp = "cmp -s '" + source + "' '" + copy + "'";
        EXPECT_EQ(std::system(cmp.c_str()), 0) << source;
    }
}

TEST_F(FileInterfaceTest, CopyOntoExistingNeedsOverwrite) {
    std::string from = Path("New.txt"), to = Path("Old.txt");
    WriteText(from, "new");
    WriteText(to, "old");
    // Without overwrite, an existing target fails as kErrorOpen. A missing source fails as
    // kErrorNotAFile, even when overwriting is allowed.
    EXPECT_FALSE(CopyFile(from.c_str(), to.c_str(), false));
    EXPECT_EQ(GetLastError(), kErrorOpen);
    EXPECT_EQ(ReadText(to), "old");
    EXPECT_TRUE(CopyFile(from.c_str(), to.c_str(), true));
    EXPECT_EQ(ReadText(to), "new");
    EXPECT_FALSE(CopyFile(Path("Absent").c_str(), to.c_str(), true));
    EXPECT_EQ(GetLastError(), kErrorNotAFile);
}

// Restores the process's file creation mask on exit.
class ScopedUmask {
public:
    // umask sets the new mask and returns the old one, so a single call both saves and replaces
    // it.
    explicit ScopedUmask(mode_t mask) : m_old(umask(mask)) {}
    ~ScopedUmask() { umask(m_old); }

private:
    mode_t m_old;
};

TEST_F(FileInterfaceTest, FullPermissionFoldersAreSharedWithTheStickyBit) {
    // Plain folders follow the mask; pin the usual one so the result does
    // not depend on the shell that started the test.
    ScopedUmask mask(022);
    // Neither folder of this path exists yet, so the second argument must make the parent as well.
    std::string shared = Path("Shared/Games");
    ASSERT_TRUE(CreateDirectory(shared.c_str(), true, true));
    std::string plain = Path("Plain");
    ASSERT_TRUE(CreateDirectory(plain.c_str(), false));
    struct stat sharedInfo, plainInfo;
    ASSERT_EQ(stat(shared.c_str(), &sharedInfo), 0);
    ASSERT_EQ(stat(plain.c_str(), &plainInfo), 0);
    // A mask of 022 would cut 0777 down to 0755, so 01777 shows that a shared folder gets its full
    // mode in spite of the mask.
    EXPECT_EQ(sharedInfo.st_mode & 07777, 01777u);
    EXPECT_EQ(plainInfo.st_mode & S_ISVTX, 0u);
    EXPECT_EQ(plainInfo.st_mode & 0002, 0u);
}

// Making shared folders must not open up what other threads create
// meanwhile (the creation mask belongs to the whole process).
TEST_F(FileInterfaceTest, SharedFoldersLeaveOtherThreadsFilesToTheMask) {
    ScopedUmask mask(022);
    std::atomic<bool> done{false};
    std::thread maker([&] {
        for (int i = 0; i < 400; ++i)
            EXPECT_TRUE(CreateDirectory(Path(("Shared" + std::to_string(i)).c_str()).c_str(), false, true));
        done = true;
    });
    std::string file = Path("Other.txt");
    mode_t opened = 0;
    // Runs until the maker has finished and at least 50 files were tried, and stops at the first
    // file that group or others can write. With the mask in force 0666 becomes 0644, so either of
    // the 0022 bits means the mask was lifted for a moment.
    for (int i = 0; (!done || i < 50) && (opened & 0022) == 0; ++i) {
        // The mask applies only when a file is created, so O_EXCL insists on a new file, and the
        // unlink below clears the name for the next round.
        int fd = open(file.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0666);
        if (fd < 0) {
            ADD_FAILURE() << "cannot create " << file;
            break;
        }
        close(fd);
        opened = Permissions(file);
        unlink(file.c_str());
    }
    // Every way out of the loop leads here, since destroying a thread that has not been joined
    // ends the program.
    maker.join();
    EXPECT_EQ(opened & 0022, 0u) << "a file was made with mode " << std::oct << opened;
    EXPECT_EQ(Permissions(Path("Shared399")), 01777u);
}

TEST_F(FileInterfaceTest, DirectoriesAreCreatedWalkedAndRemoved) {
    std::string top = Path("Top");
    ASSERT_TRUE(CreateDirectory(top.c_str(), false));
    std::string deep = top + "/Mid/Leaf";
    // Mid is missing, so this fails until the next call asks for parents too.
    EXPECT_FALSE(CreateDirectory(deep.c_str(), false));
    EXPECT_TRUE(CreateDirectory(deep.c_str(), true));
    EXPECT_TRUE(IsDirectory(deep.c_str()));
    WriteText(top + "/File.txt", "f");
    ASSERT_EQ(symlink((top + "/Mid").c_str(), (top + "/Link").c_str()), 0);

    struct Seen {
        std::set<std::string> entries;
        std::set<std::string> directories;
    };
    // Records a folder with a trailing slash, so one set shows both the names and how each entry
    // was classified. Returning true keeps the walk going.
    auto collect = [](DirEntry* entry) {
        auto* seen = static_cast<Seen*>(entry->userData);
        seen->entries.insert(std::string(entry->name) + (entry->isDirectory ? "/" : ""));
        seen->directories.insert(entry->directory);
        return true;
    };
    Seen followed, unfollowed;
    // With the last argument false, a link to a folder counts as a folder; with true it is listed
    // as a plain entry. Leaf appears in neither set and top is the only directory reported, so the
    // walk covers a single level.
    EXPECT_TRUE(ProcessDir(top.c_str(), &followed, collect, false));
    EXPECT_EQ(followed.entries, (std::set<std::string>{"File.txt", "Link/", "Mid/"}));
    EXPECT_EQ(followed.directories, std::set<std::string>{top});
    EXPECT_TRUE(ProcessDir(top.c_str(), &unfollowed, collect, true));
    EXPECT_EQ(unfollowed.entries, (std::set<std::string>{"File.txt", "Link", "Mid/"}));

    // A callback that returns false ends the walk and makes ProcessDir return false, the same
    // result as for a folder that cannot be opened. Only the missing folder is checked for an
    // error code.
    auto stop = [](DirEntry*) { return false; };
    EXPECT_FALSE(ProcessDir(top.c_str(), nullptr, stop, true));
    EXPECT_FALSE(ProcessDir(Path("Nowhere").c_str(), nullptr, stop, true));
    EXPECT_EQ(GetLastError(), kErrorSystemBase + ENOENT);

    EXPECT_TRUE(IsDirectoryEmpty(deep.c_str()));
    EXPECT_FALSE(IsDirectoryEmpty(top.c_str()));
    // RemoveDirectory takes only empty folders: Top still has entries, while Leaf has none.
    EXPECT_FALSE(RemoveDirectory(top.c_str()));
    EXPECT_TRUE(RemoveDirectory(deep.c_str()));
}

TEST_F(FileInterfaceTest, ForcedTreeDeleteClearsReadOnlyButNotThroughLinks) {
    std::string outside = Path("Outside.txt");
    WriteText(outside, "keep");
    // The link's target is read-only too, so a forced delete that followed the link would show up
    // as a changed mode or lost text.
    chmod(outside.c_str(), 0444);
    std::string tree = Path("Tree");
    ASSERT_TRUE(CreateDirectory((tree + "/Sub").c_str(), true));
    WriteText(tree + "/Sub/Locked.TXT", "x");
    ASSERT_TRUE(SetAttributes((tree + "/Sub/Locked.TXT").c_str(), kAttributeReadOnly));
    EXPECT_EQ(Permissions(tree + "/Sub/Locked.TXT") & 0222, 0u);
    ASSERT_EQ(symlink(outside.c_str(), (tree + "/ToOutside").c_str()), 0);

    EXPECT_TRUE(DeleteDirectoryTree(tree.c_str(), true));
    EXPECT_EQ(GetPathType(tree.c_str()), kPathMissing);
    EXPECT_EQ(ReadText(outside), "keep");
    EXPECT_EQ(Permissions(outside), 0444u);
    // Deleting a tree that is already gone counts as a failure, even when forced.
    EXPECT_FALSE(DeleteDirectoryTree(tree.c_str(), true));
}

TEST_F(FileInterfaceTest, ClearingReadOnlyGivesWriteToOwnerAndReadingGroupOnly) {
    struct Case {
        // The owner always gains write, the group only if it can read, and others never. So 0444
        // becomes 0664, but 0400 becomes 0600 because the group cannot read. Execute bits stay, as
        // 0555 to 0775 shows.
        mode_t before;
        mode_t after;
    } cases[] = {{0444, 0664}, {0400, 0600}, {0404, 0604}, {0555, 0775}};
    std::string path = Path("Perm.txt");
    WriteText(path, "p");
    for (const Case& c : cases) {
        chmod(path.c_str(), c.before);
        EXPECT_TRUE(SetAttributes(path.c_str(), kAttributeFile));
        EXPECT_EQ(Permissions(path), c.after) << std::oct << c.before;
    }
}

TEST_F(FileInterfaceTest, ModificationTimeIsClampedTo32Bits) {
    std::string path = Path("Old.Stamp");
    FileHandle handle = nullptr;
    ASSERT_TRUE(OpenFile(path.c_str(), kModeRead | kModeWrite, &handle));
    // 4000000000 seconds before 1970, in nanoseconds, fits in 64 bits but lies below the smallest
    // 32-bit count of seconds, so the stored time must stop at INT32_MIN and not wrap round to a
    // later date.
    const Tarnwell::Time::Value before1901 = -(4000000000LL) * 1000000000LL;
    EXPECT_TRUE(SetModificationTime(handle, before1901));
    EXPECT_TRUE(CloseFile(handle));
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, INT32_MIN);
}

TEST_F(FileInterfaceTest, RootLengths) {
    struct Case {
        const char* path;
        // The length includes the slash after the volume name when there is one: "/Volumes/Data/"
        // is 14 characters, and 13 without it. Backslashes and a lower case "volumes" count the
        // same, and a relative path has no root.
        std::int64_t length;
    } cases[] = {
        {"/Volumes/Data/x", 14}, {"/Users/x", 1}, {"relative/x", 0}, {"/Volumes/Data", 13}, {"\\volumes\\Data\\y", 14}};
    for (const Case& c : cases) EXPECT_EQ(GetRootLength(c.path), c.length) << c.path;
}

TEST_F(FileInterfaceTest, AbsolutePathsAreNormalised) {
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // A ".." is folded only when more of the path follows, so "/a/b/.." comes back unchanged,
    // while a final "." is dropped and its slash kept. Relative paths are put behind the working
    // folder.
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"/a/./b", "/a/b"},     {"/a/b/../c", "/a/c"}, {"/a//b", "/a/b"},
        {"/a/.", "/a/"},        {"\\a\\b", "/a/b"},    {"Rel/Name", std::string(cwd) + "/Rel/Name"},
        {"/a/b/..", "/a/b/.."},
    };
    for (const Case& c : cases) {
        char out[1024];
        ASSERT_TRUE(MakeAbsolutePath(c.in.c_str(), out, sizeof out, false)) << c.in;
        EXPECT_EQ(out, c.out) << c.in;
    }
    std::string real = Path("Real");
    ASSERT_TRUE(CreateDirectory(real.c_str(), false));
    ASSERT_EQ(symlink(real.c_str(), Path("Alias").c_str()), 0);
    char resolved[PATH_MAX];
    char expected[PATH_MAX];
    // The temporary folder may itself lie behind a link, so the expected text is resolved as well.
    // Kid does not exist, so the call must resolve the part that does and append the rest.
    ASSERT_NE(realpath(real.c_str(), expected), nullptr);
    ASSERT_TRUE(MakeAbsolutePath((Path("Alias") + "/Kid").c_str(), resolved, sizeof resolved, true));
    EXPECT_EQ(std::string(resolved), std::string(expected) + "/Kid");
}

// Counts the blocks open to ordinary users, in units of f_frsize. A failure gives -1, which the
// check on the first reading catches.
double FreeBytes(const std::string& folder) {
    struct statvfs info;
    if (statvfs(folder.c_str(), &info) != 0) return -1;
    return static_cast<double>(info.f_bavail) * info.f_frsize;
}

TEST_F(FileInterfaceTest, FreeSpaceComesFromTheNearestExistingFolder) {
    // Tests running beside this one write and delete files on the same
    // disk: the answer must lie within what the disk had just before and
    // just after the call.
    double before = FreeBytes(m_dir.Path());
    ASSERT_GE(before, 0);
    // None of these three folders exists, so the answer has to come from the temporary folder
    // above them, the same one FreeBytes asks about.
    double got = static_cast<double>(GetFreeSpace(Path("Not/Yet/There").c_str()));
    double after = FreeBytes(m_dir.Path());
    const double slack = 256.0 * 1024 * 1024;
    EXPECT_GE(got, std::min(before, after) - slack);
    EXPECT_LE(got, std::max(before, after) + slack);
    EXPECT_EQ(GetFreeSpace(""), 0u);
}

TEST_F(FileInterfaceTest, InUseMeansCannotOpenForWriting) {
    std::string path = Path("Busy.txt");
    WriteText(path, "b");
    EXPECT_FALSE(IsInUse(path.c_str()));
    // The answer "not in use" also sets kErrorFailed, so that code does not mean the question
    // itself failed.
    EXPECT_EQ(GetLastError(), kErrorFailed);
    EXPECT_FALSE(IsInUse(m_dir.Path().c_str()));
    // Root may write to a file whatever its permission bits say, so the read-only case would not
    // hold there.
    if (geteuid() != 0) {
        chmod(path.c_str(), 0444);
        EXPECT_TRUE(IsInUse(path.c_str()));
    }
}

TEST_F(FileInterfaceTest, SlowPreallocationWritesZerosAndCanBeCancelled) {
    std::string path = Path("Prealloc.bin");
    PreallocateParams params;
    params.size = 2500000;
    EXPECT_TRUE(CreateFile(path.c_str(), 0x4402, &params));
    EXPECT_EQ(params.result, kPreallocateWritten);
    FileInfo info;
    ASSERT_TRUE(GetFileInfo(path.c_str(), &info));
    EXPECT_EQ(info.size, 2500000u);

    PreallocateParams cancelled;
    cancelled.size = 5000000;
    // The callback is given the bytes done so far and cancels by returning false. It does so from
    // 2000000 on, well before the requested 5000000.
    cancelled.progress = [](std::uint64_t done, void*) { return done < 2000000; };
    EXPECT_FALSE(Preallocate(Path("Cancel.bin").c_str(), 0x4402, &cancelled));
    // The last error after a cancel is only kErrorNotSupported, so the result field is what tells
    // a caller that the callback stopped the work.
    EXPECT_EQ(cancelled.result, kPreallocateCancelled);
    EXPECT_EQ(GetLastError(), kErrorNotSupported);

    PreallocateParams plain;
    EXPECT_TRUE(CreateFile(Path("Plain.bin").c_str(), kModeWrite | kModeCreateOrTruncate, &plain));
    EXPECT_EQ(plain.result, kPreallocateCreated);
}

TEST_F(FileInterfaceTest, FileNameIsTheOpenedPathCut) {
    std::string path = Path("Named.Txt");
    WriteText(path, "data");
    FileHandle handle = nullptr;
    ASSERT_TRUE(OpenFile(path.c_str(), kModeRead | kModeMustExist, &handle));
    // Room for seven characters and the terminator. A longer path is cut to fit, and the call
    // still succeeds, so the return value does not reveal the cut.
    char name[8];
    EXPECT_TRUE(GetFileName(&handle, name, sizeof name));
    EXPECT_EQ(std::string(name), path.substr(0, 7));
    // Reading all four bytes shows that asking for the name left the handle open and its position
    // at the start.
    char data[4];
    EXPECT_TRUE(ReadFile(handle, data, 4u));
    EXPECT_TRUE(CloseFile(handle));
    // The buffer still holds the cut name from above, so the empty text proves that a null handle
    // clears it and does not just leave it alone.
    FileHandle none = nullptr;
    EXPECT_TRUE(GetFileName(&none, name, sizeof name));
    EXPECT_STREQ(name, "");
}

}  // namespace
