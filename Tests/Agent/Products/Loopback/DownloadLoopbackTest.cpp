#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <libtorrent/bencode.hpp>
#include <libtorrent/entry.hpp>
#include <libtorrent/hex.hpp>
#include <libtorrent/torrent_info.hpp>

#include "Agent/Products/DownloadTasks.h"
#include "Agent/Products/Loopback/LoopbackConfiguration.h"
#include "Agent/Service/TestResources.h"
#include "Support/SmallDisk.h"

namespace {

using Agent::DownloaderObj;
using Agent::StatusInfo;

constexpr std::size_t kMiB = 1 << 20;
constexpr auto kPatience = std::chrono::seconds(150);

// Waits for the task's end and notes the peers the status rows showed.
bool WaitForTask(DownloaderObj& task, StatusInfo& status, std::set<std::string>& peers) {
    auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!task.HasFinished()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        Shared::BitTorrent::Status copy = status.GetStatusCopy();
        for (const Shared::BitTorrent::PeerRecord& peer : copy.GetPeers()) peers.insert(peer.columns[0]);
        status.WaitForEvent(Agent::kEventStatus, 100);
    }
    return true;
}

// The end of a peer's log, for a failure's message.
std::string Tail(const std::string& text) { return text.size() > 2000 ? text.substr(text.size() - 2000) : text; }

std::string Sums(const std::string& folder) {
    return Loopback::Run("cd '" + folder + "' && find . -type f | LC_ALL=C sort | xargs sha1sum");
}

class DownloadLoopback : public TestResources::LoggedTest, public ::testing::Test {
protected:
    // A torrent of what the test wrote under root/Game, seeded by a swarm of
    // its own behind a tracker on a free port.
    struct Seeded {
        std::string torrent;
        std::string infoHash;
        uint16_t trackerPort;
    };
    Seeded SeedGame(bool utpSeeder = false) {
        const std::string root = m_root.Path();
        Seeded game;
        game.trackerPort = Loopback::FreePort();
        game.torrent = Loopback::MakeGameTorrent(root, game.trackerPort);
        game.infoHash = lt::aux::to_hex(lt::torrent_info(game.torrent).info_hashes().v1);
        m_swarm =
            std::make_unique<Loopback::Swarm>(root, "Game", game.infoHash, game.torrent, game.trackerPort, utpSeeder);
        return game;
    }
    // The download's folder, made, and the Agent's configuration for it.
    Downloader::ConfigurationRef Target(std::string* target) {
        *target = m_root.Path() + "/download";
        ::mkdir(target->c_str(), 0755);
        return Loopback::AgentConfiguration(*target);
    }

    TestSupport::TempDir m_root;
    std::unique_ptr<Loopback::Swarm> m_swarm;  // stops before the folder goes
};

TEST_F(DownloadLoopback, TorrentFromTwoRealSeedersArrivesWhole) {
    const std::string root = m_root.Path();
    ::mkdir((root + "/Game").c_str(), 0755);
    ::mkdir((root + "/Game/Data").c_str(), 0755);
    Loopback::WriteRandomFile(root + "/Game/Data/base.kvr", 12 * kMiB + 12345);
    Loopback::WriteRandomFile(root + "/Game/setup.bin", 8 * kMiB - 12345);
    const Seeded game = SeedGame();
    const std::string& torrent = game.torrent;

    std::string target;
    Downloader::ConfigurationRef config = Target(&target);
    StatusInfo status;
    Agent::NodeRef<DownloaderObj> task(new DownloaderObj(torrent, &status, config.Get()));
    task->OpenSession();
    task->SetConfiguration(config.Get());
    EXPECT_EQ(status.GetState(), Agent::kDownloadAdded);
    ASSERT_EQ(status.GetFiles().size(), 2u);
    ASSERT_TRUE(task->Start());
    std::set<std::string> peers;
    ASSERT_TRUE(WaitForTask(*task, status, peers)) << "download did not end in time";

    EXPECT_EQ(status.GetState(), Agent::kDownloadEnded);
    EXPECT_EQ(status.GetErrorCode(), 0);
    Shared::BitTorrent::Status last = status.GetStatusCopy();
    EXPECT_DOUBLE_EQ(last.GetProgress(), 1.0);
    EXPECT_EQ(last.GetTotalSize(), 20 * static_cast<int64_t>(kMiB));
    EXPECT_EQ(Sums(target + "/Game"), Sums(root + "/Game"));
    EXPECT_EQ(last.GetInfo(0).rfind("Peer ID: -TN", 0), 0u) << last.GetInfo(0);
    std::string hash = game.infoHash;
    for (char& c : hash) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(last.GetInfo(1), hash);  // raw: the Agent does not decorate texts
    // The seeds may still be connected at the end: every window of the
    // bucket model looks finished to libtorrent, so it must not drop them.
    for (const Shared::BitTorrent::PeerRecord& peer : last.GetPeers()) peers.insert(peer.columns[0]);
    for (const std::string& peer : peers) EXPECT_TRUE(peer == "127.0.0.2" || peer == "127.0.0.3") << peer;
    std::string log = LogText("Logs/AgentDownload.log");
    EXPECT_NE(
        log.find("Received reply from tracker: http://127.0.0.1:" + std::to_string(game.trackerPort) + "/announce"),
        std::string::npos)
        << log;
}

