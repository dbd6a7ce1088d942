// A torrent's storage: the file map, the kinds chosen for each file, the
// piece check from what the files hold, and its errors.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Agent/P2P/Storage/TarnwellDiskIo.h"
#include "Agent/P2P/Storage/TorrentStorage.h"
#include "Support/TestSupport.h"

namespace BT = Shared::BitTorrent;

namespace {

BT::StorageFileEntry Entry(const std::string& path, int64_t size, const std::string& type = "",
                           std::vector<std::string> tags = {}) {
    BT::StorageFileEntry entry;
    entry.path = path;
    entry.size = size;
    entry.keys.type = type;
    entry.keys.tags = std::move(tags);
    entry.keys.path = path;
    return entry;
}

std::unique_ptr<BT::TorrentStorage> MakeStorage(const std::string& savePath, std::vector<BT::StorageFileEntry> entries,
                                                int64_t pieceLength, std::vector<std::string> tags = {}) {
    return std::make_unique<BT::TorrentStorage>(savePath, std::move(entries), pieceLength,
                                                std::make_unique<BT::TagProgressCallback>(std::move(tags), 0));
}

// Writes as the disk's jobs do, from a buffer the storage may use up.
int Write(BT::TorrentStorage& storage, int64_t piece, int64_t offset, int64_t length, const char* bytes) {
    std::vector<char> copy(bytes, bytes + length);
    return storage.WriteConsuming(piece, offset, length, copy.data());
}

}  // namespace

TEST(TorrentStorageTest, ThreeFilesOfTenZeroAndTwentyBytes) {
    TestSupport::TempDir dir;
    auto storage = MakeStorage(dir.Path(), {Entry("a", 10), Entry("b", 0), Entry("c", 20)}, 16);
    ASSERT_TRUE(storage->Open());
    EXPECT_EQ(storage->MappedFiles(), 2u);
    EXPECT_EQ(storage->TotalSize(), 30);
    ASSERT_NE(storage->FileAt(0), nullptr);
    ASSERT_NE(storage->FileAt(10), nullptr);
    EXPECT_EQ(storage->PieceSize(1), 14);

    char all[30];
    for (int i = 0; i < 30; ++i) all[i] = static_cast<char>('A' + i);
    ASSERT_EQ(Write(*storage, 0, 0, 16, all), 0);
    ASSERT_EQ(Write(*storage, 1, 0, 14, all + 16), 0);
    char back[10] = {};
    ASSERT_EQ(storage->Read(0, 5, 10, back), 0);  // 5 bytes of "a", 5 of "c"
    EXPECT_EQ(std::memcmp(back, all + 5, 10), 0);
    EXPECT_EQ(storage->Read(1, 10, 5, back), 4);  // beyond the last piece
    EXPECT_TRUE(storage->HasPiece(1));
    // Piece 0: one stored block of "a" and one of "c" cover it.
    EXPECT_TRUE(storage->HasPiece(0));
    EXPECT_EQ(TestSupport::ReadText(dir / "b"), "");  // the empty file exists
}

TEST(TorrentStorageTest, APieceAcrossTwoFilesIsPresentOnlyWhenBothPartsAre) {
    TestSupport::TempDir dir;
    auto storage = MakeStorage(dir.Path(), {Entry("a", 9), Entry("c", 20)}, 10);
    ASSERT_TRUE(storage->Open());
    char data[10] = "012345678";
    ASSERT_EQ(Write(*storage, 0, 0, 9, data), 0);
    EXPECT_FALSE(storage->HasPiece(0));  // its last byte lies in "c", not yet written
    ASSERT_EQ(Write(*storage, 0, 9, 1, data), 0);
    EXPECT_TRUE(storage->HasPiece(0));
    storage->DiscardPiece(0);
    EXPECT_FALSE(storage->HasPiece(0));
}

