/*
 * Checks that LaunchApplication starts a bundle's program with the right arguments, streams and
 * session, and that it reuses, reports and collects what it started. The fixture gives each test a
 * folder of its own, where Bundle builds a small .app around a shell script or a copied binary. A
 * script tells what it saw by writing a file there, which the test awaits with WaitFor and reads
 * with Read. Gone and the scripts look into /proc, which ties these tests to Linux.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "Launcher/Backend/Launch/LaunchApplication.h"

using namespace Aurelis;

namespace {

class Launching : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/launcher-launch-XXXXXX";
        // mkdtemp writes the chosen name over the X characters, so the pattern has to be a
        // writable array and is copied only afterwards.
        ASSERT_TRUE(::mkdtemp(pattern));
        m_dir = pattern;
    }
    void TearDown() override { std::system(("rm -rf '" + m_dir + "'").c_str()); }

    // Name.app with `executable` copied (or written) as its program.
    std::string Bundle(const std::string& name, const std::string& program, bool script) {
        const std::string bundle = m_dir + "/" + name + ".app";
        std::system(("mkdir -p '" + bundle + "/Contents/MacOS'").c_str());
        // Every bundle names its program probe, which must match the path built below.
        std::ofstream(bundle + "/Contents/Info.plist")
            << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleExecutable</key><string>probe"
               "</string></dict></plist>";
        const std::string path = bundle + "/Contents/MacOS/probe";
        // The meaning of program depends on this flag: the text of the file for a script,
        // otherwise the path of a binary to copy.
        if (script) {
            // The temporary stream is closed at the end of this statement; Linux refuses to
            // execute a file that is still open for writing.
            std::ofstream(path) << program;
        } else {
            std::system(("cp '" + program + "' '" + path + "'").c_str());
        }
        ::chmod(path.c_str(), 0755);
        return bundle;
    }

    // A file that cannot be opened reads as empty text. WaitFor loops use this to see that a
    // report is not there yet, and Gone to see that a process entry has vanished.
    static std::string Read(const std::string& path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    template <typename Condition>
    static bool WaitFor(Condition condition) {
        // 200 rounds of 25 ms make about 5 seconds, with one more check after the last sleep.
        for (int i = 0; i < 200; ++i) {
            if (condition()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return condition();
    }

    // Collected, not only ended: a zombie still has its /proc entry.
    static bool Gone(pid_t pid) { return Read("/proc/" + std::to_string(pid) + "/stat").empty(); }

    std::string m_dir;
};

}  // namespace

TEST_F(Launching, ArgumentTextBecomesOneArgumentPerLine) {
    const std::string out = m_dir + "/argv.txt";
    // The script prints its arguments one per line, then the target of its standard input and its
    // session id. It writes to a .tmp name and renames it at the end, so the test reads either
    // nothing or the whole report.
    const std::string bundle = Bundle("Probe",
                                      "#!/bin/sh\n{ for a in \"$@\"; do printf '%s\\n' \"$a\"; done;"
                                      " readlink /proc/$$/fd/0; ps -o sid= -p $$; } > '" +
                                          out +
                                          ".tmp'\n"
                                          "mv '" +
                                          out + ".tmp' '" + out + "'\n",
                                      true);
    pid_t pid = -1;
    // The doubled newline must yield no empty argument, or the second line read below would be
    // blank.
    ASSERT_TRUE(
        LaunchApplication(bundle.c_str(), "--locale=deDE\n\n--switcherretail\n", nullptr, nullptr, false, &pid));
    ASSERT_TRUE(WaitFor([&] { return !Read(out).empty(); }));
    std::istringstream lines(Read(out));
    std::string first, second, input, session;
    std::getline(lines, first);
    std::getline(lines, second);
    std::getline(lines, input);
    std::getline(lines, session);
    EXPECT_EQ(first, "--locale=deDE");
    EXPECT_EQ(second, "--switcherretail");
    EXPECT_EQ(input, "/dev/null");
    // atoi skips the blanks ps may put before the number. A process that leads its own session has
    // a session id equal to its pid.
    EXPECT_EQ(std::atoi(session.c_str()), pid);  // a session of its own
    EXPECT_TRUE(WaitFor([&] { return Gone(pid); })) << "the finished program lingers";
}

// A descriptor the launcher holds without close-on-exec (a lock, a log
// pipe) stays with the launcher; the program gets its standard streams.
TEST_F(Launching, TheProgramInheritsNoDescriptorOfTheLauncher) {
    // The script below has this number written out as /fd/40, so the two must change together.
    constexpr int kHeld = 40;
    const std::string out = m_dir + "/held.txt";
    const int opened = ::open((m_dir + "/lock").c_str(), O_CREAT | O_RDWR, 0600);
    ASSERT_GE(opened, 0);
    // dup2 leaves close-on-exec off on the copy, so a plain fork and exec would hand it on.
    ASSERT_EQ(::dup2(opened, kHeld), kHeld);
    ::close(opened);
    const std::string bundle = Bundle("Held",
                                      "#!/bin/sh\nif [ -e /proc/$$/fd/40 ]; then r=held; else r=none; fi\n"
                                      "echo $r > '" +
                                          out + ".tmp'; mv '" + out + ".tmp' '" + out + "'\n",
                                      true);
    pid_t pid = -1;
    // The answer is kept and asserted only after the held descriptor is closed, since a failed
    // ASSERT leaves the test at once.
    const bool launched = LaunchApplication(bundle.c_str(), "", nullptr, nullptr, false, &pid);
    ::close(kHeld);
    ASSERT_TRUE(launched);
    ASSERT_TRUE(WaitFor([&] { return !Read(out).empty(); }));
    EXPECT_EQ(Read(out), "none\n");
}

TEST_F(Launching, ReuseFindsTheRunningInstanceAndExitIsReported) {
    // A binary and not a script: the kernel records the interpreter as the executable of a
    // script's process, not the file in the bundle.
    const std::string bundle = Bundle("Sleeper", "/bin/sleep", false);
    // Static, so that the callback can reach it without a capture, and set back to 0 for a
    // repeated run in the same process.
    static std::atomic<int> ended{0};
    ended = 0;
    pid_t first = -1, second = -1;
    ASSERT_TRUE(LaunchApplication(
        bundle.c_str(), "30", [](void*) { ++ended; }, nullptr, false, &first));
    // With reuse asked for, no second process is started and the pid of the running one comes
    // back.
    ASSERT_TRUE(LaunchApplication(bundle.c_str(), "30", nullptr, nullptr, true, &second));
    EXPECT_EQ(second, first);
    EXPECT_EQ(FindRunningInstance(bundle + "/Contents/MacOS/probe"), first);
    ::kill(first, SIGTERM);
    ASSERT_TRUE(WaitFor([] { return ended.load() == 1; }));
    // Checked without waiting: once the callback has run, the process must already have been
    // collected.
    EXPECT_TRUE(Gone(first));
    pid_t third = -1;
    ASSERT_TRUE(LaunchApplication(bundle.c_str(), "30", nullptr, nullptr, false, &third));
    pid_t fourth = -1;
    ASSERT_TRUE(LaunchApplication(bundle.c_str(), "30", nullptr, nullptr, false, &fourth));
    EXPECT_NE(third, fourth);  // no reuse: a second copy
    ::kill(third, SIGTERM);
    ::kill(fourth, SIGTERM);
    EXPECT_TRUE(WaitFor([&] { return Gone(third) && Gone(fourth); }));
}

TEST_F(Launching, NothingStartsWithoutAnExecutable) {
    // Two ways of having no executable: a bundle that does not exist and, below, one whose
    // Contents folder has no Info.plist.
    EXPECT_FALSE(LaunchApplication((m_dir + "/Missing.app").c_str(), "", nullptr, nullptr, false, nullptr));
    std::system(("mkdir -p '" + m_dir + "/Empty.app/Contents'").c_str());
    EXPECT_FALSE(LaunchApplication((m_dir + "/Empty.app").c_str(), "", nullptr, nullptr, false, nullptr));
    EXPECT_EQ(SplitArgumentText("\n\na\n\nb"), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(SplitArgumentText("").empty());
}
