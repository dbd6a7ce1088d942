/*
 * Drives the installer task from outside: through its progress arithmetic, through tasks read back
 * from a saved database, and through requests posted to "/install". A posted request yields a task
 * with a thread of its own, so the tests look its resource up in the database, keep its handler,
 * and poll or wait before they judge the outcome. Where a first update is needed, a maker
 * registered for the on-demand kind hands the task a HeldUpdate, which the test steers through
 * g_update. Maker and pointer are shared by the whole process, so the maker is set before the post
 * and cleared after the task has ended.
 */
#include "Agent/Products/Install/InstallerTask.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "Agent/Products/GameResources.h"
#include "Agent/Products/Operation.h"
#include "Agent/Products/ProductRoots.h"
#include "Agent/Service/DatabaseFixture.h"
#include "Agent/Service/Tasks/AsyncTaskResource.h"
#include "Shared/Json/JsonDocument.h"
#include "Shared/Json/Reader.h"

using namespace Agent;

namespace {

TEST(InstallerTask, ProgressSharesOfTheWhole) {
    struct Case {
        int32_t state;
        double fraction;
        double expected;
    } cases[] = {
        // The single-precision hundredth keeps the figures just below the round ones.
        {1001, 0.5, 0.0999999955},
        {1002, 0.5, 0.3499999899},
        {1002, 0, 0.1999999911},
        {1003, 1, 1},
        {1004, 0.2, 1},
        {1000, 0.7, 0},
        {1200, 0.7, 0},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(OverallProgress(c.state, c.fraction, 50, 40), c.expected, 1e-9) << c.state << " " << c.fraction;
    // The distance to the round figures, about 4.5e-9 and 1e-8, is larger than the tolerance
    // above, so the hundredth cannot become a double unnoticed.
    EXPECT_LT(OverallProgress(1001, 0.5, 50, 40), 0.1);
    EXPECT_LT(OverallProgress(1002, 0.5, 50, 40), 0.35);
}

TEST(InstallerTask, TheProductsConfigurationLeavesOutWhatAClientMayNotSet) {
    json::Object config;
    config["uninstall_path"] = "/bin/sh";
    // The key has to be dropped in this mixed-case spelling as well.
    config["Config_URL"] = "http://elsewhere/";
    config["install_dir"] = "/";
    config["patch_url"] = "http://127.0.0.1/patch";
    config["product"] = "av";
    json::Object kept = ProductConfigFrom(config);
    // Two of five keys remain, so the size alone proves that the other three are gone.
    EXPECT_EQ(kept.Size(), 2u);
    EXPECT_NE(kept.Find("patch_url"), kept.End());
    EXPECT_NE(kept.Find("product"), kept.End());
}

TEST(InstallerTask, SavedTasksComeBackAtStart) {
    TestResources::TempDatabase db;
    // The saved game's install_dir is the fixture's own directory, a folder that exists while the
    // database is open.
    const std::string game = db.Dir().Path();
    // Each root lists the names of its children, and each child's record stands under its own key.
    // The set covers an install with a form, an install without a config, a backfill whose game is
    // saved and a backfill whose game is not.
    db.OpenWith(R"({
        "/install" : {"resource" : {"installroot" : ["tav", "new"]}, "links" : ["/install"]},
        "/install/tav" : {"resource" : {"async_task" : {"type" : "install", "uid" : "tav",
            "config" : {"eula" : true, "form" : {"game_dir" : {"game_dir" : "/games/tav"}}}}}, "links" : ["/install/tav"]},
        "/install/new" : {"resource" : {"async_task" : {"type" : "install", "uid" : "new"}}, "links" : ["/install/new"]},
        "/game" : {"resource" : {"gameroot" : ["wow"]}, "links" : ["/game"]},
        "/game/wow" : {"resource" : {"game" : {"product" : "WoW", "install_dir" : ")" +
                game + R"("}}, "links" : ["/game/wow"]},
        "/backfill" : {"resource" : {"backfillroot" : ["wow", "gone"]}, "links" : ["/backfill"]},
        "/backfill/wow" : {"resource" : {"async_task" : {"type" : "backfill", "uid" : "wow",
            "config" : {"paused" : true}}}, "links" : ["/backfill/wow"]},
        "/backfill/gone" : {"resource" : {"async_task" : {"type" : "backfill", "uid" : "gone"}}, "links" : ["/backfill/gone"]}
    })");
    auto* install = dynamic_cast<AsyncTaskResource*>(db.Db()->Find(UriKey("/install/tav")).Get());
    ASSERT_NE(install, nullptr);
    AsyncHandlerPtr handler = install->Handler();
    // Borrowed from handler, which has to stay in scope for as long as task is used.
    auto* task = dynamic_cast<InstallerObj*>(handler.Get());
    ASSERT_NE(task, nullptr);
    // The form is applied again: it waits for the rest of it.
    EXPECT_TRUE(task->Handshake().eulaAccepted);
    EXPECT_EQ(task->Handshake().gameDir, "/games/tav");
    // Restoring does not start the installation: the state is still the one that counts as no
    // progress, and no thread runs.
    EXPECT_EQ(task->State(), 1000);
    EXPECT_FALSE(handler->IsRunning());
    EXPECT_TRUE(db.Db()->Find(UriKey("/install/new")));

    auto* backfill = dynamic_cast<AsyncTaskResource*>(db.Db()->Find(UriKey("/backfill/wow")).Get());
    ASSERT_NE(backfill, nullptr);
    AsyncHandlerPtr download = backfill->Handler();
    ASSERT_TRUE(download);
    EXPECT_STREQ(download->TypeName(), "backfill");
    // The restored download may have a thread of its own, so it is stopped and waited for while
    // the database still exists.
    download->Cancel();
    download->Wait();
    // No game, no background download.
    EXPECT_FALSE(db.Db()->Find(UriKey("/backfill/gone")));
}

}  // namespace

