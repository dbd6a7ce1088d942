// An archive change interrupted at any write, or failing its write-back,
// leaves the archive readable at its next open: wholly old or wholly new,
// and no backup left behind once it has been applied.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "RecoveryContent.h"
#include "Source/Packages/Kivra/Archive/KvrArchive.h"
#include "Source/Packages/Kivra/Write/KFileWrite.h"
#include "Support/TestSupport.h"

namespace {

using Bytes = std::vector<uint8_t>;

bool Put(HKArchive a, const char* name, const Bytes& b, uint32_t flags) {
    HKFile f = nullptr;
    if (!KFileCreateFile(a, name, uint32_t(b.size()), flags, &f)) return false;
    const bool ok = KFileWriteFile(f, b.data(), uint32_t(b.size()));
    KFileCloseFile(f);
    return ok;
}

// With a free area, the update's write-back moves the new files into it.
void MakeOldArchive(const std::string& path, bool withFreeArea = false) {
    HKArchive a = 0;
    ASSERT_TRUE(KFileCreateArchiveAtPath(path.c_str(), 0, 0, &a, nullptr));
    ASSERT_TRUE(Put(a, "keep", RecoveryContent::Keep(), kCreateCompressed));
    if (withFreeArea) {
        ASSERT_TRUE(Put(a, "pad", RecoveryContent::Make(300000, 9, true), kCreateCompressed));
    }
    ASSERT_TRUE(Put(a, "old1", RecoveryContent::Old1(), 0));
    ASSERT_TRUE(KFileCloseArchive(a));
    if (!withFreeArea) return;
    ASSERT_TRUE(KFileOpenArchive(path.c_str(), 0, kOpenWritable, &a));
    ASSERT_EQ(KFileDeleteFile(a, "pad", 0), 1);
    ASSERT_TRUE(KFileCloseArchive(a));
}

// Bytes of a file, or "absent".
std::string Content(HKArchive a, const char* name) {
    HKFile f = nullptr;
    if (!KFileOpenFileInArchive(a, name, 0, &f)) return "absent";
    std::string b(size_t(std::max<int64_t>(0, KFileGetFileSize(f))), '\0');
    uint32_t got = 0;
    if (!b.empty() && (!KFileReadFile(f, b.data(), uint32_t(b.size()), &got) || got != b.size())) b = "unreadable";
    KFileCloseFile(f);
    return b;
}

std::string Text(const Bytes& b) { return std::string(b.begin(), b.end()); }

bool Exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

// "old", "new" or what is wrong.
std::string StateAfterOpen(const std::string& path) {
    HKArchive a = 0;
    if (!KFileOpenArchive(path.c_str(), 0, 0, &a)) return "unopenable";
    std::string state = "torn";
    const bool keep = Content(a, "keep") == Text(RecoveryContent::Keep());
    if (keep && Content(a, "old1") == Text(RecoveryContent::Old1()) && Content(a, "new1") == "absent" &&
        Content(a, "new2") == "absent")
        state = "old";
    if (keep && Content(a, "old1") == "absent" && Content(a, "new1") == Text(RecoveryContent::New1()) &&
        Content(a, "new2") == Text(RecoveryContent::New2()))
        state = "new";
    KFileCloseArchive(a);
    if (Exists(path + ".writeCacheBackup")) state += "+backup";
    return state;
}

struct HelperRun {
    std::string output;
    bool killed = false;
};

HelperRun RunHelper(const std::string& args) {
    HelperRun r;
    const std::string command = std::string(ARCHIVE_UPDATE_HELPER) + " " + args + " 2>/dev/null";
    FILE* p = popen(command.c_str(), "r");
    char line[256];
    while (p && std::fgets(line, sizeof line, p)) r.output += line;
    const int status = p ? pclose(p) : -1;
    r.killed = WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGKILL);
    return r;
}

TEST(ArchiveRecovery, KilledBeforeAnyWriteGivesOldOrNew) {
    for (const bool withFreeArea : {false, true}) {
        SCOPED_TRACE(withFreeArea ? "new files moved into a free area" : "no free area");
        TestSupport::TempDir dir;
        const std::string path = dir / "r.kvr";
        MakeOldArchive(path, withFreeArea);
        const HelperRun whole = RunHelper("update '" + path + "' 0");
        long writes = 0;
        int closed = 0;
        ASSERT_EQ(std::sscanf(whole.output.c_str(), "writes=%ld closed=%d", &writes, &closed), 2) << whole.output;
        ASSERT_EQ(closed, 1);
        ASSERT_EQ(StateAfterOpen(path), "new");
        ASSERT_GT(writes, 5);

        int olds = 0, news = 0;
        for (long k = 1; k <= writes; ++k) {
            std::remove(path.c_str());
            MakeOldArchive(path, withFreeArea);
            const HelperRun run = RunHelper("update '" + path + "' " + std::to_string(k));
            ASSERT_TRUE(run.killed) << "write " << k;
            const std::string state = StateAfterOpen(path);
            EXPECT_TRUE(state == "old" || state == "new")
                << "killed before write " << k << " of " << writes << ": " << state;
            olds += state == "old";
            news += state == "new";
        }
        // The backup and the first data writes come before any change is
        // visible; the writes after the header only finish the file.
        EXPECT_GT(olds, 0);
        EXPECT_GT(news, 0);
    }
}

