/*
 * Checks the board through which the installer shows its progress, texts and errors to others, and
 * the tracker that feeds it. One side sets values while other threads may poll them or cancel, so
 * a test runs all of these at once. Cancelling raises a flag and calls the registered callbacks.
 * The tracker maps progress within nested ranges to one overall position and passes it on to the
 * board.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "Agent/Installer/InstallerTestSupport.h"
#include "Agent/Installer/State/InstallerStatusBoard.h"
#include "Agent/Installer/State/ProgressTracker.h"
#include "Agent/Installer/Tables/InstallerObjects.h"
#include "Agent/Installer/Tables/SymbolTable.h"

using namespace Agent::Installer;

namespace {

// Callbacks are plain functions with a context pointer, so the test sees their calls through these
// globals.
int gCalls = 0;
void* gContext = nullptr;
void CountCall(void* context) {
    ++gCalls;
    gContext = context;
}

class StatusBoard : public InstallerTest::CleanInstaller {
protected:
    InstallerStatusBoard m_board;
};

TEST_F(StatusBoard, ErrorsTextsAndRequirements) {
    m_board.SetError(802, "Disc 1");
    // Code 0 does not replace the earlier 802, but the empty message does replace "Disc 1".
    m_board.SetError(0, "");
    EXPECT_EQ(m_board.GetErrorCode(), 802);
    EXPECT_EQ(m_board.GetText(InstallerStatusBoard::kErrorMessage), "");
    m_board.SetProgressNotes("notes");
    // This setter takes the text as it is: braces and "%s" are neither looked up nor filled in.
    m_board.SetProgressMessageText("{Literal%s}");
    EXPECT_EQ(m_board.GetText(1), "notes");
    EXPECT_EQ(m_board.GetText(2), "{Literal%s}");
    // An index outside the known texts gives an empty string.
    EXPECT_EQ(m_board.GetText(7), "");
    m_board.SetRequirements("", "", "MacOSXRequiredMemory");
    // Empty fields leave earlier values alone, so separate checks can each add their own
    // requirement.
    m_board.SetRequirements("NewerOperatingSystem", "", "");
    EXPECT_EQ(m_board.GetRequirements().os, "NewerOperatingSystem");
    EXPECT_EQ(m_board.GetRequirements().memory, "MacOSXRequiredMemory");
    m_board.SetUninstallPath("/games/av");
    EXPECT_EQ(m_board.GetUninstallPath(), "/games/av/Uninstall.exe");
    m_board.Reset();
    EXPECT_EQ(m_board.GetErrorCode(), 0);
    EXPECT_EQ(m_board.GetText(1), "");
    EXPECT_EQ(m_board.GetRequirements().memory, "");
}

TEST_F(StatusBoard, ProgressMessageIsLocalisedAndCheckedOnce) {
    GetInstallerLocalization().Set("Copying%s", "Copying %s now");
    // The translation asks for other conversions than its key, which has a single "%s". Using it
    // as a format would read arguments that were never passed, so the key itself is filled in and
    // shown in angle brackets.
    GetInstallerLocalization().Set("Evil%s", "%s %n %s");
    m_board.SetProgressMessage("a.txt", "{Copying%s}");
    EXPECT_EQ(m_board.GetText(2), "Copying a.txt now");
    m_board.SetProgressMessage("a.txt", "{Evil%s}");
    EXPECT_EQ(m_board.GetText(2), "<Evila.txt>");
    // Text without braces is no key and is shown unchanged, with "%d" left in place.
    m_board.SetProgressMessage("a.txt", "from the list %d");
    EXPECT_EQ(m_board.GetText(2), "from the list %d");
}

TEST_F(StatusBoard, CancelCallsEachCallbackOnceWithItsLatestContext) {
    m_board.Cancel();
    EXPECT_TRUE(m_board.IsCanceled());
    gCalls = 0;
    int a = 0, b = 0;
    m_board.RegisterCancelCallback(&CountCall, &a);
    // Registering the same function again replaces its context instead of adding a second entry,
    // so the cancel below calls it once, with &b.
    m_board.RegisterCancelCallback(&CountCall, &b);
    m_board.Cancel();
    EXPECT_EQ(gCalls, 1);
    EXPECT_EQ(gContext, &b);
    // Returns how many entries were removed: 1, then 0 once none is left.
    EXPECT_EQ(m_board.UnregisterCancelCallback(&CountCall), 1);
    EXPECT_EQ(m_board.UnregisterCancelCallback(&CountCall), 0);
    m_board.RegisterCancelCallback(&CountCall, &a);
    // A reset also drops the callbacks, so the call count stays at 1.
    m_board.Reset();
    m_board.Cancel();
    EXPECT_EQ(gCalls, 1);
}

std::atomic<bool> gRegistered{false};
std::atomic<int> gStrayCalls{0};
void CheckedCallback(void*) {
    // A call that arrives while the flag is down means that a cancel ran the callback after its
    // removal had returned.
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
                m_board.GetProgress();
                m_board.GetErrorCode();
                m_board.GetText(i % 3);
                m_board.GetRequirements();
            }
        });
    }
    std::thread canceller([&] {
        while (!done.load()) m_board.Cancel();
    });
    for (int i = 0; i < 2000; ++i) {
        // The order matters: the flag goes up before registering and down only after unregistering
        // returns, so every permitted call finds it raised.
        gRegistered.store(true);
        m_board.RegisterCancelCallback(&CheckedCallback, nullptr);
        m_board.SetError(i, "e");
        m_board.UnregisterCancelCallback(&CheckedCallback);
        gRegistered.store(false);
    }
    done.store(true);
    // All threads are joined before the test ends, because they use the fixture's board and this
    // function's locals by reference.
    canceller.join();
    for (std::thread& t : readers) t.join();
    EXPECT_EQ(gStrayCalls.load(), 0);
}

TEST(ProgressTracker, NestedRangesAndClamp) {
    InstallerStatusBoard board;
    ProgressTracker t(board);
    t.Report(0.0f);
    // The board shows the position plus 0.001, capped at 1, so even a report of 0 is visibly above
    // nothing.
    EXPECT_FLOAT_EQ(board.GetProgress(), 0.001f);
    t.Report(1.0f);
    EXPECT_FLOAT_EQ(board.GetProgress(), 1.0f);
    t.Report(2.0f);
    EXPECT_FLOAT_EQ(board.GetProgress(), 1.0f);
    // NaN passes ordinary comparisons unnoticed, so it needs its own check; the board must still
    // read 1.
    t.Report(std::nanf(""));
    EXPECT_FLOAT_EQ(board.GetProgress(), 1.0f);

    // The arguments are start and span within the current range, and pushing shows the start at
    // once: 0.02 + 0.001. Half of the range is then 0.02 + 0.5 * 0.96 = 0.5, shown as 0.501.
    t.PushRange(0.02f, 0.96f);
    EXPECT_FLOAT_EQ(board.GetProgress(), 0.021f);
    t.Report(0.5f);
    EXPECT_NEAR(board.GetProgress(), 0.501f, 1e-6);
    t.PopRange();

    t.PushRange(0.5f, 0.5f);
    // The inner range lies in the outer one: it starts at 0.5 + 0.5 * 0.5 = 0.75 and spans 0.5 *
    // 0.5 = 0.25.
    t.PushRange(0.5f, 0.5f);
    EXPECT_NEAR(board.GetProgress(), 0.751f, 1e-6);  // the inner range starts at 0.75
    t.Report(0.5f);
    EXPECT_NEAR(board.GetProgress(), 0.876f, 1e-6);  // and spans 0.25
    t.PopRange();
    t.PopRange();
    t.PopRange();  // the bottom range stays
    t.Report(0.5f);
    EXPECT_FLOAT_EQ(board.GetProgress(), 0.501f);
    // The position is read back without the 0.001 that the board adds.
    t.SetPosition(0.25f);
    EXPECT_FLOAT_EQ(t.GetPosition(), 0.25f);
    t.Reset();
    EXPECT_FLOAT_EQ(t.GetPosition(), 0.0f);
}

}  // namespace
