/*
 * Follows a background task from its start to its destruction, through dispatched requests as well
 * as by direct calls on its handler. GateHandler blocks in Run until it is opened, so a test can
 * keep a task running as long as it needs, and Stop opens it too, so a cancelled task ends. The
 * fixture puts a composite at /install, AddTask hangs a task under it as wow, and Post sends that
 * task a command and returns the parsed answer. The later tests take the references away while the
 * thread runs, cancel before it has begun, and carry a task over a restart of the database.
 */
#include "Agent/Service/Tasks/AsyncTaskResource.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "Agent/Service/DatabaseFixture.h"
#include "Agent/Service/Http/RequestDispatch.h"
#include "Agent/Service/Tasks/ConcurrencyGuard.h"
#include "Agent/Service/Tree/CompositeResource.h"
#include "Shared/Json/JsonDocument.h"
#include "Shared/Json/Reader.h"
#include "Support/TestSupport.h"

using namespace Agent;

namespace {

using TestSupport::Eventually;

// Runs until released or stopped.
class GateHandler : public IAsyncHandler {
public:
    // The first flag is what ShouldStartAfterCommand answers, so it decides whether a POST starts
    // the thread. The second makes the task wait for the ConcurrencyGuard before it runs.
    explicit GateHandler(bool startAfterCommand, bool exclusive = false)
        : IAsyncHandler("TestTask", exclusive), m_startAfterCommand(startAfterCommand) {}
    ~GateHandler() override {
        // The flag is shared with the test, which can still read it when the handler is gone.
        if (destroyed) *destroyed = true;
    }

    int Run() override {
        runs++;
        std::unique_lock<std::mutex> guard(m_lock);
        // Nothing closes the gate again, so an Open that comes before this wait still lets Run
        // through at once.
        m_wake.wait(guard, [this] { return m_open; });
        return 0;
    }
    void Stop() override { Open(); }
    void Open() {
        {
            // Changed under the lock, so that the change cannot fall between Run's check of m_open
            // and its sleep, where the wake-up would be lost.
            std::lock_guard<std::mutex> guard(m_lock);
            m_open = true;
        }
        m_wake.notify_all();
    }
    int GetStatus(json::Object& out) override {
        out["runs"] = runs.load();
        return 200;
    }
    int Command(const json::Object&, json::Object&) override { return 200; }
    bool ShouldStartAfterCommand(const json::Object&) override { return m_startAfterCommand; }
    void WriteConfig(const char* name, json::Object& out) override {
        json::Object config;
        // The factory registered in the restart test looks for this 42, to see that the config
        // came back from the file.
        config["answer"] = 42;
        out[name] = config;
    }
    const char* TypeName() const override { return "gate"; }

    std::atomic<int> runs{0};
    std::shared_ptr<std::atomic<bool>> destroyed;  // set by the destructor, on whichever thread

private:
    bool m_startAfterCommand;
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_open = false;
};

class TaskTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = new CompositeResource(UriKey("install", true));
        db.Db()->Insert(UriKey("/install", true), root.Get());
    }
    AsyncTaskResourcePtr AddTask(IAsyncHandler* handler) {
        AsyncTaskResourcePtr task(new AsyncTaskResource(UriKey("wow", true), handler));
        // Root is already in the database, so adding the child is enough for requests to find the
        // task at /install/wow.
        root->AddChild(task.Get());
        return task;
    }
    json::Object Post(int& status) {
        AgentRequest request = TestResources::MakeRequest(kVerbPost, "/install/wow", "{}");
        TestResources::JsonResponse response;
        DispatchRequest(&request, &response);
        status = response.status;
        json::Object body;
        json::Reader::Read(body, response.Body());
        return body;
    }

    // Declared before root and so destroyed after it: the test's reference to the tree goes while
    // the database still exists.
    TestResources::TempDatabase db;
    CompositeResourcePtr root;
};

TEST_F(TaskTest, PostThatDoesNotStartAnswers201) {
    NodeRef<GateHandler> handler(new GateHandler(false));
    AddTask(handler.Get());
    int status = 0;
    Post(status);
    // Command itself answers 200, but as no thread is started the reply becomes 201.
    EXPECT_EQ(status, 201);
    EXPECT_FALSE(handler->IsRunning());
}

