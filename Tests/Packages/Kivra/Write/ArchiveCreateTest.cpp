// Creating archives and files: header forms, user data, names, entry flags,
// deletion markers and what an empty archive stores.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "Packages/Kivra/KvrrefFixture.h"
#include "Source/Packages/Kivra/Archive/KvrArchive.h"
#include "Source/Packages/Kivra/Format/KvrFileData.h"
#include "Source/Packages/Kivra/IO/StreamRecord.h"
#include "Source/Packages/Kivra/Write/KFileWrite.h"

using namespace KvrrefFixture;

namespace {

// The output goes to info.txt in the test's folder, which each call overwrites. The tool's exit
// status is not looked at: missing output makes Field return its not-found value.
std::string Info(const TestSupport::TempDir& dir, const std::string& archive) {
    const std::string out = dir / "info.txt";
    std::system(("python3 '" + ToolPath() + "' info '" + archive + "' > '" + out + "'").c_str());
    return TestSupport::ReadText(out);
}

// The added newline lets the first line match like the others, and searching for newline, name and
// "=" keeps a name from matching inside a longer one. The number starts after the newline, the
// name and the "=", hence size + 2. A missing field gives ~0, which none of the expected values
// equals.
uint64_t Field(const std::string& info, const std::string& name) {
    const std::string lines = "\n" + info;
    const size_t at = lines.find("\n" + name + "=");
    return at == std::string::npos ? ~0ull : std::stoull(lines.substr(at + name.size() + 2));
}

TEST(ArchiveCreate, HeaderFormsFollowTheOptions) {
    TestSupport::TempDir dir;
    // A false options passes null, which asks for the defaults. The expected values show that a
    // raw chunk size of 16384 selects version 3 with a 208-byte header, while a size of 0 keeps
    // version 1 with 44 bytes, with or without user data.
    struct Case {
        bool options;
        int32_t rawChunk;
        uint32_t userData;
        bool created;
        uint16_t version;
        uint32_t headerSize;
        uint32_t sectorSize;
    } cases[] = {
        {false, 0, 0, true, 1, 44, 4096},
        {true, 16384, 0, true, 3, 208, 4096},
        {true, 300, 100, false, 0, 0, 0},
        {true, 0, 100, true, 1, 44, 4096},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Each case needs its own path, because creating over an existing file is refused.
        const std::string path = dir / ("c" + std::to_string(n++) + ".kvr");
        KvrCreateOptions o;
        o.rawChunkSize = c.rawChunk;
        HKArchive a = 0;
        ASSERT_EQ(KFileCreateArchiveAtPath(path.c_str(), 0, c.userData, &a, c.options ? &o : nullptr), c.created);
        if (!c.created) {
            EXPECT_EQ(KFileGetLastError(), KFILE_ERROR_INVALID_PARAMETERS);
            // A refused creation must not leave a partly written header at the path.
            EXPECT_TRUE(TestSupport::ReadText(path).empty());
            continue;
        }
        EXPECT_EQ(KFileGetFormatVersion(a), c.version);
        EXPECT_EQ(KFileGetHeaderSize(a), c.headerSize);
        EXPECT_EQ(GetArchivePtr(a, false)->createOptions.sectorSize, c.sectorSize);
        ASSERT_TRUE(KFileCloseArchive(a));
        // User data of 100 bytes moves the start of the archive to 512, not to 100. The archive is
        // closed first so that the tool sees the final header.
        EXPECT_EQ(Field(Info(dir, path), "archive_position"), c.userData ? 512u : 0u) << path;
    }
}

TEST(ArchiveCreate, ExistingPathIsLeftAlone) {
    TestSupport::TempDir dir;
    const std::string path = dir / "taken";
    std::ofstream(path) << "someone's file";
    HKArchive a = 0;
    EXPECT_FALSE(KFileCreateArchiveAtPath(path.c_str(), 0, 0, &a, nullptr));
    EXPECT_EQ(TestSupport::ReadText(path), "someone's file");
}

TEST(ArchiveCreate, EmptyArchiveStoresAnEmptyListfileAndFourSlots) {
    TestSupport::TempDir dir;
    const std::string path = dir / "e.kvr";
    HKArchive a = 0;
    ASSERT_TRUE(KFileCreateArchiveAtPath(path.c_str(), 0, 0, &a, nullptr));
    ASSERT_TRUE(KFileCloseArchive(a));
    const std::string info = Info(dir, path);
    // The list file is the one stored entry, and even for it the hash table has four slots.
    EXPECT_EQ(Field(info, "hash_count"), 4u);
    EXPECT_EQ(Field(info, "block_count"), 1u);
    // The block table comes last, so the archive ends exactly where that table's stored bytes end.
    EXPECT_EQ(Field(info, "archive_size"), Field(info, "block_position") + Field(info, "block_stored_size"));
    EXPECT_TRUE(Tool("verify '" + path + "'"));
    ASSERT_TRUE(KFileOpenArchive(path.c_str(), 0, 0, &a));
    // The call returns the number of matches, so 1 means that the list file is there and 0 below
    // means that no attributes were stored.
    EXPECT_EQ(KFileLocateFileEx(a, "(listfile)", nullptr, 0, nullptr, nullptr, -1), 1);
    EXPECT_EQ(KFileLocateFileEx(a, "(attributes)", nullptr, 0, nullptr, nullptr, -1), 0);
    EXPECT_TRUE(KFileCloseArchive(a));
}

// Gives each test a new archive in a folder of its own. A test that closes the archive itself must
// set m_a to 0, or TearDown closes the same handle a second time.
class CreateFiles : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(KFileCreateArchiveAtPath(m_path.c_str(), 0, 0, &m_a, nullptr)); }
    void TearDown() override {
        if (m_a) {
            EXPECT_TRUE(KFileCloseArchive(m_a));
        }
    }
    uint32_t FlagsOf(HKFile f) const { return f->record->entry.flags; }
    // Creates and writes a small file on a thread of its own.
    std::future<bool> CreateOnAnotherThread(const char* name) {
        // The async policy guarantees a real thread; the default policy could put the work off
        // until get and hide a deadlock. Only the pointer to the name is captured, so callers pass
        // string literals, which outlive the thread.
        return std::async(std::launch::async, [this, name] {
            HKFile f = nullptr;
            const bool ok = KFileCreateFile(m_a, name, 3, 0, &f) && KFileWriteFile(f, "abc", 3);
            if (f) KFileCloseUnwritten(f);
            return ok;
        });
    }
    // Both succeed within 20 s and the archive verifies; a deadlock cannot be
    // undone, so it ends the test program.
    void ExpectBothFinish(std::future<bool>& first, std::future<bool>& second) {
        // The second wait begins when the first has ended. On a deadlock the test cannot simply
        // return, because the destructor of a future from std::async blocks until its thread
        // finishes. _Exit skips that, but it also skips flushing, so the output is flushed by
        // hand.
        if (first.wait_for(std::chrono::seconds(20)) != std::future_status::ready ||
            second.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ADD_FAILURE() << "the two threads deadlocked";
            std::fflush(nullptr);
            std::_Exit(1);
        }
        EXPECT_TRUE(first.get());
        EXPECT_TRUE(second.get());
        // Both results have been fetched by now, so neither thread is still using the archive when
        // it closes.
        EXPECT_TRUE(KFileCloseArchive(m_a));
        m_a = 0;
        EXPECT_TRUE(Tool("verify '" + m_path + "'"));
    }

    TestSupport::TempDir m_dir;
    // Built from m_dir, which must stay declared above it because members are initialised in order
    // of declaration.
    std::string m_path = m_dir / "f.kvr";
    HKArchive m_a = 0;
};

