// Repairs that reach the server again: an old-format header that must be at
// the start of a streamed archive is fetched again when the archive opens,
// and a damaged cached copy above a streamed archive is purged so that the
// read fetches the streamed one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>

#include "Packages/Streaming/StreamingFixture.h"
#include "Source/Packages/Kivra/Archive/KFile.h"
#include "Support/LogRoot.h"
#include "Tarnwell/Sys/Log/Log.h"

namespace {

constexpr std::uint32_t kOpenHeaderFirst = 0x8;
constexpr std::uint32_t kOpenWritable = 0x10;

std::string Tool() { return std::string(TARNWELL_SOURCE_DIR) + "/Tests/Tools/kvrref"; }

bool Kvrref(const std::string& args) {
    return std::system(("python3 '" + Tool() + "' " + args + " > /dev/null 2>&1").c_str()) == 0;
}

void Corrupt(const std::string& path, std::int64_t at) {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(at);
    file.write("\xde\xad\xbe\xef", 4);
}

// Packed text (its sectors carry checksums) followed by bytes that do not
// compress, so that the archive is larger than what its open fetches.
std::string Content() {
    std::string content;
    for (int i = 0; i < 3000; ++i) content += "line " + std::to_string(i) + " of packed text\n";
    std::mt19937 g(5);
    for (int i = 0; i < 100000; ++i) content += char(g());
    return content;
}

class ArchiveRepair : public StreamingFixture {
protected:
    void SetUp() override {
        mkdir(m_www.c_str(), 0700);
        WriteBytes(m_dir / "text.txt", m_content);
    }
    // An archive of the given header version holding data\text.txt.
    std::string MakeArchive(const std::string& path, int version) {
        EXPECT_TRUE(Kvrref("create --version " + std::to_string(version) + " '" + path + "' '" + (m_dir / "text.txt") +
                           "=data\\text.txt'"));
        return TestSupport::ReadText(path);
    }
    // The whole named file, found by the search over all open archives.
    bool ReadText(std::string* out) {
        return OnThread([&] {
            HKFile file = nullptr;
            if (!KFileOpenFileEx(0, "data\\text.txt", nullptr, 0, &file, nullptr, -1)) return false;
            out->assign(std::size_t(KFileGetFileSize(file)), '\0');
            std::uint32_t got = 0;
            const bool ok = KFileReadFile(file, out->data(), std::uint32_t(out->size()), &got) && got == out->size();
            KFileCloseUnwritten(file);
            return ok;
        });
    }
    bool OpenArchive(const std::string& path, std::int32_t priority, std::uint32_t flags, HKArchive* out) {
        return OnThread([&] { return KFileOpenArchive(path.c_str(), priority, flags, out); });
    }
    void CloseArchive(HKArchive handle) {
        OnThread([&] { return KFileCloseArchive(handle); });
    }
    // Everything of a streamed file fetched, then its local copy damaged.
    void FetchAndDamage(const std::string& name, std::size_t size, std::int64_t at) {
        Tarnwell::File::FileHandle whole = Open(Data(name));
        ASSERT_NE(whole, nullptr);
        int outcome = -1;
        ASSERT_TRUE(Tarnwell::Streaming::MakeRangeLocal(whole, 0, std::int64_t(size), &outcome, 0));
        EXPECT_TRUE(Tarnwell::File::CloseFile(whole));
        Corrupt(Data(name), at);
    }
    std::string RepairLogText() {
        Tarnwell::Log::CloseAll();
        return TestSupport::ReadText(m_dir / "Logs/repair-on-demand.log");
    }
    std::size_t Requests(const std::string& path) const {
        std::size_t n = 0;
        for (const std::string& line : Ranges()) n += line.rfind(path + " ", 0) == 0;
        return n;
    }

