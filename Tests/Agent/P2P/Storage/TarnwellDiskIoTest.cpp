// The disk layer as libtorrent drives it: blocks held until their piece's
// hash, a passing piece written once, a failing one never, leading blocks
// written hashed past the bound on held bytes, and a streamed piece that
// reached the disk unchecked never trusted after a kill.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>
#include <libtorrent/hasher.hpp>
#include <libtorrent/io_context.hpp>
#include <libtorrent/storage_defs.hpp>

#include "Agent/P2P/Storage/TarnwellDiskIo.h"
#include "Support/TestSupport.h"

namespace BT = Shared::BitTorrent;

namespace {

constexpr int kPiece = 32768;
constexpr int kBlock = 16384;
constexpr int kPieces = 4;

int64_t SizeOf(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 ? static_cast<int64_t>(info.st_size) : -1;
}

// A torrent of one file "game/f.bin" of four pieces (or as many as asked),
// of the given type.
struct OneFileTorrent {
    std::string content;
    std::shared_ptr<lt::torrent_info> info;
    BT::TorrentKeys keys;
    int pieceSize;

    explicit OneFileTorrent(const char* type, int pieceSize = kPiece, int pieces = kPieces) : pieceSize(pieceSize) {
        std::mt19937 random(7);
        for (int i = 0; i < pieceSize * pieces; ++i) content.push_back(static_cast<char>(random()));
        lt::file_storage fs;
        fs.add_file("game/f.bin", static_cast<int64_t>(content.size()));
        lt::create_torrent ct(fs, pieceSize, lt::create_torrent::v1_only);
        for (int p = 0; p < pieces; ++p)
            ct.set_hash(lt::piece_index_t(p), lt::hasher(content.data() + p * pieceSize, pieceSize).final());
        lt::entry e = ct.generate();
        e["info"]["files"].list()[0]["type"] = type;
        e["info"]["files"].list()[0]["tags"].list().push_back(lt::entry("base"));
        std::string data;
        lt::bencode(std::back_inserter(data), e);
        std::string error;
        EXPECT_TRUE(BT::ReadTorrentKeys(data.data(), data.size(), keys, error)) << error;
        info = std::make_shared<lt::torrent_info>(lt::span<const char>(data.data(), static_cast<int>(data.size())),
                                                  lt::from_span);
    }
    const char* Piece(int p) const { return content.data() + p * pieceSize; }
};

// One disk layer over a save folder, driven the way the session drives it.
class Disk {
public:
    Disk(const OneFileTorrent& torrent, const std::string& save) : m_torrent(torrent), m_save(save) {
        m_disk = std::make_unique<BT::TarnwellDiskIo>(m_ioc);
        const lt::sha1_hash hash = torrent.info->info_hashes().v1;
        m_disk->Register(hash, BT::StorageSetup{torrent.info, torrent.keys, {"base"}, 0});
        lt::storage_params params(torrent.info->files(), nullptr, m_save, lt::storage_mode_sparse, m_priorities, hash);
        m_holder = m_disk->new_torrent(params, nullptr);
    }
    ~Disk() {
        m_holder.reset();
        m_disk->abort(true);
    }

    lt::status_t Check() {
        lt::status_t result{};
        Run([&](bool& done) {
            m_disk->async_check_files(lt::storage_index_t(m_holder), nullptr, {},
                                      [&](lt::status_t s, const lt::storage_error&) {
                                          result = s;
                                          done = true;
                                      });
        });
        return result;
    }
    void WritePiece(int p, const char* data) {
        for (int block = 0; block < m_torrent.pieceSize / kBlock; ++block) WriteBlock(p, block, data + block * kBlock);
    }
    // data: the block's bytes.
    void WriteBlock(int p, int block, const char* data) {
        Run([&](bool& done) {
            m_disk->async_write(lt::storage_index_t(m_holder),
                                lt::peer_request{lt::piece_index_t(p), block * kBlock, kBlock}, data, nullptr,
                                [&](const lt::storage_error& e) {
                                    EXPECT_FALSE(e) << e.ec.message();
                                    done = true;
                                },
                                {});
        });
    }
    int64_t Reads() const { return m_disk->ReadCount(); }
    // The piece's hash as the disk layer computes it; checking: as the
    // session's check of existing data asks.
    lt::sha1_hash Hash(int p, bool checking = false) {
        lt::sha1_hash result;
        lt::disk_job_flags_t flags = lt::disk_interface::v1_hash;
        if (checking) flags |= lt::disk_interface::volatile_read | lt::disk_interface::sequential_access;
        Run([&](bool& done) {
            m_disk->async_hash(lt::storage_index_t(m_holder), lt::piece_index_t(p), {}, flags,
                               [&](lt::piece_index_t, const lt::sha1_hash& h, const lt::storage_error&) {
                                   result = h;
                                   done = true;
                               });
        });
        return result;
    }
    bool Passes(int p, bool checking = false) {
        return Hash(p, checking) == m_torrent.info->hash_for_piece(lt::piece_index_t(p));
    }
    // True when the piece's bytes are served, and then they equal data.
    bool Serves(int p, std::string* data) {
        bool ok = false;
        Run([&](bool& done) {
            const int size = m_torrent.pieceSize;
            m_disk->async_read(lt::storage_index_t(m_holder), lt::peer_request{lt::piece_index_t(p), 0, size},
                               [&, size](lt::disk_buffer_holder buffer, const lt::storage_error& e) {
                                   ok = !e;
                                   if (ok) data->assign(buffer.data(), static_cast<std::size_t>(size));
                                   done = true;
                               },
                               {});
        });
        return ok;
    }
    void Clear(int p) {
        Run([&](bool& done) {
            m_disk->async_clear_piece(lt::storage_index_t(m_holder), lt::piece_index_t(p),
                                      [&](lt::piece_index_t) { done = true; });
        });
    }
    void Release() {
        Run([&](bool& done) { m_disk->async_release_files(lt::storage_index_t(m_holder), [&] { done = true; }); });
    }

private:
    template <class Start>
    void Run(Start start) {
        bool done = false;
        start(done);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done && std::chrono::steady_clock::now() < end) m_ioc.run_one_for(std::chrono::milliseconds(50));
        ASSERT_TRUE(done) << "the disk layer did not answer";
    }