TEST_F(CreateFiles, NamesAreNormalisedAndReplacedOnlyWhenAsked) {
    HKFile f = nullptr;
    // The slash is stored as a backslash, so both spellings name the same file in the calls that
    // follow.
    ASSERT_TRUE(KFileCreateFile(m_a, "a/b.txt", 3, 0, &f));
    ASSERT_TRUE(KFileWriteFile(f, "one", 3));
    KFileCloseUnwritten(f);
    EXPECT_EQ(KFileLocateFileEx(m_a, "a\\b.txt", nullptr, 0, nullptr, nullptr, -1), 1);
    // Without the replace flag an existing name is refused, and the handle, still set from the
    // first file, must be reset to null.
    EXPECT_FALSE(KFileCreateFile(m_a, "a\\b.txt", 3, 0, &f));
    EXPECT_EQ(f, nullptr);
    EXPECT_FALSE(KFileCreateFile(m_a, "bad\nname", 3, 0, &f));
    ASSERT_TRUE(KFileCreateFile(m_a, "a\\b.txt", 3, kCreateReplace, &f));
    ASSERT_TRUE(KFileWriteFile(f, "two", 3));
    KFileCloseUnwritten(f);
    char text[4] = {};
    ASSERT_TRUE(KFileOpenFileInArchive(m_a, "a/b.txt", 0, &f));
    ASSERT_TRUE(KFileReadFile(f, text, 3, nullptr));
    KFileCloseUnwritten(f);
    EXPECT_STREQ(text, "two");
    KvrArchive* k = GetArchivePtr(m_a, false);
    // Replacing adds a second entry and clears the exists flag of the first; the old slot is not
    // used again.
    ASSERT_EQ(k->blocks.size(), 2u);
    EXPECT_FALSE(k->blocks[0].flags & System_Kivra::kFileExists);
}