TEST_F(TaskTest, PostWhileRunningIsAConflictAndDeleteWhileRunningIsSafe) {
    auto destroyed = std::make_shared<std::atomic<bool>>(false);
    NodeRef<GateHandler> handler(new GateHandler(true));
    handler->destroyed = destroyed;
    AsyncTaskResourcePtr task = AddTask(handler.Get());
    int status = 0;
    Post(status);
    EXPECT_EQ(status, 200);
    // Waits until the body has been entered, so that the second POST surely meets a running task.
    ASSERT_TRUE(Eventually([&] { return handler->runs.load() == 1; }));

    const json::Object busy = Post(status);
    // The conflict is told in the body, by error and state, while the HTTP status stays 200.
    EXPECT_EQ(status, 200);
    EXPECT_EQ(busy["error"].CastTo<json::Number>().Value(), 2410);
    EXPECT_EQ(busy["state"].CastTo<json::Number>().Value(), 1005);

    // Drop every reference but the running thread's own: the delete cancels
    // it and the thread ends with the task under it still alive.
    task = nullptr;
    Tarnwell::Lock::RefCounted* raw = handler.Get();
    // Counted by hand before the smart pointer lets go, so the handler lives through the DELETE
    // whatever the thread does. After the matching Release, raw must not be used again; the
    // destroyed flag tells the rest.
    raw->AddRef();
    handler = nullptr;
    AgentRequest request = TestResources::MakeRequest(kVerbDelete, "/install/wow");
    TestResources::JsonResponse response;
    EXPECT_EQ(DispatchRequest(&request, &response), 0);
    EXPECT_EQ(response.status, 200);
    EXPECT_FALSE(db.Db()->Find(UriKey("/install/wow")));
    EXPECT_FALSE(root->FindChild(UriKey("wow")));
    raw->Release();  // the task's thread may now hold the last reference
    // The thread ends on its own; the database and the logs must outlive it.
    EXPECT_TRUE(Eventually([&] { return destroyed->load(); }));
}

// Its last reference goes while Run still runs: the task is destroyed by its
// own thread when the body returns, without joining itself.
TEST_F(TaskTest, TaskOutlivingEveryOtherReferenceEndsOnItsOwnThread) {
    struct Shared {
        std::mutex lock;
        std::condition_variable changed;
        bool open = false, destroyed = false, running = false;
        std::string destroyedOn;
    } shared;
    class LastHolder : public IAsyncHandler {
    public:
        explicit LastHolder(Shared& shared) : IAsyncHandler("LastHolder", false), m_shared(shared) {}
        ~LastHolder() override {
            // A task's thread carries the name given to its handler, so the name noted here tells
            // which thread ran the destructor.
            Tarnwell::Thread::ThreadRecord* self = Tarnwell::Thread::GetSelfRecord();
            const char* name = self ? self->name : nullptr;
            std::lock_guard<std::mutex> guard(m_shared.lock);
            m_shared.destroyedOn = name ? name : "";
            m_shared.destroyed = true;
            // Notified with the lock still held, so the test cannot go on and take the shared
            // state off its stack before this destructor has let go of it.
            m_shared.changed.notify_all();
        }
        int Run() override {
            std::unique_lock<std::mutex> guard(m_shared.lock);
            m_shared.running = true;
            m_shared.changed.notify_all();
            m_shared.changed.wait(guard, [this] { return m_shared.open; });
            return 0;
        }
        // Does nothing, so Run ends only when the test sets open.
        void Stop() override {}
        void WriteConfig(const char*, json::Object&) override {}

    private:
        Shared& m_shared;
    };
    {
        // The test's only reference ends with this block, which leaves the handler to its running
        // thread.
        AsyncHandlerPtr handler(new LastHolder(shared));
        ASSERT_TRUE(handler->Start());
    }
    std::unique_lock<std::mutex> guard(shared.lock);
    // The wait gives up the lock while it sleeps, and its condition is checked first, so it does
    // not matter whether the thread got to running before or after this point.
    ASSERT_TRUE(shared.changed.wait_for(guard, std::chrono::seconds(20), [&] { return shared.running; }));
    shared.open = true;
    shared.changed.notify_all();
    ASSERT_TRUE(shared.changed.wait_for(guard, std::chrono::seconds(20), [&] { return shared.destroyed; }));
    EXPECT_EQ(shared.destroyedOn, "LastHolder");
}

