// Loose files: the ".part" block log, its index, and the real file it becomes.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Agent/P2P/Storage/LooseStorageFile.h"
#include "Support/TestSupport.h"

namespace BT = Shared::BitTorrent;

namespace {

constexpr int32_t kBlock = 16384;

std::vector<char> Pattern(int32_t length, char seed) {
    std::vector<char> data(static_cast<std::size_t>(length));
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(seed + i % 251);
    return data;
}

int64_t SizeOf(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 ? static_cast<int64_t>(info.st_size) : -1;
}

void WriteText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

bool WriteBlock(BT::StorageFile& file, int64_t offset, const std::vector<char>& data) {
    int32_t count = static_cast<int32_t>(data.size());
    return file.Write(offset, data.data(), &count) && count == static_cast<int32_t>(data.size());
}

class StopAtOnce : public BT::ProgressCallback {
public:
    bool Progress(int64_t) override { return false; }
    bool Wants(const std::vector<std::string>&) override { return true; }
    int32_t Flag() override { return 0; }
};

class LooseFileTest : public ::testing::Test {
protected:
    TestSupport::TempDir dir;
    std::string path = dir / "sub/data.bin";
};

}  // namespace

TEST_F(LooseFileTest, BlocksOutOfOrderReadBackInOrderAndFinalizeIntoTheRealFile) {
    auto file = BT::LooseStorageFile::Make(path, 3 * kBlock, nullptr);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->GetKind(), BT::kKindLoose);
    const int64_t offsets[] = {kBlock, 0, 2 * kBlock};
    std::vector<char> expected(3 * kBlock);
    for (int64_t offset : offsets) {
        auto data = Pattern(kBlock, static_cast<char>(offset / kBlock + 1));
        std::memcpy(expected.data() + offset, data.data(), data.size());
        ASSERT_TRUE(WriteBlock(*file, offset, data));
        EXPECT_EQ(file->IsComplete(), offset == 2 * kBlock);
    }
    EXPECT_EQ(SizeOf(path + ".part"), 3 * (kBlock + 16));
    EXPECT_EQ(SizeOf(path), -1);  // nothing but the log while downloading

    std::vector<char> back(3 * kBlock);
    int32_t count = 3 * kBlock;
    ASSERT_TRUE(file->Read(0, back.data(), &count));
    EXPECT_EQ(count, 3 * kBlock);
    EXPECT_EQ(back, expected);

    file->Finalize();
    EXPECT_EQ(SizeOf(path + ".part"), -1);
    std::string real = TestSupport::ReadText(path);
    EXPECT_EQ(std::vector<char>(real.begin(), real.end()), expected);
    EXPECT_TRUE(file->IsComplete());
    count = 10;
    char tail[10];
    ASSERT_TRUE(file->Read(2 * kBlock, tail, &count));
    EXPECT_EQ(std::memcmp(tail, expected.data() + 2 * kBlock, 10), 0);
}

TEST_F(LooseFileTest, IndexIsRebuiltFromThePartFileOnReopen) {
    {
        auto file = BT::LooseStorageFile::Make(path, 2 * kBlock, nullptr);
        ASSERT_TRUE(WriteBlock(*file, kBlock, Pattern(kBlock, 7)));
    }
    auto file = BT::LooseStorageFile::Make(path, 2 * kBlock, nullptr);
    ASSERT_TRUE(file);
    EXPECT_TRUE(file->HasRange(kBlock, kBlock));
    EXPECT_FALSE(file->HasRange(0, kBlock));
    std::vector<char> back(kBlock);
    int32_t count = kBlock;
    ASSERT_TRUE(file->Read(kBlock, back.data(), &count));
    EXPECT_EQ(back, Pattern(kBlock, 7));
    // A read that starts in a hole moves nothing.
    count = kBlock;
    EXPECT_FALSE(file->Read(0, back.data(), &count));
    EXPECT_EQ(count, 0);
}