    const OneFileTorrent& m_torrent;
    std::string m_save;
    lt::io_context m_ioc;
    lt::aux::vector<lt::download_priority_t, lt::file_index_t> m_priorities;
    std::unique_ptr<BT::TarnwellDiskIo> m_disk;
    lt::storage_holder m_holder;
};

}  // namespace

// A loose piece is written to the part log once, as one block, and only
// after it passed: a piece that failed leaves no byte on disk.
TEST(TarnwellDiskIoTest, APieceReachesThePartLogOnceAndOnlyAfterItPassed) {
    TestSupport::TempDir dir;
    OneFileTorrent torrent("loose");
    const std::string part = dir / "game/f.bin.part";
    Disk disk(torrent, dir.Path());
    disk.Check();
    std::string wrong(torrent.Piece(0), kPiece);
    wrong[100] ^= 1;
    disk.WritePiece(0, wrong.data());
    EXPECT_FALSE(disk.Passes(0));
    EXPECT_EQ(SizeOf(part), 0) << "a piece that failed reached the disk";
    disk.Clear(0);
    disk.WritePiece(0, torrent.Piece(0));
    EXPECT_TRUE(disk.Passes(0));
    EXPECT_EQ(SizeOf(part), 16 + kPiece);
    std::string back;
    ASSERT_TRUE(disk.Serves(0, &back));
    EXPECT_EQ(back, std::string(torrent.Piece(0), kPiece));
}

// Past the bound on held bytes, the oldest pieces' leading blocks go to the
// files hashed on the way: here blocks come to every piece in turn, so each
// piece goes out in several runs, and every piece still passes without a
// read. A piece with a gap goes out unchecked and is read back; a piece that
// failed after its first blocks went out is fetched again and passes. Loose
// and streamed files alike.
TEST(TarnwellDiskIoTest, PastTheBoundLeadingBlocksGoOutHashedAndPiecesPassWithoutARead) {
    constexpr int kBigPiece = 1 << 20;
    constexpr int kBigPieces = 10;
    constexpr int kBlocks = kBigPiece / kBlock;
    for (const char* type : {"loose", "streaming"}) {
        SCOPED_TRACE(type);
        TestSupport::TempDir dir;
        OneFileTorrent torrent(type, kBigPiece, kBigPieces);
        Disk disk(torrent, dir.Path());
        disk.Check();
        std::string wrong(torrent.Piece(3), kBigPiece);
        wrong[kBigPiece - 1] ^= 1;
        for (int b = 1; b < kBlocks; ++b) disk.WriteBlock(0, b, torrent.Piece(0) + b * kBlock);  // a gap at block 0
        for (int b = 0; b < kBlocks; ++b)
            for (int p = 1; p < kBigPieces; ++p)
                disk.WriteBlock(p, b, (p == 3 ? wrong.data() : torrent.Piece(p)) + b * kBlock);
        disk.WriteBlock(0, 0, torrent.Piece(0));
        for (int p = 1; p < kBigPieces; ++p) EXPECT_EQ(disk.Passes(p), p != 3) << "piece " << p;
        EXPECT_EQ(disk.Reads(), 0) << "a piece that went out in order was read back";
        EXPECT_TRUE(disk.Passes(0));
        EXPECT_EQ(disk.Reads(), 1) << "the piece with a gap was not read back";
        disk.Clear(3);
        disk.WritePiece(3, torrent.Piece(3));
        EXPECT_TRUE(disk.Passes(3));
        for (int p = 0; p < kBigPieces; ++p) {
            std::string back;
            ASSERT_TRUE(disk.Serves(p, &back)) << "piece " << p;
            EXPECT_TRUE(back == std::string(torrent.Piece(p), kBigPiece)) << "piece " << p;
        }
    }
}