TEST(TorrentStorageTest, KindsFollowTheTypeAndTheWantedTags) {
    TestSupport::TempDir dir;
    struct Case {
        const char* type;
        std::vector<std::string> tags;
        int32_t kind;
    };
    const Case cases[] = {
        {"STREAMING", {"base"}, BT::kKindStreaming},
        {"streaming", {"deDE"}, BT::kKindDummy},
        {"Alignment", {"deDE"}, BT::kKindAlignment},
        {"", {}, BT::kKindLoose},
        {"other", {}, BT::kKindLoose},
        {"loose", {"deDE"}, BT::kKindLoose},
    };
    std::vector<BT::StorageFileEntry> entries;
    for (std::size_t i = 0; i < std::size(cases); ++i)
        entries.push_back(Entry("f" + std::to_string(i), 100, cases[i].type, cases[i].tags));
    auto storage = MakeStorage(dir.Path(), entries, 64, {"base", "enUS"});
    ASSERT_TRUE(storage->Open());
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        BT::StorageFile* file = storage->FileAt(static_cast<int64_t>(i) * 100);
        ASSERT_NE(file, nullptr) << i;
        EXPECT_EQ(file->GetKind(), cases[i].kind) << cases[i].type;
    }
    // Neither the alignment file nor the unwanted streamed file reach the disk.
    EXPECT_NE(::access((dir / "f2").c_str(), F_OK), 0);
    EXPECT_NE(::access((dir / "f1").c_str(), F_OK), 0);

    BT::StorageFile* alignment = storage->FileAt(200);
    char buffer[100];
    std::memset(buffer, 1, sizeof buffer);
    int32_t count = 100;
    EXPECT_TRUE(alignment->Read(60, buffer, &count));
    EXPECT_EQ(count, 40);
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(buffer[39], 0);
    EXPECT_EQ(buffer[40], 1);
    BT::StorageFile* dummy = storage->FileAt(100);
    count = 10;
    EXPECT_TRUE(dummy->Write(0, buffer, &count));
    EXPECT_FALSE(dummy->HasRange(0, 10));
    EXPECT_TRUE(alignment->HasRange(0, 10));
}

// Written bytes of a streamed file are neither present nor served until
// their piece passed its check; the check itself reads them.
TEST(TorrentStorageTest, AStreamedFileKeepsItsBytesInAPartialFileAndClaimsThemOnlyOnceConfirmed) {
    TestSupport::TempDir dir;
    auto storage = MakeStorage(dir.Path(), {Entry("s/x.bin", 40000, "streaming", {"base"})}, 32768);
    ASSERT_TRUE(storage->Open());
    std::vector<char> data(32768, 'q');
    ASSERT_EQ(Write(*storage, 0, 0, 32768, data.data()), 0);
    std::vector<char> back(32768);
    EXPECT_FALSE(storage->HasPiece(0));
    EXPECT_NE(storage->Read(0, 0, 32768, back.data()), 0);
    ASSERT_EQ(storage->ReadToCheck(0, 0, 32768, back.data()), 0);
    EXPECT_EQ(back, data);
    storage->ConfirmPiece(0);
    EXPECT_TRUE(storage->HasPiece(0));
    EXPECT_FALSE(storage->HasPiece(1));
    std::fill(back.begin(), back.end(), 0);
    ASSERT_EQ(storage->Read(0, 0, 32768, back.data()), 0);
    EXPECT_EQ(back, data);
}

// The field byte of a 40000-byte streamed file: its three chunks' bits.
static int PresentChunksOnDisk(const std::string& path) {
    const std::string bytes = TestSupport::ReadText(path);
    return bytes.size() > 40000 ? __builtin_popcount(static_cast<unsigned char>(bytes[40000])) : -1;
}

