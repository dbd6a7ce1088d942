/*
 * Checks the log file names that carry the run's time stamp, the argument text handed to a
 * restarted program, and the forced shutdown. The first two tests only read state of the running
 * process, while the last one changes it and so reports its verdict through a child's exit code.
 */
#include "Agent/Service/App/AgentMain.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <string>

#include "Agent/Service/App/ShutdownState.h"
#include "Tarnwell/Sys/Process/Process.h"

namespace {

TEST(AgentMainTest, LogNamesCarryOneStampForTheWholeRun) {
    std::string stamp = Agent::GetRunTimeStamp();
    ASSERT_EQ(18u, stamp.size()) << stamp;
    // Eight digits, a dash and nine digits make up the 18 characters, so index 8 is the one place
    // without a digit.
    for (size_t i = 0; i < stamp.size(); ++i) {
        if (i == 8) EXPECT_EQ('-', stamp[i]);
        else EXPECT_TRUE(isdigit(static_cast<unsigned char>(stamp[i]))) << stamp;
    }
    // The stamp goes in front of the last dot, or at the end when there is none: "a.b.c" becomes
    // "a.b-", the stamp, then ".c".
    const std::pair<const char*, std::string> cases[] = {
        {"Logs/Agent.log", "Logs/Agent-" + stamp + ".log"},
        {"Shutdown.log", "Shutdown-" + stamp + ".log"},
        {"Shutdown", "Shutdown-" + stamp},
        {"Logs.d/Agent", "Logs-" + stamp + ".d/Agent"},  // the last "." of the whole name
        {"a.b.c", "a.b-" + stamp + ".c"},
    };
    for (const auto& [base, expected] : cases) {
        char name[1024];
        Agent::MakeLogFileName(base, name, sizeof name);
        EXPECT_EQ(expected, name);
    }
    // Eight bytes hold seven characters and the terminator, so the name is cut to "Logs/Ag"
    // instead of running past the buffer.
    char small[8];
    Agent::MakeLogFileName("Logs/Agent.log", small, sizeof small);
    EXPECT_EQ("Logs/Ag", std::string(small));
    EXPECT_EQ(stamp, Agent::GetRunTimeStamp());
}

TEST(AgentMainTest, RestartArgumentsAreTheStoredOnesThenOursFromTheSecond) {
    Tarnwell::Process::ArgumentList own;
    ASSERT_TRUE(Tarnwell::Process::GetCommandLine(&own));
    std::string ours;
    // Index 0 is the program itself and is left out. The newline goes only between arguments, so a
    // run without any gives an empty text.
    for (size_t i = 1; i < own.Count(); ++i) ours += std::string(ours.empty() ? "" : "\n") + own[i];

    Agent::ShutdownState state;
    EXPECT_EQ(ours, Agent::BuildRestartArguments(state));
    state.SetRestartArguments("--locale=deDE\n--switcherbeta");
    EXPECT_EQ("--locale=deDE\n--switcherbeta" + (ours.empty() ? "" : "\n" + ours), Agent::BuildRestartArguments(state));
}

// The shutdown flag is only ever set, so this runs in a child process.
TEST(AgentMainTest, ForceShutdownWaitsForTheLoopsExitCodeButNotForever) {
    // This style starts the test program afresh for the child instead of continuing from a bare
    // fork.
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    // The first call finds the cell still at kExitCodeRunning and has to sit out the whole wait;
    // the second finds 0 and must return early. The child exits with 0 only if both timings, the
    // flag and the emptied restart program are right.
    EXPECT_EXIT(
        {
            std::atomic<int> cell{Agent::kExitCodeRunning};
            Agent::GetShutdownState().SetRestartProgram("/bin/true");
            auto began = std::chrono::steady_clock::now();
            Agent::ForceShutdown(&cell);
            double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
            bool flagged = Agent::GetShutdownState().IsShutdownRequested();
            bool cleared = Agent::GetShutdownState().RestartProgram().empty();
            cell = 0;
            began = std::chrono::steady_clock::now();
            Agent::ForceShutdown(&cell);
            double quick = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
            // The wait is 4500 pauses of 1 ms, each of which a loaded machine
            // may stretch; a loop that has ended is not waited for at all.
            std::exit(waited >= 4.0 && waited < 120.0 && flagged && cleared && quick < 4.0 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
