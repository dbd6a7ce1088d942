/*
 * Posts requests to the update, repair and backfill roots and compares the JSON they answer, for
 * refusals as well as for started tasks. The fixture puts the roots and one installed game, "tav",
 * into a temporary database; registered makers supply tasks that merely wait, so a test decides
 * how long an operation stays open. A request passes from the root through the product's operation
 * to the maker, and the answer names the task and the game to follow. Waiting tasks do not end by
 * themselves, so each has to be cancelled and waited for.
 */
#include "Agent/Products/Install/TaskRoots.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <condition_variable>
#include <mutex>

#include "Agent/Products/Install/ProductTaskMakers.h"
#include "Agent/Products/Operation.h"
#include "Agent/Products/ProductRoots.h"
#include "Agent/Service/DatabaseFixture.h"
#include "Agent/Service/Tasks/AsyncTaskResource.h"
#include "Shared/Json/Reader.h"
#include "Shared/Json/Writer.h"

using namespace Agent;

namespace {

// A task that runs until it is stopped.
class WaitingTask : public IAsyncHandler {
public:
    WaitingTask() : IAsyncHandler("waiting", false) {}
    int Run() override {
        // The wait checks m_stop before it sleeps, so a task that is stopped before its thread
        // gets here returns at once.
        std::unique_lock<std::mutex> hold(m_lock);
        m_changed.wait(hold, [this] { return m_stop; });
        return 0;
    }
    void Stop() override {
        std::lock_guard<std::mutex> hold(m_lock);
        m_stop = true;
        m_changed.notify_all();
    }
    void WriteConfig(const char*, json::Object&) override {}

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_stop = false;
};

IAsyncHandler* MakeWaiting(Product&) { return new WaitingTask(); }

// A waiting task that notes, as its thread is started, the error log of the
// database it is given.
TestResources::TempDatabase* g_notedDatabase = nullptr;
// Filled by NotingTask::Start and read by the test once the post has returned.
std::string g_notedErrors;

class NotingTask : public WaitingTask {
public:
    // The log is read before the base class starts the thread, so whatever is noted here was
    // written ahead of the task's own work. g_notedDatabase must be set by then.
    bool Start() override {
        g_notedErrors = g_notedDatabase->LogText("Logs/AgentErrors.log");
        return WaitingTask::Start();
    }
};

IAsyncHandler* MakeNoting(Product&) { return new NotingTask(); }

std::string Post(CompositeResource& root, const std::string& body, int& status) {
    json::Object parsed;
    json::Reader::Read(parsed, body);
    ResourceCall call;
    call.body = &parsed;
    ResourceResult result;
    root.DoPost(call, result);
    status = result.status;
    std::string text;
    json::Writer::Write(result.body, text);
    text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == '\n' || c == '\t'; }), text.end());
    return text;
}

class TaskRoots : public ::testing::Test {
protected:
    void SetUp() override {
        // The game root comes first, because AddGame below needs a place for the product.
        ASSERT_TRUE(m_db.Db()->Insert(UriKey("/game", true), new GameRootResource));
        for (CompositeResource* root :
             {static_cast<CompositeResource*>(m_update.Get()), static_cast<CompositeResource*>(m_repair.Get()),
              static_cast<CompositeResource*>(m_backfill.Get())})
            ASSERT_TRUE(m_db.Db()->Insert(root->GetName(), root));
        // The second argument is false for a game that is already installed; the installation test
        // passes true.
        m_product = ProductRef(new Product("tav", false));
        m_product->SetInstallDir(m_db.Dir().Path());
        ASSERT_TRUE(AddGame(m_product.Get()));
    }
    void TearDown() override {
        // The makers go first, so that no further waiting task can be made while the running ones
        // are ended.
        SetProductTaskMaker(ProductTaskKind::kSimpleUpdate, nullptr);
        SetProductTaskMaker(ProductTaskKind::kRepair, nullptr);
        for (CompositeResource* root :
             {static_cast<CompositeResource*>(m_update.Get()), static_cast<CompositeResource*>(m_repair.Get())})
            for (const auto& child : root->Children())
                if (auto* task = dynamic_cast<AsyncTaskResource*>(child.second.Get())) {
                    AsyncHandlerPtr handler = task->Handler();
                    // Without the cancel the wait would not return for a task that is still being
                    // held.
                    handler->Cancel();
                    handler->Wait();
                }
    }

    // Declared first and therefore destroyed last, after the roots and the product that were put
    // into it.
    TestResources::TempDatabase m_db;
    NodeRef<UpdateRootResource> m_update{new UpdateRootResource};
    NodeRef<RepairRootResource> m_repair{new RepairRootResource};
    NodeRef<BackfillRootResource> m_backfill{new BackfillRootResource};
    ProductRef m_product;
};

TEST_F(TaskRoots, ErrorsBeforeAnyTask) {
    int status = 0;
    // The key has to be spelled "uid": in capitals it counts as missing and gives status 400,
    // whereas an unknown product below is reported in the body with status 200.
    EXPECT_EQ(Post(*m_update, R"({"UID": "tav"})", status), R"({"error" : 2312.000000})");
    EXPECT_EQ(status, 400);
    EXPECT_EQ(Post(*m_repair, R"({"uid": "nothing"})", status), R"({"error" : 2421.000000})");
    EXPECT_EQ(status, 200);
    // No handler is known for the kind: an error, and no task.
    EXPECT_EQ(Post(*m_update, R"({"uid": "tav"})", status), R"({"error" : 500.000000})");
    EXPECT_TRUE(m_update->Children().empty());
    // A game updated by hand is refused before a maker is looked for: none is set here, yet the
    // answer is 2426 and not 500.
    m_product->updateMethod = "manual update";
    EXPECT_EQ(Post(*m_update, R"({"uid": "tav"})", status),
              R"({"error" : 2426.000000,"update method" : "manual update"})");
    // Only that spelling refuses.
    m_product->updateMethod = "Manual Update";
    EXPECT_EQ(Post(*m_update, R"({"uid": "tav"})", status), R"({"error" : 500.000000})");
}