// transmission alone, reached over uTP first (the Agent's default), fills
// the download's one UDP socket; the torrent still arrives whole.
TEST_F(DownloadLoopback, TorrentFromAUtpSeederArrivesWholeOverUtp) {
    const std::string root = m_root.Path();
    ::mkdir((root + "/Game").c_str(), 0755);
    Loopback::WriteRandomFile(root + "/Game/base.kvr", 24 * kMiB + 4321);
    const Seeded game = SeedGame(true);
    const std::string& torrent = game.torrent;
    ASSERT_TRUE(m_swarm->WaitForSeeding(kPatience)) << "transmission did not start seeding; the end of its log:\n"
                                                    << Tail(TestSupport::ReadText(root + "/transmission.log"));

    std::string target;
    Downloader::ConfigurationRef config = Target(&target);
    StatusInfo status;
    Agent::NodeRef<DownloaderObj> task(new DownloaderObj(torrent, &status, config.Get()));
    task->OpenSession();
    task->SetConfiguration(config.Get());
    ASSERT_TRUE(task->Start());
    bool overUtp = false;
    auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!task->HasFinished() && std::chrono::steady_clock::now() < deadline) {
        const Shared::BitTorrent::Status copy = status.GetStatusCopy();
        for (const Shared::BitTorrent::PeerRecord& peer : copy.GetPeers())
            overUtp |= peer.columns[0] == "127.0.0.3" && peer.columns[2].find('u') != std::string::npos;
        status.WaitForEvent(Agent::kEventStatus, 100);
    }
    ASSERT_TRUE(task->HasFinished()) << "download did not end in time";
    EXPECT_EQ(status.GetErrorCode(), 0);
    EXPECT_EQ(Sums(target + "/Game"), Sums(root + "/Game"));
    EXPECT_TRUE(overUtp) << "transmission was never reached over uTP";
    std::string log = LogText("Logs/AgentDownload.log");
    EXPECT_NE(log.find("The UDP socket on 127.0.0.1 port"), std::string::npos) << log;
}

int64_t SizeOf(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 ? static_cast<int64_t>(info.st_size) : -1;
}

// A client that opens the files as soon as the download says "finished".
class ReadsOnFinished : public DownloaderObj {
public:
    ReadsOnFinished(const std::string& torrent, StatusInfo* status, Downloader::Configuration* config,
                    std::vector<std::pair<std::string, std::string>> files)
        : DownloaderObj(torrent, status, config), m_files(std::move(files)) {}
    ~ReadsOnFinished() override { ShutdownDownloader(); }
    void TorrentFinished(Shared::BitTorrent::TorrentEntry* entry) override {
        // What it finds at once, before a slow read could give a late
        // writer time to catch up.
        std::vector<int64_t> sizes;
        for (const auto& file : m_files) sizes.push_back(SizeOf(file.first));
        for (std::size_t i = 0; i < m_files.size(); ++i)
            if (sizes[i] != SizeOf(m_files[i].second) ||
                TestSupport::ReadText(m_files[i].first) != TestSupport::ReadText(m_files[i].second))
                m_incomplete.push_back(m_files[i].first);
        m_checked = true;
        DownloaderObj::TorrentFinished(entry);
    }
    std::vector<std::pair<std::string, std::string>> m_files;  // downloaded, source
    std::vector<std::string> m_incomplete;
    bool m_checked = false;
};

TEST_F(DownloadLoopback, EveryFileIsCompleteWhenTheDownloadSaysFinished) {
    const std::string root = m_root.Path();
    ::mkdir((root + "/Game").c_str(), 0755);
    // One large file: its last piece is the torrent's last, so writing it
    // out is the very last step.
    Loopback::WriteRandomFile(root + "/Game/base.kvr", 96 * kMiB + 4321);
    const Seeded game = SeedGame();
    const std::string& torrent = game.torrent;

    std::string target;
    Downloader::ConfigurationRef config = Target(&target);
    StatusInfo status;
    std::vector<std::pair<std::string, std::string>> files;
    files.emplace_back(target + "/Game/base.kvr", root + "/Game/base.kvr");
    Agent::NodeRef<ReadsOnFinished> task(new ReadsOnFinished(torrent, &status, config.Get(), files));
    task->OpenSession();
    ASSERT_TRUE(task->Start());
    std::set<std::string> peers;
    ASSERT_TRUE(WaitForTask(*task, status, peers)) << "download did not end in time";
    EXPECT_EQ(status.GetState(), Agent::kDownloadEnded);
    ASSERT_TRUE(task->m_checked);
    EXPECT_TRUE(task->m_incomplete.empty()) << "not complete at \"finished\": " << task->m_incomplete.front();
}