TEST_F(TaskTest, CancelledBeforeItsThreadRanNeverRuns) {
    NodeRef<GateHandler> handler(new GateHandler(true, true));
    struct Operation : Tarnwell::Lock::RefCounted {};
    NodeRef<Operation> operation(new Operation);
    // The handler holds the operation beside the test's own reference. Cancel must give that up
    // without waiting for the blocked thread, which leaves a count of 1.
    handler->SetHeldObject(operation.Get());
    ConcurrencyGuard* guard = ConcurrencyGuard::Acquire();  // the task waits for it
    ASSERT_TRUE(handler->Start());
    handler->Cancel();
    EXPECT_EQ(operation->GetRefCount(), 1);  // released at once
    // Only now can the thread get past the guard. It then finds itself cancelled and ends without
    // calling Run, yet still counts as finished.
    guard->Release();
    EXPECT_TRUE(handler->Wait());
    EXPECT_EQ(handler->runs.load(), 0);
    EXPECT_TRUE(handler->HasFinished());
}

TEST_F(TaskTest, UnfinishedTaskIsSavedAtCloseAndRestartedAtTheNextStart) {
    // Static, so the factory needs no capture and the counter stays valid for as long as the
    // factory is registered.
    static std::atomic<int> made{0};
    RegisterTaskHandlerType(
        "gate",
        [](AsyncTaskResource&, const std::string& uid, const json::Object& value, json::Object&) -> AsyncHandlerPtr {
            // Each value is checked before it is cast, and a missing or wrong one gives a null
            // handler. So made rises only when the uid and the config from WriteConfig have both
            // come back from the file.
            const auto config = value.Find("config");
            if (uid != "wow" || config == value.End() || !JsonIsObject(config->element)) return AsyncHandlerPtr();
            const json::Object& fields = config->element.CastTo<json::Object>();
            const auto answer = fields.Find("answer");
            if (answer == fields.End() || !JsonIsNumber(answer->element) ||
                answer->element.CastTo<json::Number>().Value() != 42)
                return AsyncHandlerPtr();
            made++;
            return AsyncHandlerPtr(new GateHandler(false));
        });
    NodeRef<GateHandler> handler(new GateHandler(true));
    AddTask(handler.Get());
    int status = 0;
    Post(status);
    ASSERT_TRUE(Eventually([&] { return handler->runs.load() == 1; }));
    // Lets go of the old tree, so that it does not live on beside the one that Reopen loads.
    root = nullptr;
    db.Reopen();  // close: stopped, marked interrupted, saved
    // The test kept its reference to the old handler to see that closing really ended its thread.
    EXPECT_TRUE(handler->Wait());
    EXPECT_EQ(made.load(), 1);
    auto task = dynamic_cast<AsyncTaskResource*>(db.Db()->Find(UriKey("/install/wow")).Get());
    ASSERT_NE(task, nullptr);
    EXPECT_TRUE(task->Handler());

    // A finished, uninterrupted task is not written again.
    const std::string text = (db.Db()->Save(), TestSupport::ReadText(db.Path()));
    EXPECT_NE(text.find("\"gate\""), std::string::npos);
}

TEST_F(TaskTest, TaskOfAnUnknownTypeIsDroppedFromItsRoot) {
    // The two entries agree with each other, and only the task's type has no handler to build it.
    // The task must then vanish both as a key and as a child, or its root would list a node that
    // does not exist; the root itself stays.
    db.OpenWith(R"({
        "/install" : {"resource" : {"installroot" : ["wow"]}, "links" : ["/install"]},
        "/install/wow" : {"resource" : {"async_task" : {"type" : "Install", "uid" : "wow"}}, "links" : ["/install/wow"]}
    })");
    EXPECT_FALSE(db.Db()->Find(UriKey("/install/wow")));
    CompositeResourcePtr install = CompositePtrFromNode(db.Db()->Find(UriKey("/install")).Get());
    ASSERT_TRUE(install);
    EXPECT_FALSE(install->FindChild(UriKey("wow")));
}

}  // namespace