// Bytes the caller no longer needs go to the log's whole pages past the
// page cache, moved about in their buffer: blocks that start and end at
// every place in a page, one of several MiB, one from an unaligned buffer
// and one written the ordinary way leave the log byte for byte as headers
// and blocks, and the real file as the blocks.
TEST_F(LooseFileTest, BlocksWhoseBuffersMayBeReusedLeaveTheLogAndTheRealFileExact) {
    const int32_t lengths[] = {100, 4096 - 3 * 16 - 100, 8192, 5, 3 << 20, kBlock, 4096, 7, kBlock + 1};
    int64_t size = 0;
    for (int32_t length : lengths) size += length;
    std::unique_ptr<char, decltype(&std::free)> pages(static_cast<char*>(std::aligned_alloc(4096, (3 << 20) + 4096)),
                                                      &std::free);
    ASSERT_TRUE(pages);
    std::string expectedLog;
    std::string expected;
    auto file = BT::LooseStorageFile::Make(path, size, nullptr);
    ASSERT_TRUE(file);
    {
        int64_t offset = 0;
        char seed = 1;
        for (int32_t length : lengths) {
            const auto data = Pattern(length, seed);
            char* at = pages.get() + (seed == 6 ? 16 : 0);
            std::memcpy(at, data.data(), data.size());
            int32_t count = length;
            const bool ok = seed == 8 ? file->Write(offset, at, &count) : file->WriteConsuming(offset, at, &count);
            ASSERT_TRUE(ok && count == length) << "block of " << length;
            unsigned char header[16];
            for (int i = 0; i < 8; ++i) {
                header[i] = static_cast<unsigned char>(static_cast<uint64_t>(offset) >> (8 * i));
                header[8 + i] = static_cast<unsigned char>(static_cast<uint64_t>(length) >> (8 * i));
            }
            expectedLog.append(reinterpret_cast<const char*>(header), sizeof header);
            expectedLog.append(data.begin(), data.end());
            expected.append(data.begin(), data.end());
            offset += length;
            ++seed;
        }
    }
    EXPECT_TRUE(TestSupport::ReadText(path + ".part") == expectedLog) << "the log differs from its blocks";
    ASSERT_TRUE(file->Finalize());
    EXPECT_TRUE(TestSupport::ReadText(path) == expected) << "the real file differs from the blocks";
}

TEST_F(LooseFileTest, HasRangeNeedsStoredBlocksWithoutAGap) {
    auto file = BT::LooseStorageFile::Make(path, 4 * kBlock, nullptr);
    ASSERT_TRUE(WriteBlock(*file, 0, Pattern(kBlock, 1)));
    ASSERT_TRUE(WriteBlock(*file, kBlock, Pattern(kBlock, 2)));
    ASSERT_TRUE(WriteBlock(*file, 3 * kBlock, Pattern(kBlock, 3)));
    EXPECT_TRUE(file->HasRange(0, 2 * kBlock));  // two blocks side by side
    EXPECT_TRUE(file->HasRange(0, kBlock));
    EXPECT_TRUE(file->HasRange(100, 100));
    EXPECT_FALSE(file->HasRange(kBlock, 2 * kBlock));  // the third block is missing
    EXPECT_FALSE(file->HasRange(0, 4 * kBlock));
    EXPECT_TRUE(file->HasRange(3 * kBlock, kBlock));
}

TEST_F(LooseFileTest, ABlockSentAgainReplacesTheOldBytesInPlace) {
    auto file = BT::LooseStorageFile::Make(path, 2 * kBlock, nullptr);
    ASSERT_TRUE(WriteBlock(*file, 0, Pattern(kBlock, 1)));
    ASSERT_TRUE(WriteBlock(*file, 0, Pattern(kBlock, 9)));
    EXPECT_EQ(SizeOf(path + ".part"), kBlock + 16);  // no second copy in the log
    std::vector<char> back(kBlock);
    int32_t count = kBlock;
    ASSERT_TRUE(file->Read(0, back.data(), &count));
    EXPECT_EQ(back, Pattern(kBlock, 9));
}

TEST_F(LooseFileTest, ADiscardedPieceIsDownloadedAgainAndTheNewBytesAreKept) {
    auto file = BT::LooseStorageFile::Make(path, 2 * kBlock, nullptr);
    ASSERT_TRUE(WriteBlock(*file, 0, Pattern(kBlock, 1)));  // bad bytes
    ASSERT_TRUE(WriteBlock(*file, kBlock, Pattern(kBlock, 2)));
    file->Discard(0, kBlock);
    EXPECT_FALSE(file->HasRange(0, kBlock));
    EXPECT_FALSE(file->IsComplete());
    ASSERT_TRUE(WriteBlock(*file, 0, Pattern(kBlock, 5)));  // good bytes
    EXPECT_EQ(SizeOf(path + ".part"), 2 * (kBlock + 16));
    ASSERT_TRUE(file->IsComplete());
    file.reset();

    // After a restart the log still gives the new bytes.
    file = BT::LooseStorageFile::Make(path, 2 * kBlock, nullptr);
    ASSERT_TRUE(file->IsComplete());
    file->Finalize();
    std::string real = TestSupport::ReadText(path);
    ASSERT_EQ(real.size(), 2u * kBlock);
    EXPECT_EQ(std::vector<char>(real.begin(), real.begin() + kBlock), Pattern(kBlock, 5));
}