TEST_F(TaskRoots, AStartedTaskIsJoinedAndWeighedAgainstOthers) {
    SetProductTaskMaker(ProductTaskKind::kSimpleUpdate, &MakeWaiting);
    SetProductTaskMaker(ProductTaskKind::kRepair, &MakeWaiting);
    m_product->updateMethod = "simple update";
    int status = 0;
    const std::string started = R"({"response_uri" : "/update/tav","result_uri" : "/game/tav"})";
    EXPECT_EQ(Post(*m_update, R"({"uid": "tav"})", status), started);
    // The second request joins the running task: the answer is the same and the root still has a
    // single child.
    EXPECT_EQ(Post(*m_update, R"({"uid": "tav"})", status), started);
    EXPECT_EQ(m_update->Children().size(), 1u);
    // A repair cannot share the game with a running update, so it is refused, and conflict_uri
    // names the task in its way.
    EXPECT_EQ(Post(*m_repair, R"({"uid": "tav"})", status),
              R"({"error" : 2410.000000,"conflict_uri" : "/update/tav"})");
    // The update's operation ends with its task.
    for (const auto& child : m_update->Children()) {
        // The thread has to end before the repair is asked for again, as the operation is held for
        // as long as the task runs.
        AsyncHandlerPtr handler = dynamic_cast<AsyncTaskResource*>(child.second.Get())->Handler();
        handler->Cancel();
        handler->Wait();
        dynamic_cast<AsyncTaskResource*>(child.second.Get())->RemoveFromParent();
    }
    EXPECT_EQ(Post(*m_repair, R"({"uid": "tav"})", status),
              R"({"response_uri" : "/repair/tav","result_uri" : "/game/tav"})");
}

// The update's game folder is prepared before its thread starts: by then
// the permission walk has been through it (and logged the entry too long
// to repair that the folder holds).
TEST_F(TaskRoots, TheGameFolderIsPreparedBeforeTheUpdateStarts) {
    std::string deep = m_db.Dir().Path();
    // Each level adds 201 characters, and a single name of 200 stays within the usual limit of
    // 255. A base path of 40 characters passes 1100 at the sixth level, with 1246.
    while (deep.size() <= 1100) {
        deep += "/" + std::string(200, 'd');
        ASSERT_EQ(::mkdir(deep.c_str(), 0755), 0) << deep;
    }
    SetProductTaskMaker(ProductTaskKind::kSimpleUpdate, &MakeNoting);
    // Set before the post, since the task reads the log through it as it is started, and cleared
    // at the end because the database goes with the fixture.
    g_notedDatabase = &m_db;
    g_notedErrors.clear();
    m_product->updateMethod = "simple update";
    int status = 0;
    EXPECT_EQ(Post(*m_update, R"({"uid": "tav"})", status),
              R"({"response_uri" : "/update/tav","result_uri" : "/game/tav"})");
    EXPECT_NE(g_notedErrors.find("AgentAsAdmin skipped a path too long to repair"), std::string::npos) << g_notedErrors;
    g_notedDatabase = nullptr;
}

// An update asked for while the game installs joins the installation: the
// client is sent to the install task, and no update starts.
TEST_F(TaskRoots, AnUpdateDuringTheInstallationFollowsTheInstallTask) {
    // With this maker in place an update could start, so the empty root below shows that the
    // request was redirected and did not fail for want of a handler.
    SetProductTaskMaker(ProductTaskKind::kSimpleUpdate, &MakeWaiting);
    // The true marks the product as still being installed, and that alone sends the client to
    // "/install/ivy". The fixture has no install root, so only the address is checked.
    ProductRef installing(new Product("ivy", true));
    installing->SetInstallDir(m_db.Dir().Path());
    installing->updateMethod = "simple update";
    ASSERT_TRUE(AddGame(installing.Get()));
    int status = 0;
    EXPECT_EQ(Post(*m_update, R"({"uid": "ivy"})", status),
              R"({"response_uri" : "/install/ivy","result_uri" : "/game/ivy"})");
    EXPECT_EQ(status, 200);
    EXPECT_TRUE(m_update->Children().empty());
}

TEST_F(TaskRoots, ABackfillRunsOnTheGamesOwnTorrent) {
    int status = 0;
    // No maker is registered for this kind; the root makes the backfill from the product itself.
    EXPECT_EQ(Post(*m_backfill, R"({"uid": "tav"})", status),
              R"({"response_uri" : "/backfill/tav","result_uri" : "/game/tav"})");
    auto children = m_backfill->Children();
    ASSERT_EQ(children.size(), 1u);
    AsyncHandlerPtr handler = dynamic_cast<AsyncTaskResource*>(children[0].second.Get())->Handler();
    EXPECT_STREQ(handler->TypeName(), "backfill");
    // Waited for without a cancel, so the backfill has to end by itself. TearDown goes through the
    // update and repair roots only, which leaves this wait to the test.
    handler->Wait();
}

}  // namespace
