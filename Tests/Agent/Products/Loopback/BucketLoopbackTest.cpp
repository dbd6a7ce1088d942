// Pieces arrive window by window from two real seeders: the bucket model
// holds libtorrent to the red limit, then the yellow one, then lifts it.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include <libtorrent/bdecode.hpp>
#include <libtorrent/bencode.hpp>
#include <libtorrent/entry.hpp>
#include <libtorrent/hex.hpp>
#include <libtorrent/peer_info.hpp>
#include <libtorrent/torrent_handle.hpp>
#include <libtorrent/torrent_info.hpp>

#include "Agent/P2P/DownloaderDoubles.h"
#include "Agent/P2P/Engine/Downloader.h"
#include "Agent/Products/DownloadTasks.h"
#include "Agent/Products/Loopback/LoopbackConfiguration.h"
#include "Agent/Service/TestResources.h"

using namespace Shared::BitTorrent;

namespace {

constexpr int kPieceLength = 1 << 16;
constexpr int kBasePieces = 64;   // Game/Data/base.kvr, 4 MiB
constexpr int kSetupPieces = 16;  // Game/setup.bin, 1 MiB

// What happened, in order: a finished piece (its index) or a completed limit.
struct Event {
    bool bucket;
    int32_t value;
};

class OrderSink : public DownloaderDoubles::Sink {
public:
    void TorrentFinished(TorrentEntry*) override {
        std::lock_guard<std::mutex> hold(lock);
        finishedAfter = static_cast<int>(events.size());
        ++finishes;
        changed.notify_all();
    }
    void PriorityProgress(TorrentEntry*, ClassTotals* t, PieceSets* s) override {
        std::lock_guard<std::mutex> hold(lock);
        progress.push_back(*t);
        delete t;
        delete s;
    }
    void PieceFinished(TorrentEntry*, int32_t piece) override { Add({false, piece}); }
    void BucketComplete(TorrentEntry*, int32_t bucket) override { Add({true, bucket}); }

    bool WaitFinished(std::chrono::seconds patience, int times = 1) {
        std::unique_lock<std::mutex> hold(lock);
        return changed.wait_for(hold, patience, [&] { return finishes >= times; });
    }

    std::condition_variable changed;
    std::vector<Event> events;
    std::vector<ClassTotals> progress;
    int finishedAfter = -1;
    int finishes = 0;

private:
    void Add(Event e) {
        std::lock_guard<std::mutex> hold(lock);
        events.push_back(e);
    }
};

using DownloaderDoubles::LoopbackConfig;

// The publisher's keys: base.kvr is a streamed file with a "priorities" list.
void AddPublisherKeys(const std::string& torrentPath) {
    std::string data = Loopback::Run("cat '" + torrentPath + "'");
    lt::entry root(lt::bdecode(data));
    for (lt::entry& file : root["info"]["files"].list()) {
        if (file["path"].list().back().string() != "base.kvr") continue;
        file["type"] = "streaming";
        file["priorities"] = lt::entry::list_type{lt::entry(1 << 20), lt::entry(2 << 20)};
    }
    std::string out;
    lt::bencode(std::back_inserter(out), root);
    Loopback::WriteText(torrentPath, out);
}

// The priority file puts base.kvr's quarters in reverse: its last quarter
// first (bin 0, bucket 1, with setup.bin), its first quarter last (bucket 4).
const char kPriorityFile[] =
    "[FileName=Data\\base.kvr]\r\n[FileSizeBytes=4194304]\r\n[ChunkSizeBytes=65536]\r\n[PriorityCount=4]\r\n"
    "<48;64>:0;\r\n<32;48>:1;\r\n<16;32>:2;\r\n<0;16>:3;\r\n";

int BucketOf(int32_t piece) { return piece >= kBasePieces ? 1 : 4 - piece / 16; }

// The seeds the torrent's tracker counts, from its scrape answer; -1 when
// there is none.
int SeedsAtTracker(const std::string& torrentPath) {
    lt::torrent_info info(torrentPath);
    std::string url = info.trackers().front().url;
    url.replace(url.rfind("/announce"), 9, "/scrape");
    std::string hash;
    const lt::sha1_hash v1 = info.info_hashes().v1;
    for (char byte : v1) {
        char escaped[4];
        std::snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned char>(byte));
        hash += escaped;
    }
    const std::string answer = Loopback::Run("curl -s --max-time 5 '" + url + "?info_hash=" + hash + "'");
    lt::error_code error;
    lt::bdecode_node root = lt::bdecode(answer, error);
    if (error || root.type() != lt::bdecode_node::dict_t) return -1;
    lt::bdecode_node files = root.dict_find_dict("files");
    lt::bdecode_node file = files ? files.dict_find_dict(std::string(v1.data(), v1.size())) : lt::bdecode_node();
    return file ? static_cast<int>(file.dict_find_int_value("complete", -1)) : -1;
}