// A piece that failed its check leaves the log dead, not present: a restart
// reads it back as missing, and the same block sent again takes its place.
TEST_F(LooseFileTest, ADiscardedPieceStaysMissingAfterARestart) {
    {
        auto file = BT::LooseStorageFile::Make(path, 2 * kBlock, nullptr);
        ASSERT_TRUE(WriteBlock(*file, 0, Pattern(kBlock, 1)));  // bad bytes
        ASSERT_TRUE(WriteBlock(*file, kBlock, Pattern(kBlock, 2)));
        file->Discard(0, kBlock);
    }
    {
        auto file = BT::LooseStorageFile::Make(path, 2 * kBlock, nullptr);
        ASSERT_TRUE(file);
        EXPECT_FALSE(file->HasRange(0, kBlock));
        EXPECT_TRUE(file->HasRange(kBlock, kBlock));
        EXPECT_FALSE(file->IsComplete());
        ASSERT_TRUE(WriteBlock(*file, 0, Pattern(kBlock, 5)));  // good bytes
        EXPECT_EQ(SizeOf(path + ".part"), 2 * (kBlock + 16));
    }
    auto file = BT::LooseStorageFile::Make(path, 2 * kBlock, nullptr);
    ASSERT_TRUE(file->IsComplete());
    file->Finalize();
    std::string real = TestSupport::ReadText(path);
    ASSERT_EQ(real.size(), 2u * kBlock);
    EXPECT_EQ(std::vector<char>(real.begin(), real.begin() + kBlock), Pattern(kBlock, 5));
}

TEST_F(LooseFileTest, ABlockTornByACrashIsCutOffAndTheBlocksBeforeItStay) {
    {
        auto file = BT::LooseStorageFile::Make(path, 2 * kBlock, nullptr);
        ASSERT_TRUE(WriteBlock(*file, 0, Pattern(kBlock, 1)));
        ASSERT_TRUE(WriteBlock(*file, kBlock, Pattern(kBlock, 2)));
    }
    // The last header promises more than the file holds.
    ASSERT_EQ(::truncate((path + ".part").c_str(), kBlock + 16 + 100), 0);
    auto file = BT::LooseStorageFile::Make(path, 2 * kBlock, nullptr);
    ASSERT_TRUE(file);
    EXPECT_TRUE(file->HasRange(0, kBlock));
    EXPECT_FALSE(file->HasRange(kBlock, 1));
    EXPECT_EQ(SizeOf(path + ".part"), kBlock + 16);
    ASSERT_TRUE(WriteBlock(*file, kBlock, Pattern(kBlock, 2)));
    EXPECT_TRUE(file->IsComplete());
}

TEST_F(LooseFileTest, AStopWhileReadingTheLogLeavesItUnchanged) {
    {
        auto file = BT::LooseStorageFile::Make(path, 2 * kBlock, nullptr);
        ASSERT_TRUE(WriteBlock(*file, 0, Pattern(kBlock, 1)));
    }
    StopAtOnce stop;
    EXPECT_FALSE(BT::LooseStorageFile::Make(path, 2 * kBlock, &stop));
    EXPECT_EQ(SizeOf(path + ".part"), kBlock + 16);
}

TEST_F(LooseFileTest, AFileAtItsFullSizeIsUsedAsItIsAndAnEmptyOneIsMadeAtOnce) {
    ::mkdir((dir / "sub").c_str(), 0755);
    WriteText(path, std::string(100, 'x'));
    WriteText(path + ".part", "left over");
    auto file = BT::LooseStorageFile::Make(path, 100, nullptr);
    ASSERT_TRUE(file);
    EXPECT_TRUE(file->IsComplete());
    EXPECT_TRUE(file->HasRange(0, 100));
    EXPECT_FALSE(file->HasRange(50, 51));
    char byte = 0;
    int32_t count = 1;
    ASSERT_TRUE(file->Read(99, &byte, &count));
    EXPECT_EQ(byte, 'x');

    std::string empty = dir / "empty.bin";
    auto zero = BT::LooseStorageFile::Make(empty, 0, nullptr);
    ASSERT_TRUE(zero);
    EXPECT_TRUE(zero->IsComplete());
    EXPECT_EQ(SizeOf(empty), 0);
}

