#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include <libtorrent/bencode.hpp>
#include <libtorrent/entry.hpp>

#include "Agent/P2P/DownloaderDoubles.h"
#include "Agent/P2P/Engine/Downloader.h"
#include "Support/TestSupport.h"

using namespace Shared::BitTorrent;

namespace {

class RecordingSink : public DownloaderDoubles::Sink {
public:
    void TorrentAdded(TorrentEntry*) override { added++; }
    void TorrentRemoved(TorrentEntry*) override { removed++; }
    void TorrentPaused(TorrentEntry*) override { paused++; }
    void TorrentResumed(TorrentEntry*) override { resumed++; }
    void StatusUpdated(TorrentEntry*, Status*) override { updates++; }
    void BucketComplete(TorrentEntry*, int32_t) override { completions++; }
    void ThreadStarted() override { started++; }
    void ThreadStopping() override { stopping++; }
    bool KeepRunning() override { return keepRunning.load(); }

    std::atomic<int> added{0}, removed{0}, paused{0}, resumed{0}, updates{0}, started{0}, stopping{0}, completions{0};
    std::atomic<bool> keepRunning{true};
};

using DownloaderDoubles::LoopbackConfig;

AddTorrentParams Paused(const char* savePath = nullptr, const char* priorityFilePath = nullptr, int32_t red = 0,
                        int32_t yellow = 0, std::vector<std::string> storageTags = {}) {
    AddTorrentParams params;
    params.savePath = savePath;
    params.priorityFilePath = priorityFilePath;
    params.storageTags = std::move(storageTags);
    params.red = red;
    params.yellow = yellow;
    params.startPaused = true;
    return params;
}

lt::entry FileEntry(std::vector<std::string> path, int64_t length) {
    lt::entry f;
    f["length"] = length;
    lt::entry::list_type elements;
    for (const std::string& e : path) elements.emplace_back(e);
    f["path"] = elements;
    return f;
}

// Three files of 20000, 12768 and 16384 bytes in 16 KiB pieces.
std::string TaggedTorrent() {
    lt::entry t;
    t["announce"] = "http://127.0.0.1:1/announce";
    lt::entry a = FileEntry({"Data\\Sub", "a.bin"}, 20000);
    a["tags"] = lt::entry::list_type{lt::entry("base")};
    lt::entry pad = FileEntry({"pad"}, 12768);
    pad["type"] = "alignment";
    lt::entry c = FileEntry({"c.bin"}, 16384);
    c["tags"] = lt::entry::list_type{lt::entry("deDE")};
    t["info"]["name"] = "Game";
    t["info"]["piece length"] = 16384;
    t["info"]["pieces"] = std::string(3 * 20, 'x');
    t["info"]["files"] = lt::entry::list_type{a, pad, c};
    std::string data;
    lt::bencode(std::back_inserter(data), t);
    return data;
}

void WriteText(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// The receive buffer of this process's UDP socket bound to 127.0.0.1:port,
// found among its descriptors; -1 when there is none.
int UdpReceiveBuffer(uint16_t port) {
    DIR* folder = opendir("/proc/self/fd");
    int size = -1;
    while (const dirent* entry = folder ? readdir(folder) : nullptr) {
        int fd = std::atoi(entry->d_name);
        int found = 0;
        socklen_t length = sizeof found;
        sockaddr_in bound{};
        socklen_t boundLength = sizeof bound;
        if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &found, &length) != 0 || found != SOCK_DGRAM ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &boundLength) != 0 || bound.sin_family != AF_INET ||
            ntohs(bound.sin_port) != port || ntohl(bound.sin_addr.s_addr) != INADDR_LOOPBACK)
            continue;
        length = sizeof size;
        getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, &length);
        break;
    }
    if (folder) closedir(folder);
    return size;
}

bool NoThread(Tarnwell::Thread::Entry, void*, Tarnwell::Thread::ThreadRecord**, const char*) { return false; }

struct DownloaderTest : ::testing::Test {
    DownloaderParams Params() {
        DownloaderParams p;
        p.periodMs = 100;
        return p;
    }
    RecordingSink sink;
    LoopbackConfig config;
    TestSupport::TempDir dir;
};

}  // namespace