// A download slow enough that a disk can fill while it writes: the limit is
// set once the session is open, the torrent still paused.
class SlowDownload : public DownloaderObj {
public:
    SlowDownload(const std::string& torrent, StatusInfo* status, Downloader::Configuration* config)
        : DownloaderObj(torrent, status, config) {}
    ~SlowDownload() override { ShutdownDownloader(); }
    void OpenSlowly() {
        OpenSession();
        Engine()->SetRateLimits(1 << 20, 1 << 20, 0, 0, 100);
    }
};

constexpr int64_t kNoFiller = -1;

// How a case fills the download's disk (a tmpfs of 16 MiB, as root).
struct FullDisk {
    const char* name;
    int64_t roomAtStart;    // what a filler leaves before the start, or kNoFiller
    bool fillOnFirstBytes;  // a filler takes the rest once the first bytes are written
    // A folder stands where the file is built beside its blocks, as if the
    // disk had filled under it: the file is written out from the blocks at
    // the end.
    bool noFileBesideTheBlocks;
    bool pausedWhileFull;  // the player pauses it: the tries leave it paused
};

class FullDiskLoopback : public DownloadLoopback {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "a file system of a fixed size needs root to mount";
        ::mkdir((m_root.Path() + "/Game").c_str(), 0755);
        Loopback::WriteRandomFile(m_root.Path() + "/Game/base.kvr", 6 * kMiB);
        m_game = SeedGame();
    }
    // The case's download: a download problem (801) the player can act on,
    // and once there is room again it goes on by itself and ends whole.
    void HoldsUntilThereIsRoom(const FullDisk& c);

    Seeded m_game;
};

void FullDiskLoopback::HoldsUntilThereIsRoom(const FullDisk& c) {
    SCOPED_TRACE(c.name);
    const std::string root = m_root.Path();
    std::string target;
    Downloader::ConfigurationRef config = Target(&target);
    TestSupport::SmallDisk disk(target, "size=16m");
    ASSERT_TRUE(disk.Mounted()) << "mount";
    const std::string filler = target + "/filler.bin";
    if (c.roomAtStart != kNoFiller) {
        ASSERT_TRUE(TestSupport::LeaveRoom(target, filler, c.roomAtStart));
    }
    if (c.noFileBesideTheBlocks) {
        ASSERT_EQ(::mkdir((target + "/Game").c_str(), 0755), 0);
        ASSERT_EQ(::mkdir((target + "/Game/base.kvr.part.tmp").c_str(), 0755), 0);
    }

    StatusInfo status;
    Agent::NodeRef<SlowDownload> task(new SlowDownload(m_game.torrent, &status, config.Get()));
    task->OpenSlowly();
    ASSERT_TRUE(task->Start());
    if (c.fillOnFirstBytes) {
        ASSERT_TRUE(TestSupport::Eventually([&] { return SizeOf(target + "/Game/base.kvr.part") > 0; },
                                            std::chrono::seconds(60)))
            << "nothing was written";
        ASSERT_TRUE(TestSupport::LeaveRoom(target, filler, 0));
    }
    EXPECT_TRUE(TestSupport::Eventually([&] { return status.GetErrorCode() == 801; }, std::chrono::seconds(60)))
        << "error code " << status.GetErrorCode();
    if (c.noFileBesideTheBlocks) {
        EXPECT_EQ(SizeOf(target + "/Game/base.kvr"), -1) << "a file cut short by the full disk stands at its name";
    }
    const size_t mark = LogText("Logs/AgentDownload.log").size();
    if (c.fillOnFirstBytes && !c.pausedWhileFull) {
        // A try while the disk is still full: the check of the files that
        // starts it finds pieces that were there already, which say nothing
        // of the disk's room.
        std::string log;
        size_t tried = 0, checked = 0;
        ASSERT_TRUE(TestSupport::Eventually(
            [&] {
                log = LogText("Logs/AgentDownload.log");
                tried = log.find("trying again", mark);
                checked = tried == std::string::npos ? tried : log.find("state changed to: downloading", tried);
                return checked != std::string::npos;
            },
            std::chrono::seconds(30)))
            << "no try while the disk was full";
        EXPECT_EQ(log.substr(tried, checked - tried).find("the disk has room again"), std::string::npos)
            << log.substr(mark);
        EXPECT_EQ(status.GetErrorCode(), 801);
    }
    if (c.pausedWhileFull) task->Pause();
    ASSERT_EQ(::unlink(filler.c_str()), 0);
    if (c.pausedWhileFull) {
        // Two tries' time: none of them may start the paused download.
        EXPECT_FALSE(TestSupport::Eventually(
            [&] { return LogText("Logs/AgentDownload.log").find("trying again", mark) != std::string::npos; },
            std::chrono::seconds(11)));
        task->Resume();
    }
    std::set<std::string> peers;
    ASSERT_TRUE(WaitForTask(*task, status, peers)) << "download did not go on once there was room";
    EXPECT_EQ(status.GetState(), Agent::kDownloadEnded);
    EXPECT_EQ(status.GetErrorCode(), 0);
    EXPECT_EQ(Sums(target + "/Game"), Sums(root + "/Game"));
}