// Blocks also go to their place in a temporary real file, which finishing
// completes from the log (what an earlier run logged) and renames into
// place; a temporary file an earlier run left is not trusted.
TEST_F(LooseFileTest, TheRealFileIsWrittenAlongsideAndMovedIntoPlace) {
    const std::string temporary = path + ".part.tmp";
    std::vector<char> expected;
    for (char seed : {1, 2, 3}) {
        auto block = Pattern(kBlock, seed);
        expected.insert(expected.end(), block.begin(), block.end());
    }
    {
        auto file = BT::LooseStorageFile::Make(path, 3 * kBlock, nullptr);
        ASSERT_TRUE(WriteBlock(*file, kBlock, Pattern(kBlock, 2)));
    }
    WriteText(temporary, std::string(3 * kBlock, 'x'));  // as a crash may leave it
    auto file = BT::LooseStorageFile::Make(path, 3 * kBlock, nullptr);
    ASSERT_TRUE(file);
    EXPECT_EQ(SizeOf(temporary), -1);
    ASSERT_TRUE(WriteBlock(*file, 2 * kBlock, Pattern(kBlock, 3)));
    ASSERT_TRUE(WriteBlock(*file, 0, Pattern(kBlock, 1)));
    EXPECT_EQ(SizeOf(temporary), 3 * kBlock);
    EXPECT_EQ(SizeOf(path), -1);
    ASSERT_TRUE(file->Finalize());
    std::string real = TestSupport::ReadText(path);
    EXPECT_EQ(std::vector<char>(real.begin(), real.end()), expected);
    EXPECT_EQ(SizeOf(temporary), -1);
    EXPECT_EQ(SizeOf(path + ".part"), -1);
}

// Page-aligned blocks go to the temporary file past the page cache, the
// others through it; both kinds at the same offsets, in either order (a
// block sent again after a failed check), leave the last bytes written.
TEST_F(LooseFileTest, CachedAndUncachedWritesOfTheRealFileAgree) {
    constexpr int32_t kTail = 100;
    const int32_t size = 3 * kBlock + kTail;
    std::unique_ptr<char, decltype(&std::free)> pages(static_cast<char*>(std::aligned_alloc(4096, kBlock + 4096)),
                                                      &std::free);
    ASSERT_TRUE(pages);
    auto file = BT::LooseStorageFile::Make(path, size, nullptr);
    ASSERT_TRUE(file);
    // seed, offset, aligned: block 0 uncached then cached, block 1 the other
    // way round, block 2 uncached once, the tail (no whole page) cached.
    const struct {
        char seed;
        int64_t offset;
        int32_t length;
        bool aligned;
    } writes[] = {{9, 0, kBlock, true},      {1, 0, kBlock, false},         {8, kBlock, kBlock, false},
                  {2, kBlock, kBlock, true}, {3, 2 * kBlock, kBlock, true}, {4, 3 * kBlock, kTail, false}};
    for (const auto& w : writes) {
        const auto data = Pattern(w.length, w.seed);
        char* at = pages.get() + (w.aligned ? 0 : 1);
        std::memcpy(at, data.data(), data.size());
        int32_t count = w.length;
        ASSERT_TRUE(file->Write(w.offset, at, &count)) << "seed " << int(w.seed);
    }
    ASSERT_TRUE(file->Finalize());
    std::string expected;
    for (const auto& w : writes)
        if (w.seed < 5) {
            const auto data = Pattern(w.length, w.seed);
            expected.append(data.begin(), data.end());
        }
    EXPECT_TRUE(TestSupport::ReadText(path) == expected) << "the real file differs from the blocks written last";
}

// Without a temporary file (here a folder takes its name) the real file is
// written from the log.
TEST_F(LooseFileTest, WithoutATemporaryFileTheRealFileIsCopiedFromTheLog) {
    ASSERT_EQ(::system(("mkdir -p '" + path + ".part.tmp'").c_str()), 0);
    auto file = BT::LooseStorageFile::Make(path, 2 * kBlock, nullptr);
    ASSERT_TRUE(file);
    ASSERT_TRUE(WriteBlock(*file, kBlock, Pattern(kBlock, 2)));
    ASSERT_TRUE(WriteBlock(*file, 0, Pattern(kBlock, 1)));
    ASSERT_TRUE(file->Finalize());
    std::string real = TestSupport::ReadText(path);
    ASSERT_EQ(real.size(), 2u * kBlock);
    EXPECT_EQ(std::vector<char>(real.begin() + kBlock, real.end()), Pattern(kBlock, 2));
}