TEST_F(DownloaderTest, FilesLeaveOutAlignmentAndRejectedTagsAndKeepFolders) {
    std::unique_ptr<Downloader> d;
    CreateDownloader(d, &config, &sink, Params());
    std::string torrent = TaggedTorrent();
    TorrentEntry* e =
        d->AddTorrentBuffer(torrent.data(), torrent.size(), Paused(dir.Path().c_str(), nullptr, 99, 98, {"base"}));
    ASSERT_NE(e, nullptr) << sink.Logged();
    EXPECT_EQ(sink.added.load(), 1);
    EXPECT_EQ(Downloader::GetPieceLength(e), 16384);
    EXPECT_EQ(e->status.GetPieceCount(), 3);
    std::vector<FileSpan> files;
    Downloader::GetFiles(e, files);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].path, dir.Path() + "/Game/Data/Sub/a.bin");
    EXPECT_EQ(files[0].firstPiece, 0);
    EXPECT_EQ(files[0].endPiece, 1);

    // A pause reaches the session's thread later; the torrent is never auto-managed.
    e->handle.pause();
    EXPECT_TRUE(TestSupport::Eventually([&] { return bool(e->handle.status().flags & lt::torrent_flags::paused); }));
    EXPECT_FALSE(e->handle.status().flags & lt::torrent_flags::auto_managed);
    // Status updates come on the session's timer, which a loaded machine delays.
    EXPECT_TRUE(TestSupport::Eventually([&] { return sink.updates.load() > 0; }, std::chrono::seconds(60)))
        << "no status update";

    // The same torrent again answers the entry already there.
    EXPECT_EQ(d->AddTorrentBuffer(torrent.data(), torrent.size(), Paused()), e);
    d->RemoveTorrent(e);
    EXPECT_TRUE(TestSupport::Eventually([&] { return sink.removed.load() == 1; }));
    DestroyDownloader(d);
    EXPECT_EQ(sink.stopping.load(), 1);
}

TEST_F(DownloaderTest, ANonTorrentIsLoggedAndNotAdded) {
    std::unique_ptr<Downloader> d;
    CreateDownloader(d, &config, &sink, Params());
    WriteText(dir / "x.torrent", "this is no torrent");
    EXPECT_EQ(d->AddTorrentFile((dir / "x.torrent").c_str(), Paused()), nullptr);
    EXPECT_EQ(d->AddTorrentFile((dir / "missing.torrent").c_str(), Paused()), nullptr);
    EXPECT_EQ(sink.added.load(), 0);
    EXPECT_NE(sink.Logged().find("Torrent refused"), std::string::npos);
    EXPECT_NE(sink.Logged().find("missing.torrent"), std::string::npos);
    EXPECT_EQ(Downloader::GetPieceLength(nullptr), -1);
}

TEST_F(DownloaderTest, WithoutAWorkerThreadNothingIsAdded) {
    DownloaderParams p = Params();
    p.threadStart = &NoThread;
    std::unique_ptr<Downloader> d;
    CreateDownloader(d, &config, &sink, p);
    std::string torrent = TaggedTorrent();
    EXPECT_EQ(d->AddTorrentBuffer(torrent.data(), torrent.size(), AddTorrentParams{}), nullptr);
    EXPECT_NE(sink.Logged().find("could not start"), std::string::npos);
    DestroyDownloader(d);  // no thread to wait for
}

TEST_F(DownloaderTest, ThreadEndsWhenTheSinkStopsAndDestructionDoesNotBlock) {
    std::unique_ptr<Downloader> d;
    CreateDownloader(d, &config, &sink, Params());
    EXPECT_TRUE(TestSupport::Eventually([&] { return sink.started.load() == 1; }));
    sink.keepRunning = false;
    EXPECT_TRUE(TestSupport::Eventually([&] { return sink.stopping.load() == 1; }, std::chrono::seconds(2)));
    DestroyDownloader(d);
    EXPECT_EQ(sink.stopping.load(), 1);
}

