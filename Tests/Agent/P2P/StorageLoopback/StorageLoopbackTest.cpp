// The engine's storage under a real download: aria2c seeds a torrent of a
// loose file, an alignment file (which the seeder lacks), a wanted and an
// unwanted streamed file from 127.0.0.2. The downloading session is killed
// half-way and started again; the restart must find the data without
// reading them, except the bytes of the part log, which it hashes (one of
// them is damaged on disk and must be fetched again), and a forced check
// must read every piece.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <libtorrent/alert_types.hpp>
#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/version.hpp>

#include "Agent/P2P/Storage/TarnwellDiskIo.h"
#include "Agent/Products/Loopback/LoopbackPeers.h"
#include "Support/TestSupport.h"
#include "Support/TiedChild.h"

namespace BT = Shared::BitTorrent;

namespace {

constexpr int kPiece = 65536;
constexpr int64_t kLooseSize = 48 * kPiece;
constexpr int64_t kAlignSize = kPiece;
constexpr int64_t kStreamSize = 8 * kPiece;

int64_t SizeOf(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 ? static_cast<int64_t>(info.st_size) : -1;
}

// Kills the first run on every way out of the test.
struct KillOnExit {
    pid_t pid;
    ~KillOnExit() { Kill(); }
    void Kill() {
        if (pid <= 0) return;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        pid = -1;
    }
};

struct Download {
    std::unique_ptr<lt::session> session;
    BT::TarnwellDiskIo* disk = nullptr;
    lt::torrent_handle handle;
    std::shared_ptr<lt::torrent_info> info;

    Download(const std::string& torrent, const std::string& savePath, int rateLimit) {
        lt::settings_pack pack;
        pack.set_str(lt::settings_pack::listen_interfaces, "127.0.0.1:0");
        pack.set_bool(lt::settings_pack::enable_dht, false);
        pack.set_bool(lt::settings_pack::enable_lsd, false);
        pack.set_bool(lt::settings_pack::enable_upnp, false);
        pack.set_bool(lt::settings_pack::enable_natpmp, false);
        pack.set_str(lt::settings_pack::dht_bootstrap_nodes, "");
        pack.set_int(lt::settings_pack::download_rate_limit, rateLimit);
        pack.set_int(lt::settings_pack::alert_mask,
                     static_cast<int>(
                         static_cast<std::uint32_t>(lt::alert_category::file_progress | lt::alert_category::status)));
        lt::session_params params(std::move(pack));
        params.disk_io_constructor = BT::MakeDiskIoConstructor([this](BT::TarnwellDiskIo* made) { disk = made; });
        session = std::make_unique<lt::session>(std::move(params));

        BT::TorrentKeys keys;
        std::string error;
        std::string data = TestSupport::ReadText(torrent);
        EXPECT_TRUE(BT::ReadTorrentKeys(data.data(), data.size(), keys, error)) << error;
        info = std::make_shared<lt::torrent_info>(lt::span<const char>(data.data(), static_cast<int>(data.size())),
                                                  lt::from_span);
        disk->Register(info->info_hashes().v1, BT::StorageSetup{info, keys, {"base"}, 0});
        lt::add_torrent_params add;
        add.ti = info;
        add.save_path = savePath;
        add.file_priorities = {lt::default_priority, lt::default_priority, lt::default_priority,
                               lt::dont_download};  // the "deDE" file is not wanted
        handle = session->add_torrent(std::move(add));
    }

    // Handles the alerts for a while; completed files are written out.
    void Pump(std::chrono::milliseconds wait) {
        session->wait_for_alert(wait);
        std::vector<lt::alert*> alerts;
        session->pop_alerts(&alerts);
        for (lt::alert* a : alerts)
            if (auto* done = lt::alert_cast<lt::file_completed_alert>(a))
                disk->FinalizeFile(info->info_hashes().v1, static_cast<int>(done->index));
    }

