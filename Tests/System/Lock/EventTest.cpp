/*
 * Checks an event built on a named POSIX semaphore: Set raises one signal, and a successful wait
 * uses it up. The fixture opens an event before each of its tests and closes it afterwards. The
 * remaining checks concern the semaphore's name, which must be gone from the system once Init
 * returns and which makes Init fail if somebody else holds it.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "System/Lock/NamedSemaphores.h"
#include "Tarnwell/Sys/Lock/Event.h"
#include "Tarnwell/Sys/Time/Time.h"

using namespace Tarnwell;

namespace {
::testing::Environment* const gNoLeftovers =
    ::testing::AddGlobalTestEnvironment(new TarnwellTest::NoSemaphoreLeftEnvironment);

// Builds the name that belongs to an event number: 26 gives com.tarnwell.event-0000001a. It has to
// follow the format Init uses, or the check for leftover names would look for the wrong one.
std::string EventName(std::uint32_t id) {
    char name[64];
    std::snprintf(name, sizeof name, "com.tarnwell.event-%08x", id);
    return name;
}

class EventTest : public ::testing::Test {
protected:
    // A failed assertion here skips the test body, but TearDown still runs, so Close is also
    // called after a failed Init.
    void SetUp() override { ASSERT_TRUE(Lock::Event::Init(&m_event)); }
    void TearDown() override { Lock::Event::Close(&m_event); }
    Lock::Event m_event;
};
}  // namespace

TEST_F(EventTest, SetsCollapseToOneSignal) {
    Lock::Event::Set(&m_event);
    Lock::Event::Set(&m_event);
    Lock::Event::Set(&m_event);
    EXPECT_EQ(Lock::Event::Wait(&m_event), 0);
    // The one wait above used up all three sets, so this one runs into its timeout.
    EXPECT_EQ(Lock::Event::WaitTimeout(50, &m_event), nullptr);
}

TEST_F(EventTest, ZeroTimeoutIsOneAttemptAndConsumesTheSignal) {
    const std::uint32_t start = Time::GetTickMs();
    EXPECT_EQ(Lock::Event::WaitTimeout(0, &m_event), nullptr);
    // No wait at all; the bound only leaves room for a loaded machine.
    EXPECT_LT(Time::TickDiff(start, Time::GetTickMs()), 2000u);
    Lock::Event::Set(&m_event);
    // Success returns the event itself and a timeout returns null.
    EXPECT_EQ(Lock::Event::WaitTimeout(0, &m_event), &m_event);
    EXPECT_EQ(Lock::Event::WaitTimeout(0, &m_event), nullptr);
}

TEST_F(EventTest, TimedWaitSeesASignalFromAnotherThreadAndTimesOutOtherwise) {
    std::thread setter([&] {
        // The delay lets the main thread enter its wait first. The 30 seconds there are only an
        // upper limit, as the signal ends the wait early.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        Lock::Event::Set(&m_event);
    });
    EXPECT_EQ(Lock::Event::WaitTimeout(30000, &m_event), &m_event);
    setter.join();
    const std::uint32_t start = Time::GetTickMs();
    EXPECT_EQ(Lock::Event::WaitTimeout(40, &m_event), nullptr);
    EXPECT_GE(Time::TickDiff(start, Time::GetTickMs()), 40u);
}

TEST_F(EventTest, NoNameIsLeftAfterInit) {
    EXPECT_FALSE(TarnwellTest::SemaphoreNameExists(EventName(m_event.id)));
    Lock::Event second;
    // Opened while the first event is still open, so the two must not collide.
    ASSERT_TRUE(Lock::Event::Init(&second));
    EXPECT_FALSE(TarnwellTest::SemaphoreNameExists(EventName(second.id)));
    Lock::Event::Close(&second);
}

TEST(Event, TakenNameFailsWithTheInvalidHandleInsteadOfHanging) {
    // The process id keeps test runs going on at the same time from taking each other's name.
    const std::string name = "com.tarnwell.fixed-" + std::to_string(getpid());
    sem_unlink(("/" + name).c_str());  // only a dead process of the same pid could have left it
    // With O_EXCL the call succeeds only if it creates the name, so the test knows that it holds
    // the name itself.
    sem_t* squatter = sem_open(("/" + name).c_str(), O_CREAT | O_EXCL, 0600, 0);
    ASSERT_NE(squatter, SEM_FAILED);
    Lock::Event event;
    EXPECT_FALSE(Lock::Event::Init(&event, name.c_str()));  // the format ignores the number
    EXPECT_EQ(event.semaphore, SEM_FAILED);
    // After a failed Init every call reports failure at once; a Wait that blocked here would hang
    // the test.
    EXPECT_EQ(Lock::Event::Set(&event), -1);
    EXPECT_EQ(Lock::Event::Wait(&event), -1);
    EXPECT_EQ(Lock::Event::WaitTimeout(10, &event), nullptr);
    sem_close(squatter);
    // Closing gives up only the handle. The name would outlive the process without this.
    sem_unlink(("/" + name).c_str());
}