TEST_F(CreateFiles, EntryFlagsOfCompressedFiles) {
    // The bits in set must all be present in the entry and those in clear must all be absent. The
    // empty file asks for a single unit but does not get that flag, and 0x04000000 is expected
    // only for the compressed file stored in sectors.
    struct Case {
        const char* name;
        uint32_t size, flags, set, clear;
    } cases[] = {
        {"empty", 0, kCreateCompressed | System_Kivra::kFileSingleUnit, kCreateCompressed,
         System_Kivra::kFileSingleUnit},
        {"sectored", 100000, kCreateCompressed, 0x04000000 | kCreateCompressed, System_Kivra::kFileSingleUnit},
        {"unit", 100, kCreateCompressed | System_Kivra::kFileSingleUnit,
         System_Kivra::kFileSingleUnit | kCreateCompressed, 0x04000000},
        {"plain", 100, 0, 0, 0x04000000 | kCreateCompressed},
    };
    for (const Case& c : cases) {
        HKFile f = nullptr;
        ASSERT_TRUE(KFileCreateFile(m_a, c.name, c.size, c.flags, &f)) << c.name;
        EXPECT_EQ(FlagsOf(f) & c.set, c.set) << c.name;
        EXPECT_EQ(FlagsOf(f) & c.clear, 0u) << c.name;
        // The flags are settled at creation, so the files are closed without any data, and the
        // archive must still close cleanly in TearDown.
        KFileCloseUnwritten(f);
    }
}

TEST_F(CreateFiles, FileWithoutAttributeLayerIsWritableAndReadsBack) {
    // The create option 0x400 drops the checksum layer; it must not reach the
    // open mode, where the same bit asks for raw, read-only access.
    constexpr uint32_t kOptionNoAttributes = 0x400;
    const std::string body(70000, 'x');
    // Runs once without compression and once with it, each time under its own name in the same
    // archive.
    for (uint32_t compression : {0u, kCreateCompressed}) {
        const std::string name = compression ? "packed.bin" : "plain.bin";
        HKFile f = nullptr;
        ASSERT_TRUE(KFileCreateFile(m_a, name.c_str(), body.size(), kOptionNoAttributes | compression, &f)) << name;
        EXPECT_TRUE(KFileWriteFile(f, body.data(), body.size())) << name;
        KFileCloseUnwritten(f);
        // The buffer starts as zeros, so bytes that the read does not fill differ from the
        // expected 'x'.
        std::string back(body.size(), '\0');
        ASSERT_TRUE(KFileOpenFileInArchive(m_a, name.c_str(), 0, &f)) << name;
        EXPECT_TRUE(KFileReadFile(f, &back[0], back.size(), nullptr)) << name;
        KFileCloseUnwritten(f);
        EXPECT_EQ(back, body) << name;
    }
    EXPECT_TRUE(KFileCloseArchive(m_a));
    m_a = 0;
    EXPECT_TRUE(Tool("verify '" + m_path + "'"));
}