// The game folder, its torrent with the publisher's keys, the priority file
// and the swarm that seeds it; the torrent's path in `torrent`. With
// `onlyLastWindow` the two peers hold base.kvr's first quarter alone.
std::unique_ptr<Loopback::Swarm> SeededGame(const std::string& root, std::string& torrent,
                                            bool onlyLastWindow = false) {
    ::mkdir((root + "/Game").c_str(), 0755);
    ::mkdir((root + "/Game/Data").c_str(), 0755);
    Loopback::WriteRandomFile(root + "/Game/Data/base.kvr", kBasePieces * kPieceLength);
    Loopback::WriteRandomFile(root + "/Game/setup.bin", kSetupPieces * kPieceLength);
    uint16_t trackerPort = Loopback::FreePort();
    torrent = Loopback::MakeGameTorrent(root, trackerPort, 16);
    AddPublisherKeys(torrent);
    lt::torrent_info info(torrent);
    if (info.num_pieces() != kBasePieces + kSetupPieces || info.files().file_name(lt::file_index_t(0)) != "base.kvr")
        return nullptr;
    Loopback::WriteText(root + "/priorities.txt", kPriorityFile);
    if (onlyLastWindow)
        Loopback::Run("mkdir -p '" + root + "/partial/Game/Data' && head -c " + std::to_string(16 * kPieceLength) +
                      " '" + root + "/Game/Data/base.kvr' > '" + root + "/partial/Game/Data/base.kvr'");
    return std::make_unique<Loopback::Swarm>(root, onlyLastWindow ? "partial/Game" : "Game",
                                             lt::aux::to_hex(info.info_hashes().v1), torrent, trackerPort);
}

// A seeded game and the downloader that fetches it into root/download with
// red 2 and yellow 3, so that the limits are buckets 3 and 4.
class BucketDownload : public ::testing::Test {
protected:
    // With `onlyLastWindow` the peers hold base.kvr's first quarter alone; with
    // `whole` the download folder starts out holding the game.
    TorrentEntry* Start(bool onlyLastWindow = false, bool whole = false) {
        m_swarm = SeededGame(m_root, m_torrent, onlyLastWindow);
        if (!m_swarm) return nullptr;
        Loopback::Run("mkdir -p '" + m_target + "'" +
                      (whole ? " && cp -r '" + m_root + "/Game' '" + m_target + "/'" : ""));
        const std::string priorities = m_root + "/priorities.txt";
        AddTorrentParams add;
        add.savePath = m_target.c_str();
        add.priorityFilePath = priorities.c_str();
        add.red = 2;
        add.yellow = 3;
        return m_downloader.AddTorrentFile(m_torrent.c_str(), add);
    }

    TestSupport::TempDir m_dir;
    const std::string m_root = m_dir.Path();
    const std::string m_target = m_root + "/download";
    std::string m_torrent;
    std::unique_ptr<Loopback::Swarm> m_swarm;
    OrderSink m_sink;
    LoopbackConfig m_config;
    DownloaderParams m_params;
    Shared::BitTorrent::Downloader m_downloader{&m_config, &m_sink, m_params};
};

}  // namespace

