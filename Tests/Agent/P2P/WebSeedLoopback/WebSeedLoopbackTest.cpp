// Direct seeds through the loopback gateway: whole downloads from nginx,
// through tinyproxy as the system proxy (environment and an
// auto-configuration script), a tracker stub that replaces the seeds and
// sets a threshold, and the gateway's answers to seeds that misbehave and
// to requests it must refuse.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include <libtorrent/hex.hpp>

#include "Agent/P2P/Gateway/GatewayHttp.h"
#include "Agent/P2P/Gateway/WebSeedGateway.h"
#include "Agent/Products/DownloadTasks.h"
#include "Agent/Service/TestResources.h"
#include "Support/ScriptServer.h"
#include "WebSeedFixture.h"

namespace BT = Shared::BitTorrent;
using namespace WebSeed;

namespace {

// Upper bound for whole downloads; the waits end as soon as their condition holds, so a long bound
// costs time only when a test fails.
constexpr auto kPatience = std::chrono::seconds(120);

// Sets the proxy variable for one scope and removes it at the end, also when an ASSERT leaves the
// test early, so that the next case starts without a proxy.
struct ScopedProxyEnv {
    explicit ScopedProxyEnv(const std::string& value) { ::setenv("http_proxy", value.c_str(), 1); }
    ~ScopedProxyEnv() { ::unsetenv("http_proxy"); }
};

// A seed URL that leads nowhere: the port was free a moment ago and the test starts no server on
// it.
std::string Closed() { return "http://127.0.0.1:" + std::to_string(Loopback::FreePort()) + "/content/"; }

std::string PathOf(const std::string& gatewayUrl) { return gatewayUrl.substr(gatewayUrl.find('/', 7)); }

// The real URLs of the seeds the torrent asks through the gateway, as the
// logs name them.
std::vector<std::string> SeedsOf(const BT::Downloader& d, const BT::TorrentEntry* entry) {
    std::vector<std::string> urls;
    for (const std::string& url : entry->handle.url_seeds()) urls.push_back(d.Gateway()->RealUrl(url));
    return urls;
}

// The URL the torrent asks for the seed: "" when it asks none, and not the
// seed's own URL when the gateway stands in for it.
std::string AskedUrlOf(const BT::Downloader& d, const BT::TorrentEntry* entry, const std::string& seedUrl) {
    for (const std::string& url : entry->handle.url_seeds())
        if (d.Gateway()->RealUrl(url) == seedUrl) return url;
    return std::string();
}

std::string GatewayPrefix(const BT::Downloader& d) {
    return "http://127.0.0.1:" + std::to_string(d.Gateway()->Port()) + "/" + d.Gateway()->Token() + "/";
}

// Percent-encodes every byte for a query: the 20 bytes become 40 hex digits and then 60
// characters, such as "%0a%ff...".
std::string Escaped(const lt::sha1_hash& hash) {
    std::string hex = lt::aux::to_hex(hash), out;
    for (std::size_t i = 0; i < hex.size(); i += 2) out += "%" + hex.substr(i, 2);
    return out;
}

// Base of all tests here: a temporary folder, a sink and a loopback configuration. A test builds
// servers and a torrent below `root`, calls Start and Add, waits on the sink's counts and then
// compares the saved files with the source.
class WebSeedTest : public TestResources::LoggedTest, public ::testing::Test {
protected:
    void SetUp() override {
        ::unsetenv("http_proxy");
        // A test may point root at a subfolder to keep several runs apart; the helpers below read
        // it at each call.
        root = dir.Path();
    }
    std::unique_ptr<BT::Downloader> Start() {
        BT::DownloaderParams params;
        params.periodMs = 200;
        std::unique_ptr<BT::Downloader> d;
        // The downloader is given pointers to config and sink, so both must outlive it. As fixture
        // members they do: a downloader local to a test, or held by a derived fixture, is
        // destroyed before them.
        BT::CreateDownloader(d, &config, &sink, params);
        return d;
    }
    BT::TorrentEntry* Add(BT::Downloader& d, const std::string& torrent, bool paused) {
        std::string data = TestSupport::ReadText(torrent);
        // A named string, because the parameters take a bare pointer that has to stay valid until
        // the torrent has been added.
        const std::string savePath = root + "/save";
        BT::AddTorrentParams add;
        add.savePath = savePath.c_str();
        add.startPaused = paused;
        return d.AddTorrentBuffer(data.data(), data.size(), add);
    }
    // Leaves out the alignment file and so judges only what a user would get. Call it once the
    // download has finished.
    bool SameContent() {
        for (const FileSpec& f : kFiles)
            if (!f.alignment && Sha(root + "/save/Game/" + f.path) != Sha(root + "/src/Game/" + f.path)) return false;
        return true;
    }

