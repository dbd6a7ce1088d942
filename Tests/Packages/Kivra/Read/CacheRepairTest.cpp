// Files of a writable cache archive that fail their checks are dropped from
// it and read from the next copy the search finds; deleting by name
// answers where the name went or why it could not go. The reference tool
// checks what the changed archives hold on disk.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "Packages/Kivra/KvrrefFixture.h"
#include "Source/Packages/Kivra/Archive/KFile.h"
#include "Source/Packages/Kivra/Read/RepairOnDemand.h"
#include "Source/Packages/Kivra/Write/KFileWrite.h"
#include "Support/LogRoot.h"
#include "Tarnwell/Sys/Log/Log.h"

using namespace KvrrefFixture;

namespace {

constexpr uint32_t kOpenWritable = 0x10;
constexpr uint32_t kOpenDeleteInMemory = 0x10000;
constexpr int32_t kCachePriority = 10;
// Past the first chunk, which holds the sector table.
constexpr int64_t kInData = 20000;

std::string ToolOutput(const TestSupport::TempDir& dir, const std::string& args) {
    const std::string out = dir / "tool.txt";
    std::system(("python3 '" + ToolPath() + "' " + args + " > '" + out + "' 2>&1").c_str());
    return TestSupport::ReadText(out);
}

void Damage(const std::string& path, int64_t at) {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(at);
    f.write("\xde\xad\xbe\xef\xde\xad\xbe\xef", 8);
}

// The data offset "kvrref ls -l" gives for name.
int64_t OffsetOf(const TestSupport::TempDir& dir, const std::string& archive, const std::string& name) {
    std::istringstream lines(ToolOutput(dir, "ls -l '" + archive + "'"));
    std::string line;
    while (std::getline(lines, line)) {
        char flags[16], listed[512];
        long long index = 0, size = 0, stored = 0, offset = 0;
        if (std::sscanf(line.c_str(), "%lld %15s %lld %lld %lld %511s", &index, flags, &size, &stored, &offset,
                        listed) == 6 &&
            name == listed)
            return offset;
    }
    return -1;
}

// Bytes that do not compress, so that a file spans several chunks.
Bytes Noise(size_t n) {
    std::mt19937 g(7);
    Bytes b(n);
    for (uint8_t& v : b) v = uint8_t(g());
    return b;
}

// A base archive with the original files, and a cache archive above it
// (chunk digests, so its files get the repair handler) holding copies.
class CacheRepair : public ::testing::Test {
protected:
    void SetUp() override {
        WriteFile(m_dir / "x.bin", m_content);
        const std::string x = m_dir / "x.bin";
        ASSERT_TRUE(Tool("create '" + m_base + "' '" + x + "=data\\x.bin' '" + x + "=data\\voice.wav'"));
        ASSERT_TRUE(Tool("create --raw-chunk 16384 --delete-marker 'data\\gone.bin' '" + m_cache + "' '" + x +
                         "=data\\x.bin' '" + x + "=data\\voice.wav' '" + x + "=data\\only.bin'"));
    }
    void TearDown() override {
        CloseArchives();
        Tarnwell::Kivra::SetRepairCallbacks(nullptr, nullptr, nullptr);
    }
    void OpenArchives(uint32_t cacheFlags) {
        ASSERT_TRUE(KFileOpenArchive(m_base.c_str(), 0, 0, &m_baseHandle));
        ASSERT_TRUE(KFileOpenArchive(m_cache.c_str(), kCachePriority, cacheFlags, &m_cacheHandle));
    }
    void CloseArchives() {
        if (m_cacheHandle) {
            EXPECT_TRUE(KFileCloseArchive(m_cacheHandle));
        }
        if (m_baseHandle) {
            EXPECT_TRUE(KFileCloseArchive(m_baseHandle));
        }
        m_cacheHandle = m_baseHandle = 0;
    }
    // The whole file through the search over all archives.
    bool Read(const char* name, Bytes* out) {
        HKFile f = nullptr;
        if (!KFileOpenFileEx(0, name, nullptr, 0, &f, nullptr, -1)) return false;
        out->assign(size_t(KFileGetFileSize(f)), 0);
        uint32_t got = 0;
        const bool ok = KFileReadFile(f, out->data(), uint32_t(out->size()), &got) && got == out->size();
        KFileCloseUnwritten(f);
        return ok;
    }
    std::string Log() {
        Tarnwell::Log::CloseAll();
        return TestSupport::ReadText(m_dir / "Logs/repair-on-demand.log");
    }
    std::string Listing() { return ToolOutput(m_dir, "ls '" + m_cache + "'"); }

