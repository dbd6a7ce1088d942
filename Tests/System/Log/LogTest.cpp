// The log layer against real files. CTest runs every test in its own
// process, so each one starts with a fresh layer.
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "Support/TestSupport.h"
#include "System/File/TextPattern.h"
#include "Tarnwell/Sys/Log/Log.h"

namespace Log = Tarnwell::Log;

namespace {

using TestSupport::ReadText;

// The rule is one hash sign and 59 dashes, 60 characters. A header has one rule above it and one
// below, so the tests count two rules for one header.
const std::string kRule = "#" + std::string(59, '-');
using TestPattern::Like;

// Builds a pattern, not text: n placeholders that Like matches against one digit apiece.
std::string Digits(int n) { return TestPattern::Repeat(TestPattern::kDigit, n); }

// The clock has four digits after the dot, as in 12:34:56.7890. Header lines use kClock alone,
// while a message line starts with kStamp, the same clock and a space.
const std::string kClock = Digits(2) + ":" + Digits(2) + ":" + Digits(2) + "." + Digits(4);
const std::string kStamp = kClock + " ";
const std::string kDate = Digits(4) + "-" + Digits(2) + "-" + Digits(2);
// These two are patterns of a single placeholder. kLineRun stands for the rest of the "# system:"
// line, which differs between machines, and kAnyRun for a whole header of several lines before the
// text that matters.
const std::string kLineRun(1, TestPattern::kLine);
const std::string kAnyRun(1, TestPattern::kAny);

// The search goes on one character after the last hit, so overlapping hits count too: "aa" is
// found twice in "aaa". The texts counted here cannot overlap themselves.
int Count(const std::string& text, const std::string& part) {
    int count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// Gives a test a temporary folder as the root of channel 0. Channels without a root of their own
// write there as well, which is why the tests look for the files of channels 5 and 6 through Path.
class LogTest : public ::testing::Test {
protected:
    void SetUp() override { Log::SetOption(0, Log::kOptionRoot, (m_dir.Path() + "/").c_str()); }
    // The files are closed here because m_dir is destroyed only after TearDown, so no stream is
    // open any more when the folder goes.
    void TearDown() override { Log::CloseAll(0); }
    std::string Path(const std::string& name) const { return m_dir / name; }
    TestSupport::TempDir m_dir;
};

TEST_F(LogTest, FirstMessageGetsSystemStartedHeaderThenStampedLine) {
    Log::Printf(0, "Logs/Agent Run.log", "hello %d\nsecond line\n", 42);
    Log::CloseAll(0);
    std::string text = ReadText(Path("Logs/Agent Run.log"));
    // The stamp stands once, before the first line of the message. "second line" follows without
    // one, although it is a line of its own in the file.
    std::string layout = "\n" + kRule + "\n# System started at " + kDate + " " + kClock + "\n# system: " + kLineRun +
                         "\n" + kRule + "\n" + kStamp + "hello 42\nsecond line\n";
    EXPECT_TRUE(Like(text, layout)) << text;
}

// A message is in the file as soon as it was logged, while the file stays
// open for the next one.
TEST_F(LogTest, EachMessageIsInTheFileAtOnce) {
    for (const char* line : {"first\n", "second\n"}) {
        Log::Printf(0, "Flushed.log", "%s", line);
        EXPECT_NE(ReadText(Path("Flushed.log")).find(line), std::string::npos) << line;
    }
}

// Follows one file through three openings in a single run. The first writes the "System started"
// header, the second finds the file and adds no header, and the third has to create the file again
// and writes a header with only the date.
TEST_F(LogTest, HeadersOnReopenAndRecreate) {
    std::string path = Path("Reopen.log");
    Log::Printf(0, "Reopen.log", "one\n");
    Log::CloseAll(0);
    Log::Printf(0, "Reopen.log", "two\n");  // same run, file still there: no header
    Log::CloseAll(0);
    std::string text = ReadText(path);
    EXPECT_EQ(Count(text, "System started"), 1);
    EXPECT_EQ(Count(text, kRule), 2);
    // The unlink must come after CloseAll. With the stream still open, the next message would go
    // to the removed file and the path would stay empty.
    ASSERT_EQ(unlink(path.c_str()), 0);
    Log::Printf(0, "Reopen.log", "three\n");  // deleted while closed: date header
    Log::CloseAll(0);
    std::string dated =
        "\n" + kRule + "\n# " + kDate + "\n# system: " + kLineRun + "\n" + kRule + "\n" + kStamp + "three\n";
    EXPECT_TRUE(Like(ReadText(path), dated)) << ReadText(path);
}

// Run as a separate program by the next test: one message, one run.
TEST_F(LogTest, StandardErrorGetsTheTextAsItIsWithinItsBound) {
    // The text is 100 characters over the limit, so the second case expects exactly the first
    // kStandardErrorLimit characters, with no mark for the cut and no line feed added.
    const std::string longText(Tarnwell::Log::kStandardErrorLimit + 100, 'x');
    struct Case {
        std::string text;
        std::string written;
    } cases[] = {
        {"ERROR: URL redirected after some data was received!\n",
         "ERROR: URL redirected after some data was received!\n"},
        {longText, longText.substr(0, Tarnwell::Log::kStandardErrorLimit)},
    };
    for (const Case& c : cases) {
        int pipeEnds[2];
        ASSERT_EQ(pipe(pipeEnds), 0);
        // Keeps a second descriptor of the real standard error, so that it can be put back before
        // an expectation has anything to report.
        const int saved = dup(STDERR_FILENO);
        dup2(pipeEnds[1], STDERR_FILENO);
        // Nobody reads the pipe during this call, so the text has to fit into the pipe's buffer,
        // or the write would block the test.
        Tarnwell::Log::StandardError(c.text.c_str());
        dup2(saved, STDERR_FILENO);
        close(saved);
        // This is the last write end, as the dup2 above has already replaced the copy on standard
        // error. While one stays open, the read loop below never sees the end of the data and
        // hangs.
        close(pipeEnds[1]);
        std::string got;
        char buffer[512];
        for (ssize_t n; (n = read(pipeEnds[0], buffer, sizeof buffer)) > 0;) got.append(buffer, std::size_t(n));
        close(pipeEnds[0]);
        EXPECT_EQ(got, c.written);
    }
}

// The prefix DISABLED_ keeps this out of a normal run. It does not use the fixture, because its
// root comes from the parent test through the environment and the file must outlive this process.
TEST(LogRunHelper, DISABLED_WriteOneMessage) {
    const char* root = std::getenv("TARNWELL_LOG_TEST_ROOT");
    ASSERT_NE(root, nullptr);
    Log::SetOption(0, Log::kOptionRoot, root);
    Log::Printf(0, "Runs.log", "one run\n");
}

TEST_F(LogTest, EachRunAppendsItsOwnSystemStartedHeader) {
    char self[4096];
    // readlink writes no terminating zero, so one byte is held back for the one set below.
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(length, 0);
    self[length] = '\0';
    // Starts this same test program again with only the helper selected. A failed assertion in the
    // child gives a nonzero exit status, which the assertions on std::system catch.
    std::string run = "TARNWELL_LOG_TEST_ROOT='" + m_dir.Path() + "/' '" + self +
                      "' --gtest_also_run_disabled_tests"
                      " --gtest_filter=LogRunHelper.DISABLED_WriteOneMessage > /dev/null";
    ASSERT_EQ(std::system(run.c_str()), 0);
    ASSERT_EQ(std::system(run.c_str()), 0);
    std::string text = ReadText(Path("Runs.log"));
    EXPECT_EQ(Count(text, "System started"), 2) << text;
    EXPECT_EQ(Count(text, "one run\n"), 2);
}

// Without any options set, channel 3 creates no file and channel 5 writes stamped lines as channel
// 0 does. Channel 6 shows that the stamp can be switched off for one channel.
TEST_F(LogTest, ChannelDefaults) {
    Log::Printf(3, "Three.log", "never\n");
    Log::Printf(5, "Five.log", "like zero\n");
    Log::SetOption(6, Log::kOptionNoTimeStamp, 1);
    Log::Printf(6, "Six.log", "bare\n");
    Log::CloseAll(0);
    EXPECT_NE(access(Path("Three.log").c_str(), F_OK), 0);
    EXPECT_TRUE(Like(ReadText(Path("Five.log")), kAnyRun + kStamp + "like zero\n"));
    std::string six = ReadText(Path("Six.log"));
    EXPECT_EQ(six.substr(six.size() - 5), "bare\n");
    // The check above proves that the message ends the file; this one proves that no stamp stands
    // before it.
    EXPECT_FALSE(Like(six, kAnyRun + kStamp + "bare\n"));
}

// Global because the callback is a plain function without a context argument. The test that uses
// it clears it first.
std::vector<std::pair<std::string, std::string>> g_texts;

void Collect(const char* name, const char* text) { g_texts.emplace_back(name, text); }

TEST_F(LogTest, ChannelFourGoesToTheCallbackAndChannelZeroSilencesAll) {
    g_texts.clear();
    // Without a callback the message is lost: it is neither kept for a later callback nor written
    // to a file, as the last check shows.
    Log::Printf(4, "Dropped.log", "no callback yet\n");
    Log::SetCallback(&Collect);
    Log::Printf(4, "Errors.log", "value %s", "Mixed");
    std::string longText(3000, 'x');
    Log::Printf(4, "Long.log", "%s", longText.c_str());
    // Disabling channel 0 mutes channel 4 too. Of the four messages sent to channel 4, only
    // "Errors.log" and "Long.log" reach the callback.
    Log::SetOption(0, Log::kOptionDisabled, 1);
    Log::Printf(4, "Silent.log", "muted");
    Log::Printf(0, "Silent.log", "muted");
    Log::SetOption(0, Log::kOptionDisabled, 0);
    Log::SetCallback(nullptr);
    ASSERT_EQ(g_texts.size(), 2u);
    EXPECT_EQ(g_texts[0], (std::pair<std::string, std::string>{"Errors.log", "value Mixed"}));
    // A message of 3000 characters arrives cut to its first 1023.
    EXPECT_EQ(g_texts[1].second.size(), 1023u);
    EXPECT_NE(access(Path("Silent.log").c_str(), F_OK), 0);
    EXPECT_NE(access(Path("Dropped.log").c_str(), F_OK), 0);
}

TEST_F(LogTest, FileNamePatternsAndAbsoluteFolders) {
    TestSupport::TempDir other;
    // %T becomes six digits, a dash and six digits, %Y six digits, %% a percent sign, and the
    // unknown %q nothing. In "run-dddddd-dddddd-dddddd-%-.txt" the first date starts at offset 4
    // and the second at 18.
    Log::Printf(0, "Logs/run-%T-%Y-%%-%q.txt", "p\n");
    Log::Printf(7, (other.Path() + "/Abs.log").c_str(), "abs\n");
    Log::CloseAll(0);
    std::vector<std::string> names;
    // The listing is written beside the Logs folder, not into it, so that it does not list itself.
    std::string list = "ls '" + Path("Logs") + "' > '" + Path("list.txt") + "'";
    ASSERT_EQ(std::system(list.c_str()), 0);
    std::string listed = ReadText(Path("list.txt"));
    EXPECT_TRUE(Like(listed, "run-" + Digits(6) + "-" + Digits(6) + "-" + Digits(6) + "-%-.txt\n")) << listed;
    // the %T date part and the %Y date agree
    EXPECT_EQ(listed.substr(4, 6), listed.substr(18, 6));
    EXPECT_NE(ReadText(other.Path() + "/Abs.log").find("abs\n"), std::string::npos);
}

TEST_F(LogTest, RelativeChannelRootSitsUnderChannelZeroRoot) {
    // The backslash counts as a folder separator, and the relative root is appended to the root of
    // channel 0, giving Sub/Dir below the temporary folder.
    Log::SetOption(8, Log::kOptionRoot, "Sub\\Dir/");
    Log::Printf(8, "Eight.log", "eight\n");
    Log::CloseAll(0);
    EXPECT_NE(ReadText(Path("Sub/Dir/Eight.log")).find("eight\n"), std::string::npos);
}

// Whether this process holds a descriptor of the file.
bool HeldOpen(const std::string& path) {
    // If the folder cannot be opened, the loop below does not run and the answer is false.
    DIR* fds = ::opendir("/proc/self/fd");
    bool held = false;
    while (dirent* entry = fds ? ::readdir(fds) : nullptr) {
        char target[4096];
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
        // The link gives the path as the kernel resolved it, so the wanted path must be absolute
        // and free of symbolic links. The entries "." and ".." are no links; readlink fails on
        // them and they are passed over.
        held = held || (length > 0 && std::string(target, static_cast<std::size_t>(length)) == path);
    }
    if (fds) ::closedir(fds);
    return held;
}

TEST_F(LogTest, SeventeenthFileEvictsTheLeastRecentlyWritten) {
    // File1 is written a few milliseconds before the others, so it is the
    // least recent by the layer's millisecond tick; the next fifteen fill
    // every other slot, whatever earlier tests left in them.
    for (int i = 1; i <= 17; ++i) {
        Log::Printf(0, ("File" + std::to_string(i) + ".log").c_str(), "line %d\n", i);
        if (i == 1) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // File1's stream was closed to make room; the others stay open.
    EXPECT_NE(ReadText(Path("File1.log")).find("line 1\n"), std::string::npos);
    // The seventeenth file needs a slot while sixteen are in use. File2 being open shows that one
    // stream was closed, not several.
    EXPECT_FALSE(HeldOpen(Path("File1.log")));
    EXPECT_TRUE(HeldOpen(Path("File2.log")));
    EXPECT_TRUE(HeldOpen(Path("File17.log")));
}

TEST_F(LogTest, IdleFilesAreClosed) {
    Log::SetOption(1, Log::kOptionRoot, (m_dir.Path() + "/").c_str());
    Log::Printf(1, "Quick.log", "short-lived\n");  // channel 1 stays open at most 1 ms
    std::string text;
    TestSupport::Eventually(
        [&] {
            // Called again in each round, because the channel's one millisecond may not have
            // passed at the first.
            Log::CloseIdleFiles();
            text = ReadText(Path("Quick.log"));
            return text.find("short-lived") != std::string::npos;
        },
        std::chrono::seconds(5));
    EXPECT_NE(text.find("short-lived\n"), std::string::npos);
}

TEST_F(LogTest, NothingAfterShutdown) {
    // TearDown calls CloseAll once more after this, so closing has to stay possible after the
    // shutdown.
    Log::Shutdown();
    Log::Printf(0, "Late.log", "late\n");
    Log::CloseAll(0);
    EXPECT_NE(access(Path("Late.log").c_str(), F_OK), 0);
}

}  // namespace
