#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "Agent/Installer/InstallerTestSupport.h"
#include "Agent/Installer/Script/SymbolTable.h"
#include "Agent/Installer/State/InstallerObjects.h"
#include "Agent/Installer/State/InstallerStatusBoard.h"
#include "Agent/Installer/State/ProgressTracker.h"

using namespace Agent::Installer;

namespace {

int gCalls = 0;
void* gContext = nullptr;
void CountCall(void* context) {
    ++gCalls;
    gContext = context;
}

class StatusBoard : public InstallerTest::CleanInstaller {
protected:
    InstallerStatusBoard board_;
};

TEST_F(StatusBoard, ErrorsTextsAndRequirements) {
    board_.SetError(802, "Disc 1");
    board_.SetError(0, "");
    EXPECT_EQ(board_.GetErrorCode(), 802);
    EXPECT_EQ(board_.GetText(InstallerStatusBoard::kErrorMessage), "");
    board_.SetProgressNotes("notes");
    board_.SetProgressMessageText("{Literal%s}");
    EXPECT_EQ(board_.GetText(1), "notes");
    EXPECT_EQ(board_.GetText(2), "{Literal%s}");
    EXPECT_EQ(board_.GetText(7), "");
    board_.SetRequirements("", "", "MacOSXRequiredMemory");
    board_.SetRequirements("NewerOperatingSystem", "", "");
    EXPECT_EQ(board_.GetRequirements().os, "NewerOperatingSystem");
    EXPECT_EQ(board_.GetRequirements().memory, "MacOSXRequiredMemory");
    board_.SetUninstallPath("/games/av");
    EXPECT_EQ(board_.GetUninstallPath(), "/games/av/Uninstall.exe");
    board_.Reset();
    EXPECT_EQ(board_.GetErrorCode(), 0);
    EXPECT_EQ(board_.GetText(1), "");
    EXPECT_EQ(board_.GetRequirements().memory, "");
}

TEST_F(StatusBoard, ProgressMessageIsLocalisedAndCheckedOnce) {
    GetInstallerLocalization().Set("Copying%s", "Copying %s now");
    GetInstallerLocalization().Set("Evil%s", "%s %n %s");
    board_.SetProgressMessage("a.txt", "{Copying%s}");
    EXPECT_EQ(board_.GetText(2), "Copying a.txt now");
    board_.SetProgressMessage("a.txt", "{Evil%s}");
    EXPECT_EQ(board_.GetText(2), "<Evila.txt>");
    board_.SetProgressMessage("a.txt", "from the list %d");
    EXPECT_EQ(board_.GetText(2), "from the list %d");
}

TEST_F(StatusBoard, CancelCallsEachCallbackOnceWithItsLatestContext) {
    board_.Cancel();
    EXPECT_TRUE(board_.IsCanceled());
    gCalls = 0;
    int a = 0, b = 0;
    board_.RegisterCancelCallback(&CountCall, &a);
    board_.RegisterCancelCallback(&CountCall, &b);
    board_.Cancel();
    EXPECT_EQ(gCalls, 1);
    EXPECT_EQ(gContext, &b);
    EXPECT_EQ(board_.UnregisterCancelCallback(&CountCall), 1);
    EXPECT_EQ(board_.UnregisterCancelCallback(&CountCall), 0);
    board_.RegisterCancelCallback(&CountCall, &a);
    board_.Reset();
    board_.Cancel();
    EXPECT_EQ(gCalls, 1);
}

std::atomic<bool> gRegistered{false};
std::atomic<int> gStrayCalls{0};
void CheckedCallback(void*) {
    if (!gRegistered.load()) ++gStrayCalls;
}

// Readers poll while one thread cancels and another registers and removes
// a callback; once removal returns, no cancel may run the callback.
TEST_F(StatusBoard, ConcurrentPollsCancelsAndRegistrations) {
    std::atomic<bool> done{false};
    std::vector<std::thread> readers;
    for (int i = 0; i < 8; ++i) {
        readers.emplace_back([&, i] {
            while (!done.load()) {
                board_.GetProgress();
                board_.GetErrorCode();
                board_.GetText(i % 3);
                board_.GetRequirements();
            }
        });
    }
    std::thread canceller([&] {
        while (!done.load()) board_.Cancel();
    });
    for (int i = 0; i < 2000; ++i) {
        gRegistered.store(true);
        board_.RegisterCancelCallback(&CheckedCallback, nullptr);
        board_.SetError(i, "e");
        board_.UnregisterCancelCallback(&CheckedCallback);
        gRegistered.store(false);
    }
    done.store(true);
    canceller.join();
    for (std::thread& t : readers) t.join();
    EXPECT_EQ(gStrayCalls.load(), 0);
}

TEST(ProgressTracker, NestedRangesAndClamp) {
    InstallerStatusBoard board;
    ProgressTracker t(board);
    t.Report(0.0f);
    EXPECT_FLOAT_EQ(board.GetProgress(), 0.001f);
    t.Report(1.0f);
    EXPECT_FLOAT_EQ(board.GetProgress(), 1.0f);
    t.Report(2.0f);
    EXPECT_FLOAT_EQ(board.GetProgress(), 1.0f);
    t.Report(std::nanf(""));
    EXPECT_FLOAT_EQ(board.GetProgress(), 1.0f);

    t.PushRange(0.02f, 0.96f);
    EXPECT_FLOAT_EQ(board.GetProgress(), 0.021f);
    t.Report(0.5f);
    EXPECT_NEAR(board.GetProgress(), 0.501f, 1e-6);
    t.PopRange();

    t.PushRange(0.5f, 0.5f);
    t.PushRange(0.5f, 0.5f);
    EXPECT_FLOAT_EQ(t.Current().first, 0.75f);
    EXPECT_FLOAT_EQ(t.Current().second, 0.25f);
    t.PopRange();
    t.PopRange();
    t.PopRange();  // the bottom range stays
    t.Report(0.5f);
    EXPECT_FLOAT_EQ(board.GetProgress(), 0.501f);
    t.SetPosition(0.25f);
    EXPECT_FLOAT_EQ(t.GetPosition(), 0.25f);
    t.Reset();
    EXPECT_FLOAT_EQ(t.GetPosition(), 0.0f);
}

}  // namespace