    template <class Condition>
    bool PumpUntil(Condition condition, std::chrono::seconds patience) {
        const auto end = std::chrono::steady_clock::now() + patience;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > end) return false;
            Pump(std::chrono::milliseconds(50));
        }
        return true;
    }

    bool Checked() {
        auto state = handle.status().state;
        return state != lt::torrent_status::checking_files && state != lt::torrent_status::checking_resume_data;
    }
};

class StorageLoopbackTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = dir.Path();
        std::string src = root + "/src/game";
        ASSERT_EQ(::system(("mkdir -p '" + src + "' '" + root + "/seed/game' '" + root + "/save'").c_str()), 0);
        Loopback::WriteRandomFile(src + "/data.bin", kLooseSize);
        std::ofstream(src + "/alignment", std::ios::binary) << std::string(kAlignSize, '\0');
        Loopback::WriteRandomFile(src + "/base.dat", kStreamSize);
        Loopback::WriteRandomFile(src + "/de.dat", kStreamSize);

        lt::file_storage fs;
        fs.add_file("game/data.bin", kLooseSize);
        fs.add_file("game/alignment", kAlignSize);
        fs.add_file("game/base.dat", kStreamSize);
        fs.add_file("game/de.dat", kStreamSize);
        lt::create_torrent ct(fs, kPiece, lt::create_torrent::v1_only);
        lt::set_piece_hashes(ct, root + "/src");
        lt::entry e = ct.generate();
        const char* types[] = {"loose", "alignment", "streaming", "streaming"};
        const char* tags[] = {"", "", "base", "deDE"};
        auto& files = e["info"]["files"].list();
        for (std::size_t i = 0; i < files.size(); ++i) {
            files[i]["type"] = types[i];
            if (*tags[i]) files[i]["tags"].list().push_back(lt::entry(tags[i]));
        }
        torrent = root + "/game.torrent";
        std::ofstream out(torrent, std::ios::binary);
        lt::bencode(std::ostream_iterator<char>(out), e);
        out.close();
        // The seeder has everything but the alignment file.
        Loopback::Run("cp '" + src + "/data.bin' '" + src + "/base.dat' '" + src + "/de.dat' '" + root +
                      "/seed/game/'");
        seedPort = Loopback::FreePort();
        seeder = std::make_unique<Loopback::Child>(
            std::vector<std::string>{
                "/usr/bin/aria2c", "--interface=127.0.0.2", "--listen-port=" + std::to_string(seedPort),
                "--enable-dht=false", "--enable-dht6=false", "--bt-enable-lpd=false", "--enable-peer-exchange=false",
                "--seed-ratio=0.0", "--check-integrity=true", "--dir=" + root + "/seed", "--quiet=true", torrent},
            root + "/aria2c.log");
        // aria2c checks its copy first, then listens.
        ASSERT_TRUE(TestSupport::Eventually([&] { return Listens("127.0.0.2", seedPort); }, std::chrono::seconds(60)))
            << "aria2c did not start seeding";
    }

    static bool Listens(const char* address, uint16_t port) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        sockaddr_in peer{};
        peer.sin_family = AF_INET;
        peer.sin_port = htons(port);
        ::inet_pton(AF_INET, address, &peer.sin_addr);
        const bool answered = ::connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) == 0;
        ::close(fd);
        return answered;
    }

    void Connect(Download& d) { d.handle.connect_peer({lt::make_address("127.0.0.2"), seedPort}); }

    TestSupport::TempDir dir;
    std::string root, torrent;
    uint16_t seedPort = 0;
    std::unique_ptr<Loopback::Child> seeder;
};

}  // namespace