    TestSupport::TempDir dir;
    std::string root;
    Sink sink;
    LoopbackConfig config;
};

}  // namespace

// Runs the whole task as the agent does, not the bare downloader, and then checks both its result
// and the figures it reports. No tracker is named, so the two seeds are the only source.
TEST_F(WebSeedTest, TwoDirectSeedsAloneCompleteTheDownloadAndCountAsDirect) {
    Nginx a(root + "/nginxA", root + "/www"), b(root + "/nginxB", root + "/www");
    // The seeds are joined with "|", the separator inside "direct download". Both servers are up
    // by now because the torrent needs their ports.
    std::string torrent = MakeTorrent(root, a.Url() + "|" + b.Url(), "");
    Downloader::ConfigurationRef c(new Downloader::Configuration());
    c->RefreshOptions();
    c->SetTargetPath(root + "/save");
    Downloader::NetworkFeatures network;
    network.listenInterface = "127.0.0.1";
    c->SetNetworkFeatures(network);
    uint16_t port = Loopback::FreePort();
    // A range of one port, so the session listens exactly on the port found free.
    c->SetListenPortRange({port, port});
    Agent::StatusInfo status;
    Agent::NodeRef<Agent::DownloaderObj> task(new Agent::DownloaderObj(torrent, &status, c.Get()));
    task->OpenSession();
    ASSERT_TRUE(task->Start());
    auto deadline = std::chrono::steady_clock::now() + kPatience;
    // Each wait ends after 100 ms at the latest, so the deadline is noticed even if no status
    // event comes.
    while (!task->HasFinished() && std::chrono::steady_clock::now() < deadline)
        status.WaitForEvent(Agent::kEventStatus, 100);
    ASSERT_TRUE(task->HasFinished()) << "download did not end in time";
    EXPECT_EQ(status.GetErrorCode(), 0);
    EXPECT_TRUE(SameContent());

    json::Object shown;  // what "/agent/download" shows
    status.WriteStatusJson(shown);
    auto number = [&](const char* name) { return shown[name].CastTo<json::Number>().Value(); };
    EXPECT_GT(number("total"), 0.0);
    // Everything came direct; in the end game both seeds may deliver a block,
    // which libtorrent's payload counts as well.
    EXPECT_GE(number("direct_download"), number("total"));
    EXPECT_EQ(number("direct_download"), number("downloaded"));
    EXPECT_EQ(number("p2p_download"), 0.0);
    std::string logs = a.AccessLog() + b.AccessLog();
    EXPECT_NE(logs.find("GET /content/Game/Data/base.kvr"), std::string::npos) << logs;
    // The gateway makes the zeros itself, so neither server may see a request for that file.
    EXPECT_EQ(logs.find("alignment"), std::string::npos) << "an alignment file was asked for upstream";
}

// A torrent's life as its sink hears it, each event from the alert that
// tells it: resumed, started once checked, every piece, finished with its
// files in place, paused and removed.
TEST_F(WebSeedTest, EachEventOfATorrentsLifeReachesTheSink) {
    Nginx seed(root + "/nginx", root + "/www");
    std::string torrent = MakeTorrent(root, seed.Url(), "");
    auto d = Start();
    BT::TorrentEntry* e = Add(*d, torrent, true);
    ASSERT_NE(e, nullptr);
    // Read now, since the entry no longer exists after RemoveTorrent.
    const int pieces = e->info->num_pieces();
    d->Resume(e);
    ASSERT_TRUE(TestSupport::Eventually([&] { return sink.finished.load() > 0; }, kPatience));
    EXPECT_TRUE(SameContent());
    EXPECT_EQ(sink.resumed.load(), 1);
    EXPECT_EQ(sink.started.load(), 1);
    EXPECT_EQ(sink.pieces.load(), pieces);
    d->Pause(e);
    ASSERT_TRUE(TestSupport::Eventually([&] { return sink.paused.load() > 0; }));
    d->RemoveTorrent(e);  // the entry goes with it
    ASSERT_TRUE(TestSupport::Eventually([&] { return sink.removed.load() > 0; }));
    // Checked again at the end: neither the pause nor the removal may report a second finish.
    EXPECT_EQ(sink.finished.load(), 1);
}

