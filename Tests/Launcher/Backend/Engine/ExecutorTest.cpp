/*
 * Drives an Executor over a ScriptedClient and checks its retries, its tracker threads and its
 * result queue. Each Rig gets an answer function that decides by command type whether to fill the
 * handle, return false or throw; results end up on the executor's queue, where Drain or PopResult
 * takes them. Answers may run on a tracker's thread while the test goes on, so what they share
 * with the test is atomic or under a lock. Tests that count a tracker's polls wait for its thread
 * to be gone before they judge the total.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "Launcher/Backend/Engine/Executor.h"
#include "ScriptedClient.h"
#include "Support/TestSupport.h"
#include "Tarnwell/Sys/Log/Log.h"

using namespace Aurelis;
using Aurelis::Engine::Internal::Executor;
using EngineTest::ScriptedClient;

namespace {

std::mutex g_logLock;
std::string g_engineLog;

void CaptureLog(const char* name, const char* text) {
    // Text of other logs is dropped here, so the counts made later see engine lines alone.
    if (std::strcmp(name, "Logs/engine.log") != 0) return;
    std::lock_guard<std::mutex> hold(g_logLock);
    g_engineLog += text;
}

BackendCommand Command(int type, const std::string& uid = "roe") {
    BackendCommand command;
    command.type = type;
    command.uid = uid;
    return command;
}

// An executor over a scripted client; `client` stays valid while it lives.
struct Rig {
    explicit Rig(ScriptedClient::Answer answer) {
        auto made = std::make_unique<ScriptedClient>(std::move(answer));
        // Taken before the move below, after which made is null.
        client = made.get();
        executor = std::make_unique<Executor>(std::move(made));
    }
    // Takes results until none arrives within waitMs, so a call ends with one such wait. The
    // moved-from handle is empty again and serves for the next result.
    std::vector<ResultHandle> Drain(int waitMs = 50) {
        std::vector<ResultHandle> taken;
        ResultHandle handle;
        while (executor->PopResult(handle, waitMs)) taken.push_back(std::move(handle));
        return taken;
    }
    ScriptedClient* client;
    std::unique_ptr<Executor> executor;
};

// A tracker's thread has left the process: its loop has ended.
bool NoTrackerThread() { return !TestSupport::ThreadNamed("Aurelis Tracker"); }

// Tries the condition before the first sleep, so one that already holds costs no time, and tries
// again every 10 ms until ms have passed.
template <typename Condition>
bool WaitFor(Condition condition, int ms = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace

TEST(Executor, CodeFourIsRetriedTenTimesThenOneErrorResult) {
    Tarnwell::Log::SetCallback(&CaptureLog);
    {
        std::lock_guard<std::mutex> hold(g_logLock);
        g_engineLog.clear();
    }
    Rig rig([](const BackendCommand& command, ResultHandle&) -> bool {
        // Answered without a throw, so that ensuring the agent adds no code 4 of its own to the
        // counts below.
        if (command.type == CmdEnsureAgent) return false;
        throw EngineException(4, "AgentClient POST Error - URL: u - Could not connect");
    });
    BackendCommand command = Command(CmdStartUpdate);
    EXPECT_FALSE(rig.executor->Execute(command));
    // One first try and ten retries make 11 calls, and the agent is ensured once for the whole
    // series, not before each retry.
    EXPECT_EQ(rig.client->Count(CmdStartUpdate), 11);
    EXPECT_EQ(rig.client->Count(CmdEnsureAgent), 1);
    EXPECT_EQ(rig.client->Ops()[1], CmdEnsureAgent);  // before the first retry
    std::vector<ResultHandle> results = rig.Drain();
    ASSERT_EQ(results.size(), 1u);
    const CommandResult& error = *results[0].Raw();
    EXPECT_TRUE(error.failed);
    EXPECT_EQ(error.type, CmdStartUpdate);
    EXPECT_EQ(error.GetErrorCode(), 0);
    try {
        results[0].Get<UpdateResult>();
        FAIL();
    } catch (const EngineException& e) {
        EXPECT_EQ(e.GetCode(), 4);
    }
    std::lock_guard<std::mutex> hold(g_logLock);
    std::size_t exceptions = 0;
    for (std::size_t at = g_engineLog.find("EngineException (4)"); at != std::string::npos;
         at = g_engineLog.find("EngineException (4)", at + 1)) {
        ++exceptions;
    }
    // Each of the 11 failed calls is logged once, but the countdown runs from 10 down to 1: after
    // the last failure no retry is left to announce.
    EXPECT_EQ(exceptions, 11u);
    EXPECT_NE(g_engineLog.find("10 more retries\n"), std::string::npos);
    EXPECT_NE(g_engineLog.find("\n1 more retries\n"), std::string::npos);
    // The leading newline matters: without it the text would be found inside "10 more retries".
    EXPECT_EQ(g_engineLog.find("\n0 more retries\n"), std::string::npos);
}

// A final failure stops the executor: a tracker that would poll forever
// ends at its next check.
TEST(Executor, ATimeoutFailsAtOnceAndEndsTheTrackers) {
    Rig rig([](const BackendCommand& command, ResultHandle& handle) -> bool {
        // Progress polls succeed but never report completion, so nothing but the failure of
        // another command can end the tracker.
        if (command.type != CmdUpdateProgress) throw EngineException(3, "timeout");
        CreateResult<UpdateProgressResult>(command, handle)->state = 1001;
        return true;
    });
    rig.executor->StartTracker(Command(CmdUpdateProgress), Aurelis::Engine::Internal::kTrackUpdate);
    // The tracker must be seen polling before the failure, or its absence afterwards would prove
    // nothing.
    ASSERT_TRUE(WaitFor([&] { return rig.client->Count(CmdUpdateProgress) >= 1; }));
    BackendCommand command = Command(CmdCheckRebase);
    EXPECT_FALSE(rig.executor->Execute(command));
    // Code 3 gets no retry: a single call, against the 11 that code 4 leads to.
    EXPECT_EQ(rig.client->Count(CmdCheckRebase), 1);
    EXPECT_TRUE(WaitFor(NoTrackerThread));
    std::size_t errors = 0;
    // The queue also holds the tracker's progress results, so only the failed ones are counted,
    // each adding 1.
    for (ResultHandle& handle : rig.Drain()) errors += handle.Raw()->failed;
    EXPECT_EQ(errors, 1u);
}

TEST(Executor, AnUpdateTrackerPollsUntilTheTaskIsComplete) {
    // Declared before the rig and so destroyed after it, since the answer function refers to them
    // for as long as the executor lives.
    std::atomic<int> polls{0};
    std::atomic<bool> onTracker{true};
    Rig rig([&](const BackendCommand& command, ResultHandle& handle) {
        if (command.type == CmdStartUpdate) {
            CreateResult<UpdateResult>(command, handle);
            return true;
        }
        if (TestSupport::ThisThreadName() != "Aurelis Tracker") onTracker = false;
        auto* progress = CreateResult<UpdateProgressResult>(command, handle);
        // The first two polls give 1001 and the third 1004, which sets complete and ends the
        // tracker.
        progress->state = ++polls < 3 ? 1001 : 1004;
        progress->complete = progress->state == 1004;
        return true;
    });
    BackendCommand start = Command(CmdStartUpdate);
    const auto begun = std::chrono::steady_clock::now();
    // No StartTracker call is made here: an update that succeeds starts its own tracker.
    ASSERT_TRUE(rig.executor->Execute(start));
    ASSERT_TRUE(WaitFor([&] { return polls >= 3 && NoTrackerThread(); }));
    const auto took = std::chrono::steady_clock::now() - begun;
    // The two sleeps come to 1000 ms; the bound sits 100 ms lower to leave some slack.
    EXPECT_GE(took, std::chrono::milliseconds(900));  // two 500 ms sleeps between three polls
    EXPECT_EQ(polls.load(), 3);
    EXPECT_TRUE(onTracker);  // the polls run on the tracker's named thread
    std::vector<ResultHandle> results = rig.Drain();
    // One result for the start and one for each of the three polls, in the order they were made,
    // so the finishing poll is the last.
    ASSERT_EQ(results.size(), 4u);
    EXPECT_EQ(results[0].Raw()->type, CmdStartUpdate);
    EXPECT_TRUE(results[3].Get<UpdateProgressResult>().complete);
}

TEST(Executor, TrackersAreRetargetedAndCancelsRoutedByKind) {
    Rig rig([](const BackendCommand& command, ResultHandle& handle) {
        if (command.type == CmdInstallProgress || command.type == CmdUpdateProgress) {
            CreateResult<UpdateProgressResult>(command, handle);
        } else if (command.type == CmdCancelUpdate) {
            CreateResult<DeleteResult>(command, handle)->complete = true;
        } else {
            CreateResult<UpdateResult>(command, handle);
        }
        return true;
    });
    rig.executor->StartTracker(Command(CmdInstallProgress), Aurelis::Engine::Internal::kTrackInstall);
    ASSERT_TRUE(WaitFor([&] { return rig.client->Count(CmdInstallProgress) >= 1; }));
    BackendCommand update = Command(CmdStartUpdate);
    // The install tracker for the same uid is still running here, so starting the update changes
    // what it polls for.
    ASSERT_TRUE(rig.executor->Execute(update));
    ASSERT_TRUE(WaitFor([&] { return rig.client->Count(CmdUpdateProgress) >= 1; }));  // the same tracker, retargeted

    // Execute rewrites the type in the caller's command. The tracker for this uid follows an
    // update by now, so the general cancel becomes CmdCancelUpdate.
    BackendCommand cancel = Command(CmdCancelTask);
    ASSERT_TRUE(rig.executor->Execute(cancel));
    EXPECT_EQ(cancel.type, CmdCancelUpdate);
    ASSERT_TRUE(WaitFor(NoTrackerThread));

    // No tracker runs for this uid, so there is no kind to route by. Execute still succeeds and
    // queues a complete DeleteResult without asking the client.
    BackendCommand none = Command(CmdCancelTask, "nd");
    ASSERT_TRUE(rig.executor->Execute(none));
    EXPECT_EQ(none.type, CmdCancelWithoutTask);
    EXPECT_EQ(rig.client->Count(CmdCancelWithoutTask), 0);  // nothing is sent
    bool sawComplete = false;
    for (ResultHandle& handle : rig.Drain()) {
        if (handle.Raw()->type == CmdCancelWithoutTask) sawComplete = handle.Get<DeleteResult>().complete;
    }
    EXPECT_TRUE(sawComplete);
}

TEST(Executor, AnEndingTrackerIsReplacedNotRetargeted) {
    std::atomic<int> agentPolls{0};
    // The first poll waits for the second start, which so finds the tracker live.
    std::mutex lock;
    std::condition_variable changed;
    bool started = false;
    Rig rig([&](const BackendCommand& command, ResultHandle& handle) {
        if (command.type != CmdAgentStatus) return false;
        {
            std::unique_lock<std::mutex> hold(lock);
            // The predicate covers a start that was signalled before this wait began, and the
            // limit of 5 seconds keeps the tracker's thread from hanging if no signal comes.
            changed.wait_for(hold, std::chrono::seconds(5), [&] { return started; });
        }
        ++agentPolls;
        CreateResult<UpdateProgressResult>(command, handle)->complete = true;  // ends after this pass
        return true;
    });
    rig.executor->StartTracker(Command(CmdAgentStatus, "agent"), Aurelis::Engine::Internal::kTrackAgent);
    rig.executor->StartTracker(Command(CmdAgentStatus, "agent"), Aurelis::Engine::Internal::kTrackAgent);
    {
        // Set under the lock, so the poll cannot test the flag, miss the change and then sleep
        // through the notification.
        std::lock_guard<std::mutex> hold(lock);
        started = true;
    }
    changed.notify_all();
    // Waiting for the thread to be gone as well gives a wrongly started second tracker time to
    // show up in the count.
    ASSERT_TRUE(WaitFor([&] { return agentPolls.load() >= 1 && NoTrackerThread(); }));
    EXPECT_EQ(agentPolls.load(), 1);  // the second start retargeted the live one
    rig.executor->StartTracker(Command(CmdAgentStatus, "agent"), Aurelis::Engine::Internal::kTrackAgent);
    ASSERT_TRUE(WaitFor([&] { return agentPolls.load() == 2; }));  // a new tracker for an ended one
}

// Results already queued are taken at once, whether or not their arrival
// was signalled (the wait marker is queued silently).
TEST(Executor, WaitingResultsAreTakenWithoutWaiting) {
    Rig rig([](const BackendCommand& command, ResultHandle& out) {
        CreateResult<GetOptionsResult>(command, out);
        return true;
    });
    BackendCommand first = Command(CmdGetOptions);  // starts no tracker
    ASSERT_TRUE(rig.executor->Execute(first));
    rig.executor->PushWaitMarker(Command(CmdWaitForQueue));
    const auto start = std::chrono::steady_clock::now();
    ResultHandle result, marker;
    ASSERT_TRUE(rig.executor->PopResult(result, 3000));
    ASSERT_TRUE(rig.executor->PopResult(marker, 3000));
    ASSERT_FALSE(marker.Empty());
    EXPECT_EQ(marker.Raw()->type, CmdWaitForQueue);
    // Either pop could wait up to 3000 ms, so both together staying below 1500 shows that neither
    // sat out its wait.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
}