TEST_F(BucketDownload, WindowsCompleteInOrderAndTheDownloadEndsOnlyAtTheEnd) {
    TorrentEntry* entry = Start();
    ASSERT_NE(entry, nullptr) << "unexpected torrent layout";
    ASSERT_TRUE(m_sink.WaitFinished(std::chrono::seconds(150))) << m_sink.log;

    std::lock_guard<std::mutex> hold(m_sink.lock);
    std::vector<int32_t> buckets;
    int pieces = 0;
    for (std::size_t i = 0; i < m_sink.events.size(); ++i) {
        const Event& e = m_sink.events[i];
        if (e.bucket) {
            buckets.push_back(e.value);
            continue;
        }
        ++pieces;
        int limit = buckets.empty() ? 3 : buckets.size() == 1 ? 4 : 65535;
        EXPECT_LE(BucketOf(e.value), limit) << "piece " << e.value << " before the window of its bucket";
    }
    EXPECT_EQ(buckets, (std::vector<int32_t>{3, 4}));
    EXPECT_EQ(pieces, kBasePieces + kSetupPieces);
    EXPECT_EQ(m_sink.finishedAfter, static_cast<int>(m_sink.events.size())) << "ended at a window boundary";
    // Published when the download started: red holds bins 0-2 (setup.bin and
    // three quarters of base.kvr), yellow bin 3, nothing present yet.
    ASSERT_FALSE(m_sink.progress.empty());
    const ClassTotals& start = m_sink.progress.front();
    EXPECT_EQ(std::vector<int64_t>(start.total, start.total + 3), (std::vector<int64_t>{4 << 20, 1 << 20, 0}));
    EXPECT_EQ(std::vector<int64_t>(start.done, start.done + 3), (std::vector<int64_t>{0, 0, 0}));
    std::size_t three = m_sink.log.find("Game priority bucket complete: 3");
    ASSERT_NE(three, std::string::npos) << m_sink.log;
    EXPECT_NE(m_sink.log.find("Game priority bucket complete: 4", three), std::string::npos);
}

class AgentBucketLoopback : public TestResources::LoggedTest, public ::testing::Test {
protected:
    TestSupport::TempDir m_root;
};