// Runs one download for each way to name a proxy: its address in the environment, or a script that
// returns it.
TEST_F(WebSeedTest, SeedRequestsGoThroughTheSystemProxy) {
    struct Case {
        const char* name;
        bool pac;
    } cases[] = {{"environment", false}, {"auto-configuration script", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Own folder for each case; otherwise the second run would find the files saved by the
        // first and ask the seed for nothing.
        root = dir.Path() + "/" + (c.pac ? "pac" : "env");
        MakeFolders(root + "/www");
        Nginx seed(root + "/nginx", root + "/www");
        Tinyproxy proxy(root + "/tinyproxy");
        // The seed's own nginx serves the script, from above /content/. The file is written after
        // the server has started, which works because nginx looks it up at each request.
        Loopback::WriteText(root + "/www/proxy.pac", "function FindProxyForURL(url, host) { return \"PROXY 127.0.0.1:" +
                                                         std::to_string(proxy.Port()) + "\"; }\n");
        std::string pacUrl = "pac+http://127.0.0.1:" + std::to_string(seed.Port()) + "/proxy.pac";
        ScopedProxyEnv env(c.pac ? pacUrl : "http://127.0.0.1:" + std::to_string(proxy.Port()));
        std::string torrent = MakeTorrent(root, seed.Url(), "");
        // The sink is shared by both cases, so the count of the first would end the second wait at
        // once.
        sink.finished = 0;
        auto d = Start();
        ASSERT_NE(Add(*d, torrent, false), nullptr);
        ASSERT_TRUE(TestSupport::Eventually([&] { return sink.finished.load() > 0; }, kPatience));
        d.reset();
        EXPECT_TRUE(SameContent());
        // A client sends the full URL in its request line only to a proxy, so this text in the log
        // shows that the request passed through it.
        EXPECT_NE(proxy.Log().find("GET " + seed.Url() + "Game/Data/base.kvr"), std::string::npos) << proxy.Log();
    }
}

// The stub's answer names one working seed and a threshold. The test follows it through: the
// announce, the swap of the seeds, the log lines and finally the measured rate.
TEST_F(WebSeedTest, TrackerAnswerReplacesTheSeedsAndCapsTheirRate) {
    constexpr int kThreshold = 150000;
    Nginx fresh(root + "/nginx", root + "/www");
    std::string answer;
    // Bencoded by hand: a string carries its length in front, the first "e" ends the integer and
    // the second the dictionary. Keys must stay in sorted order, here url before threshold would
    // be wrong by strict rules only if the reader checked it.
    std::string direct = "d3:url" + std::to_string(fresh.Url().size()) + ":" + fresh.Url() + "9:thresholdi" +
                         std::to_string(kThreshold) + "ee";
    Loopback::WriteText(root + "/answer", "d6:direct" + direct + "8:intervali1800e5:peers0:e");
    TestSupport::ScriptServer tracker("Tests/Tools/trackerstub.py",
                                      {"--log", root + "/tracker.log", "--answer", root + "/answer"});
    ASSERT_GT(tracker.Port(), 0);
    std::string announce = "http://127.0.0.1:" + std::to_string(tracker.Port()) + "/announce";
    // The torrent file's own seeds lead nowhere; only the tracker's works.
    std::string oldA = Closed(), oldB = Closed();
    std::string torrent = MakeTorrent(root, oldA + "|" + oldB, announce);
    auto d = Start();
    ASSERT_NE(d->Gateway(), nullptr);
    d->Gateway()->SetAllowPrivateSeeds(true);  // the tracker's seed is on 127.0.0.1
    BT::TorrentEntry* e = Add(*d, torrent, false);
    ASSERT_NE(e, nullptr);
    lt::sha1_hash hash = e->info->info_hashes().v1;

    ASSERT_TRUE(
        TestSupport::Eventually([&] { return !TestSupport::ReadText(root + "/tracker.log").empty(); }, kPatience));
    std::string request = TestSupport::ReadText(root + "/tracker.log");
    EXPECT_NE(request.find("&no_peer_id=1&direct=0&stats=xl,0,ls,0,le,0"), std::string::npos) << request;
    // Needs a wait of its own: the tracker's log shows the request, which comes before the answer
    // has been read and applied.
    ASSERT_TRUE(TestSupport::Eventually([&] { return SeedsOf(*d, e) == std::vector<std::string>{fresh.Url()}; }));
    EXPECT_EQ(d->Gateway()->Threshold(), kThreshold);
    // Three seeds are counted: the one from the tracker and the two from the torrent file, which
    // are logged although they are no longer asked.
    ASSERT_TRUE(TestSupport::Eventually([&] { return sink.Logged().find("seed count: 3 ") != std::string::npos; }));
    std::string logged = sink.Logged();
    EXPECT_NE(logged.find("received peers: 0 -- threshold: 150000 seed count: 3 "), std::string::npos) << logged;
    for (const std::string& url : {fresh.Url(), oldA, oldB})
        EXPECT_NE(logged.find(url + ", "), std::string::npos) << url;
    EXPECT_EQ(AskedUrlOf(*d, e, fresh.Url()).rfind(GatewayPrefix(*d), 0), 0u) << "the seed is asked directly";

    ASSERT_TRUE(TestSupport::Eventually([&] { return d->Gateway()->DirectBytes(hash) > 0; }, std::chrono::seconds(30)));
    // Leaves out the first second, so that a burst at the start does not count. The four seconds
    // measured after it take about 600000 bytes at the threshold, far less than the 3211363 of the
    // torrent, so the download cannot run dry meanwhile.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    auto t0 = std::chrono::steady_clock::now();
    int64_t b0 = d->Gateway()->DirectBytes(hash);
    std::this_thread::sleep_for(std::chrono::seconds(4));
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    double rate = static_cast<double>(d->Gateway()->DirectBytes(hash) - b0) / seconds;
    // The bounds are 225000 and 45000 bytes per second. The lower one matters too: a stalled seed
    // would otherwise pass as a capped one.
    EXPECT_LT(rate, kThreshold * 1.5);
    EXPECT_GT(rate, kThreshold * 0.3);
}

// The gateway is on loopback, where peers are not limited, so its traffic could slip past the
// limit. At 1000000 bytes per second the content takes about 3.2 seconds; the test asks for at
// least 70 percent of that, about 2.25.
TEST_F(WebSeedTest, DownloadRateLimitCoversDirectSeeds) {
    constexpr int kLimit = 1000000;
    Nginx seed(root + "/nginx", root + "/www");
    std::string torrent = MakeTorrent(root, seed.Url(), "");
    auto d = Start();
    d->SetRateLimits(kLimit, 0, 0, 0, 200);  // loopback peers stay unlimited
    auto start = std::chrono::steady_clock::now();
    ASSERT_NE(Add(*d, torrent, false), nullptr);
    ASSERT_TRUE(TestSupport::Eventually([&] { return sink.finished.load() > 0; }, kPatience));
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Unlimited, loopback takes well under a second for these 3.2 MB.
    EXPECT_GT(seconds, 3211363.0 / kLimit * 0.7) << "the gateway counted as a local peer";
    EXPECT_TRUE(SameContent());
}

// Tests talk to the gateway as libtorrent would, over raw HTTP, and compare its answer with what
// the stub seed logged. seedHost and announce go into the torrent, so a test that changes them
// must do so before StartWith.
class GatewayAnswers : public WebSeedTest {
protected:
    // A stub seed with the given faults; the torrent stays paused, so only
    // this test's own requests reach the gateway.
    void StartWith(std::vector<std::string> faults) {
        std::vector<std::string> args = {"--root", root + "/www", "--log", root + "/stub.log"};
        args.insert(args.end(), faults.begin(), faults.end());
        // Two torrents are needed because the seed's URL holds a port known only once the stub
        // runs. The first call just fills the folders; the second writes its own content below
        // root/t, which is then copied over the first so that the stub serves the bytes the final
        // torrent was hashed from.
        torrent = MakeTorrent(root, "http://127.0.0.1:1/placeholder/", "");  // writes the content first
        stub = std::make_unique<TestSupport::ScriptServer>("Tests/Tools/seedstub.py", args);
        ASSERT_GT(stub->Port(), 0);
        seedUrl = "http://" + seedHost + ":" + std::to_string(stub->Port()) + "/content/";
        torrent = MakeTorrent(root + "/t", seedUrl, announce);
        Loopback::Run("cp -a '" + root + "/t/src/.' '" + root + "/src/' && cp -a '" + root + "/t/www/.' '" + root +
                      "/www/'");
        d = Start();
        // The gateway reads this counter, in seconds, instead of the real time, so a test passes a
        // waiting period by adding to `now`.
        d->Gateway()->SetClock([this] { return now.load(); });
        entry = Add(*d, torrent, true);
        ASSERT_NE(entry, nullptr);
        hash = entry->info->info_hashes().v1;
        gateway = AskedUrlOf(*d, entry, seedUrl);
        ASSERT_EQ(gateway.rfind(GatewayPrefix(*d), 0), 0u) << gateway;
    }
    // Counts the places where the text occurs in the stub's log, so `what` should be something
    // that a request's entry holds once.
    int StubRequests(const std::string& what) {
        std::string log = TestSupport::ReadText(root + "/stub.log");
        int n = 0;
        for (std::size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) ++n;
        return n;
    }
    // Both ends of a range are included: the default "bytes=0-99" asks for 100 bytes.
    std::string GetFile(const std::string& file, const std::string& range = "bytes=0-99") {
        return Get(d->Gateway()->Port(), PathOf(gateway) + "Game/" + file, "Range: " + range + "\r\n");
    }

    std::unique_ptr<TestSupport::ScriptServer> stub;
    std::string seedHost = "127.0.0.1";
    std::string announce = "http://127.0.0.1:1/announce";
    std::string torrent, seedUrl, gateway;
    std::unique_ptr<BT::Downloader> d;
    BT::TorrentEntry* entry = nullptr;
    lt::sha1_hash hash;
    std::atomic<int64_t> now{1000};
};

// Compares a relayed range with one the gateway fills itself, and checks that the second never
// reaches the seed.
TEST_F(GatewayAnswers, RangesAreRelayedAndAlignmentFilesAnsweredWithZerosAtOnce) {
    StartWith({});
    std::string data = GetFile("Data/base.kvr", "bytes=100-199");
    ASSERT_EQ(data.rfind("HTTP/1.1 206", 0), 0u) << data;
    EXPECT_NE(data.find("Content-Range: bytes 100-199/"), std::string::npos);
    // The body starts 4 characters after the start of the blank line's "\r\n\r\n". Bytes 100 to
    // 199 are 100 bytes from offset 100 of the source file.
    EXPECT_EQ(data.substr(data.find("\r\n\r\n") + 4),
              TestSupport::ReadText(root + "/src/Game/Data/base.kvr").substr(100, 100));
    std::string zeros = GetFile("alignment", "bytes=10-4009");
    ASSERT_EQ(zeros.rfind("HTTP/1.1 206", 0), 0u) << zeros;
    EXPECT_EQ(zeros.substr(zeros.find("\r\n\r\n") + 4), std::string(4000, '\0'));
    EXPECT_EQ(StubRequests("alignment"), 0);
    // 100 bytes relayed and 4000 zeros (10 to 4009). The seed had answered before the zeros were
    // asked for, so they count at once.
    EXPECT_EQ(d->Gateway()->DirectBytes(hash), 4100);
}

// The zeros of an alignment file are made here: they count as bytes from
// the seed once the seed itself has answered a range, never for a seed that
// did not.
TEST_F(GatewayAnswers, AlignmentZerosCountAsDirectOnlyOnceTheSeedAnswered) {
    StartWith({"--status", "/content/Game/setup.bin:503"});
    ASSERT_EQ(GetFile("alignment", "bytes=0-3999").rfind("HTTP/1.1 206", 0), 0u);
    // The 4000 zeros have been delivered but are held back from the count until the seed proves
    // itself.
    EXPECT_EQ(d->Gateway()->DirectBytes(hash), 0) << "zeros counted before the seed answered";
    EXPECT_EQ(GetFile("setup.bin").rfind("HTTP/1.1 503", 0), 0u);
    EXPECT_EQ(d->Gateway()->DirectBytes(hash), 0) << "an error is no answer";
    now += 300;  // past the seed's Retry-After
    ASSERT_EQ(GetFile("Data/base.kvr").rfind("HTTP/1.1 206", 0), 0u);
    // 4000 held zeros and the 100 bytes of this range. From here on zeros count directly, so ten
    // more give 4110.
    EXPECT_EQ(d->Gateway()->DirectBytes(hash), 4100) << "the held zeros and the range";
    ASSERT_EQ(GetFile("alignment", "bytes=0-9").rfind("HTTP/1.1 206", 0), 0u);
    EXPECT_EQ(d->Gateway()->DirectBytes(hash), 4110);
}

// After an error the gateway answers 503 itself until the wait is over. The clock starts at 1000:
// at 1299 the stub still has one request, at 1300 the second one goes through.
TEST_F(GatewayAnswers, ErrorWithRetryAfterZeroWaitsThreeHundredSeconds) {
    StartWith({"--status", "/content/Game/Data/base.kvr:503"});
    std::string first = GetFile("Data/base.kvr");
    EXPECT_EQ(first.rfind("HTTP/1.1 503", 0), 0u) << first;
    EXPECT_NE(first.find("Retry-After: 300\r\n"), std::string::npos) << first;
    EXPECT_EQ(StubRequests("base.kvr"), 1);
    now += 299;
    EXPECT_EQ(GetFile("Data/base.kvr").rfind("HTTP/1.1 503", 0), 0u);
    EXPECT_EQ(StubRequests("base.kvr"), 1) << "asked the seed again before its time";
    now += 1;
    GetFile("Data/base.kvr");
    EXPECT_EQ(StubRequests("base.kvr"), 2);
    EXPECT_EQ(SeedsOf(*d, entry), std::vector<std::string>{seedUrl});  // kept for later
}

// A seed that ignores the range is of no use for single pieces, so it is removed for good, unlike
// one that answers 503 and is kept.
TEST_F(GatewayAnswers, WholeFileInsteadOfARangeDropsTheSeed) {
    StartWith({"--whole", "/content/Game/setup.bin"});
    EXPECT_EQ(entry->handle.url_seeds(), std::set<std::string>{gateway});
    std::string answer = GetFile("setup.bin");
    EXPECT_EQ(answer.find("200"), std::string::npos) << "the whole file went to libtorrent";
    // libtorrent's list is checked with a wait, since it need not have changed by the time the
    // answer arrives.
    EXPECT_TRUE(TestSupport::Eventually([&] { return entry->handle.url_seeds().empty(); }));
    EXPECT_NE(sink.Logged().find("Http request error occurred (invalid range in HTTP response): " + seedUrl),
              std::string::npos)
        << sink.Logged();
    EXPECT_EQ(GetFile("Data/base.kvr").rfind("HTTP/1.1 404", 0), 0u);  // the seed is gone from the gateway too
}

// The stub adds the requested path to the redirect's target, giving
// ".../mirror/content/Game/Data/base.kvr". Taking off the file's path in the torrent leaves
// ".../mirror/content/" as the new seed. Only the list of seeds is checked, so nothing has to
// exist at that place on the mirror.
TEST_F(GatewayAnswers, RedirectMakesTheNewLocationASeed) {
    Nginx mirror(root + "/mirror", root + "/www");
    StartWith({"--redirect", "/content/*:http://127.0.0.1:" + std::to_string(mirror.Port()) + "/mirror"});
    GetFile("Data/base.kvr");
    std::string moved = "http://127.0.0.1:" + std::to_string(mirror.Port()) + "/mirror/content/";
    EXPECT_TRUE(TestSupport::Eventually([&] { return SeedsOf(*d, entry) == std::vector<std::string>{moved}; }));
    EXPECT_EQ(AskedUrlOf(*d, entry, moved).rfind(GatewayPrefix(*d), 0), 0u) << "the mirror is asked directly";
}

// The counterpart of the test above: a loopback seed may redirect to loopback, but one on a public
// address must not lead the gateway to a private one.
TEST_F(GatewayAnswers, GlobalSeedMayNotRedirectToALoopbackAddress) {
    Nginx mirror(root + "/mirror", root + "/www");
    seedHost = "127.0.0.2";  // counts as global below
    StartWith(
        {"--host", seedHost, "--redirect", "/content/*:http://127.0.0.1:" + std::to_string(mirror.Port()) + "/mirror"});
    d->Gateway()->SetAddressClassifier(
        [](const std::string& host) { return host != "127.0.0.2" && BT::IsPrivateHost(host); });
    EXPECT_EQ(GetFile("Data/base.kvr").find("206"), std::string::npos);
    EXPECT_EQ(StubRequests("base.kvr"), 1);
    EXPECT_TRUE(TestSupport::Eventually([&] { return entry->handle.url_seeds().empty(); }))
        << "the loopback location became a seed";
    EXPECT_NE(sink.Logged().find("Http request error occurred (refused: a redirect to a private address): " + seedUrl),
              std::string::npos)
        << sink.Logged();
    EXPECT_EQ(GetFile("Data/base.kvr").rfind("HTTP/1.1 404", 0), 0u);
    EXPECT_EQ(mirror.AccessLog(), "") << "the redirect was followed";
}

// The script's server holds its answer back for 30 seconds, so the lookup is certain to be under
// way when the downloader is stopped.
TEST_F(GatewayAnswers, StoppingTheDownloaderEndsAHangingProxyLookup) {
    StartWith({});
    MakeFolders(root + "/pac");
    Loopback::WriteText(root + "/pac/proxy.pac", "function FindProxyForURL(url, host) { return \"DIRECT\"; }\n");
    TestSupport::ScriptServer pac("Tests/Tools/rangeserver.py",
                                  {"--port", "0", "--root", root + "/pac", "--delay", "/proxy.pac:30000"});
    ASSERT_GT(pac.Port(), 0);
    // Set after the downloader has started; the proxy is looked up when a request comes in.
    ScopedProxyEnv env("pac+http://127.0.0.1:" + std::to_string(pac.Port()) + "/proxy.pac");
    std::string answer;
    // The request needs its own thread because it blocks until the gateway answers, and that
    // happens only when the downloader stops.
    std::thread request([&] { answer = GetFile("Data/base.kvr"); });
    // The lookup runs in a child process. Waiting for it also makes sure that the request has
    // reached the gateway before the downloader is taken down.
    bool looking = TestSupport::Eventually([] { return TestSupport::ChildrenNamed("proxy") == 1; });
    auto start = std::chrono::steady_clock::now();
    d.reset();
    auto took = std::chrono::steady_clock::now() - start;
    request.join();
    // Checked only after the join: an ASSERT leaves the function, and destroying a thread that was
    // not joined ends the whole process.
    ASSERT_TRUE(looking) << "no lookup was under way";
    EXPECT_LT(took, std::chrono::seconds(2));
    // The waiting client still gets a proper answer, the seed is not asked without a known proxy,
    // and no child process is left.
    EXPECT_EQ(answer.rfind("HTTP/1.1 503", 0), 0u) << answer;
    EXPECT_EQ(StubRequests("base.kvr"), 0);
    EXPECT_EQ(TestSupport::ChildrenNamed("proxy"), 0);
}

TEST_F(GatewayAnswers, TrackerAnswerIsRelayedUnchangedUpToItsBound) {
    TestSupport::ScriptServer tracker("Tests/Tools/trackerstub.py",
                                      {"--log", root + "/tracker.log", "--answer", root + "/answer"});
    ASSERT_GT(tracker.Port(), 0);
    announce = "http://127.0.0.1:" + std::to_string(tracker.Port()) + "/announce";
    StartWith({});
    const std::string fresh = "http://203.0.113.5/fresh/";
    struct Case {
        std::size_t padding;
        // The answer over the bound has to come first: once the smaller one has added the seed,
        // its absence could no longer be shown.
        bool relayed;
    } cases[] = {{BT::TrackerProxy::kMaxAnswerBytes + 1, false}, {1000, true}};
    for (const Case& c : cases) {
        // The padding is a string under a key of its own, so the answer stays valid bencoding at
        // either size and only its length decides.
        std::string body = "d6:directd3:url" + std::to_string(fresh.size()) + ":" + fresh + "e8:intervali1800e3:pad" +
                           std::to_string(c.padding) + ":" + std::string(c.padding, 'x') + "5:peers0:e";
        Loopback::WriteText(root + "/answer", body);
        std::string answer =
            Get(d->Gateway()->Port(), PathOf(entry->handle.trackers().at(0).url) + "&info_hash=" + Escaped(hash));
        // Read without a wait: the seeds must have been applied by the time the answer has been
        // relayed in full.
        std::vector<std::string> seeds = SeedsOf(*d, entry);
        EXPECT_EQ(std::find(seeds.begin(), seeds.end(), fresh) != seeds.end(), c.relayed) << c.padding;
        if (!c.relayed) {
            EXPECT_EQ(answer, "") << "an answer over the bound reached libtorrent";
            continue;
        }
        ASSERT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer.substr(0, 200);
        EXPECT_EQ(answer.substr(answer.find("\r\n\r\n") + 4), body);
    }
    // The tracker's log starts with its own path, so the request was sent on to the real announce
    // URL.
    EXPECT_EQ(TestSupport::ReadText(root + "/tracker.log").find("/announce?"), 0u);
}

TEST_F(GatewayAnswers, RequestsOutsideItsOwnSeedsAndTrackersAreRefused) {
    StartWith({});
    uint16_t port = d->Gateway()->Port();
    std::string file = "Game/Data/base.kvr";
    std::string path = PathOf(gateway);
    // The path is "/<token>/<id>/", so the search from position 1 finds the slash after the token.
    std::string seedId = path.substr(path.find('/', 1));  // "/<id>/"
    // A second torrent of the same session and its seed.
    std::string other = MakeTorrent(root + "/other", "http://127.0.0.1:1/elsewhere/", "https://127.0.0.1:2/announce");
    BT::TorrentEntry* second = Add(*d, other, true);
    ASSERT_NE(second, nullptr);
    std::string otherPath = PathOf(AskedUrlOf(*d, second, "http://127.0.0.1:1/elsewhere/"));
    std::string ownTracker = PathOf(entry->handle.trackers().at(0).url);
    std::string escapedHash = Escaped(hash);
    // Each case changes one part of a valid request. Both torrents have the same file names, so in
    // the third case it is the spelling with ".." that matches no file. The tracker case with a
    // foreign token keeps the valid id, cut off at the last "-".
    struct Case {
        const char* why;
        std::string target;
        const char* status;
    } cases[] = {
        {"no token", seedId + file, "HTTP/1.1 404"},
        {"another token", "/" + std::string(32, 'a') + seedId + file, "HTTP/1.1 404"},
        {"a file the other torrent lacks, through its seed", otherPath + "Game/../Game/Data/base.kvr", "HTTP/1.1 404"},
        {"no such seed", "/" + d->Gateway()->Token() + "/999999/" + file, "HTTP/1.1 404"},
        {"an absolute target: no proxy here", "http://127.0.0.1:" + std::to_string(stub->Port()) + "/content/",
         "HTTP/1.1 404"},
        {"no such tracker", "/announce?gw=" + d->Gateway()->Token() + "-999999&info_hash=" + escapedHash,
         "HTTP/1.1 404"},
        {"a tracker without the token",
         "/announce?gw=" + std::string(32, 'a') + ownTracker.substr(ownTracker.rfind('-')) +
             "&info_hash=" + escapedHash,
         "HTTP/1.1 404"},
        {"its tracker, another torrent's hash", ownTracker + "&info_hash=" + Escaped(second->info->info_hashes().v1),
         "HTTP/1.1 404"},
    };
    for (const Case& c : cases) {
        std::string answer = Get(port, c.target);
        EXPECT_EQ(answer.rfind(c.status, 0), 0u) << c.why << ": " << answer;
    }
    EXPECT_EQ(Get(port, "/", "").rfind("HTTP/1.1 404", 0), 0u);
    // HTTPS (and UDP) trackers stay libtorrent's own; HTTP ones stand in at the gateway.
    std::vector<lt::announce_entry> trackers = second->handle.trackers();
    ASSERT_EQ(trackers.size(), 1u);
    EXPECT_EQ(trackers[0].url, "https://127.0.0.1:2/announce");
    trackers = entry->handle.trackers();
    ASSERT_EQ(trackers.size(), 1u);
    EXPECT_EQ(trackers[0].url.rfind(
                  "http://127.0.0.1:" + std::to_string(port) + "/announce?gw=" + d->Gateway()->Token() + "-", 0),
              0u);
    EXPECT_EQ(d->Gateway()->RealUrl(trackers[0].url), "http://127.0.0.1:1/announce");
    EXPECT_EQ(StubRequests("GET"), 0) << "a refused request went upstream";
    // Not reachable on any other address.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(0x7f000002);
    EXPECT_NE(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
}

// Hands the tracker's answer straight to the gateway, without a tracker. The seed from the torrent
// file is on loopback too and is accepted without the setting, which governs seeds named by a
// tracker.
TEST_F(GatewayAnswers, TrackerSeedsOnPrivateAddressesNeedTheSetting) {
    StartWith({});
    struct Case {
        const char* url;
        bool allow;
        bool added;
    } cases[] = {
        {"http://127.0.0.1:9/a/", false, false},
        {"http://192.168.1.20/a/", false, false},
        {"http://localhost:9/a/", false, false},
        {"http://127.0.0.1:9/b/", true, true},
    };
    for (const Case& c : cases) {
        d->Gateway()->SetAllowPrivateSeeds(c.allow);
        BT::DirectAnswer answer;
        answer.urls = {c.url};
        answer.named = true;
        d->Gateway()->ApplyAnswer(hash, "http://127.0.0.1:1/announce", answer);
        std::vector<std::string> seeds = SeedsOf(*d, entry);
        EXPECT_EQ(std::find(seeds.begin(), seeds.end(), c.url) != seeds.end(), c.added) << c.url;
    }
    EXPECT_NE(sink.Logged().find("Direct seed refused: http://192.168.1.20/a/"), std::string::npos);
}
