/*
 * Runs the background download and its base downloader against a throwaway torrent or a missing
 * one, with no peers to supply data. The Backfill fixture builds a configuration, a status record
 * and a handler, then opens the session. Tests send JSON commands or call the handler directly and
 * read the outcome back from the configuration and the status. Changes to a live torrent are
 * awaited by polling, while command results are checked at once.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#include <libtorrent/bencode.hpp>
#include <libtorrent/entry.hpp>

#include "Agent/Products/DownloadTasks.h"
#include "Agent/Products/TaskEndProbe.h"
#include "Shared/Json/Reader.h"
#include "Shared/Json/Writer.h"
#include "Support/TestSupport.h"

using namespace Agent;

namespace {

// A paused torrent of one 40000-byte file that nobody seeds.
std::string WriteTorrent(const std::string& folder) {
    // At 16384 bytes a piece, 40000 bytes need three pieces, the last of 7232 bytes. Each piece
    // takes a 20-byte SHA-1 hash, so "pieces" must hold 3 * 20 = 60 bytes for the torrent to be
    // well formed.
    lt::entry t;
    t["announce"] = "http://127.0.0.1:1/announce";
    t["info"]["name"] = "Game";
    t["info"]["piece length"] = 16384;
    t["info"]["pieces"] = std::string(3 * 20, 'x');
    t["info"]["length"] = 40000;
    std::string data;
    lt::bencode(std::back_inserter(data), t);
    std::string path = folder + "/game.torrent";
    // The unnamed stream closes at the end of this statement, so the file is complete before its
    // path is handed out.
    std::ofstream(path, std::ios::binary) << data;
    return path;
}

Downloader::ConfigurationRef LoopbackConfiguration(const std::string& target) {
    Downloader::ConfigurationRef c(new Downloader::Configuration());
    c->SetTargetPath(target);
    Downloader::NetworkFeatures network;
    network.listenInterface = "127.0.0.1";
    c->SetNetworkFeatures(network);
    c->SetListenPortRange({0, 0});
    return c;
}

struct Backfill : ::testing::Test {
    // Each test calls this itself, because it chooses whether a torrent exists. The configuration
    // must be made first, since the handler's constructor takes its raw pointer.
    void Make(bool withTorrent) {
        config = LoopbackConfiguration(dir.Path());
        status = new StatusInfo();
        // The missing path is never created, which gives a handler that can take commands but has
        // nothing to download.
        std::string torrent = withTorrent ? WriteTorrent(dir.Path()) : dir / "missing.torrent";
        handler = new BackfillDownloader(torrent, status, config.Get());
        handler->OpenSession();
    }
    // The result is the handler's status code. The answer object is not cleared here, so a caller
    // that reuses it may still see members of an earlier answer.
    int Command(const char* text, json::Object& out) {
        json::Object in;
        json::Reader::Read(in, text);
        return handler->Command(in, out);
    }
    // Members are destroyed in reverse order, so the handler reference goes first and the folder
    // with the torrent file last.
    TestSupport::TempDir dir;
    Downloader::ConfigurationRef config;
    StatusInfo* status = nullptr;  // owned by the handler
    NodeRef<BackfillDownloader> handler;
};

// Counts the adds its own override sees.
class CountsAdds : public DownloaderObj {
public:
    using DownloaderObj::DownloaderObj;
    // The shutdown belongs in the most derived destructor: once this body ends, m_adds is gone and
    // a late virtual call would no longer reach this class.
    ~CountsAdds() override { ShutdownDownloader(); }
    void TorrentAdded(Shared::BitTorrent::TorrentEntry* entry) override {
        // An atomic count can be read by the test whichever thread delivers the add.
        m_adds.fetch_add(1);
        // Passing the call on keeps the base class's own handling, which this override would
        // otherwise replace.
        DownloaderObj::TorrentAdded(entry);
    }
    std::atomic<int> m_adds{0};
};

}  // namespace

// The engine calls into a download only once the whole object is made: the
// add reaches the most derived class's override, and its figures show.
TEST(DownloadSession, TheAddReachesTheOverridesOfTheWholeObject) {
    TestSupport::TempDir dir;
    Downloader::ConfigurationRef config = LoopbackConfiguration(dir.Path());
    // Declared before the task, so this stack object outlives the downloader that holds its
    // address.
    StatusInfo status;
    NodeRef<CountsAdds> task(new CountsAdds(WriteTorrent(dir.Path()), &status, config.Get()));
    EXPECT_EQ(task->m_adds.load(), 0);
    task->OpenSession();
    // Read without waiting: the add has to be delivered before OpenSession returns.
    EXPECT_EQ(task->m_adds.load(), 1);
    EXPECT_EQ(status.GetState(), kDownloadAdded);
    EXPECT_EQ(status.GetFiles().size(), 1u);
}

TEST_F(Backfill, WrongTypesAnswer400WithTheMemberAndStopTheCommands) {
    Make(false);
    struct Case {
        const char* body;
        const char* member;
    } cases[] = {
        {R"({"local_limit": "fast"})", "local_limit"},
        {R"({"paused": 1, "stop_at_bin": 2})", "paused"},
        {R"({"stop_at_bin": 2, "download_limit": true})", "download_limit"},  // table order, not body order
        {R"({"set_thresholds": 5})", "set_thresholds"},
        {R"({"prioritize_files": "a"})", "prioritize_files"},
    };
    // All cases share one handler and configuration, so a stop bin let through by one body would
    // still show in the next.
    for (const Case& c : cases) {
        json::Object out;
        EXPECT_EQ(Command(c.body, out), 400) << c.body;
        EXPECT_EQ(out["error"].CastTo<json::Number>().Value(), 2311);
        json::Object in;
        json::Reader::Read(in, c.body);
        // The writer takes whole objects, so both values are wrapped under the same name.
        // Comparing text then works for strings, numbers and booleans alike.
        json::Object answered, asked;  // the member as written back, and as sent
        answered["v"] = out[c.member];
        asked["v"] = in[c.member];
        std::string answeredText, askedText;
        json::Writer::Write(answered, answeredText);
        json::Writer::Write(asked, askedText);
        EXPECT_EQ(answeredText, askedText) << c.body;
        // Two bodies also carry a valid stop_at_bin of 2. It must stay at -1, the value for no
        // stop, because the wrong member ends the processing first.
        EXPECT_EQ(config->GetStopAtBin(), -1) << c.body;
    }
}

TEST_F(Backfill, LimitsThresholdsAndStopBinAreApplied) {
    Make(false);
    json::Object out;
    config->TakeRateLimitsChanged();  // whatever the set-up left
    EXPECT_EQ(Command(R"({"download_limit": 0})", out), 200);
    EXPECT_FALSE(config->TakeRateLimitsChanged());  // unchanged: no new limits
    // The fraction is dropped, not rounded: 100000.7 becomes 100000, where rounding would give
    // 100001.
    EXPECT_EQ(Command(R"({"download_limit": 100000.7, "local_limit": 5000, "stop_at_bin": 2})", out), 200);
    EXPECT_EQ(config->GetRateLimits().remoteDownload, 100000);
    EXPECT_EQ(config->GetRateLimits().localDownload, 5000);
    EXPECT_EQ(config->GetStopAtBin(), 2);

    // A single threshold is always the one in force, so its marks are what
    // the session reads; its speed is never compared.
    struct Case {
        const char* body;
        int32_t red, yellow;
    } cases[] = {
        {R"({"set_thresholds": [50, 40, 7, 1000000]})", 50, 40},
        {R"({"set_thresholds": [60, 30, 1000000]})", 60, 30},
        {R"({"set_thresholds": ["a", 40]})", 60, 30},  // no red: unchanged
    };
    // The order of the rows matters: the last one expects the 60 and 30 left by the row before it.
    for (const Case& c : cases) {
        EXPECT_EQ(Command(c.body, out), 200) << c.body;
        EXPECT_EQ(config->GetRedThreshold(), c.red) << c.body;
        EXPECT_EQ(config->GetYellowThreshold(), c.yellow) << c.body;
    }

    json::Object get;
    EXPECT_EQ(handler->GetStatus(get), 200);
    EXPECT_EQ(get["download_limit"].CastTo<json::Number>().Value(), 100000);
    EXPECT_EQ(get["local_limit"].CastTo<json::Number>().Value(), 5000);
    EXPECT_EQ(get["progress"].CastTo<json::Number>().Value(), 0);
    json::Object saved;
    handler->WriteConfig("config", saved);
    json::Object& c = saved["config"].ConvertTo<json::Object>();
    EXPECT_FALSE(c["paused"].CastTo<json::Boolean>().Value());
    EXPECT_EQ(c["download_limit"].CastTo<json::Number>().Value(), 100000);
}

TEST_F(Backfill, WithoutATorrentTheRunEndsAtOnce) {
    Make(false);
    json::Object get;
    handler->GetStatus(get);
    // With no limit set the member is left out altogether, not reported as 0.
    EXPECT_EQ(get.Find("download_limit"), get.End());
    EXPECT_EQ(handler->Run(), 1);
    EXPECT_EQ(status->GetState(), kDownloadFailed);
    EXPECT_EQ(handler->State(), kBackfillEnded);
}

// The background download's end shows only once its operation has ended: a
// repair asked for the moment it says it ended is granted.
TEST_F(Backfill, TheEndShowsOnlyOnceTheOperationHasEnded) {
    Make(false);
    ProductRef product(new Product("game", false));
    const TestSupport::TaskEnd end =
        TestSupport::RunHoldingOperation(*handler, *product, kOperationBackfill, kOperationRepair);
    EXPECT_EQ(end.atEnd, kBackfillEnded);
    EXPECT_EQ(end.atRelease, kBackfillBusy) << "the end showed while the operation was open";
    EXPECT_TRUE(end.nextGranted);
}

TEST_F(Backfill, StopBinPausesOnceAtOrPastItsBucket) {
    Make(true);
    // The torrent starts paused, so it is resumed first to let the later pause come from the stop
    // bin.
    handler->Resume();
    config->SetStopAtBin(3);
    // Bucket 2 lies below the stop at 3: the event is raised but the stop stays armed. Bucket 3
    // reaches it, which pauses the torrent and resets the stop to -1.
    handler->BucketComplete(nullptr, 2);
    EXPECT_EQ(config->GetStopAtBin(), 3);
    EXPECT_TRUE(status->WaitForEvent(kEventBucket, 0));
    handler->BucketComplete(nullptr, 3);
    EXPECT_EQ(config->GetStopAtBin(), -1);
    EXPECT_TRUE(TestSupport::Eventually([&] { return status->IsPaused(); })) << "torrent not paused";
    handler->Resume();
    EXPECT_TRUE(TestSupport::Eventually([&] { return !status->IsPaused(); }));
    handler->BucketComplete(nullptr, 4);
    EXPECT_TRUE(status->WaitForEvent(kEventBucket, 0));
    // That nothing happens cannot be polled for, so a wrong pause gets 300 ms to show itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(status->IsPaused());
}

TEST_F(Backfill, StopEndsARunningDownload) {
    Make(true);
    ASSERT_TRUE(handler->Start());
    // Stopping only after the running state is seen makes this a test of ending a live download,
    // not of one that never began.
    EXPECT_TRUE(TestSupport::Eventually([&] { return status->GetState() == kDownloadRunning; }));
    handler->Stop();
    EXPECT_TRUE(handler->Wait());
    EXPECT_EQ(status->GetState(), kDownloadEnded);
    EXPECT_EQ(handler->State(), kBackfillEnded);
}