// A streamed piece that failed its check is missing at once, on disk too
// (no close in between, as after a kill), is never served, and comes back
// only when written and confirmed again; the other piece keeps its bytes.
TEST(TorrentStorageTest, AFailedStreamedPieceGoesMissingAndIsNeverServed) {
    TestSupport::TempDir dir;
    const std::string path = dir / "s/x.bin";
    std::vector<char> bad(32768, 'b'), tail(40000 - 32768, 't'), back(32768);
    {
        auto storage = MakeStorage(dir.Path(), {Entry("s/x.bin", 40000, "streaming", {"base"})}, 32768);
        ASSERT_TRUE(storage->Open());
        ASSERT_EQ(Write(*storage, 0, 0, 32768, bad.data()), 0);
        ASSERT_EQ(Write(*storage, 1, 0, static_cast<int>(tail.size()), tail.data()), 0);
        storage->ConfirmPiece(0);
        storage->ConfirmPiece(1);
        storage->FileAt(0)->Close();
        ASSERT_EQ(PresentChunksOnDisk(path), 3);
        storage->DiscardPiece(0);
        EXPECT_EQ(PresentChunksOnDisk(path), 1);
        EXPECT_FALSE(storage->HasPiece(0));
        EXPECT_TRUE(storage->HasPiece(1));
        EXPECT_NE(storage->Read(0, 0, 32768, back.data()), 0);
    }
    auto storage = MakeStorage(dir.Path(), {Entry("s/x.bin", 40000, "streaming", {"base"})}, 32768);
    ASSERT_TRUE(storage->Open());
    EXPECT_FALSE(storage->HasPiece(0));
    EXPECT_TRUE(storage->HasPiece(1));
    std::vector<char> good(32768, 'g');
    ASSERT_EQ(Write(*storage, 0, 0, 32768, good.data()), 0);
    storage->ConfirmPiece(0);
    ASSERT_EQ(storage->Read(0, 0, 32768, back.data()), 0);
    EXPECT_EQ(back, good);
}

TEST(TorrentStorageTest, OpeningFailsForTooLittleSpaceAndForPathsLeavingTheSavePath) {
    TestSupport::TempDir dir;
    auto huge = MakeStorage(dir.Path(), {Entry("big", int64_t(1) << 60)}, 1 << 20);
    try {
        huge->Open();
        FAIL() << "no exception";
    } catch (const BT::StorageException& e) {
        EXPECT_EQ(e.code, 11);
        EXPECT_EQ(e.path, dir.Path());
    }
    // Alignment files and unwanted tags need no space.
    auto padded = MakeStorage(dir.Path(),
                              {Entry("pad/alignment", int64_t(1) << 60, "alignment"),
                               Entry("de", int64_t(1) << 60, "streaming", {"deDE"}), Entry("x", 1)},
                              1 << 20, {"base"});
    EXPECT_TRUE(padded->Open());

    for (const char* bad : {"../escape", "a/../../escape", "/etc/passwd"}) {
        auto storage = MakeStorage(dir.Path(), {Entry(bad, 10)}, 16);
        EXPECT_THROW(storage->Open(), BT::StorageException) << bad;
    }
}

// An open that failed (a full disk, a folder that could not be made) is
// tried again by the next write: once the cause is gone the bytes land.
TEST(TorrentStorageTest, AWriteAfterAFailedOpenOpensTheFiles) {
    TestSupport::TempDir dir;
    const std::string blocker = dir.Path() + "/sub";
    ASSERT_EQ(::close(::open(blocker.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644)), 0);  // not a folder
    auto storage = MakeStorage(dir.Path(), {Entry("sub/a", 10)}, 16);
    EXPECT_THROW(storage->Open(), BT::StorageException);
    ASSERT_EQ(::unlink(blocker.c_str()), 0);
    char bytes[] = "0123456789";
    EXPECT_EQ(Write(*storage, 0, 0, 10, bytes), 0);
    char back[10] = {};
    EXPECT_EQ(storage->Read(0, 0, 10, back), 0);
    EXPECT_EQ(std::string(back, 10), "0123456789");
}

TEST(TorrentStorageTest, FileErrorsBecomeLibtorrentErrors) {
    const std::pair<int32_t, int> cases[] = {{1, EEXIST}, {2, ENOENT},  {3, EACCES}, {4, EACCES},
                                             {8, EIO},    {11, ENOSPC}, {107, EIO},  {100 + ENOSPC, ENOSPC}};
    for (const auto& c : cases) {
        lt::storage_error error = BT::StorageErrorFor(BT::StorageException(c.first, "p"), lt::operation_t::file_open);
        EXPECT_EQ(error.ec.value(), c.second) << c.first;
        EXPECT_TRUE(error) << c.first;
    }
    EXPECT_FALSE(BT::StorageErrorFor(BT::StorageException(0, "p"), lt::operation_t::file_open));
    EXPECT_STREQ(BT::StorageException(11, "/x").message.c_str(),
                 "StorageException - file: /x - Tarnwell::File::Error: 11");
}
