/*
 * Creates single threads and checks their life cycle, names and records. Create hands back a
 * record that stays readable after the thread has finished, until the test calls Release; Start
 * gives no record, and the thread's entry disappears by itself. The thread functions report
 * through their argument, so the tests wait for the thread before reading the results. Kernel
 * names are tested apart from record names, because a record's name reaches the kernel only
 * through a separate setting.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "Support/TestSupport.h"
#include "Tarnwell/Sys/Thread/Thread.h"

using namespace Tarnwell;

namespace {

using TestSupport::Eventually;

std::int32_t SetFlagReturnSeven(void* argument) {
    static_cast<std::atomic<bool>*>(argument)->store(true);
    return 7;
}

struct SelfCheck {
    Thread::ThreadRecord* self = nullptr;
    std::string name;
};

std::int32_t RecordSelf(void* argument) {
    auto* check = static_cast<SelfCheck*>(argument);
    check->self = Thread::GetSelfRecord();
    // The name is copied as text, so it can still be compared once the record has been released.
    check->name = check->self->name;
    return 0;
}

// Walks the registered threads and compares names by content. The callback is a captureless
// lambda, so the name sought and the result travel through the argument.
bool ThreadNamed(const char* name) {
    struct Search {
        const char* name;
        bool found;
    } search{name, false};
    Thread::ForEachThread(
        [](Thread::ThreadRecord* record, void* argument) {
            auto* s = static_cast<Search*>(argument);
            if (std::string(record->name) == s->name) s->found = true;
        },
        &search);
    return search.found;
}

}  // namespace

TEST(Thread, SuspendedThreadWaitsForResumeAndKeepsItsExitCode) {
    std::atomic<bool> ran{false};
    Thread::ThreadRecord* record = nullptr;
    ASSERT_TRUE(Thread::Create(&SetFlagReturnSeven, &ran, &record, "suspended", true, 0));
    ASSERT_NE(record, nullptr);
    EXPECT_TRUE(Thread::IsRunning(record));
    // Gives a thread that wrongly ignores the suspended flag time to run and set ran.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(ran);
    EXPECT_TRUE(Thread::Resume(record));
    EXPECT_TRUE(Thread::Wait(record));
    EXPECT_TRUE(ran);
    EXPECT_EQ(record->state.load(), Thread::kStateFinished);
    EXPECT_EQ(record->exitCode.load(), 7);
    EXPECT_FALSE(Thread::IsRunning(record));
    EXPECT_TRUE(Thread::Wait(record));  // finished: at once
    // Released last, because state and exitCode are read from the record itself.
    Thread::Release(record);
}

TEST(Thread, RecordsNamesAndKnowsItsOwnRecord) {
    SelfCheck named, unnamed;
    Thread::ThreadRecord* first = nullptr;
    Thread::ThreadRecord* second = nullptr;
    ASSERT_TRUE(Thread::Create(&RecordSelf, &named, &first, "Named Worker", false, 0));
    ASSERT_TRUE(Thread::Create(&RecordSelf, &unnamed, &second, nullptr, false, 256 * 1024));
    Thread::Wait(first);
    Thread::Wait(second);
    EXPECT_EQ(named.self, first);
    EXPECT_EQ(named.name, "Named Worker");
    EXPECT_EQ(unnamed.name, "");
    EXPECT_STREQ(second->name, "");
    Thread::Release(first);
    Thread::Release(second);
    // A null record counts as already finished: waiting succeeds at once and nothing is running.
    EXPECT_TRUE(Thread::Wait(nullptr));
    EXPECT_FALSE(Thread::IsRunning(nullptr));
}

// Reads the name from inside the new thread. The 32 bytes exceed the 16 that Linux needs for a
// thread name with its terminator.
std::int32_t ReadKernelName(void* out) {
    char name[32] = {0};
    pthread_getname_np(pthread_self(), name, sizeof name);
    *static_cast<std::string*>(out) = name;
    return 0;
}

std::string KernelNameOfANewThread() {
    std::string name;
    Thread::ThreadRecord* record = nullptr;
    // The record is named "Own Name", a text the tests never expect back, which shows that record
    // names are not passed to the kernel.
    if (!Thread::Create(&ReadKernelName, &name, &record, "Own Name", false, 0)) return "(no thread)";
    Thread::Wait(record);
    Thread::Release(record);
    return name;
}

TEST(Thread, KernelNamesAreOnlyThoseAskedForCutToFifteenCharacters) {
    char process[32] = {0};
    pthread_getname_np(pthread_self(), process, sizeof process);
    // Unasked, a new thread keeps the name the system gave it: the process's.
    EXPECT_EQ(KernelNameOfANewThread(), process);
    Thread::SetKernelThreadName("TarnwellCore Thread");
    // The 19 characters are cut to 15, which with the NUL fill the kernel's 16 bytes.
    EXPECT_EQ(KernelNameOfANewThread(), "TarnwellCore Th");
    // The setting outlives a single thread, so null also restores the default for later tests.
    Thread::SetKernelThreadName(nullptr);
    EXPECT_EQ(KernelNameOfANewThread(), process);
}

TEST(Thread, StartedThreadFreesItsOwnRecord) {
    // Holds the thread alive, so that the lookup by name cannot come after its end. The last read
    // of go precedes the entry's disappearance, so waiting for that also keeps go valid long
    // enough.
    std::atomic<bool> go{false};
    ASSERT_TRUE(Thread::Start(
        [](void* argument) -> std::int32_t {
            while (!static_cast<std::atomic<bool>*>(argument)->load()) Thread::Sleep(1);
            return 0;
        },
        &go, "short-lived"));
    EXPECT_TRUE(ThreadNamed("short-lived"));
    go = true;
    EXPECT_TRUE(Eventually([] { return !ThreadNamed("short-lived"); }));
}

TEST(Thread, SleepLastsAtLeastItsTime) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(Thread::Sleep(30));
    // The steady clock is used because a change of the wall clock cannot shorten the measured
    // time.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
}