// A new archive appears only whole: a kill while it is being made leaves a
// file that neither our reader nor the reference tool takes for an archive.
TEST(ArchiveRecovery, KilledWhileCreatingLeavesNoArchiveOrTheWholeOne) {
    TestSupport::TempDir dir;
    const std::string path = dir / "c.kvr";
    const HelperRun whole = RunHelper("create '" + path + "' 0");
    long writes = 0;
    int closed = 0;
    ASSERT_EQ(std::sscanf(whole.output.c_str(), "writes=%ld closed=%d", &writes, &closed), 2) << whole.output;
    ASSERT_EQ(closed, 1);
    ASSERT_EQ(StateAfterOpen(path), "torn");  // "keep" and "old1" were never there
    std::vector<std::string> refused;
    for (long k = 1; k <= writes; ++k) {
        std::remove(path.c_str());
        ASSERT_TRUE(RunHelper("create '" + path + "' " + std::to_string(k)).killed) << "write " << k;
        HKArchive a = 0;
        if (!KFileOpenArchive(path.c_str(), 0, 0, &a)) {
            refused.push_back(dir / ("killed-" + std::to_string(k) + ".kvr"));
            ASSERT_EQ(std::rename(path.c_str(), refused.back().c_str()), 0);
            continue;
        }
        EXPECT_TRUE(Content(a, "new1") == Text(RecoveryContent::New1()) &&
                    Content(a, "new2") == Text(RecoveryContent::New2()))
            << "killed before write " << k << " opens as a torn archive";
        KFileCloseArchive(a);
    }
    // The reference tool refuses each file ours refused (one run for all:
    // every failure line starts with its file's path).
    ASSERT_FALSE(refused.empty());
    std::string list;
    for (const std::string& r : refused) list += " '" + r + "'";
    const std::string out = dir / "verify.txt";
    std::system(("python3 '" + std::string(TARNWELL_SOURCE_DIR) + "/Tests/Tools/kvrref' verify" + list + " > '" + out +
                 "' 2>&1")
                    .c_str());
    const std::string said = TestSupport::ReadText(out);
    for (const std::string& r : refused) EXPECT_NE(said.find(r + ": "), std::string::npos) << r << " verified";
}

TEST(ArchiveRecovery, FailedWriteBackKeepsTheBackupAndRestoresTheOldState) {
    TestSupport::TempDir dir;
    const std::string path = dir / "r.kvr";
    MakeOldArchive(path);
    const HelperRun run = RunHelper("limit '" + path + "'");
    EXPECT_NE(run.output.find("closed=0"), std::string::npos) << run.output;
    EXPECT_TRUE(Exists(path + ".writeCacheBackup"));
    EXPECT_EQ(StateAfterOpen(path), "old");
}

TEST(ArchiveRecovery, FirstChangeBacksUpAndZeroesTheMagicOnce) {
    TestSupport::TempDir dir;
    const std::string path = dir / "r.kvr";
    MakeOldArchive(path);
    HKArchive a = 0;
    ASSERT_TRUE(KFileOpenArchive(path.c_str(), 0, kOpenWritable, &a));
    ASSERT_TRUE(Put(a, "new2", RecoveryContent::New2(), kCreateCompressed));
    EXPECT_EQ(TestSupport::ReadText(path).substr(0, 4), std::string(4, '\0'));
    const std::string backup = TestSupport::ReadText(path + ".writeCacheBackup");
    EXPECT_FALSE(backup.empty());
    ASSERT_TRUE(Put(a, "new3", RecoveryContent::New2(), kCreateCompressed));
    EXPECT_EQ(TestSupport::ReadText(path + ".writeCacheBackup"), backup);
    ASSERT_TRUE(KFileCloseArchive(a));
    EXPECT_FALSE(Exists(path + ".writeCacheBackup"));
    EXPECT_EQ(TestSupport::ReadText(path).substr(0, 4), "KVR\x1a");
}

TEST(ArchiveRecovery, StaleBackupIsReplacedAndAnUnwritableOneRefusesTheChange) {
    TestSupport::TempDir dir;
    const std::string path = dir / "r.kvr";
    MakeOldArchive(path);
    std::ofstream(path + ".writeCacheBackup") << "left from an earlier run";
    HKArchive a = 0;
    ASSERT_TRUE(KFileOpenArchive(path.c_str(), 0, kOpenWritable, &a));
    std::ofstream(path + ".writeCacheBackup") << "left from an earlier run";
    EXPECT_TRUE(Put(a, "new2", RecoveryContent::New2(), kCreateCompressed));
    ASSERT_TRUE(KFileCloseArchive(a));
    EXPECT_FALSE(Exists(path + ".writeCacheBackup"));

    ASSERT_EQ(mkdir((path + ".writeCacheBackup").c_str(), 0700), 0);
    ASSERT_TRUE(KFileOpenArchive(path.c_str(), 0, kOpenWritable, &a));
    EXPECT_FALSE(Put(a, "new3", RecoveryContent::New2(), kCreateCompressed));
    EXPECT_EQ(TestSupport::ReadText(path).substr(0, 4), "KVR\x1a");
    ASSERT_TRUE(KFileCloseArchive(a));
    ASSERT_TRUE(KFileOpenArchive(path.c_str(), 0, 0, &a));
    EXPECT_EQ(Content(a, "new2"), Text(RecoveryContent::New2()));
    EXPECT_EQ(Content(a, "new3"), "absent");
    KFileCloseArchive(a);
}

}  // namespace