TEST_F(CreateFiles, CreatingBesideAGrowingCompressedFileDoesNotDeadlock) {
    // The growing file holds the archive's space until it is finished; a file
    // created meanwhile on another thread waits for that space while holding
    // the archive, so finishing must not need the archive while it holds it.
    std::promise<void> started;
    auto growing = std::async(std::launch::async, [this, &started] {
        const std::string body(200000, 'z');
        HKFile f = nullptr;
        if (!KFileCreateFile(m_a, "growing.bin", body.size(), kCreateCompressed, &f)) return false;
        // Leaves 1000 of the 200000 bytes unwritten, so the file is still growing when the other
        // thread starts.
        bool ok = KFileWriteFile(f, body.data(), body.size() - 1000);
        started.set_value();
        // Gives the other thread time to enter its create call and wait there. If it is slower
        // than this the test still passes, but the threads do not meet.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ok = ok && KFileWriteFile(f, body.data(), 1000);
        KFileCloseUnwritten(f);
        return ok;
    });
    // The other thread starts only after the first write, when the growing file already holds the
    // space.
    started.get_future().wait();
    auto other = CreateOnAnotherThread("other.txt");
    ExpectBothFinish(growing, other);
}

TEST_F(CreateFiles, TwoThreadsCreatingWhileOneGrowsACompressedFileDoNotDeadlock) {
    // The growing thread creates a further file while another thread's
    // create waits for the space: that waiter must not hold the archive.
    std::promise<void> started;
    auto growing = std::async(std::launch::async, [this, &started] {
        const std::string body(100000, 'g');
        HKFile f = nullptr, later = nullptr;
        if (!KFileCreateFile(m_a, "growing.bin", body.size(), kCreateCompressed, &f)) return false;
        bool ok = KFileWriteFile(f, body.data(), 50000);
        started.set_value();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // The call stands before "&& ok" so that it runs even after an earlier failure; the other
        // order would skip the step that could deadlock.
        ok = KFileCreateFile(m_a, "later.txt", 3, 0, &later) && ok;
        ok = KFileWriteFile(f, body.data(), 50000) && ok;
        KFileCloseUnwritten(f);
        // Written only after the growing file has been closed, because until then that file holds
        // the space where this data has to go.
        ok = later && KFileWriteFile(later, "abc", 3) && ok;
        if (later) KFileCloseUnwritten(later);
        return ok;
    });
    started.get_future().wait();
    auto other = CreateOnAnotherThread("other.txt");
    ExpectBothFinish(growing, other);
}

// A file whose last bytes cannot be stored when it closes says so: here a
// compressed file closed on the thread whose other file holds the end of
// data, where it cannot be placed.
TEST_F(CreateFiles, AFileThatCannotBeStoredAtItsCloseSaysSo) {
    const std::string body(100000, 'g');
    HKFile growing = nullptr, small = nullptr;
    ASSERT_TRUE(KFileCreateFile(m_a, "growing.bin", body.size(), kCreateCompressed, &growing));
    // Half of the declared size keeps the file growing, and with it the hold on the end of the
    // data.
    ASSERT_TRUE(KFileWriteFile(growing, body.data(), 50000));
    ASSERT_TRUE(KFileCreateFile(m_a, "small.bin", 100, kCreateCompressed, &small));
    ASSERT_TRUE(KFileWriteFile(small, body.data(), 50));  // less than a sector: stored at the close
    // The write above succeeded because its 50 bytes were only buffered; the close is the first
    // call that can report the failure.
    EXPECT_FALSE(KFileCloseFile(small));
    // The other 50000 bytes complete the declared 100000, which shows that the failed close did
    // not disturb the growing file.
    ASSERT_TRUE(KFileWriteFile(growing, body.data(), 50000));
    EXPECT_TRUE(KFileCloseFile(growing));
    // The file that could not be stored must not be left behind under its name.
    EXPECT_EQ(KFileLocateFileEx(m_a, "small.bin", nullptr, 0, nullptr, nullptr, -1), 0);
}

TEST_F(CreateFiles, DeletionMarkerIsAnExistingEmptyMarkedEntry) {
    ASSERT_TRUE(KFileCreateDeleteMarker(m_a, "gone.txt"));
    KvrArchive* k = GetArchivePtr(m_a, false);
    // Counted while the archive is open: the list file is added only at the close and would make
    // it two.
    ASSERT_EQ(k->blocks.size(), 1u);
    EXPECT_EQ(k->blocks[0].flags, 0x82000000u);
    EXPECT_EQ(k->blocks[0].fileSize, 0u);
}

}  // namespace

