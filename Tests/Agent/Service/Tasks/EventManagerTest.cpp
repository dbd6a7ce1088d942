#include "Agent/Service/Tasks/EventManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "Agent/Service/App/ShutdownState.h"
#include "Agent/Service/DatabaseFixture.h"
#include "Tarnwell/Sys/Time/Time.h"

using namespace Agent;

namespace {

class RecordingEvent : public AgentEvent {
public:
    RecordingEvent(const char* name, std::vector<std::string>* order) : AgentEvent(name), m_order(order) {}
    bool Handle() override {
        m_order->push_back(Name());
        runs.push_back(Tarnwell::Time::GetTickMs());
        return true;
    }
    std::vector<uint32_t> runs;

private:
    std::vector<std::string>* m_order;
};

TEST(EventManager, PeriodicEventFirstRunsAfterDelayPlusPeriod) {
    TestResources::LoggedTest logs;
    EventManager manager;
    std::vector<std::string> order;
    NodeRef<RecordingEvent> event(new RecordingEvent("tick", &order));
    const uint32_t start = Tarnwell::Time::GetTickMs();
    manager.RegisterPeriodicEvent(event.Get(), 200, 300);
    // The period counts from the moment the manager took the first run, which
    // lies between the start of that ProcessEvents call and the handler (a
    // loaded machine may put milliseconds of logging in between).
    uint32_t firstTaken = 0;
    while (event->runs.size() < 2 && Tarnwell::Time::GetTickMs() - start < 10000) {
        const uint32_t before = Tarnwell::Time::GetTickMs();
        const size_t had = event->runs.size();
        manager.ProcessEvents();
        if (had == 0 && event->runs.size() == 1) firstTaken = before;
        manager.WaitForEvents(5);
    }
    ASSERT_EQ(event->runs.size(), 2u);
    EXPECT_GE(event->runs[0] - start, 500u);
    EXPECT_GE(event->runs[1] - firstTaken, 200u);

    manager.UnregisterPeriodicEvent(UriKey("TICK"));
    const size_t runs = event->runs.size();
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    EXPECT_FALSE(manager.ProcessEvents());
    EXPECT_EQ(event->runs.size(), runs);
}

// The main loop's pattern: it sleeps until its next periodic event is due,
// not waking to look in between.
TEST(EventManager, TheMainLoopSleepsUntilItsNextPeriodicEvent) {
    TestResources::LoggedTest logs;
    EventManager manager;
    EXPECT_EQ(manager.MillisecondsToNextPeriodic(), -1);
    std::vector<std::string> order;
    NodeRef<RecordingEvent> event(new RecordingEvent("tick", &order));
    const uint32_t start = Tarnwell::Time::GetTickMs();
    manager.RegisterPeriodicEvent(event.Get(), 200, 300);
    const int first = manager.MillisecondsToNextPeriodic();
    EXPECT_GT(first, 0);
    EXPECT_LE(first, 501);
    int rounds = 0;
    while (event->runs.empty() && Tarnwell::Time::GetTickMs() - start < 10000) {
        manager.ProcessEvents();
        if (event->runs.empty()) manager.WaitForEvents(manager.MillisecondsToNextPeriodic());
        ++rounds;
    }
    ASSERT_EQ(event->runs.size(), 1u);
    EXPECT_GE(event->runs[0] - start, 500u);
    EXPECT_LE(rounds, 4);
    manager.UnregisterPeriodicEvent(UriKey("TICK"));
    EXPECT_EQ(manager.MillisecondsToNextPeriodic(), -1);
}

// A shutdown request ends an unbounded wait. The request is never taken
// back, so it is made in a child, not in the tests that follow.
TEST(EventManagerDeathTest, AShutdownRequestEndsAnUnboundedWait) {
    EXPECT_EXIT(
        {
            std::thread requester([] {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                GetShutdownState().RequestShutdown();
            });
            GetEventManager().WaitForEvents(-1);
            const bool requested = GetShutdownState().IsShutdownRequested();
            requester.join();
            std::exit(requested ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(EventManager, FiredEventsRunNewestFirstAndFiringWakesTheWait) {
    TestResources::LoggedTest logs;
    EventManager manager;
    std::vector<std::string> order;
    manager.RegisterEvent(new RecordingEvent("first", &order));
    manager.RegisterEvent(new RecordingEvent("second", &order));
    manager.FireEvent(UriKey("first"));
    manager.FireEvent(UriKey("second"));
    manager.FireEvent(UriKey("nobody"));
    EXPECT_TRUE(manager.ProcessEvents());
    EXPECT_EQ(order, (std::vector<std::string>{"second", "first"}));

    manager.WaitForEvents(0);  // consume the pending wake-up
    const uint32_t start = Tarnwell::Time::GetTickMs();
    std::thread firer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        manager.FireEvent(UriKey("first"));
    });
    manager.WaitForEvents(20000);
    firer.join();
    EXPECT_LT(Tarnwell::Time::GetTickMs() - start, 10000u);
    manager.ProcessEvents();
    EXPECT_EQ(order.back(), "first");
}

TEST(AgentEvents, ShutdownEventStandsDownWhileAClientIsThere) {
    TestResources::TempDatabase db;
    uint8_t token[kAuthTokenSize];
    db.Db()->Registry().IssueAuthToken("client", token, getpid());
    NodeRef<AgentShutdownEvent> shutdown(new AgentShutdownEvent);
    GetEventManager().RegisterPeriodicEvent(shutdown.Get(), 10000, 0);
    EXPECT_TRUE(shutdown->Handle());
    EXPECT_FALSE(GetShutdownState().IsShutdownRequested());
    EXPECT_EQ(shutdown->GetRefCount(), 1);  // the manager let it go
}

// The auto-close decision: a run that finds no live client (after sweeping
// the ended ones) schedules the shutdown event; a live client keeps it away.
TEST(AgentEvents, AuthValidationSchedulesShutdownOnlyWithoutClients) {
    const char* scheduled = "Registered Periodic Event: \"shutdown event\" with a resolution of 10000";
    TestResources::TempDatabase db;
    AuthorizedProcessRegistry& registry = db.Db()->Registry();
    uint8_t token[kAuthTokenSize];
    registry.IssueAuthToken("client", token, getpid());
    NodeRef<AgentAuthValidationEvent> validation(new AgentAuthValidationEvent);
    validation->Handle();
    EXPECT_EQ(db.LogText("Logs/Agent.log").find(scheduled), std::string::npos);

    registry.UnregisterToken(token);
    registry.IssueAuthToken("gone", token, 0x7ffffff0);  // no such process
    validation->Handle();
    EXPECT_TRUE(registry.Entries().empty());
    EXPECT_NE(db.LogText("Logs/Agent.log").find(scheduled), std::string::npos);
    GetEventManager().UnregisterPeriodicEvent(UriKey(kShutdownEventName));
}

}  // namespace