    TestSupport::ScopedLogRoot m_logRoot{m_dir.Path()};
    std::string m_content = Content();
};

TEST_F(ArchiveRepair, AnOldHeaderThatMustComeFirstIsFetchedAgainWhenTheArchiveOpens) {
    const int versions[] = {0, 1, 2};
    std::vector<std::pair<std::string, std::string>> files;
    for (int v : versions) {
        const std::string name = "v" + std::to_string(v) + ".kvr";
        files.push_back({name, MakeArchive(m_dir / name, v)});
    }
    // The server's copy of this one is as damaged as the local one.
    std::string bad = MakeArchive(m_dir / "bad.kvr", 1);
    std::memcpy(&bad[16], "\xde\xad\xbe\xef", 4);
    files.push_back({"bad.kvr", bad});
    Start(files);
    for (std::size_t i = 0; i < 3; ++i) {
        const std::string& name = files[i].first;
        SCOPED_TRACE(name);
        // The hash table position now lies beyond the file.
        FetchAndDamage(name, files[i].second.size(), 16);
        const std::size_t before = Requests("/" + name);
        HKArchive handle = 0;
        ASSERT_TRUE(OpenArchive(Data(name), 0, kOpenHeaderFirst, &handle));
        std::string got;
        EXPECT_TRUE(ReadText(&got));
        EXPECT_TRUE(got == m_content);
        CloseArchive(handle);
        EXPECT_TRUE(TestSupport::Eventually([&] { return Requests("/" + name) > before; }));
    }
    const std::string log = RepairLogText();
    EXPECT_NE(log.find("Detected Kivra header error: offset = 0, length = "), std::string::npos) << log;
    EXPECT_NE(log.find("Repaired bad section: offset = 0, length = "), std::string::npos);

    // Fetched again once; still bad, the open fails instead of scanning on.
    FetchAndDamage("bad.kvr", bad.size(), 16);
    HKArchive handle = 0;
    EXPECT_FALSE(OpenArchive(Data("bad.kvr"), 0, kOpenHeaderFirst, &handle));
    const std::string again = RepairLogText();
    std::size_t detections = 0;
    for (std::size_t at = again.find("Detected Kivra header error"); at != std::string::npos;
         at = again.find("Detected Kivra header error", at + 1))
        ++detections;
    EXPECT_EQ(detections, 4u) << again;
}

TEST_F(ArchiveRepair, WithRepairSwitchedOffADamagedHeaderIsNotFetchedAgain) {
    const std::string archive = MakeArchive(m_dir / "v1.kvr", 1);
    Start({{"v1.kvr", archive}});
    FetchAndDamage("v1.kvr", archive.size(), 16);
    const std::size_t before = Requests("/v1.kvr");
    EXPECT_TRUE(KFileSetNoRepair(true));
    HKArchive handle = 0;
    const bool opened = OpenArchive(Data("v1.kvr"), 0, kOpenHeaderFirst, &handle);
    EXPECT_TRUE(KFileSetNoRepair(false));
    EXPECT_FALSE(opened);
    EXPECT_EQ(Requests("/v1.kvr"), before);
    EXPECT_EQ(RepairLogText().find("Detected Kivra header error"), std::string::npos);
}

TEST_F(ArchiveRepair, AnOldHeaderOfAnArchiveThatIsNotStreamedIsNotRepaired) {
    Start({});
    const std::string local = m_dir / "local.kvr";
    MakeArchive(local, 1);
    Corrupt(local, 16);
    HKArchive handle = 0;
    EXPECT_FALSE(OpenArchive(local, 0, kOpenHeaderFirst, &handle));
    EXPECT_NE(RepairLogText().find("Could not repair because the storage file is readonly.\n"), std::string::npos);
}

TEST_F(ArchiveRepair, ADamagedCachedCopyIsPurgedAndTheReadFetchesTheStreamedOne) {
    Start({{"a.kvr", MakeArchive(m_dir / "a.kvr", 1)}});
    HKArchive streamed = 0, cache = 0;
    ASSERT_TRUE(OpenArchive(Data("a.kvr"), 0, 0, &streamed));
    const std::string cachePath = m_dir / "cache.kvr";
    MakeArchive(cachePath, 1);
    Corrupt(cachePath, 2000);
    ASSERT_TRUE(OpenArchive(cachePath, 10, kOpenWritable, &cache));
    const std::size_t before = Requests("/a.kvr");
    std::string got;
    ASSERT_TRUE(ReadText(&got));
    EXPECT_TRUE(got == m_content);
    EXPECT_TRUE(TestSupport::Eventually([&] { return Requests("/a.kvr") > before; }));
    CloseArchive(cache);
    CloseArchive(streamed);
    EXPECT_NE(RepairLogText().find("Cache Purge of data\\text.txt: success\n"), std::string::npos);
    // The cache is written back whole, without the purged copy.
    const std::string listed = m_dir / "listed.txt";
    ASSERT_TRUE(Kvrref("verify '" + cachePath + "'"));
    std::system(("python3 '" + Tool() + "' ls '" + cachePath + "' > '" + listed + "'").c_str());
    EXPECT_EQ(TestSupport::ReadText(listed).find("data\\text.txt"), std::string::npos);
}

}  // namespace