namespace {

// A first update that runs until it is stopped and reports what it is given.
class HeldUpdate : public OnDemandUpdateHandler {
public:
    HeldUpdate() : OnDemandUpdateHandler("held update", false) {}
    int Run() override {
        // The wait checks m_stop before it sleeps, so a Stop that arrives before Run is not lost:
        // Run then returns at once.
        std::unique_lock<std::mutex> hold(m_lock);
        running = true;
        m_changed.wait(hold, [this] { return m_stop; });
        return 0;
    }
    void Stop() override {
        std::lock_guard<std::mutex> hold(m_lock);
        m_stop = true;
        m_changed.notify_all();
    }
    void WriteConfig(const char*, json::Object&) override {}
    int32_t GetErrorCode() override { return error.load(); }
    int32_t GetState() override { return state.load(); }
    // The figures are percentages of the update alone; the installer task has to rescale them to
    // its whole. Without thresholds the update still gives its progress, as one does that has not
    // sized its stages yet.
    void WriteProgress(json::Object& out) override {
        out["playable"] = true;
        out["progress"] = 50;
        if (!withThresholds) return;
        json::Array thresholds;
        for (double x : {0.0, 50.0, 100.0}) thresholds.Insert(json::UnknownElement(x));
        out["thresholds"] = thresholds;
    }
    void WriteDownloadStatus(json::Object& out) override { out["total"] = 1; }