// "stop_at_bin" 3: the Agent's downloader pauses at the red limit, before
// the last window is fetched.
TEST_F(AgentBucketLoopback, StopAtBinPausesAtItsLimit) {
    const std::string root = m_root.Path();
    std::string torrent;
    auto swarm = SeededGame(root, torrent);
    ASSERT_TRUE(swarm) << "unexpected torrent layout";
    std::string target = root + "/download";
    ::mkdir(target.c_str(), 0755);
    Downloader::ConfigurationRef c = Loopback::AgentConfiguration(target);
    c->SetThresholds({{2, 3, 0}});
    c->SetPriorityFilePath(root + "/priorities.txt");
    c->SetStopAtBin(3);
    Agent::StatusInfo status;
    Agent::NodeRef<Agent::DownloaderObj> task(new Agent::DownloaderObj(torrent, &status, c.Get()));
    task->OpenSession();
    task->SetConfiguration(c.Get());
    ASSERT_TRUE(task->Start());
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(150);
    while (!status.IsPaused() && !task->HasFinished() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(status.IsPaused());
    EXPECT_TRUE(status.WaitForEvent(Agent::kEventBucket, 0));
    EXPECT_EQ(c->GetStopAtBin(), -1);
    EXPECT_NE(status.GetState(), Agent::kDownloadEnded);
    std::string log = LogText("Logs/AgentDownload.log");
    EXPECT_NE(log.find("Game priority bucket complete: 3"), std::string::npos) << log;
    EXPECT_EQ(log.find("Game priority bucket complete: 4"), std::string::npos) << log;
    task->Stop();
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!task->HasFinished() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(task->HasFinished());
}

// Interest follows the limit in force: a peer that holds only pieces of the
// last window is of no use until that window opens.
TEST_F(BucketDownload, APeerWithOnlyPiecesBeyondTheLimitIsNotInteresting) {
    // Limits 3 and 4: the peers' pieces are all in bucket 4.
    TorrentEntry* entry = Start(true);
    ASSERT_NE(entry, nullptr) << "unexpected torrent layout";
    // The peers that told which pieces they hold.
    auto holders = [&] {
        std::vector<lt::peer_info> all, holding;
        entry->handle.get_peer_info(all);
        for (const lt::peer_info& p : all)
            if (p.pieces.count() > 0) holding.push_back(p);
        return holding;
    };
    ASSERT_TRUE(TestSupport::Eventually([&] { return !holders().empty(); }, std::chrono::seconds(120))) << m_sink.log;
    for (const lt::peer_info& p : holders()) {
        // A seeder still checking its data tells of its pieces one by one.
        for (int piece = 0; piece < p.pieces.size(); ++piece)
            if (p.pieces.get_bit(lt::piece_index_t(piece))) {
                EXPECT_EQ(BucketOf(piece), 4) << piece;
            }
        EXPECT_FALSE(p.flags & lt::peer_info::interesting) << p.ip.address().to_string();
    }

    m_downloader.SetThresholds(entry, 3, 3);  // one limit, bucket 4: the last window opens
    {
        std::lock_guard<std::mutex> hold(m_sink.lock);
        ASSERT_FALSE(m_sink.progress.empty());
        EXPECT_EQ(m_sink.progress.back().total[0], kPieceLength * (kBasePieces + kSetupPieces)) << "not republished";
        EXPECT_EQ(m_sink.progress.back().total[1], 0);
    }
    EXPECT_TRUE(TestSupport::Eventually(
        [&] {
            for (const lt::peer_info& p : holders())
                if (p.flags & lt::peer_info::interesting) return true;
            return false;
        },
        std::chrono::seconds(30)));
}

// A game whose data is already whole ends its download with the check, and
// each limit completes once; a recheck waits for every limit again, so a
// damaged piece of setup.bin (bucket 1) holds the red one until it is
// fetched anew.
TEST_F(BucketDownload, DataAlreadyWholeEndsWithTheCheckAndARecheckReopensTheWindowOfADamagedPiece) {
    TorrentEntry* entry = Start(false, true);
    ASSERT_NE(entry, nullptr) << "unexpected torrent layout";
    ASSERT_TRUE(m_sink.WaitFinished(std::chrono::seconds(60))) << m_sink.log;
    const int32_t damaged = kBasePieces + 1;  // setup.bin's second piece
    Loopback::Run("printf 'damaged' | dd of='" + m_target +
                  "/Game/setup.bin' bs=1 seek=" + std::to_string(kPieceLength + 100) + " conv=notrunc 2>/dev/null");
    // The first part needed no peer, so it may end before the seeders
    // finished checking their copies and told the tracker. The announce that
    // follows the recheck must find them, or the damaged piece waits for the
    // tracker's next interval, half an hour away.
    ASSERT_TRUE(TestSupport::Eventually([&] { return SeedsAtTracker(m_torrent) >= 2; }, std::chrono::seconds(60)));
    m_downloader.ForceRecheck(entry);
    ASSERT_TRUE(m_sink.WaitFinished(std::chrono::seconds(60), 2)) << m_sink.log;

    std::lock_guard<std::mutex> hold(m_sink.lock);
    EXPECT_EQ(m_sink.finishes, 2);
    // The damaged piece's last arrival is its fetch after the recheck.
    std::size_t fetched = m_sink.events.size();
    for (std::size_t i = 0; i < m_sink.events.size(); ++i)
        if (!m_sink.events[i].bucket && m_sink.events[i].value == damaged) fetched = i;
    ASSERT_LT(fetched, m_sink.events.size());
    std::vector<int32_t> before, after;
    for (std::size_t i = 0; i < m_sink.events.size(); ++i)
        if (m_sink.events[i].bucket) (i < fetched ? before : after).push_back(m_sink.events[i].value);
    EXPECT_EQ(before, (std::vector<int32_t>{3, 4})) << m_sink.log;
    EXPECT_EQ(after, (std::vector<int32_t>{3, 4})) << m_sink.log;
    EXPECT_EQ(Loopback::Run("cmp '" + m_root + "/Game/setup.bin' '" + m_target + "/Game/setup.bin' && echo same"),
              "same\n");
}