TEST_F(DownloaderTest, SessionKeepsDiscoveryOffAndTakesRateLimits) {
    std::unique_ptr<Downloader> d;
    CreateDownloader(d, &config, &sink, Params());
    d->SetRateLimits(1000, 2000, 3000, 4000, 20);
    d->SetP2PEnabled(false);
    lt::settings_pack s = d->CurrentSettings();
    EXPECT_FALSE(s.get_bool(lt::settings_pack::enable_dht));
    EXPECT_FALSE(s.get_bool(lt::settings_pack::enable_lsd));
    EXPECT_FALSE(s.get_bool(lt::settings_pack::enable_upnp));
    EXPECT_FALSE(s.get_bool(lt::settings_pack::enable_natpmp));
    EXPECT_EQ(s.get_int(lt::settings_pack::download_rate_limit), 1000);
    EXPECT_EQ(s.get_int(lt::settings_pack::upload_rate_limit), 3000);
    EXPECT_EQ(s.get_int(lt::settings_pack::connections_limit), 20);
    EXPECT_FALSE(s.get_bool(lt::settings_pack::enable_outgoing_tcp));
    EXPECT_FALSE(s.get_bool(lt::settings_pack::enable_incoming_utp));
    EXPECT_EQ(s.get_str(lt::settings_pack::peer_fingerprint).substr(0, 3), "-TN");
    EXPECT_EQ(s.get_str(lt::settings_pack::peer_fingerprint).size(), 20u);
}

// uTP peers share the one UDP socket, which gets a buffer of its own (not
// the TCP sockets' size); later settings changes leave it as it is.
TEST_F(DownloaderTest, TheUdpSocketReceivesIntoItsOwnBufferAfterEverySettingsChange) {
    std::unique_ptr<Downloader> d;
    CreateDownloader(d, &config, &sink, Params());
    ASSERT_TRUE(TestSupport::Eventually([&] { return sink.Logged().find("receives into") != std::string::npos; }))
        << sink.Logged();
    const uint16_t port = static_cast<uint16_t>(d->ListenPort());
    ASSERT_NE(port, 0);
    const int udp = TestSupport::GrantedReceiveBuffer(4 << 20);
    EXPECT_NE(sink.Logged().find("The UDP socket on 127.0.0.1 port " + std::to_string(port) + " receives into " +
                                 std::to_string(udp) + " bytes"),
              std::string::npos)
        << sink.Logged();
    EXPECT_EQ(UdpReceiveBuffer(port), udp);

    d->SetRateLimits(1000, 2000, 3000, 4000, 20);
    d->SetP2PEnabled(false);
    d->SetP2PEnabled(true);
    d->CurrentSettings();  // waits until the session has applied the changes
    EXPECT_EQ(UdpReceiveBuffer(port), udp);
}

// The publisher writes folders into path elements ("Data\base.kvr"), which
// libtorrent strips; the priority file and the file prioritising still know
// the file by its own name.
TEST_F(DownloaderTest, PriorityBinsKnowFilesByTheirOwnNameInsideBackslashedElements) {
    lt::entry t;
    t["announce"] = "http://127.0.0.1:1/announce";
    lt::entry base = FileEntry({"Data\\base.kvr"}, 4 * 16384);
    base["type"] = "streaming";
    base["priorities"] = lt::entry::list_type{lt::entry(16384)};
    t["info"]["name"] = "Game";
    t["info"]["piece length"] = 16384;
    t["info"]["pieces"] = std::string(6 * 20, 'x');
    t["info"]["files"] = lt::entry::list_type{base, FileEntry({"setup.bin"}, 2 * 16384)};
    std::string torrent;
    lt::bencode(std::back_inserter(torrent), t);
    std::string priorities = dir.Path() + "/priorities.txt";
    WriteText(priorities,
              "[FileName=Data\\base.kvr]\n[FileSizeBytes=65536]\n[ChunkSizeBytes=16384]\n"
              "[PriorityCount=1]\n<3;4>:3;\n");
    std::unique_ptr<Downloader> d;
    CreateDownloader(d, &config, &sink, Params());
    TorrentEntry* e =
        d->AddTorrentBuffer(torrent.data(), torrent.size(), Paused(dir.Path().c_str(), priorities.c_str(), 2, 3));
    ASSERT_NE(e, nullptr) << sink.Logged();
    auto bins = [&] {
        std::lock_guard<std::mutex> hold(e->priorities.Mutex());
        return e->priorities.Bins();
    };
    EXPECT_EQ(bins(), (std::vector<int32_t>{0, 0, 0, 3, 0, 0}));
    d->PrioritizeFile(e, {"setup.bin", "base.kvr"});
    EXPECT_EQ(bins(), (std::vector<int32_t>{1, 1, 1, 1, 0, 0}));
    DestroyDownloader(d);
}

