/*
 * These tests read files out of an archive whose bytes arrive in ranges from a local HTTP server,
 * and check both the content and the requests that produced it. Each test starts the archive,
 * reads through the archive library, then looks at two traces: the ranges logged by the server and
 * the library's repair log. File offsets taken from the open archive tie a file's chunks to those
 * ranges and show where to plant damage. Damage goes in only after a first good read, so that the
 * offset is known and a local copy exists.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <string>

#include "Packages/Streaming/StreamingFixture.h"
#include "Source/Packages/Kivra/KFile.h"
#include "Source/Packages/Kivra/StreamRecord.h"
#include "Tarnwell/Sys/Hash/MD5.h"
#include "Tarnwell/Sys/Log/Log.h"

namespace {

constexpr std::int64_t kChunk = 16384;

// Returns the 16 raw digest bytes, not hex, so a failed comparison prints 16 bytes instead of the
// whole file.
std::string Md5(const std::string& bytes) {
    std::uint8_t d[16];
    Tarnwell::MD5::Compute(bytes.data(), std::uint32_t(bytes.size()), d);
    return std::string(reinterpret_cast<char*>(d), 16);
}

void Corrupt(const std::string& path, std::int64_t at) {
    // Opening for both input and output keeps the existing content; output alone would truncate
    // the file. The four bytes overwrite in place, so the size stays the same.
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(at);
    file.write("\xde\xad\xbe\xef", 4);
}

struct Region {
    std::int64_t offset = 0;
    std::int64_t size = 0;
};

// A streamed archive holding two files, read through the archive library.
class StreamedArchive : public StreamingFixture {
protected:
    void SetUp() override {
        Tarnwell::Log::SetOption(0, Tarnwell::Log::kOptionRoot, (dir_.Path() + "/").c_str());
        // The tool writes the archive into this directory, so it must exist before Start, which
        // tries to make it again and ignores the failure.
        mkdir(www_.c_str(), 0700);
        WriteBytes(dir_ / "big.bin", big_);
        WriteBytes(dir_ / "small.bin", small_);
        const std::string tool = std::string(TARNWELL_SOURCE_DIR) + "/Tests/Tools/kvrref";
        // Single quotes keep the shell from touching the backslash, so the stored name is
        // data\big.bin, the one the tests ask for.
        const std::string command = "python3 '" + tool + "' create --raw-chunk 16384 '" + www_ + "/a.kvr' '" +
                                    (dir_ / "big.bin") + "=data\\big.bin::plain' '" + (dir_ / "small.bin") +
                                    "=data\\small.bin::plain' > /dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0);
        archive_ = TestSupport::ReadText(www_ + "/a.kvr");
    }
    void TearDown() override {
        // The archive is closed while streaming still runs, since the base TearDown shuts it down.
        // OnThread stores the result of its function, so the lambda has to return a value.
        if (handle_) OnThread([&] { return KFileCloseArchive(handle_); });
        StreamingFixture::TearDown();
    }
    void StartArchive(const std::vector<std::string>& flags = {}) {
        Start({{"a.kvr", archive_}}, flags);
        ASSERT_TRUE(OnThread([&] { return KFileOpenArchive(Data("a.kvr").c_str(), 0, 0, &handle_); }));
    }
    // Reads a whole archived file; false when the read fails.
    bool ReadArchived(const char* name, std::string* out, Region* region = nullptr) {
        return OnThread([&] {
            HKFile file = nullptr;
            if (!KFileOpenFileInArchive(handle_, name, 0, &file)) return false;
            // The buffer takes the full file size first, and a read that delivers fewer bytes
            // counts as a failure. The region is filled in even when the read fails, but not when
            // the open does.
            out->assign(std::size_t(KFileGetFileSize(file)), '\0');
            std::uint32_t got = 0;
            const bool ok = KFileReadFile(file, out->data(), std::uint32_t(out->size()), &got) && got == out->size();
            if (region) *region = {std::int64_t(file->record->entry.dataOffset), std::int64_t(out->size())};
            KFileCloseFile(file);
            return ok;
        });
    }
    std::set<std::int64_t> FetchedChunks() const {
        std::set<std::int64_t> chunks;
        for (const std::string& line : Ranges()) {
            long long from = 0, to = 0;
            // Requests logged without a byte range do not match and are skipped. Range ends are
            // inclusive: bytes=16384-49151 gives chunks 1 and 2.
            if (std::sscanf(line.c_str(), "%*s bytes=%lld-%lld", &from, &to) != 2) continue;
            for (std::int64_t c = from / kChunk; c <= to / kChunk; ++c) chunks.insert(c);
        }
        return chunks;
    }
    std::string RepairLogText() {
        Tarnwell::Log::CloseAll();
        return TestSupport::ReadText(dir_ / "Logs/repair-on-demand.log");
    }

    // 100000 bytes are six full chunks and 1696 bytes more. 60000 bytes cover at least two whole
    // chunks of the grid wherever they start. The seeds differ, so the two contents do too.
    std::string big_ = Pattern(100000, 11), small_ = Pattern(60000, 12);
    std::string archive_;
    HKArchive handle_ = 0;
};

TEST_F(StreamedArchive, AFileIsReadWithOnlyTheRangesItNeeds) {
    StartArchive();
    std::string got;
    Region big;
    ASSERT_TRUE(ReadArchived("data\\big.bin", &got, &big));
    EXPECT_EQ(Md5(got), Md5(big_));
    Region small;
    {
        // Where the other file lies, found without reading it.
        HKFile file = nullptr;
        ASSERT_TRUE(OnThread([&] { return KFileOpenFileInArchive(handle_, "data\\small.bin", 0, &file); }));
        small = {std::int64_t(file->record->entry.dataOffset), std::int64_t(small_.size())};
        OnThread([&] { return KFileCloseFile(file); });
    }
    const std::set<std::int64_t> fetched = FetchedChunks();
    // Only chunks lying wholly inside the small file count, so the start rounds up and the end
    // down; an edge chunk may rightly be fetched for its neighbour. A file at 100500 would own
    // chunks 7 and 8.
    const std::int64_t firstOwn = (small.offset + kChunk - 1) / kChunk;
    const std::int64_t endOwn = (small.offset + small.size) / kChunk;
    // Without a whole chunk of its own the loop below would check nothing and still pass.
    ASSERT_LT(firstOwn, endOwn);
    for (std::int64_t c = firstOwn; c < endOwn; ++c) EXPECT_EQ(fetched.count(c), 0u) << c;
    // The last byte, not the end offset, picks the last chunk; a file ending on a chunk boundary
    // would otherwise demand one chunk too many.
    for (std::int64_t c = big.offset / kChunk; c <= (big.offset + big.size - 1) / kChunk; ++c)
        EXPECT_EQ(fetched.count(c), 1u) << c;
}

TEST_F(StreamedArchive, ACorruptChunkIsFetchedAgainAndLogged) {
    StartArchive();
    std::string got;
    Region big;
    ASSERT_TRUE(ReadArchived("data\\big.bin", &got, &big));
    // Damage the local copy of the file's second chunk behind the library's back.
    Corrupt(Data("a.kvr"), big.offset + kChunk + 100);
    // Counted after the damage, so any further request belongs to the second read.
    const std::size_t asked = Ranges().size();
    ASSERT_TRUE(ReadArchived("data\\big.bin", &got));
    EXPECT_EQ(Md5(got), Md5(big_));
    EXPECT_GT(Ranges().size(), asked);
    const std::string log = RepairLogText();
    // Blocks count from zero, so the file's second chunk is block #1.
    EXPECT_NE(log.find("Detected corruption for MD5 block #1, amount = 16384"), std::string::npos) << log;
    EXPECT_NE(log.find("Corruption in archive = "), std::string::npos);
    EXPECT_NE(log.find("Succeeded to re-read data (offset = "), std::string::npos);
    EXPECT_NE(log.find("Succeeded to re-read MD5"), std::string::npos);
}

TEST_F(StreamedArchive, AServerThatKeepsSendingBadBytesFailsTheRead) {
    std::string damaged = archive_;
    StartArchive();
    std::string got;
    Region big;
    ASSERT_TRUE(ReadArchived("data\\big.bin", &got, &big));
    // The server's copy is damaged too: every fetch brings the same bad bytes.
    damaged.replace(std::size_t(big.offset + kChunk + 100), 4, "\xde\xad\xbe\xef");
    WriteBytes(www_ + "/a.kvr", damaged);
    // The local copy has to be bad as well, or the read could succeed without asking the server.
    Corrupt(Data("a.kvr"), big.offset + kChunk + 100);
    EXPECT_FALSE(ReadArchived("data\\big.bin", &got));
    const std::string log = RepairLogText();
    std::size_t detections = 0;
    // Searching on from one past each match counts every occurrence once. The exact count ties the
    // test to the number of attempts.
    for (std::size_t at = log.find("Detected corruption for MD5 block #1"); at != std::string::npos;
         at = log.find("Detected corruption for MD5 block #1", at + 1))
        ++detections;
    EXPECT_EQ(detections, 3u) << log;
}

}  // namespace
