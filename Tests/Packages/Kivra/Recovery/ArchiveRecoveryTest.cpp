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
    KFileCloseUnwritten(f);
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
    KFileCloseUnwritten(f);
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
    EXPECT_TRUE(KFileCloseArchive(a));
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
        EXPECT_TRUE(KFileCloseArchive(a));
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

// Enough files that each column of their attributes spans whole sectors.
constexpr int kManyFiles = 1500;

std::string ManyFileName(int i) { return "many/" + std::to_string(i); }

void MakeManyFileArchive(const std::string& path) {
    HKArchive a = 0;
    ASSERT_TRUE(KFileCreateArchiveAtPath(path.c_str(), 0, 0, &a, nullptr));
    for (int i = 0; i < kManyFiles; ++i) {
        const std::string name = ManyFileName(i);
        ASSERT_TRUE(Put(a, name.c_str(), Bytes(name.begin(), name.end()), kCreateCompressed));
    }
    ASSERT_TRUE(KFileCloseArchive(a));
}

// "old", "new" or what is wrong, for the archive of MakeManyFileArchive.
std::string ManyFileState(const std::string& path) {
    HKArchive a = 0;
    if (!KFileOpenArchive(path.c_str(), 0, 0, &a)) return "unopenable";
    bool files = true;
    for (int i = 0; i < kManyFiles && files; i += 149) files = Content(a, ManyFileName(i).c_str()) == ManyFileName(i);
    const std::string added = Content(a, "new2");
    EXPECT_TRUE(KFileCloseArchive(a));
    if (!files) return "torn";
    if (added == "absent") return "old";
    return added == Text(RecoveryContent::New2()) ? "new" : "torn";
}

// Where each part of the stored "(attributes)" lies in the archive's file,
// from an archive whose write-back stored all four columns: sectors are
// written as they fill, each by the write of the part holding its last
// byte, and noise is stored as it is, behind the sector table.
struct AttributeLayout {
    uint64_t data = 0;    // file position of the first sector
    uint32_t sector = 0;  // bytes
    uint64_t size = 0;
    uint64_t partEnd[5] = {};  // head, CRC, time, MD5, patch bits

    // A limit at which the first write to fail is one of part's.
    uint64_t LimitFailing(int part) const {
        const uint64_t start = part ? partEnd[part - 1] : 0;
        uint64_t k = (partEnd[part] - 1) / sector;
        if (partEnd[part] != size && (k + 1) * sector != partEnd[part]) --k;
        EXPECT_GE((k + 1) * sector - 1, start) << "no sector ends in part " << part;
        return data + k * sector;
    }
};

AttributeLayout ReadAttributeLayout(const std::string& path) {
    AttributeLayout l;
    HKArchive a = 0;
    EXPECT_TRUE(KFileOpenArchive(path.c_str(), 0, 0, &a));
    int32_t block = -1;
    KvrBlockEntry e;
    KvrArchive* archive = GetArchivePtr(a, false);
    EXPECT_EQ(KFileLocateFileEx(a, "(attributes)", nullptr, 0, nullptr, &block, -1), 1);
    EXPECT_TRUE(archive && archive->GetBlockEntry(uint32_t(block), &e));
    const uint64_t entries = KFileGetBlockCount(a);
    l.sector = archive ? archive->createOptions.sectorSize : 0;
    EXPECT_TRUE(KFileCloseArchive(a));
    l.size = 8 + 28 * entries + (entries + 6) / 8;
    EXPECT_EQ(e.fileSize, l.size) << "all four columns are stored";
    const uint64_t sectors = (l.size + l.sector - 1) / l.sector;
    l.data = e.dataOffset + (sectors + 2) * 4;
    const uint64_t widths[] = {4, 8, 16};
    l.partEnd[0] = 8;
    for (int p = 1; p <= 3; ++p) l.partEnd[p] = l.partEnd[p - 1] + widths[p - 1] * entries;
    l.partEnd[4] = l.size;
    return l;
}

// A write that fails in a part of "(attributes)" names that part, and every
// later part is still tried (and fails behind it); the write-back fails and
// the next open restores the archive as it was.
TEST(ArchiveRecovery, AFailedAttributeWriteNamesItsPartAndLeavesTheOldArchive) {
    const char* const texts[] = {
        "*** WriteAttributeFile: writing attributes file header failed\n",
        "*** WriteAttributeFile: writing attributes file CRC block failed\n",
        "*** WriteAttributeFile: writing attributes file time block failed\n",
        "*** WriteAttributeFile: writing attributes file MD5 block failed\n",
        "*** WriteAttributeFile: writing attributes file deltaFlag block failed\n",
    };
    TestSupport::TempDir dir;
    const std::string whole = dir / "whole/a.kvr";
    ASSERT_EQ(mkdir((dir / "whole").c_str(), 0700), 0);
    MakeManyFileArchive(whole);
    ASSERT_NE(RunHelper("attributes '" + whole + "' 0").output.find("closed=1"), std::string::npos);
    ASSERT_EQ(ManyFileState(whole), "new");
    const AttributeLayout layout = ReadAttributeLayout(whole);
    // The head is 8 bytes: no sector ever fills while it is written.
    for (int part = 1; part <= 4; ++part) {
        SCOPED_TRACE(texts[part]);
        const std::string folder = dir / ("part" + std::to_string(part));
        const std::string path = folder + "/a.kvr";
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
        MakeManyFileArchive(path);
        const uint64_t limit = layout.LimitFailing(part);
        const HelperRun run = RunHelper("attributes '" + path + "' " + std::to_string(limit));
        EXPECT_NE(run.output.find("closed=0"), std::string::npos) << run.output;
        const std::string log = TestSupport::ReadText(folder + "/Logs/archive.log");
        for (int other = 0; other <= 4; ++other)
            EXPECT_EQ(log.find(texts[other]) != std::string::npos, other >= part) << texts[other] << " in:\n" << log;
        EXPECT_EQ(ManyFileState(path), "old");
        EXPECT_FALSE(Exists(path + ".writeCacheBackup"));
    }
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
    HKFile opened = nullptr;
    ASSERT_TRUE(KFileOpenFileInArchive(a, "new2", 0, &opened));
    EXPECT_FALSE(KFileSetFileTime(opened, 1234)) << "a new file time without a backup";
    KFileCloseUnwritten(opened);
    EXPECT_EQ(TestSupport::ReadText(path).substr(0, 4), "KVR\x1a");
    ASSERT_TRUE(KFileCloseArchive(a));
    ASSERT_TRUE(KFileOpenArchive(path.c_str(), 0, 0, &a));
    EXPECT_EQ(Content(a, "new2"), Text(RecoveryContent::New2()));
    EXPECT_EQ(Content(a, "new3"), "absent");
    EXPECT_TRUE(KFileCloseArchive(a));
}

}  // namespace