TEST_F(StorageLoopbackTest, KilledHalfWayResumesFromWhatIsOnDiskAndTrustsNoUncheckedBytes) {
    EXPECT_EQ(LIBTORRENT_VERSION_NUM, 20008);  // the checking flags below are those of this release
    const std::string save = root + "/save";
    const std::string part = save + "/game/data.bin.part";

    // The first run is this program again, in a process of its own, so that
    // it can be killed outright.
    ::setenv("TARNWELL_FIRST_RUN", (torrent + "\n" + save + "\n" + std::to_string(seedPort)).c_str(), 1);
    std::fflush(nullptr);
    pid_t child = TestSupport::ForkTiedToParent();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::execl("/proc/self/exe", "first-run", "--gtest_filter=FirstRun.*", nullptr);
        ::_exit(127);
    }
    ::unsetenv("TARNWELL_FIRST_RUN");
    KillOnExit guard{child};
    int64_t first = -1;
    ASSERT_TRUE(TestSupport::Eventually([&] { return (first = SizeOf(part)) > 0; }, std::chrono::seconds(60)));
    ASSERT_TRUE(TestSupport::Eventually([&] { return SizeOf(part) > first; }, std::chrono::seconds(30)))
        << "the block log does not grow";
    EXPECT_EQ(SizeOf(save + "/game/data.bin"), -1);
    ASSERT_TRUE(TestSupport::Eventually([&] { return SizeOf(part) > kLooseSize / 2; }, std::chrono::seconds(90)));
    guard.Kill();
    const int64_t logged = SizeOf(part);
    // Bytes a seeder sent wrong, or that a crash left half written: the first
    // block's data in the log no longer match its piece.
    {
        std::fstream log(part, std::ios::in | std::ios::out | std::ios::binary);
        log.seekp(16 + 100);
        log.write("damaged", 7);
    }

    Download d(torrent, save, 0);
    ASSERT_TRUE(d.PumpUntil([&] { return d.Checked(); }, std::chrono::seconds(30)));
    lt::torrent_status status = d.handle.status();
    // Only pieces of the part log were read; the streamed and alignment
    // pieces were answered from what the files hold.
    EXPECT_GT(d.disk->ReadCount(), 0);
    EXPECT_LE(d.disk->ReadCount(), kLooseSize / kPiece) << "the check read data it may trust";
    // libtorrent marks its check's hash jobs sequential and volatile; the
    // storage knows them by that and answered every piece.
    EXPECT_EQ(d.disk->FastCheckCount(), d.info->num_pieces());
    // The alignment piece and about half of the loose file are back, less
    // the damaged piece.
    EXPECT_GE(status.num_pieces, 1 + static_cast<int>(logged / (kPiece + 16 * 4)) - 2);
    EXPECT_LT(status.num_pieces, d.info->num_pieces());

    Connect(d);
    ASSERT_TRUE(
        d.PumpUntil([&] { return d.handle.status().is_finished && SizeOf(part) == -1; }, std::chrono::seconds(120)));
    EXPECT_EQ(TestSupport::ReadText(save + "/game/data.bin"), TestSupport::ReadText(root + "/src/game/data.bin"));
    EXPECT_EQ(SizeOf(save + "/game/alignment"), -1);
    EXPECT_EQ(SizeOf(save + "/game/de.dat"), -1);  // the unwanted streamed file got nothing
    EXPECT_GT(SizeOf(save + "/game/base.dat"), 0);

    // A forced check hashes every piece from the data.
    const int64_t before = d.disk->ReadCount();
    d.disk->SetFullFileCheck(true);
    d.handle.force_recheck();
    ASSERT_TRUE(d.PumpUntil(
        [&] {
            return d.handle.status().state != lt::torrent_status::checking_files &&
                   d.disk->ReadCount() >= before + d.info->num_pieces();
        },
        std::chrono::seconds(60)));
    EXPECT_EQ(d.handle.status().num_pieces, d.info->num_pieces() - static_cast<int>(kStreamSize / kPiece));
}

// The killed first run: downloads slowly until it is killed.
TEST(FirstRun, DownloadsUntilKilled) {
    const char* args = std::getenv("TARNWELL_FIRST_RUN");
    if (!args || !*args) GTEST_SKIP() << "started only by the restart test";
    std::istringstream in(args);
    std::string torrent, save, port;
    std::getline(in, torrent);
    std::getline(in, save);
    std::getline(in, port);
    Download d(torrent, save, 1 << 20);
    d.handle.connect_peer({lt::make_address("127.0.0.2"), static_cast<uint16_t>(std::stoi(port))});
    for (;;) d.Pump(std::chrono::milliseconds(200));
}