    TestSupport::TempDir m_dir;
    TestSupport::ScopedLogRoot m_logRoot{m_dir.Path()};
    std::string m_base = m_dir / "base.kvr";
    std::string m_cache = m_dir / "cache.kvr";
    Bytes m_content = Noise(70000);
    HKArchive m_baseHandle = 0, m_cacheHandle = 0;
};

std::vector<std::string> g_repaired;
void NoteRepaired(const char* id, int64_t, int64_t) { g_repaired.push_back(id); }

TEST_F(CacheRepair, ADamagedCachedFileIsDroppedAndReadFromTheNextCopy) {
    struct Case {
        int64_t at;  // into the stored file
        const char* logLine;
        bool reloaded;  // told to the repaired hook
    };
    // Damaged data is reloaded inside the read; a damaged sector table fails
    // the read, and its retry reads the copy that took the dropped one's place.
    const Case cases[] = {
        {kInData, "Successfully reloaded data\\x.bin\n", true},
        {8, "Cache Purge of data\\x.bin: success\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.at);
        SetUp();
        Damage(m_cache, OffsetOf(m_dir, m_cache, "data\\x.bin") + c.at);
        OpenArchives(kOpenWritable);
        g_repaired.clear();
        Tarnwell::Kivra::SetRepairCallbacks(nullptr, nullptr, &NoteRepaired);
        Bytes got;
        ASSERT_TRUE(Read("data\\x.bin", &got));
        EXPECT_EQ(got, m_content);
        EXPECT_EQ(g_repaired, c.reloaded ? std::vector<std::string>{"A-" + m_cache + ";F-data\\x.bin;"}
                                         : std::vector<std::string>{});
        CloseArchives();
        const std::string log = Log();
        EXPECT_NE(log.find(c.logLine), std::string::npos) << log;
        // The written-back cache lacks the damaged copy and is sound otherwise.
        EXPECT_EQ(ToolOutput(m_dir, "verify '" + m_cache + "'"), "ok\n");
        EXPECT_EQ(Listing().find("data\\x.bin"), std::string::npos);
        EXPECT_NE(Listing().find("data\\only.bin"), std::string::npos);
        Tarnwell::Kivra::SetRepairCallbacks(nullptr, nullptr, nullptr);
    }
}

TEST_F(CacheRepair, AFailedRepairFailsTheReadAndLeavesASoundArchive) {
    struct Case {
        const char* name;
        uint32_t cacheFlags;
        const char* logLine;
        bool leavesListing;
    };
    const Case cases[] = {
        {"data\\voice.wav", kOpenWritable, "Deleted and skipped reloading cached WAV file data\\voice.wav\n", false},
        {"data\\only.bin", kOpenWritable, "Failed to reopen data\\only.bin\n", false},
        {"data\\x.bin", 0, "Failed to delete data\\x.bin\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        Damage(m_cache, OffsetOf(m_dir, m_cache, c.name) + kInData);
        const Bytes before = ReadFile(m_cache);
        OpenArchives(c.cacheFlags);
        Bytes got;
        EXPECT_FALSE(Read(c.name, &got));
        CloseArchives();
        EXPECT_NE(Log().find(c.logLine), std::string::npos) << Log();
        EXPECT_EQ(Listing().find(c.name) != std::string::npos, c.leavesListing);
        // Either untouched or written back whole: never a torn archive.
        if (c.leavesListing) EXPECT_EQ(ReadFile(m_cache), before);
        else EXPECT_EQ(ToolOutput(m_dir, "verify '" + m_cache + "'"), "ok\n");
    }
}

TEST_F(CacheRepair, DeletingByNameAnswersWhereItWentOrWhy) {
    const std::string loose = m_dir / "loose.txt";
    WriteFile(loose, {'x'});
    OpenArchives(kOpenWritable);
    struct Case {
        HKArchive archive;
        std::string name;
        uint32_t flags;
        int result;
        uint32_t error;
    };
    const Case cases[] = {
        {m_cacheHandle, "data\\x.bin", 2, 0, KFILE_ERROR_INVALID_PARAMETER},
        {0, "data\\x.bin", 0, 0, KFILE_ERROR_INVALID_PARAMETER},
        {m_cacheHandle, "data\\nothing.bin", 0, 0, KFILE_ERROR_FILE_NOT_FOUND},
        {m_cacheHandle, "data\\gone.bin", 0, 0, KFILE_ERROR_FILE_NOT_FOUND},
        {m_baseHandle, "data\\x.bin", 0, 0, KFILE_ERROR_FILE_IO_ERROR},
        {m_cacheHandle, "data/x.bin", 0, 1, 0},
        {m_cacheHandle, "data\\x.bin", 0, 0, KFILE_ERROR_FILE_NOT_FOUND},
        {0, loose, 9, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + " " + std::to_string(c.flags));
        KFileSetLastError(0);
        EXPECT_EQ(KFileDeleteFile(c.archive, c.name.c_str(), c.flags), c.result);
        EXPECT_EQ(KFileGetLastError(), c.error);
    }
    EXPECT_FALSE(std::ifstream(loose).good());
    // The read-only base still holds its copy; the cache's is gone.
    HKArchive found = 0;
    EXPECT_EQ(KFileLocateFileEx(0, "data\\x.bin", nullptr, 0, &found, nullptr, -1), 1);
    EXPECT_EQ(found, m_baseHandle);
    CloseArchives();
    EXPECT_EQ(Listing().find("data\\x.bin"), std::string::npos);
    EXPECT_EQ(ToolOutput(m_dir, "verify '" + m_cache + "'"), "ok\n");
}

TEST_F(CacheRepair, AnArchiveThatMayDropNamesInMemoryLosesThemThereOnly) {
    const Bytes before = ReadFile(m_base);
    ASSERT_TRUE(KFileOpenArchive(m_base.c_str(), 0, kOpenDeleteInMemory, &m_baseHandle));
    EXPECT_EQ(KFileDeleteFile(m_baseHandle, "data\\x.bin", 0), 1);
    EXPECT_EQ(KFileLocateFileEx(m_baseHandle, "data\\x.bin", nullptr, 0, nullptr, nullptr, -1), 0);
    CloseArchives();
    EXPECT_EQ(ReadFile(m_base), before);
}

}  // namespace
