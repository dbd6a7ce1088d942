#include "Tarnwell/Sys/Platform/WindowActivation.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <string>
#include <vector>

#include "Support/TestSupport.h"

namespace {

using Tarnwell::Platform::ActivateProcessWindow;
using TestSupport::CommandOutput;
using TestSupport::Eventually;

// Sets DISPLAY for one test (unset for an empty value) and puts it back.
class DisplayVariable {
public:
    explicit DisplayVariable(const std::string& value) {
        if (const char* old = ::getenv("DISPLAY")) m_old = old, m_had = true;
        value.empty() ? ::unsetenv("DISPLAY") : ::setenv("DISPLAY", value.c_str(), 1);
    }
    ~DisplayVariable() { m_had ? ::setenv("DISPLAY", m_old.c_str(), 1) : ::unsetenv("DISPLAY"); }

private:
    std::string m_old;
    bool m_had = false;
};

// Starts a shell command in the background and returns its process ID.
pid_t Background(const std::string& command) {
    return pid_t(std::atoi(CommandOutput("( " + command + " ) >/dev/null 2>&1 & echo $!").c_str()));
}

TEST(WindowActivation, WithoutADisplayItSaysWhatIsMissing) {
    struct Case {
        const char* display;
        const char* why;
    };
    // The second display does not exist: libX11 is loaded and asked.
    for (const Case& c :
         {Case{"", "no X display (DISPLAY is not set)"}, Case{":4711", "cannot open the X display :4711"}}) {
        DisplayVariable display(c.display);
        std::string why;
        EXPECT_FALSE(ActivateProcessWindow(::getpid(), 1, 1, why));
        EXPECT_EQ(why, c.why);
    }
}

// The processes a test started, ended however the test leaves. They may
// have inherited a mask that blocks SIGTERM, so they are killed outright.
struct Started {
    std::vector<pid_t> pids;
    ~Started() {
        for (auto it = pids.rbegin(); it != pids.rend(); ++it) ::kill(*it, SIGKILL);
    }
};

// The first visible window of the X class name, by its decimal ID.
std::string WindowOf(const std::string& className) {
    std::string found;
    Eventually(
        [&] { return !(found = CommandOutput("xdotool search --onlyvisible --classname " + className)).empty(); },
        std::chrono::seconds(20));
    return found.substr(0, found.find('\n'));
}

std::string ActiveWindow() {
    std::string active = CommandOutput("xdotool getactivewindow 2>/dev/null");
    return active.substr(0, active.find('\n'));
}

// Under Xvfb with a window manager: an older window, covered by a newer one
// that took the focus, becomes the active one again.
TEST(WindowActivation, BringsAnotherProcessesWindowForward) {
    if (CommandOutput("for p in Xvfb openbox xmessage xprop xdotool; do command -v $p; done | wc -l") != "5\n")
        GTEST_SKIP() << "Xvfb, openbox, xmessage, xprop or xdotool is missing";
    const std::string numberFile = ::testing::TempDir() + "window-activation-display";
    CommandOutput("rm -f " + numberFile);
    Started started;
    // Without -noreset the server resets when its last client leaves, closing
    // connections still being set up: an xprop poll leaving while openbox
    // connects left the display without a window manager.
    started.pids.push_back(Background("exec Xvfb -displayfd 3 -nolisten tcp -noreset 3>" + numberFile));
    std::string number;
    ASSERT_TRUE(Eventually([&] { return !(number = TestSupport::ReadText(numberFile)).empty(); }));
    DisplayVariable display(":" + number.substr(0, number.find('\n')));
    started.pids.push_back(Background("exec openbox --sm-disable"));
    ASSERT_TRUE(
        Eventually([] { return CommandOutput("xprop -root _NET_CLIENT_LIST").find("window id") != std::string::npos; },
                   std::chrono::seconds(20)));
    const pid_t target = Background("exec xmessage -name activation-target target");
    started.pids.push_back(target);
    const std::string window = WindowOf("activation-target");
    ASSERT_FALSE(window.empty());
    // xmessage does not name its process on its window, and windows are found
    // by that name, so it is set from outside.
    CommandOutput("xprop -id " + window + " -f _NET_WM_PID 32c -set _NET_WM_PID " + std::to_string(target));
    started.pids.push_back(Background("exec xmessage -name activation-cover cover"));
    const std::string cover = WindowOf("activation-cover");
    ASSERT_TRUE(Eventually([&] { return ActiveWindow() == cover; }, std::chrono::seconds(20))) << ActiveWindow();

    std::string why;
    EXPECT_TRUE(ActivateProcessWindow(target, 100, 100, why)) << why;
    EXPECT_TRUE(Eventually([&] { return ActiveWindow() == window; })) << ActiveWindow() << " is active, not " << window;
}

}  // namespace