// The download's disk is full before the first byte, under its writes, or
// only when the finished file is written out from its blocks.
TEST_F(FullDiskLoopback, AFullDiskHoldsTheDownloadUntilThereIsRoomAgain) {
    const FullDisk cases[] = {{"full before the start", kMiB, false, false, false},
                              // How far it got when the disk filled decides which
                              // write finds no room: a block's, or the file's.
                              {"filled mid-download", kNoFiller, true, false, false},
                              {"room for the blocks but not for writing the file out", 10 * kMiB, false, true, false}};
    for (const FullDisk& c : cases) {
        HoldsUntilThereIsRoom(c);
        if (HasFatalFailure()) return;
    }
}

// The player pauses a download the full disk stopped, frees room and
// resumes it: the tries leave it paused, and the blocks it failed to write
// are fetched again after the resume.
TEST_F(FullDiskLoopback, APausedDownloadAFullDiskHeldGoesOnOnceResumed) {
    HoldsUntilThereIsRoom({"filled mid-download, then paused", kNoFiller, true, true, true});
}

TEST_F(DownloadLoopback, TrackerThatRefusesTheTorrentGivesTheDownloadError) {
    const std::string root = m_root.Path();
    ::mkdir((root + "/Game").c_str(), 0755);
    Loopback::WriteRandomFile(root + "/Game/setup.bin", 1 << 20);
    uint16_t trackerPort = Loopback::FreePort();
    std::string torrent = Loopback::MakeGameTorrent(root, trackerPort);
    Loopback::Swarm swarm(root, "Game", std::string(40, '0'), torrent, trackerPort);  // not on the whitelist

    Downloader::ConfigurationRef config = Loopback::AgentConfiguration(root + "/download");
    StatusInfo status;
    Agent::NodeRef<DownloaderObj> task(new DownloaderObj(torrent, &status, config.Get()));
    task->OpenSession();
    ASSERT_TRUE(task->Start());
    EXPECT_TRUE(TestSupport::Eventually([&] { return status.GetErrorCode() == 2213; }, std::chrono::seconds(30)))
        << "error code " << status.GetErrorCode();
    EXPECT_TRUE(TestSupport::Eventually(
        [&] { return status.GetStatusCopy().GetErrorFlags() & Shared::BitTorrent::kErrorTrackerNotFound; }));
    EXPECT_EQ(status.GetErrorCode(), 2213);  // snapshots keep the bit
    task->Stop();
    EXPECT_TRUE(task->Wait());
    EXPECT_EQ(status.GetState(), Agent::kDownloadEnded);
    EXPECT_NE(LogText("Logs/AgentDownload.log").find("not authorized"), std::string::npos);
}

TEST_F(DownloadLoopback, TorrentThatClimbsOutOfTheSavePathIsRefused) {
    const std::string root = m_root.Path();
    lt::entry t;
    t["announce"] = "http://127.0.0.1:1/announce";
    t["info"]["name"] = "Game";
    t["info"]["piece length"] = 16384;
    t["info"]["pieces"] = std::string(20, 'x');
    lt::entry file;
    file["length"] = 10;
    file["path"] = lt::entry::list_type{lt::entry(".."), lt::entry("escape.txt")};
    t["info"]["files"] = lt::entry::list_type{file};
    std::string data;
    lt::bencode(std::back_inserter(data), t);
    Loopback::WriteText(root + "/evil.torrent", data);

    Downloader::ConfigurationRef config = Loopback::AgentConfiguration(root + "/download");
    StatusInfo status;
    Agent::NodeRef<DownloaderObj> task(new DownloaderObj(root + "/evil.torrent", &status, config.Get()));
    task->OpenSession();
    EXPECT_EQ(task->Run(), 1);
    EXPECT_EQ(status.GetState(), Agent::kDownloadFailed);
    EXPECT_NE(LogText("Logs/AgentDownload.log").find("Torrent refused"), std::string::npos);
    EXPECT_FALSE(TestSupport::ReadText(root + "/escape.txt").size());
}

}  // namespace
