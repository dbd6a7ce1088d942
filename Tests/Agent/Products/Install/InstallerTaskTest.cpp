#include "Agent/Products/Install/InstallerTask.h"

#include <gtest/gtest.h>

#include "Agent/Products/ProductRoots.h"
#include "Agent/Service/DatabaseFixture.h"
#include "Agent/Service/Tasks/AsyncTaskResource.h"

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
    EXPECT_LT(OverallProgress(1001, 0.5, 50, 40), 0.1);
    EXPECT_LT(OverallProgress(1002, 0.5, 50, 40), 0.35);
}

TEST(InstallerTask, TheProductsConfigurationLeavesOutWhatAClientMayNotSet) {
    json::Object config;
    config["uninstall_path"] = "/bin/sh";
    config["Config_URL"] = "http://elsewhere/";
    config["install_dir"] = "/";
    config["patch_url"] = "http://127.0.0.1/patch";
    config["product"] = "av";
    json::Object kept = ProductConfigFrom(config);
    EXPECT_EQ(kept.Size(), 2u);
    EXPECT_NE(kept.Find("patch_url"), kept.End());
    EXPECT_NE(kept.Find("product"), kept.End());
}

TEST(InstallerTask, SavedTasksComeBackAtStart) {
    TestResources::TempDatabase db;
    const std::string game = db.Dir().Path();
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
    auto* task = dynamic_cast<InstallerObj*>(handler.Get());
    ASSERT_NE(task, nullptr);
    // The form is applied again: it waits for the rest of it.
    EXPECT_TRUE(task->Handshake().eulaAccepted);
    EXPECT_EQ(task->Handshake().gameDir, "/games/tav");
    EXPECT_EQ(task->State(), 1000);
    EXPECT_FALSE(handler->IsRunning());
    EXPECT_TRUE(db.Db()->Find(UriKey("/install/new")));

    auto* backfill = dynamic_cast<AsyncTaskResource*>(db.Db()->Find(UriKey("/backfill/wow")).Get());
    ASSERT_NE(backfill, nullptr);
    AsyncHandlerPtr download = backfill->Handler();
    ASSERT_TRUE(download);
    EXPECT_STREQ(download->TypeName(), "backfill");
    download->Cancel();
    download->Wait();
    // No game, no background download.
    EXPECT_FALSE(db.Db()->Find(UriKey("/backfill/gone")));
}

}  // namespace
