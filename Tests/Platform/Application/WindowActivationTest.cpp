#include "Tarnwell/Sys/Platform/WindowActivation.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <fstream>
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

// A private Xvfb server's display name (":N"), or "" when it did not start.
// Without -noreset the server resets when its last client leaves, closing
// connections still being set up: an xprop poll leaving while openbox
// connects left the display without a window manager.
std::string StartDisplay(Started& started) {
    TestSupport::TempDir folder;
    const std::string numberFile = folder / "display";
    started.pids.push_back(Background("exec Xvfb -displayfd 3 -nolisten tcp -noreset 3>" + numberFile));
    std::string number;
    if (!Eventually([&] { return !(number = TestSupport::ReadText(numberFile)).empty(); })) return "";
    return ":" + number.substr(0, number.find('\n'));
}

bool HasTools(const std::string& tools) {
    const auto count = std::count(tools.begin(), tools.end(), ' ') + 1;
    return CommandOutput("for p in " + tools + "; do command -v $p; done | wc -l") == std::to_string(count) + "\n";
}

// Under Xvfb with a window manager: an older window, covered by a newer one
// that took the focus, becomes the active one again.
TEST(WindowActivation, BringsAnotherProcessesWindowForward) {
    if (!HasTools("Xvfb openbox xmessage xprop xdotool"))
        GTEST_SKIP() << "Xvfb, openbox, xmessage, xprop or xdotool is missing";
    Started started;
    const std::string name = StartDisplay(started);
    ASSERT_FALSE(name.empty());
    DisplayVariable display(name);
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

// A window the window manager still lists but that has just closed is
// passed over: the process that asks goes on to the next one (libX11's own
// error handler would have ended it).
TEST(WindowActivation, AListedWindowThatIsGoneIsPassedOver) {
    if (!HasTools("Xvfb xmessage xprop xdotool python3"))
        GTEST_SKIP() << "Xvfb, xmessage, xprop, xdotool or python3 is missing";
    Started started;
    const std::string name = StartDisplay(started);
    ASSERT_FALSE(name.empty());
    DisplayVariable display(name);
    const pid_t target = Background("exec xmessage -name activation-target target");
    started.pids.push_back(target);
    const std::string window = WindowOf("activation-target");
    ASSERT_FALSE(window.empty());
    CommandOutput("xprop -id " + window + " -f _NET_WM_PID 32c -set _NET_WM_PID " + std::to_string(target));
    // No window manager runs: the list is planted, a window id no window has
    // first. xprop cannot write a list of windows, so Python's ctypes does.
    TestSupport::TempDir folder;
    const std::string plant = folder / "plant.py";
    std::ofstream(plant) << "import ctypes, sys\n"
                            "x = ctypes.CDLL('libX11.so.6')\n"
                            "x.XOpenDisplay.restype = ctypes.c_void_p\n"
                            "x.XDefaultRootWindow.restype = x.XInternAtom.restype = ctypes.c_ulong\n"
                            "x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]\n"
                            "x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]\n"
                            "x.XChangeProperty.argtypes = [ctypes.c_void_p] + [ctypes.c_ulong] * 3 + "
                            "[ctypes.c_int] * 2 + [ctypes.c_void_p, ctypes.c_int]\n"
                            "x.XCloseDisplay.argtypes = [ctypes.c_void_p]\n"
                            "d = x.XOpenDisplay(None)\n"
                            "ids = (ctypes.c_long * 2)(0x3ffff1, int(sys.argv[1]))\n"
                            "x.XChangeProperty(d, x.XDefaultRootWindow(d), x.XInternAtom(d, b'_NET_CLIENT_LIST', 0), "
                            "33, 32, 0, ids, 2)\n"
                            "x.XCloseDisplay(d)\n";
    CommandOutput("python3 " + plant + " " + window);
    ASSERT_NE(CommandOutput("xprop -root _NET_CLIENT_LIST").find("0x3ffff1"), std::string::npos);

    std::string why;
    EXPECT_TRUE(ActivateProcessWindow(target, 1, 1, why)) << why;
}

}  // namespace
