/*
 * Reads Kivra archives whose full copy lies with a local range server, while the copy on disk
 * fills up as ranges are fetched. The archive tests build a file with the kvrref tool, start the
 * server on it, open it through the KFile functions and then compare the bytes read, the ranges
 * asked for and the repair log. Repairs are provoked by overwriting four bytes of the local copy;
 * where a repair has to fail, the server's copy is damaged as well. Archives are opened, read and
 * closed inside OnThread.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include <cstdlib>
#include <fstream>
#include <set>
#include <string>

#include "Packages/Streaming/StreamingFixture.h"
#include "Source/Packages/Kivra/Archive/KFile.h"
#include "Source/Packages/Kivra/IO/StreamRecord.h"
#include "Source/Packages/Kivra/Read/KFileAvailability.h"
#include "Source/Packages/Streaming/Storage/RangeAvailability.h"
#include "Source/Packages/Streaming/Storage/StreamingStartup.h"
#include "Support/LogRoot.h"
#include "Tarnwell/Sys/Hash/MD5.h"
#include "Tarnwell/Sys/Log/Log.h"

namespace {

// Must match the --raw-chunk value in SetUp; it is also the grid on which fetched ranges are
// counted.
constexpr std::int64_t kChunk = 16384;

std::string Md5(const std::string& bytes) {
    std::uint8_t d[16];
    Tarnwell::MD5::Compute(bytes.data(), std::uint32_t(bytes.size()), d);
    // The length is passed because a digest may contain zero bytes.
    return std::string(reinterpret_cast<char*>(d), 16);
}

void Corrupt(const std::string& path, std::int64_t at) {
    // Opening for both reading and writing keeps the rest of the file; out alone would empty it.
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
    // Builds the archive but starts nothing, so that a test can make the file local or damage it
    // before the archive is opened.
    void SetUp() override {
        mkdir(m_www.c_str(), 0700);
        WriteBytes(m_dir / "big.bin", m_big);
        WriteBytes(m_dir / "small.bin", m_small);
        const std::string tool = std::string(TARNWELL_SOURCE_DIR) + "/Tests/Tools/kvrref";
        const std::string command = "python3 '" + tool + "' create --raw-chunk 16384 '" + m_www + "/a.kvr' '" +
                                    (m_dir / "big.bin") + "=data\\big.bin::plain' '" + (m_dir / "small.bin") +
                                    "=data\\small.bin::plain' > /dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0);
        // Kept in memory as the intact reference: the server starts from it, and the tests compare
        // against it or derive damaged copies.
        m_archive = TestSupport::ReadText(m_www + "/a.kvr");
    }
    void TearDown() override {
        // Closed before the base fixture is torn down; a handle of 0 means that no archive was
        // opened.
        if (m_handle) OnThread([&] { return KFileCloseArchive(m_handle); });
        StreamingFixture::TearDown();
    }
    void StartArchive(const std::vector<std::string>& flags = {}) {
        Start({{"a.kvr", m_archive}}, flags);
        ASSERT_TRUE(OnThread([&] { return KFileOpenArchive(Data("a.kvr").c_str(), 0, 0, &m_handle); }));
    }
    // Reads a whole archived file; false when the read fails.
    bool ReadArchived(const char* name, std::string* out, Region* region = nullptr) {
        return OnThread([&] {
            HKFile file = nullptr;
            if (!KFileOpenFileInArchive(m_handle, name, 0, &file)) return false;
            out->assign(std::size_t(KFileGetFileSize(file)), '\0');
            std::uint32_t got = 0;
            // A short read counts as a failure, even if the call itself reports success.
            const bool ok = KFileReadFile(file, out->data(), std::uint32_t(out->size()), &got) && got == out->size();
            // Filled in while the file is open, because the record is reached through its handle;
            // this happens after a failed read too.
            if (region) *region = {std::int64_t(file->record->entry.dataOffset), std::int64_t(out->size())};
            KFileCloseUnwritten(file);
            return ok;
        });
    }
    std::set<std::int64_t> FetchedChunks() const {
        std::set<std::int64_t> chunks;
        for (const std::string& line : Ranges()) {
            long long from = 0, to = 0;
            // Skips the path and takes both ends; a request without a range yields fewer than two
            // values and is passed over.
            if (std::sscanf(line.c_str(), "%*s bytes=%lld-%lld", &from, &to) != 2) continue;
            // The end of an HTTP range is inclusive, and a chunk counts as soon as one byte of it
            // was asked for: bytes=16000-40000 gives chunks 0, 1 and 2.
            for (std::int64_t c = from / kChunk; c <= to / kChunk; ++c) chunks.insert(c);
        }
        return chunks;
    }
    std::string RepairLogText() {
        // The logs are closed first, so that the file is read after the library has finished with
        // it.
        Tarnwell::Log::CloseAll();
        return TestSupport::ReadText(m_dir / "Logs/repair-on-demand.log");
    }

    TestSupport::ScopedLogRoot m_logRoot{m_dir.Path()};
    // 100000 bytes make six full chunks and 1696 bytes, 120000 make seven and 5312, so each file
    // is long enough to have chunks that it shares with nothing else.
    std::string m_big = Pattern(100000, 11), m_small = Pattern(120000, 12);
    std::string m_archive;
    HKArchive m_handle = 0;
};

TEST_F(StreamedArchive, AFileIsReadWithOnlyTheRangesItNeeds) {
    StartArchive();
    std::string got;
    Region big;
    ASSERT_TRUE(ReadArchived("data\\big.bin", &got, &big));
    EXPECT_EQ(Md5(got), Md5(m_big));
    Region small;
    {
        // Where the other file lies, found without reading it.
        HKFile file = nullptr;
        ASSERT_TRUE(OnThread([&] { return KFileOpenFileInArchive(m_handle, "data\\small.bin", 0, &file); }));
        small = {std::int64_t(file->record->entry.dataOffset), std::int64_t(m_small.size())};
        OnThread([&] { return KFileCloseFile(file); });
    }
    // Taken after the second file was opened, so the checks below also show that opening it did
    // not fetch its data.
    const std::set<std::int64_t> fetched = FetchedChunks();
    // Rounded up here and down below, to leave out edge chunks shared with neighbouring data. With
    // an offset of 108000 and 120000 bytes, firstOwn is 7 and endOwn is 13, so chunks 7 to 12 are
    // checked.
    const std::int64_t firstOwn = (small.offset + kChunk - 1) / kChunk;
    const std::int64_t endOwn = (small.offset + small.size) / kChunk;
    // An empty span would let the loop below pass without checking anything.
    ASSERT_LT(firstOwn, endOwn);
    for (std::int64_t c = firstOwn; c < endOwn; ++c) EXPECT_EQ(fetched.count(c), 0u) << c;
    // The last byte, not the end, picks the last chunk; otherwise a file ending on a chunk border
    // would claim the next one.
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
    // Requests from this index on belong to the repair, since the first read already brought the
    // file in.
    const std::size_t asked = Ranges().size();
    ASSERT_TRUE(ReadArchived("data\\big.bin", &got));
    EXPECT_EQ(Md5(got), Md5(m_big));
    EXPECT_GT(Ranges().size(), asked);
    const std::string log = RepairLogText();
    // Blocks count from 0 within the file: the damage at 16384 + 100 = 16484 falls in block 1,
    // which spans 16384 to 32767.
    EXPECT_NE(log.find("Detected corruption for MD5 block #1, amount = 16384"), std::string::npos) << log;
    EXPECT_NE(log.find("Corruption in archive = "), std::string::npos);
    EXPECT_NE(log.find("Succeeded to re-read data (offset = "), std::string::npos);
    EXPECT_NE(log.find("Succeeded to re-read MD5"), std::string::npos);
    // The block's own bytes were fetched again, and that sufficed: a wrong
    // block offset would have left the damage for the whole-file repair.
    const std::size_t first = log.find("Detected corruption for MD5 block");
    EXPECT_EQ(log.find("Detected corruption for MD5 block", first + 1), std::string::npos) << log;
    EXPECT_EQ(log.find("Repair of data\\big.bin"), std::string::npos) << log;
    std::set<std::int64_t> again;
    const std::vector<std::string> ranges = Ranges();
    // Starts at the first request made after the damage, so the chunks of the first read are not
    // counted.
    for (std::size_t i = asked; i < ranges.size(); ++i) {
        long long from = 0, to = 0;
        if (std::sscanf(ranges[i].c_str(), "%*s bytes=%lld-%lld", &from, &to) != 2) continue;
        for (std::int64_t c = from / kChunk; c <= to / kChunk; ++c) again.insert(c);
    }
    // This chunk number is on the archive's grid, so the file's offset goes into it, unlike the
    // block number in the log.
    EXPECT_EQ(again.count((big.offset + kChunk + 100) / kChunk), 1u);
}

TEST_F(StreamedArchive, AServerThatKeepsSendingBadBytesFailsTheRead) {
    // An intact copy for now; where to damage it is known once the first read has reported the
    // file's region.
    std::string damaged = m_archive;
    StartArchive();
    std::string got;
    Region big;
    ASSERT_TRUE(ReadArchived("data\\big.bin", &got, &big));
    // The server's copy is damaged too: every fetch brings the same bad bytes.
    damaged.replace(std::size_t(big.offset + kChunk + 100), 4, "\xde\xad\xbe\xef");
    WriteBytes(m_www + "/a.kvr", damaged);
    // The first read left good bytes on disk, so without this the second would have no reason to
    // ask the server again.
    Corrupt(Data("a.kvr"), big.offset + kChunk + 100);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(ReadArchived("data\\big.bin", &got));
    const auto waited = std::chrono::steady_clock::now() - started;
    const std::string log = RepairLogText();
    std::size_t detections = 0;
    for (std::size_t at = log.find("Detected corruption for MD5 block #1"); at != std::string::npos;
         at = log.find("Detected corruption for MD5 block #1", at + 1))
        ++detections;
    // Three checks of the chunk, then five times the whole file fetched again
    // and three more, with pauses of 100, 200, 500, 1000 and 1000 ms.
    EXPECT_EQ(detections, 18u) << log;
    // The sum of the five pauses, 100 + 200 + 500 + 1000 + 1000; it is a lower bound because the
    // fetching takes time as well.
    EXPECT_GE(waited, std::chrono::milliseconds(2800));
    // Success here refers to fetching the file again; the fetched bytes still fail their digest,
    // so the read fails all the same.
    EXPECT_NE(log.find("Repair of data\\big.bin: success"), std::string::npos);
}

}  // namespace

namespace {

// Runs the archive inside a started streaming storage: startup comes before anything is opened,
// and shutdown after the archive has been closed.
class StreamedArchiveAvailability : public StreamedArchive {
protected:
    void SetUp() override {
        Tarnwell::Streaming::StartupStreamingStorage(nullptr);
        StreamedArchive::SetUp();
    }
    void TearDown() override {
        StreamedArchive::TearDown();
        Tarnwell::Streaming::ShutdownStreamingStorage();
    }
};

TEST_F(StreamedArchiveAvailability, MakingAFileLocalShowsOnDiskAndInAnotherProcess) {
    StartArchive();
    EXPECT_TRUE(KFileIsStreamedArchive(Data("a.kvr").c_str()));
    EXPECT_FALSE(KFileIsStreamedArchive((m_dir / "elsewhere.kvr").c_str()));
    HKFile big = nullptr, small = nullptr;
    // Both files are opened but not read, so their records give offsets and block indexes while
    // the data is still absent.
    ASSERT_TRUE(OnThread([&] {
        return KFileOpenFileInArchive(m_handle, "data\\big.bin", 0, &big) &&
               KFileOpenFileInArchive(m_handle, "data\\small.bin", 0, &small);
    }));
    const std::int64_t bigAt = std::int64_t(big->record->entry.dataOffset);
    // The digests are stored in the file's region too, 16 bytes for each chunk: 100000 + 112 =
    // 100112 bytes to compare.
    const std::int64_t region = std::int64_t(m_big.size()) + 7 * 16;  // seven chunks, one digest each
    EXPECT_FALSE(KFileIsOpenFileAvailable(big, false));

    int outcome = -1;
    ASSERT_TRUE(OnThread([&] { return KFileMakeOpenFileLocal(big, true, &outcome, nullptr, 0); }));
    EXPECT_EQ(outcome, Tarnwell::Streaming::kOutcomeLocal);
    EXPECT_TRUE(KFileIsOpenFileAvailable(big, false));
    EXPECT_TRUE(KFileIsBlockAvailable(m_handle, std::uint32_t(big->record->blockIndex)));
    EXPECT_FALSE(KFileIsBlockAvailable(m_handle, std::uint32_t(small->record->blockIndex)));
    // Three answers: 1 for a file that is local, 0 for one that is in the archive but not yet
    // fetched, -1 for a name the archive does not hold.
    EXPECT_EQ(KFileCheckAvailable(m_handle, "data\\big.bin"), 1);
    EXPECT_EQ(KFileCheckAvailable(m_handle, "data\\small.bin"), 0);
    EXPECT_EQ(KFileCheckAvailable(m_handle, "data\\none.bin"), -1);
    // The file's region holds the archive's bytes, on disk.
    const std::string onDisk = TestSupport::ReadText(Data("a.kvr"));
    EXPECT_EQ(onDisk.substr(std::size_t(bigAt), std::size_t(region)),
              m_archive.substr(std::size_t(bigAt), std::size_t(region)));
    // Asking from a second process shows that what is present can be told without this process's
    // memory.
    EXPECT_EQ(SeenByAnotherProcess(Data("a.kvr"), std::int64_t(m_archive.size()), bigAt, region), "available=1\n");
    const std::int64_t smallAt = std::int64_t(small->record->entry.dataOffset);
    // Looks one chunk past the start, because fetching the first file may have brought along the
    // beginning of this one.
    EXPECT_EQ(SeenByAnotherProcess(Data("a.kvr"), std::int64_t(m_archive.size()), smallAt + kChunk, 100),
              "available=0\n");

    OnThread([&] { return KFileCloseFile(big) && KFileCloseFile(small); });
}

TEST(StreamedAvailability, WithStreamingOffEverythingIsPresent) {
    // Even archive handle 0 and an unknown name give 1 here, where a streamed archive answers -1
    // for an unknown name.
    EXPECT_EQ(KFileCheckAvailable(0, "data\\any.bin"), 1);
    EXPECT_TRUE(Tarnwell::Streaming::IsRangeAvailable(nullptr, 0, 10));
    EXPECT_FALSE(KFileIsStreamedArchive("/x.kvr"));
    int outcome = -1;
    // A question about presence is answered with yes, but a request to fetch is refused.
    EXPECT_FALSE(Tarnwell::Streaming::MakeRangeLocal(nullptr, 0, 10, &outcome, 0));
}

}  // namespace

namespace {

// Returns the number after key= in the tool's listing, or -1 if the tool cannot be started or the
// key does not appear.
std::int64_t InfoValue(const std::string& archive, const std::string& key) {
    const std::string tool = std::string(TARNWELL_SOURCE_DIR) + "/Tests/Tools/kvrref";
    FILE* out = popen(("python3 '" + tool + "' info '" + archive + "'").c_str(), "r");
    char line[256];
    std::int64_t value = -1;
    // Reads to the end even after a match, so that the tool can write all its output before pclose
    // waits for it. The "=" in the comparison keeps a key from matching a longer one that begins
    // the same way.
    while (out && std::fgets(line, sizeof line, out))
        if (std::string(line).rfind(key + "=", 0) == 0) value = std::atoll(line + key.size() + 1);
    if (out) pclose(out);
    return value;
}

TEST_F(StreamedArchive, ADamagedHeaderAndTableAreFetchedAgainWhenTheArchiveOpens) {
    Start({{"a.kvr", m_archive}});
    // Everything local first, then the table damaged before the archive opens.
    Tarnwell::File::FileHandle whole = Open(Data("a.kvr"));
    int outcome = -1;
    // With the whole file local, opening and reading need nothing from the server, so any later
    // request is a repair.
    ASSERT_TRUE(Tarnwell::Streaming::MakeRangeLocal(whole, 0, std::int64_t(m_archive.size()), &outcome, 0));
    const std::size_t asked = Ranges().size();
    const std::int64_t table = InfoValue(m_www + "/a.kvr", "hash_position");
    // Also stops the test when InfoValue found nothing and returned -1, which would put the damage
    // in the wrong place.
    ASSERT_GT(table, 0);
    Corrupt(Data("a.kvr"), table + 20);
    // Byte 40 lies inside the 208-byte header, so the header and the table are both damaged.
    Corrupt(Data("a.kvr"), 40);
    ASSERT_TRUE(OnThread([&] { return KFileOpenArchive(Data("a.kvr").c_str(), 0, 0, &m_handle); }));
    std::string got;
    ASSERT_TRUE(ReadArchived("data\\small.bin", &got));
    EXPECT_EQ(got, m_small);
    // One request for the header and one for the table; reading the file adds none, since its data
    // is already local.
    EXPECT_EQ(Ranges().size(), asked + 2);
    EXPECT_TRUE(Tarnwell::File::CloseFile(whole));
    const std::string log = RepairLogText();
    EXPECT_NE(log.find("Detected Kivra B/H table error: offset = " + std::to_string(table)), std::string::npos) << log;
    EXPECT_NE(log.find("Successfully re-read and verify the bad section"), std::string::npos);
    EXPECT_NE(log.find("Detected Kivra v3 header error: offset = 0, length = 208"), std::string::npos);
    EXPECT_NE(log.find("Successfully re-read and verify the bad kvr header: offset = 0, length = 208"),
              std::string::npos);
}

TEST_F(StreamedArchive, ATableTheServerKeepsSendingDamagedIsTriedThreeTimesAndRefused) {
    Start({{"a.kvr", m_archive}});
    Tarnwell::File::FileHandle whole = Open(Data("a.kvr"));
    int outcome = -1;
    // The good bytes must be local before the server's copy is replaced, so that the table is the
    // one part that fails.
    ASSERT_TRUE(Tarnwell::Streaming::MakeRangeLocal(whole, 0, std::int64_t(m_archive.size()), &outcome, 0));
    const std::int64_t table = InfoValue(m_www + "/a.kvr", "hash_position");
    ASSERT_GT(table, 0);
    std::string damaged = m_archive;
    // Flipping bits is sure to change the byte, whereas a fixed value might happen to equal the
    // old one.
    damaged[std::size_t(table + 20)] = char(damaged[std::size_t(table + 20)] ^ 0x5A);
    WriteBytes(m_www + "/a.kvr", damaged);
    // Damages the local table as well, since an intact one would never be fetched again.
    Corrupt(Data("a.kvr"), table + 20);
    int records = 0;
    HKFile file = nullptr;
    // The tables are read, and fetched again, when the first name is looked up.
    const bool found = OnThread([&] {
        // If the open fails, the lookup is skipped and file stays null.
        const bool ok = KFileOpenArchive(Data("a.kvr").c_str(), 0, 0, &m_handle) &&
                        KFileOpenFileInArchive(m_handle, "data\\small.bin", 0, &file);
        // The error records are read within the same OnThread call that produced them; a record
        // without a message is not counted.
        for (const auto* r = Tarnwell::ErrorList::Get(); r; r = r->next)
            records += r->message && std::strstr(r->message, "HandleLoadAndVerify - fail md5 verification ") ? 1 : 0;
        return ok;
    });
    EXPECT_TRUE(Tarnwell::File::CloseFile(whole));
    // The three tries are counted twice, here in the error records and below in the repair log.
    EXPECT_EQ(records, 3);
    const std::string log = RepairLogText();
    std::size_t failures = 0;
    for (std::size_t at = log.find("Failed to re-read and verify the bad section"); at != std::string::npos;
         at = log.find("Failed to re-read and verify the bad section", at + 1))
        ++failures;
    EXPECT_EQ(failures, 3u) << log;
    EXPECT_EQ(log.find("Successfully re-read and verify the bad section"), std::string::npos) << log;
    EXPECT_FALSE(found) << "a table that never matched its digest names no file";
    // Reached with a file if the lookup succeeded against expectation; it is then closed before
    // TearDown closes the archive.
    if (file) OnThread([&] { return KFileCloseFile(file); });
}

}  // namespace

namespace {

// An archive without chunk digests: a damaged sector fails the read, the
// file is marked missing and the second try reads it fetched again.
TEST_F(StreamingFixture, AFailedReadOfAStreamedArchiveFetchesTheFileAgain) {
    // This test uses the base fixture directly, so it sets its own log root, builds its own
    // archive and closes it by hand.
    TestSupport::ScopedLogRoot logRoot(m_dir.Path());
    mkdir(m_www.c_str(), 0700);
    std::string content;
    for (int i = 0; i < 3000; ++i) content += "line " + std::to_string(i) + " of packed text\n";
    WriteBytes(m_dir / "text.txt", content);
    const std::string tool = std::string(TARNWELL_SOURCE_DIR) + "/Tests/Tools/kvrref";
    ASSERT_EQ(std::system(("python3 '" + tool + "' create --version 1 '" + m_www + "/b.kvr' '" + (m_dir / "text.txt") +
                           "=data\\text.txt' > /dev/null")
                              .c_str()),
              0);
    const std::string archive = TestSupport::ReadText(m_www + "/b.kvr");
    Start({{"b.kvr", archive}});
    HKArchive handle = 0;
    ASSERT_TRUE(OnThread([&] { return KFileOpenArchive(Data("b.kvr").c_str(), 0, 0, &handle); }));
    // The position is optional, as it is needed once, to place the damage and to check the log.
    auto read = [&](std::string* out, std::int64_t* at) {
        return OnThread([&] {
            HKFile file = nullptr;
            if (!KFileOpenFileInArchive(handle, "data\\text.txt", 0, &file)) return false;
            if (at) *at = std::int64_t(file->record->entry.dataOffset);
            out->assign(std::size_t(KFileGetFileSize(file)), '\0');
            std::uint32_t got = 0;
            const bool ok = KFileReadFile(file, out->data(), std::uint32_t(out->size()), &got) && got == out->size();
            KFileCloseUnwritten(file);
            return ok;
        });
    };
    std::string got;
    std::int64_t at = 0;
    // The first read makes the file local and proves it good, so a later failure can come from the
    // damage alone.
    ASSERT_TRUE(read(&got, &at));
    ASSERT_EQ(got, content);
    // 300 bytes past the start of the stored data, so the damage hits the packed file and not the
    // header.
    Corrupt(Data("b.kvr"), at + 300);
    // The caller sees one successful read: the failed try, the fetch and the second try take place
    // inside it.
    ASSERT_TRUE(read(&got, nullptr));
    EXPECT_EQ(got, content);
    OnThread([&] { return KFileCloseArchive(handle); });
    Tarnwell::Log::CloseAll();
    const std::string log = TestSupport::ReadText(m_dir / "Logs/repair-on-demand.log");
    // The log names the file's position in the archive, the same offset that the first read
    // reported.
    EXPECT_NE(log.find("Repair of data\\text.txt: success, " + std::to_string(at)), std::string::npos) << log;
}

}  // namespace