    // The test's thread and the task's thread share these four, hence the atomics. The test writes
    // error, state and withThresholds to choose what the update reports; running is written by Run
    // and tells the test that the update is being held.
    std::atomic<int32_t> error{0};
    std::atomic<int32_t> state{1003};
    std::atomic<bool> running{false};
    std::atomic<bool> withThresholds{true};  // an update that has sized its stages

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    // Guarded by m_lock and not reset, so an update that was stopped once cannot be held again.
    bool m_stop = false;
};

std::atomic<HeldUpdate*> g_update{nullptr};  // made on the task's thread
// The caller receives the new handler; g_update only points at it and may be followed only while
// the task still holds the update.
IAsyncHandler* MakeHeldUpdate(Product&) { return g_update = new HeldUpdate(); }

// Gives -1 for a member that is missing or not a number. None of the figures expected in these
// tests is negative, so an absent member fails the comparison.
double NumberOf(const json::Object& o, const char* name) {
    json::Object::const_iterator it = o.Find(name);
    return it != o.End() && json::JsonIsNumber(it->element) ? it->element.CastTo<json::Number>().Value() : -1;
}

TEST(InstallerTask, AGameInPlaceRunsItsFirstUpdateWhichACancelStops) {
    TestResources::TempDatabase db;
    // The task binds the game below this root. Without it the installation ends in state 1200, as
    // a later test shows.
    ASSERT_TRUE(db.Db()->Insert(UriKey("/game", true), new GameRootResource));
    NodeRef<InstallRootResource> root(new InstallRootResource);
    ASSERT_TRUE(db.Db()->Insert(UriKey("/install", true), root.Get()));
    // Set before the post, because the task can reach its first update on its own thread at any
    // moment after it.
    SetProductTaskMaker(ProductTaskKind::kOnDemandUpdate, &MakeHeldUpdate);
    const std::string game = db.Dir().Path();

    json::Object body;
    // The 50 percent give the installation the first half of the whole and the update the second
    // half, which the figures below rest on.
    json::Reader::Read(body, R"({"uid": "tav", "config": {"preinstalled": true, "game_dir": ")" + game +
                                 R"(", "update_method": "Patch On Demand", "install_progress_percent": 50}})");
    ResourceCall call;
    call.body = &body;
    ResourceResult answer;
    root->DoPost(call, answer);
    EXPECT_EQ(answer.status, 200);
    auto* resource = dynamic_cast<AsyncTaskResource*>(db.Db()->Find(UriKey("/install/tav")).Get());
    ASSERT_NE(resource, nullptr);
    AsyncHandlerPtr handler = resource->Handler();
    auto* task = dynamic_cast<InstallerObj*>(handler.Get());
    // The pointer is tested first, as the update is made on the task's thread some time after the
    // post. Once running is set, Run has been entered and the update stays put until it is
    // stopped.
    ASSERT_TRUE(TestSupport::Eventually([] { return g_update && g_update.load()->running.load(); }));
    // During its first update the install task names itself an update, and by then the game is
    // bound and its .agent.db written.
    EXPECT_STREQ(task->TypeName(), "update");
    EXPECT_TRUE(db.Db()->Find(UriKey("/game/tav")));
    EXPECT_TRUE(TestSupport::ReadText(game + "/.agent.db").size() > 0);

    json::Object status;
    task->GetStatus(status);
    EXPECT_EQ(NumberOf(status, "state"), 1003);
    // The update's 50 percent count within the upper half: 50 + 0.5 * 50 = 75. The tolerance
    // leaves room for the single-precision hundredth.
    EXPECT_NEAR(NumberOf(status, "progress"), 75, 1e-4);
    const json::Array& thresholds = status["thresholds"].CastTo<json::Array>();
    std::vector<double> scaled;
    for (const json::UnknownElement& x : thresholds) scaled.push_back(x.CastTo<json::Number>().Value());
    ASSERT_EQ(scaled.size(), 3u);
    // The bounds 0, 50 and 100 move the same way as the progress, to 50, 75 and 100, so the two
    // stay comparable.
    EXPECT_NEAR(scaled[0], 50, 1e-4);
    EXPECT_NEAR(scaled[1], 75, 1e-4);
    EXPECT_NEAR(scaled[2], 100, 1e-4);
    // An error of 200 is passed on with the task's own state.
    g_update.load()->error.store(200);
    // A new object for each status, so that a member the task fails to write cannot be hidden by
    // the one from before.
    json::Object failed;
    task->GetStatus(failed);
    EXPECT_EQ(NumberOf(failed, "error"), 200);
    EXPECT_EQ(NumberOf(failed, "state"), 1003);
    g_update.load()->error.store(0);
    // Before its stages are sized the update still reports its share after
    // the installation's, never the task back below it.
    g_update.load()->withThresholds.store(false);
    json::Object unsized;
    task->GetStatus(unsized);
    EXPECT_NEAR(NumberOf(unsized, "progress"), 75, 1e-4);
    g_update.load()->withThresholds.store(true);

    DownloadResource downloads;
    ResourceResult listed;
    downloads.DoGet(ResourceCall(), listed);
    // While the first update runs, the download list carries the game under its uid.
    EXPECT_NE(listed.body.Find("tav"), listed.body.End());

    // A cancel during the first update leaves the game bound and installed.
    json::Object cancelled;
    // The answer leads to the game and not to the install task, because the game stays. The wait
    // that follows lets the thread end before the maker is cleared.
    EXPECT_EQ(task->CancelRequest(cancelled), 200);
    EXPECT_EQ(cancelled["result_uri"].CastTo<json::String>().Value(), "/game/tav");
    EXPECT_TRUE(handler->Wait());
    EXPECT_TRUE(db.Db()->Find(UriKey("/game/tav")));
    SetProductTaskMaker(ProductTaskKind::kOnDemandUpdate, nullptr);
}

