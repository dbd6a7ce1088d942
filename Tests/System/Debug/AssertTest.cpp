// Failed assertions: the line format on standard error and in
// Errors/Assert.log beside the bundle, the abort, and the one-report rule.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Support/TestSupport.h"
#include "System/File/TextPattern.h"
#include "Tarnwell/Sys/Debug/Assert.h"
#include "Tarnwell/Sys/String/Path.h"

namespace Debug = Tarnwell::Debug;

namespace {

using TestSupport::ReadText;

std::string AssertLogPath() {
    char folder[1024] = "";
    EXPECT_TRUE(Tarnwell::Process::GetBundleDirectory(folder, sizeof folder));
    std::string path(folder);
    if (!path.empty() && path.back() != '/') path += '/';
    return path + "Errors/Assert.log";
}

using TestPattern::Like;
using TestPattern::Repeat;

std::string Digits(int n) { return Repeat(TestPattern::kDigit, n); }

const std::string kLine = Digits(4) + "/" + Digits(2) + "/" + Digits(2) + " " + Digits(2) + ":" + Digits(2) + ":" +
                          Digits(2) +
                          "  ../Shared/Shared/Version/Quad(42) : Assertion failed: Major == 1  "
                          "\"Mixed Case Message\"\n";

// One test, as both cases share the one Assert.log beside the bundle. Run
// by the next test from a private copy of this program, since every run of
// this build would share the log beside the real one.
TEST(AssertLogHelper, DISABLED_FailedAssertionIsLoggedAndAborts) {
    std::string log = AssertLogPath();
    std::string folder = log.substr(0, log.size() - 11);
    unlink(log.c_str());
    rmdir(folder.c_str());

    // The folder is made when missing; an empty message is still quoted.
    EXPECT_DEATH(Debug::AssertFailed("Ready", "Main.cpp", 7), "Assertion failed: Ready  \"\"\n");
    std::string text = ReadText(log);
    EXPECT_TRUE(Like(text, std::string(1, TestPattern::kAny) + "  Main.cpp(7) : Assertion failed: Ready  \"\"\n"))
        << text;

    std::ofstream(log, std::ios::app) << "earlier line\n";
    EXPECT_DEATH(Debug::AssertFailed("Major == 1", "Mixed Case Message", "..\\Shared\\Shared\\Version\\Quad", 42),
                 "Assertion failed: Major == 1  \"Mixed Case Message\"");
    text = ReadText(log);
    EXPECT_NE(text.find("earlier line\n"), std::string::npos);  // appended, not truncated
    std::size_t last = text.rfind('\n', text.size() - 2);
    std::string line = text.substr(last + 1);
    EXPECT_TRUE(Like(line, kLine)) << line;
    struct stat st;
    ASSERT_EQ(stat(log.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0022, 0u);
    unlink(log.c_str());
    rmdir(folder.c_str());
}

TEST(AssertDeathTest, FailedAssertionIsLoggedAndAborts) {
    TestSupport::TempDir dir;
    // The folder above the program's own folder holds Errors/Assert.log.
    std::string bin = dir / "bin";
    ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
    std::error_code error;
    std::filesystem::copy_file("/proc/self/exe", bin + "/test_system_debug", error);
    ASSERT_FALSE(error) << error.message();
    ASSERT_EQ(chmod((bin + "/test_system_debug").c_str(), 0755), 0);
    std::string output = dir / "output.txt";
    std::string run = "'" + bin +
                      "/test_system_debug' --gtest_also_run_disabled_tests"
                      " --gtest_filter=AssertLogHelper.DISABLED_FailedAssertionIsLoggedAndAborts > '" +
                      output + "' 2>&1";
    EXPECT_EQ(std::system(run.c_str()), 0) << ReadText(output);
    EXPECT_NE(ReadText(output).find("[  PASSED  ] 1 test"), std::string::npos) << ReadText(output);
}

int g_reports = 0;

void NestingHandler(const char*, const char*, const char*, int) {
    ++g_reports;
    Debug::AssertFailed("inner", "from the handler", "Nested.cpp", 2);
}

TEST(AssertTest, AssertionDuringAReportIsDropped) {
    g_reports = 0;
    EXPECT_EQ(Debug::SetAssertHandler(&NestingHandler), &NestingHandler);
    Debug::AssertFailed("outer", "first", "Nested.cpp", 1);
    EXPECT_EQ(g_reports, 1);
    Debug::AssertFailed("again", "Nested.cpp", 3);  // the counter is back at 0
    EXPECT_EQ(g_reports, 2);
    Debug::SetAssertHandler(nullptr);
    Debug::AssertFailed("nowhere", "Nested.cpp", 4);
    EXPECT_EQ(g_reports, 2);
    Debug::SetAssertHandler(&Debug::WriteAssertion);
}

}  // namespace