namespace {

TEST(ArchiveCreate, WithParamsCreatesTheFileAndReportsIt) {
    TestSupport::TempDir dir;
    const std::string path = dir / "p.kvr";
    KvrCreateArchiveParams params;
    params.priority = 7;
    params.options.version3 = 1;
    HKArchive a = 0;
    // The empty path is refused, and the same parameters must still work in the next call.
    EXPECT_FALSE(KFileCreateArchiveEx("", &a, &params));
    ASSERT_TRUE(KFileCreateArchiveEx(path.c_str(), &a, &params));
    EXPECT_EQ(params.result[2], 2u);
    int32_t priority = 0;
    EXPECT_TRUE(KFileGetArchivePriority(a, &priority));
    EXPECT_EQ(priority, 7);
    // Version 3 comes from the version3 option alone here, with no raw chunk size set.
    EXPECT_EQ(KFileGetFormatVersion(a), 3);
    ASSERT_TRUE(KFileCloseArchive(a));
    EXPECT_TRUE(Tool("verify '" + path + "'"));
}

}  // namespace

namespace {

// Tables of thousands of entries are written in pieces, and so are the name
// list and the attributes (each larger than a piece here): the stored tables
// (and their digests in the larger header) must read as one piece would. An
// archive planned for fewer files than it gets still takes them all.
std::string ManyName(int i) { return "d" + std::to_string(i % 7) + "\\a-longer-file-name-" + std::to_string(i); }

// Writes 5000 one-byte files in each of four setups, closes and reopens the archive, and looks up
// a few names and the whole name list. Each file holds the last character of its name, so that
// "...-4095" holds '5' and a lookup that lands on the wrong entry will usually show.
TEST(ArchiveCreate, TablesOfManyFilesReadBack) {
    TestSupport::TempDir dir;
    constexpr int kFiles = 5000;
    const struct {
        uint8_t version3;
        uint32_t planned;
    } cases[] = {{0, 0}, {1, 0}, {0, 100}, {0, kFiles}};
    // The planned count is left at 0 for both header versions, then set far too low and then
    // exactly right.
    for (const auto& c : cases) {
        const std::string path = dir / ("many" + std::to_string(c.version3) + "-" + std::to_string(c.planned) + ".kvr");
        KvrCreateOptions o;
        o.version3 = c.version3;
        o.plannedFiles = c.planned;
        HKArchive a = 0;
        ASSERT_TRUE(KFileCreateArchiveAtPath(path.c_str(), 0, 0, &a, &o));
        for (int i = 0; i < kFiles; ++i) {
            const std::string name = ManyName(i);
            HKFile f = nullptr;
            ASSERT_TRUE(KFileCreateFile(a, name.c_str(), 1, 0, &f)) << name;
            EXPECT_TRUE(KFileWriteFile(f, &name.back(), 1));
            KFileCloseUnwritten(f);
        }
        ASSERT_TRUE(KFileCloseArchive(a));
        EXPECT_TRUE(Tool("verify '" + path + "'")) << path;
        ASSERT_TRUE(KFileOpenArchive(path.c_str(), 0, 0, &a));
        // Takes the first and the last file and two between them. With 100 files planned, index
        // 100 is the first one beyond the plan.
        for (const int i : {0, 100, 4095, kFiles - 1}) {
            const std::string name = ManyName(i);
            HKFile f = nullptr;
            ASSERT_TRUE(KFileOpenFileEx(a, name.c_str(), nullptr, 0, &f, nullptr, -1)) << name;
            char ch = 0;
            EXPECT_TRUE(KFileReadFile(f, &ch, 1, nullptr));
            EXPECT_EQ(ch, name.back());
            KFileCloseUnwritten(f);
        }
        HKFile list = nullptr;
        ASSERT_TRUE(KFileOpenFileEx(a, "(listfile)", nullptr, 0, &list, nullptr, -1));
        std::string text(size_t(KFileGetFileSize(list)), '\0');
        uint32_t got = 0;
        EXPECT_TRUE(KFileReadFile(list, text.data(), uint32_t(text.size()), &got));
        KFileCloseUnwritten(list);
        EXPECT_EQ(got, text.size());
        size_t lines = 0;
        // Each name in the list ends with a carriage return and a line feed, so counting the pairs
        // counts the names; the step of 2 moves past the pair just found.
        for (size_t at = 0; (at = text.find("\r\n", at)) != std::string::npos; at += 2) ++lines;
        EXPECT_EQ(lines, size_t(kFiles)) << "every file once, and not the list itself";
        EXPECT_EQ(text.find("(listfile)"), std::string::npos);
        EXPECT_TRUE(KFileCloseArchive(a));
    }
}

}  // namespace