// The installation's end shows only once its operation has ended: while its
// first update winds down after saying it is complete, the task still says
// it updates, and a repair asked for once the task says complete is granted.
TEST(InstallerTask, TheEndShowsOnlyOnceTheInstallationsOperationHasEnded) {
    TestResources::TempDatabase db;
    ASSERT_TRUE(db.Db()->Insert(UriKey("/game", true), new GameRootResource));
    NodeRef<InstallRootResource> root(new InstallRootResource);
    ASSERT_TRUE(db.Db()->Insert(UriKey("/install", true), root.Get()));
    // An update from an earlier test keeps running set to true, so a pointer left over from it
    // would satisfy the wait below before this test's own update exists.
    g_update = nullptr;
    SetProductTaskMaker(ProductTaskKind::kOnDemandUpdate, &MakeHeldUpdate);
    json::Object body;
    json::Reader::Read(body, R"({"uid": "tav", "config": {"preinstalled": true, "game_dir": ")" + db.Dir().Path() +
                                 R"(", "update_method": "patch on demand"}})");
    ResourceCall call;
    call.body = &body;
    ResourceResult answer;
    root->DoPost(call, answer);
    auto* resource = dynamic_cast<AsyncTaskResource*>(db.Db()->Find(UriKey("/install/tav")).Get());
    ASSERT_NE(resource, nullptr);
    AsyncHandlerPtr handler = resource->Handler();
    ASSERT_TRUE(TestSupport::Eventually([] { return g_update && g_update.load()->running.load(); }));
    ProductRef product = FindProduct("tav");
    ASSERT_TRUE(product);

    // The update now reports completion although Run has not returned. The installation's
    // operation is still open, so the task holds its state at 1003 and a repair meets a conflict.
    g_update.load()->state.store(1004);
    json::Object during;
    handler->GetStatus(during);
    EXPECT_EQ(NumberOf(during, "state"), 1003) << "the end showed while the installation's operation was open";
    EXPECT_EQ(product->BeginOperation(kOperationRepair)->GetResult(), kOperationConflict);

    // Stopped directly and not by a cancel of the task, so the update ends like one that finished
    // by itself and the task can reach 1004.
    g_update.load()->Stop();
    EXPECT_TRUE(handler->Wait());
    json::Object after;
    handler->GetStatus(after);
    EXPECT_EQ(NumberOf(after, "state"), 1004);
    EXPECT_EQ(product->BeginOperation(kOperationRepair)->GetResult(), kOperationOk);
    SetProductTaskMaker(ProductTaskKind::kOnDemandUpdate, nullptr);
}

}  // namespace