// Empty prioritising lists change no bin and so leave the limits where they
// are: the limits already complete are not raised again.
TEST_F(DownloaderTest, EmptyPrioritisingListsDoNotRestartCompletedLimits) {
    lt::entry t;
    t["announce"] = "http://127.0.0.1:1/announce";
    lt::entry base = FileEntry({"base.kvr"}, 2 * 16384);
    base["type"] = "streaming";
    base["priorities"] = lt::entry::list_type{lt::entry(16384)};
    t["info"]["name"] = "Game";
    t["info"]["piece length"] = 16384;
    t["info"]["pieces"] = std::string(2 * 20, 'x');
    t["info"]["files"] = lt::entry::list_type{base};
    std::string torrent;
    lt::bencode(std::back_inserter(torrent), t);
    // Every piece in bin 5: the limits 3 and 4 have nothing to wait for.
    std::string priorities = dir.Path() + "/priorities.txt";
    WriteText(priorities,
              "[FileName=base.kvr]\n[FileSizeBytes=32768]\n[ChunkSizeBytes=16384]\n"
              "[PriorityCount=1]\n<0;2>:5;\n");
    std::unique_ptr<Downloader> d;
    CreateDownloader(d, &config, &sink, Params());
    TorrentEntry* e =
        d->AddTorrentBuffer(torrent.data(), torrent.size(), Paused(dir.Path().c_str(), priorities.c_str(), 2, 3));
    ASSERT_NE(e, nullptr) << sink.Logged();
    auto limit = [&] {
        std::lock_guard<std::mutex> hold(e->priorities.Mutex());
        return e->buckets.current_limit();
    };
    ASSERT_TRUE(TestSupport::Eventually([&] { return sink.completions.load() == 2; })) << sink.Logged();
    ASSERT_EQ(limit(), -1);
    d->PrioritizeBins(e, {});
    d->PrioritizeFile(e, {});
    EXPECT_EQ(limit(), -1);
    DestroyDownloader(d);
    EXPECT_EQ(sink.completions.load(), 2);
}

// Every window of the bucket model looks "finished" to libtorrent; its seeds
// must stay connected for the next one, whatever the configuration asks.
TEST_F(DownloaderTest, RedundantConnectionsStayOpenWhateverTheConfigurationSays) {
    struct ClosingConfig : Config {
        void Apply(lt::settings_pack& s) override {
            s.set_str(lt::settings_pack::listen_interfaces, "127.0.0.1:0");
            s.set_bool(lt::settings_pack::close_redundant_connections, true);
        }
    } closing;
    std::unique_ptr<Downloader> d;
    CreateDownloader(d, &closing, &sink, Params());
    EXPECT_FALSE(d->CurrentSettings().get_bool(lt::settings_pack::close_redundant_connections));
    DestroyDownloader(d);
}