// Whether the filesystem under folder takes uncached writes.
bool TakesUncachedWrites(const std::string& folder) {
    const std::string probe = folder + "/probe";
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_DIRECT | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
    ::unlink(probe.c_str());
    return fd >= 0;
}

// Pages of the file at path that are in the page cache.
int CachedPages(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    const std::size_t length = static_cast<std::size_t>(SizeOf(path));
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    void* map = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    if (map == MAP_FAILED) return -1;
    std::vector<unsigned char> resident((length + page - 1) / page);
    int cached = ::mincore(map, length, resident.data()) == 0 ? 0 : -1;
    for (unsigned char r : resident) cached += cached >= 0 && (r & 1);
    ::munmap(map, length);
    return cached;
}

// The log keeps each passing piece in the page cache, so the real file
// being written beside it takes the piece's pages past the cache; what
// reaches the folder at the end is still the piece.
TEST(TarnwellDiskIoTest, ThePieceGoesToTheRealFilePastThePageCache) {
    TestSupport::TempDir dir;
    if (!TakesUncachedWrites(dir.Path())) GTEST_SKIP() << "the filesystem takes no uncached writes";
    OneFileTorrent torrent("loose");
    const std::string temporary = dir / "game/f.bin.part.tmp";
    Disk disk(torrent, dir.Path());
    disk.Check();
    for (int p = 0; p < 2; ++p) {
        disk.WritePiece(p, torrent.Piece(p));
        EXPECT_TRUE(disk.Passes(p));
    }
    EXPECT_EQ(SizeOf(temporary), 2 * kPiece);
    EXPECT_EQ(CachedPages(temporary), 0);
    EXPECT_EQ(TestSupport::ReadText(temporary), std::string(torrent.Piece(0), 2 * kPiece));
}

// A streamed piece whose bytes reached the disk before its hash (here when
// the files are released; the partial file also flushes its bit field on
// its own timer) is not trusted after a kill: the restart's check finds it
// missing, so it is fetched again, and it is never served. The piece that
// passed before the kill stays.
TEST(TarnwellDiskIoTest, AStreamedPieceWrittenButNotHashedBeforeAKillIsFetchedAgain) {
    TestSupport::TempDir dir;
    OneFileTorrent torrent("streaming");
    std::string unchecked(torrent.Piece(0), kPiece);
    unchecked[5] ^= 1;  // what the peer sent may be wrong
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        Disk disk(torrent, dir.Path());
        disk.Check();
        disk.WritePiece(1, torrent.Piece(1));
        bool passed = disk.Passes(1);
        disk.WritePiece(0, unchecked.data());
        disk.Release();  // the bytes and the bit field reach the disk
        if (!passed) ::_exit(3);
        ::raise(SIGKILL);
        ::_exit(4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the first run failed: " << status;

    Disk disk(torrent, dir.Path());
    EXPECT_EQ(disk.Check(), lt::status_t::need_full_check);
    EXPECT_FALSE(disk.Passes(0, true)) << "unchecked bytes were trusted";
    EXPECT_TRUE(disk.Passes(1, true));
    std::string back;
    EXPECT_FALSE(disk.Serves(0, &back)) << "unchecked bytes were served";
    ASSERT_TRUE(disk.Serves(1, &back));
    EXPECT_EQ(back, std::string(torrent.Piece(1), kPiece));

    disk.WritePiece(0, torrent.Piece(0));
    EXPECT_TRUE(disk.Passes(0));
    ASSERT_TRUE(disk.Serves(0, &back));
    EXPECT_EQ(back, std::string(torrent.Piece(0), kPiece));
}

// Blocks held when the files are released go to them; when that write
// fails (here the folder cannot be made, as a full disk fails it) and the
// download is checked again, the piece is missing and comes again whole.
// Once there is room its new copy passes: the old failure is not reported
// for it a second time.
TEST(TarnwellDiskIoTest, AWriteThatFailedBeforeACheckIsNotReportedForThePieceAfterIt) {
    TestSupport::TempDir dir;
    OneFileTorrent torrent("loose");
    const std::string blocker = dir / "game";
    ASSERT_EQ(::close(::open(blocker.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644)), 0);  // not a folder
    Disk disk(torrent, dir.Path());
    disk.WriteBlock(0, 0, torrent.Piece(0));
    disk.Release();
    ASSERT_EQ(::unlink(blocker.c_str()), 0);
    EXPECT_EQ(disk.Check(), lt::status_t::no_error);
    EXPECT_FALSE(disk.Passes(0, true));
    disk.WritePiece(0, torrent.Piece(0));
    EXPECT_TRUE(disk.Passes(0));
    std::string back;
    ASSERT_TRUE(disk.Serves(0, &back));
    EXPECT_EQ(back, std::string(torrent.Piece(0), kPiece));
}