namespace {

TEST(InstallerTask, AGameInPlaceThatCannotBeBoundStaysInPlace) {
    TestResources::TempDatabase db;  // without "/game": the binding fails
    NodeRef<InstallRootResource> root(new InstallRootResource);
    ASSERT_TRUE(db.Db()->Insert(UriKey("/install", true), root.Get()));
    const std::string game = db.Dir().Path() + "/Tav";
    ASSERT_EQ(::mkdir(game.c_str(), 0755), 0);
    // The launch path named in the request exists, which leaves the missing root as the reason for
    // the failure.
    ASSERT_EQ(::mkdir((game + "/Game.app").c_str(), 0755), 0);
    json::Object body;
    json::Reader::Read(body, R"({"uid": "tav", "config": {"preinstalled": true, "game_dir": ")" + game +
                                 R"(", "binary_launch_path": "Game.app"}})");
    ResourceCall call;
    call.body = &body;
    ResourceResult answer;
    root->DoPost(call, answer);
    // The post only starts the task, so it answers 200 even though the binding fails later on the
    // task's thread.
    EXPECT_EQ(answer.status, 200);
    auto* resource = dynamic_cast<AsyncTaskResource*>(db.Db()->Find(UriKey("/install/tav")).Get());
    ASSERT_NE(resource, nullptr);
    AsyncHandlerPtr handler = resource->Handler();
    EXPECT_TRUE(TestSupport::Eventually([&] { return handler->HasFinished(); }));
    EXPECT_EQ(dynamic_cast<InstallerObj*>(handler.Get())->State(), 1200);
    struct stat info;
    // A preinstalled game was there before the task, so the failure must not remove its folder or
    // what is in it.
    EXPECT_EQ(::stat((game + "/Game.app").c_str(), &info), 0);
}

}  // namespace

namespace {

// A member that is missing or not a boolean reads as false.
bool BoolOf(const json::Object& o, const char* name) {
    json::Object::const_iterator it = o.Find(name);
    return it != o.End() && json::JsonIsBoolean(it->element) && it->element.CastTo<json::Boolean>().Value();
}

// A game with no first update to run is complete once it is bound, and its
// task says whether it plays as the game's resource does.
TEST(InstallerTask, AnInstallWithoutAFirstUpdateEndsCompleteAndAgreesWithItsGame) {
    struct Case {
        const char* method;
        bool playable;
    } cases[] = {
        {"manual update", true},   // always playable
        {"simple update", false},  // its version check decides
    };
    for (const Case& c : cases) {
        // Each method gets a database of its own, since both cases install under the uid "tav" and
        // would otherwise meet each other's game.
        TestResources::TempDatabase db;
        ASSERT_TRUE(db.Db()->Insert(UriKey("/game", true), new GameRootResource));
        NodeRef<InstallRootResource> root(new InstallRootResource);
        ASSERT_TRUE(db.Db()->Insert(UriKey("/install", true), root.Get()));
        const std::string game = db.Dir().Path();
        json::Object body;
        json::Reader::Read(body, R"({"uid": "tav", "config": {"preinstalled": true, "game_dir": ")" + game +
                                     R"(", "update_method": ")" + c.method + R"("}})");
        ResourceCall call;
        call.body = &body;
        ResourceResult answer;
        root->DoPost(call, answer);
        auto* resource = dynamic_cast<AsyncTaskResource*>(db.Db()->Find(UriKey("/install/tav")).Get());
        ASSERT_NE(resource, nullptr) << c.method;
        AsyncHandlerPtr handler = resource->Handler();
        EXPECT_TRUE(TestSupport::Eventually([&] { return handler->HasFinished(); })) << c.method;
        json::Object status;
        dynamic_cast<InstallerObj*>(handler.Get())->GetStatus(status);
        EXPECT_EQ(NumberOf(status, "state"), 1004) << c.method;
        // State 1004 alone makes this the whole: no update ran that could have reported a share.
        EXPECT_EQ(NumberOf(status, "progress"), 100) << c.method;
        auto* bound = dynamic_cast<GameResource*>(db.Db()->Find(UriKey("/game/tav")).Get());
        ASSERT_NE(bound, nullptr) << c.method;
        // The status and the bound product are both compared with the same expectation, so a
        // difference between them shows up for either method.
        EXPECT_EQ(BoolOf(status, "playable"), c.playable) << c.method;
        EXPECT_EQ(bound->GetProduct()->playable, c.playable) << c.method;
    }
}

}  // namespace