namespace {

// A peer that answers TCP only, and a tracker naming it: counts the uTP
// connection requests (SYN datagrams) that reached its port before the
// first TCP connection did.
class TcpOnlyPeer {
public:
    // The UDP and TCP sockets share a port; one taken for either by another
    // process at the same time means a fresh pair.
    TcpOnlyPeer() {
        for (int tries = 0; tries < kPortTries && m_tcp < 0; ++tries) {
            if (m_udp >= 0) ::close(m_udp);
            m_udp = Bound(SOCK_DGRAM, 0);
            m_port = m_udp < 0 ? 0 : LocalPort(m_udp);
            m_tcp = m_udp < 0 ? -1 : Bound(SOCK_STREAM, m_port);
        }
        m_tracker = Bound(SOCK_STREAM, 0);
        ::listen(m_tcp, 4);
        ::listen(m_tracker, 4);
        m_thread = std::thread([this] { Serve(); });
    }
    ~TcpOnlyPeer() {
        m_stop = true;
        m_thread.join();
        for (int fd : {m_udp, m_tcp, m_tracker})
            if (fd >= 0) ::close(fd);
    }
    bool Ready() const { return m_tcp >= 0 && m_tracker >= 0; }
    std::string Announce() const { return "http://127.0.0.1:" + std::to_string(LocalPort(m_tracker)) + "/announce"; }
    // -1 until a TCP connection came; then the SYNs received before it.
    int SynsBeforeTcp() const { return m_synsBeforeTcp.load(); }
    // The SYNs received so far.
    int Syns() const { return m_syns.load(); }

private:
    static constexpr int kPortTries = 20;
    // A socket bound to 127.0.0.1:port, or -1.
    static int Bound(int type, uint16_t port) {
        int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
        if (fd >= 0) ::close(fd);
        return -1;
    }
    static uint16_t LocalPort(int fd) {
        sockaddr_in a{};
        socklen_t length = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
        return ntohs(a.sin_port);
    }
    // One compact peer (this one), for every announce.
    void AnswerAnnounce(int client) const {
        char request[2048];
        (void)::recv(client, request, sizeof request, 0);
        uint8_t peer[6] = {127, 0, 0, 1, uint8_t(m_port >> 8), uint8_t(m_port)};
        std::string body = "d8:intervali1800e5:peers6:" + std::string(reinterpret_cast<char*>(peer), 6) + "e";
        std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                             "\r\nConnection: close\r\n\r\n" + body;
        (void)::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
    }
    // Counts the SYNs among the datagrams waiting on the UDP socket.
    void DrainUdp() {
        uint8_t datagram[2048];
        ssize_t got;
        while ((got = ::recv(m_udp, datagram, sizeof datagram, MSG_DONTWAIT)) > 0)
            if (datagram[0] == 0x41) ++m_syns;  // version 1, type SYN
    }
    void Serve() {
        while (!m_stop) {
            pollfd waits[3] = {{m_udp, POLLIN, 0}, {m_tcp, POLLIN, 0}, {m_tracker, POLLIN, 0}};
            if (::poll(waits, 3, 100) <= 0) continue;
            // Every datagram sent before the TCP connect is queued by now:
            // all are counted before the connection is.
            DrainUdp();
            if (waits[1].revents & POLLIN) {
                int client = ::accept4(m_tcp, nullptr, nullptr, SOCK_CLOEXEC);
                if (client >= 0) ::close(client);
                if (m_synsBeforeTcp.load() < 0) m_synsBeforeTcp = m_syns.load();
            }
            if (waits[2].revents & POLLIN) {
                int client = ::accept4(m_tracker, nullptr, nullptr, SOCK_CLOEXEC);
                if (client >= 0) AnswerAnnounce(client);
                if (client >= 0) ::close(client);
            }
        }
    }

    int m_udp = -1, m_tcp = -1, m_tracker = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_syns{0};
    std::atomic<int> m_synsBeforeTcp{-1};
    std::thread m_thread;
};

}  // namespace

// A peer that answers TCP only is tried once over uTP and then reached over
// TCP: its TCP connection comes after exactly one SYN, with no second SYN
// (a resend or a second uTP try) before it. The wait is a deadline only;
// how soon TCP follows depends on libtorrent's ticks, which load and TSan
// stretch.
TEST_F(DownloaderTest, APeerThatSpeaksTcpOnlyIsReachedOverTcpAfterOneUtpTry) {
    TcpOnlyPeer peer;
    ASSERT_TRUE(peer.Ready());
    std::string torrent = TaggedTorrent();
    const std::string from = "http://127.0.0.1:1/announce";
    torrent.replace(torrent.find(from) - 3, from.size() + 3,
                    std::to_string(peer.Announce().size()) + ":" + peer.Announce());
    std::unique_ptr<Downloader> d;
    CreateDownloader(d, &config, &sink, Params());
    AddTorrentParams params = Paused(dir.Path().c_str());
    params.startPaused = false;
    ASSERT_NE(d->AddTorrentBuffer(torrent.data(), torrent.size(), params), nullptr) << sink.Logged();
    // TCP, or a second uTP try before it, ends the wait.
    ASSERT_TRUE(
        TestSupport::Eventually([&] { return peer.SynsBeforeTcp() >= 0 || peer.Syns() > 1; }, std::chrono::seconds(30)))
        << sink.Logged();
    EXPECT_EQ(peer.SynsBeforeTcp(), 1) << peer.Syns() << " SYNs, TCP after " << peer.SynsBeforeTcp();
    DestroyDownloader(d);
}
