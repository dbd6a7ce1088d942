/*
 * A game seeded by local peers is downloaded as a background task that the test controls only by
 * requests to /backfill/game. The task is posted a paused state and a limit, the database is
 * reopened so that RestoreBackfill has to rebuild the downloader, and further commands then let it
 * run to its end. The torrent and target paths reach the rebuilt downloader through globals, so
 * they must be set before the reopen.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <libtorrent/hex.hpp>
#include <libtorrent/torrent_info.hpp>

#include "Agent/Products/DownloadTasks.h"
#include "Agent/Products/Loopback/LoopbackPeers.h"
#include "Agent/Products/ProductRoots.h"
#include "Agent/Service/DatabaseFixture.h"
#include "Agent/Service/Http/RequestDispatch.h"
#include "Agent/Service/Tasks/AsyncTaskResource.h"
#include "Shared/Json/JsonDocument.h"
#include "Shared/Json/Reader.h"

using namespace Agent;

namespace {

std::string g_torrent;
std::string g_target;
std::atomic<int> g_made{0};

Downloader::ConfigurationRef LoopbackConfiguration() {
    Downloader::ConfigurationRef c(new Downloader::Configuration());
    c->SetTargetPath(g_target);
    Downloader::NetworkFeatures network;
    network.listenInterface = "127.0.0.1";
    c->SetNetworkFeatures(network);
    // Every call picks a fresh port, and the range {port, port} leaves the session just that one,
    // so the restored downloader does not depend on the first one's port.
    uint16_t port = Loopback::FreePort();
    c->SetListenPortRange({port, port});
    return c;
}

// What the backfill root does at start for a saved background download.
AsyncHandlerPtr RestoreBackfill(AsyncTaskResource&, const std::string&, const json::Object& value,
                                json::Object& scratch) {
    Downloader::ConfigurationRef config = LoopbackConfiguration();
    NodeRef<BackfillDownloader> downloader(new BackfillDownloader(g_torrent, new StatusInfo(), config.Get()));
    downloader->OpenSession();
    AsyncHandlerPtr handler(downloader.Get());
    // The saved config is replayed through Command once the session is open. If "config" is absent
    // or not an object, the downloader keeps what LoopbackConfiguration gave it.
    json::Object::const_iterator saved = value.Find("config");
    if (saved != value.End() && JsonIsObject(saved->element))
        handler->Command(saved->element.CastTo<json::Object>(), scratch);
    g_made++;
    return handler;
}

struct BackfillRestart : ::testing::Test {
    std::pair<int, json::Object> Call(int verb, const char* body = "") {
        AgentRequest request = TestResources::MakeRequest(verb, "/backfill/game", body);
        TestResources::JsonResponse response;
        DispatchRequest(&request, &response);
        json::Object out;
        json::Reader::Read(out, response.Body());
        return {response.status, out};
    }
    bool Member(json::Object& o, const char* name) { return o[name].CastTo<json::Boolean>().Value(); }
    double Number(json::Object& o, const char* name) { return o[name].CastTo<json::Number>().Value(); }

    // Members are destroyed in reverse order, so the database goes before the folder that holds
    // the game and the download.
    TestSupport::TempDir root;
    TestResources::TempDatabase db;
};

TEST_F(BackfillRestart, PausedDownloadComesBackPausedAndFinishesAfterItsCommands) {
    const std::string r = root.Path();
    ::mkdir((r + "/Game").c_str(), 0755);
    Loopback::WriteRandomFile(r + "/Game/base.kvr", 6 << 20);
    Loopback::WriteRandomFile(r + "/Game/setup.bin", 2 << 20);
    uint16_t trackerPort = Loopback::FreePort();
    g_torrent = Loopback::MakeGameTorrent(r, trackerPort);
    g_target = r + "/download";
    ::mkdir(g_target.c_str(), 0755);
    // The swarm needs the v1 info hash in hex because its tracker refuses torrents that are not on
    // its whitelist.
    lt::torrent_info info(g_torrent);
    Loopback::Swarm swarm(r, "Game", lt::aux::to_hex(info.info_hashes().v1), g_torrent, trackerPort);
    // Must come before the reopen, which builds the saved task's handler through this function.
    RegisterTaskHandlerType("backfill", &RestoreBackfill);

    // The root is created only if the database does not already hold one.
    CompositeResourcePtr backfill = CompositePtrFromNode(db.Db()->Find(UriKey("/backfill")).Get());
    if (!backfill) {
        backfill = new BackfillRootResource();
        db.Db()->Insert(UriKey("/backfill", true), backfill.Get());
    }
    Downloader::ConfigurationRef config = LoopbackConfiguration();
    NodeRef<BackfillDownloader> downloader(new BackfillDownloader(g_torrent, new StatusInfo(), config.Get()));
    downloader->OpenSession();
    AsyncHandlerPtr first(downloader.Get());
    AsyncTaskResourcePtr task(new AsyncTaskResource(UriKey("game", true), first.Get()));
    backfill->AddChild(task.Get());
    task = nullptr;
    backfill = nullptr;

    auto posted = Call(kVerbPost, R"({"paused": true, "download_limit": 100000})");
    EXPECT_EQ(posted.first, 200);
    // Polled, because the POST may be answered before the session reaches this state.
    ASSERT_TRUE(TestSupport::Eventually([&] {
        auto got = Call(kVerbGet);
        return Number(got.second, "state") == 1005 && Member(got.second, "paused");
    })) << "the background download did not run paused";
    first = nullptr;

    db.Reopen();  // the Agent stops, saves the download with its config, starts again
    // The first downloader was built directly, without RestoreBackfill, so one restored task takes
    // the count from 0 to exactly 1.
    EXPECT_EQ(g_made.load(), 1);
    auto again = Call(kVerbGet);
    ASSERT_EQ(again.first, 200);
    EXPECT_TRUE(TestSupport::Eventually([&] {
        auto got = Call(kVerbGet);
        return Number(got.second, "state") == 1005 && Member(got.second, "paused");
    })) << "not paused after the restart";
    // This reads the first answer after the reopen, not a polled one, so the limit must be back by
    // then.
    EXPECT_EQ(Number(again.second, "download_limit"), 100000);

    auto commands = Call(kVerbPost, R"({"paused": false, "download_limit": 0, "local_limit": 0,
        "prioritize_bins": [2, 1], "prioritize_files": ["Game/setup.bin"], "stop_at_bin": -1,
        "set_thresholds": [50, 40, 7, 0]})");
    EXPECT_EQ(commands.first, 200);
    EXPECT_TRUE(TestSupport::Eventually(
        [&] {
            auto got = Call(kVerbGet);
            return Number(got.second, "state") == 1009;
        },
        std::chrono::seconds(150)))
        << "the resumed download did not end";
    auto done = Call(kVerbGet);
    EXPECT_FALSE(Member(done.second, "paused"));
    // A limit of 0 shows as a missing member, not as a zero.
    EXPECT_EQ(done.second.Find("download_limit"), done.second.End());
    // Running sha1sum inside each folder prints the same relative names, so the two outputs differ
    // only if the contents do.
    EXPECT_EQ(Loopback::Run("cd '" + g_target + "/Game' && sha1sum base.kvr setup.bin"),
              Loopback::Run("cd '" + r + "/Game' && sha1sum base.kvr setup.bin"));
}

}  // namespace
