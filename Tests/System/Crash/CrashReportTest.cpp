// The crash handler's pieces that run without ending the process: project
// codes, exception descriptions, CR LF text, the callback table, the
// reporter search and the report file itself.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Support/TestSupport.h"
#include "Tarnwell/Sys/Debug/CrashDump.h"
#include "Tarnwell/Sys/Debug/CrashReport.h"

namespace {

namespace fs = std::filesystem;
using namespace Tarnwell::Debug;

using TestSupport::ReadText;

// Both codes are filled in whatever the count is, so a count of 1 shows that the second code isn't
// used when it wasn't passed.
std::string Describe(int exceptionClass, std::uint64_t a, std::uint64_t b, int count = 2) {
    std::uint64_t codes[2] = {a, b};
    char text[256];
    DescribeException(exceptionClass, codes, count, text, sizeof text);
    return text;
}

TEST(CrashReport, ProjectCodes) {
    // The result is 19000011 + (a % 100) * 10000 + (b % 10) * 100. For 113 and 7 that is 19000011
    // + 130000 + 700 = 19130711.
    EXPECT_EQ(MakeProjectCode(13, 0), 19130011);
    EXPECT_EQ(MakeProjectCode(0, 0), 19000011);
    EXPECT_EQ(MakeProjectCode(113, 7), 19130711);  // a modulo 100, b modulo 10
    EXPECT_EQ(MakeProjectCode(99, 19), 19990911);
}

// The first code chooses the detail for classes 1 and 2, the second for class 3. An unlisted code
// leaves the class name alone, except that class 1 still shows both codes in hex, so 13 becomes
// 0000000d. With a single code, classes 1 and 3 give just their names.
TEST(CrashReport, ExceptionDescriptions) {
    struct Case {
        int cls;
        std::uint64_t a, b;
        int count;
        const char* text;
    } cases[] = {
        {1, 1, 0, 2, "EXC_BAD_ACCESS KERN_INVALID_ADDRESS 00000001 00000000"},
        {1, 2, 0x7fffdeadbeef, 2, "EXC_BAD_ACCESS KERN_PROTECTION_FAILURE 00000002 7fffdeadbeef"},
        {1, 13, 0, 2, "EXC_BAD_ACCESS 0000000d 00000000"},
        {1, 1, 0, 1, "EXC_BAD_ACCESS"},
        {2, 1, 0, 2, "EXC_BAD_INSTRUCTION EXC_I386_INVOP"},
        {2, 13, 0, 2, "EXC_BAD_INSTRUCTION"},
        {3, 0, 1, 2, "EXC_ARITHMETIC EXC_I386_DIV"},
        {3, 0, 2, 2, "EXC_ARITHMETIC EXC_I386_INTO"},
        {3, 0, 5, 2, "EXC_ARITHMETIC EXC_I386_EXTERR"},
        {3, 0, 8, 2, "EXC_ARITHMETIC EXC_I386_SSEEXTERR"},
        {3, 0, 9, 2, "EXC_ARITHMETIC"},
        {3, 0, 1, 1, "EXC_ARITHMETIC"},
        {9, 0, 0, 2, "EXC_RPC_ALERT"},
        {10, 0, 0, 2, "UNKNOWN EXCEPTION"},
        {0, 0, 0, 2, "UNKNOWN EXCEPTION"},
    };
    for (const Case& c : cases) EXPECT_EQ(Describe(c.cls, c.a, c.b, c.count), c.text);
}

// The output starts with an empty line, and a CR LF already in the text isn't doubled. The end
// gets a CR LF only if the text lacks a line end: "a\nb" and "a\r\nb\n" give the same bytes, and
// the empty text gets one.
TEST(CrashReport, CrLfText) {
    TestSupport::TempDir dir;
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"a\nb", "\r\na\r\nb\r\n"},
        {"a\r\nb\n", "\r\na\r\nb\r\n"},
        {"", "\r\n\r\n"},
        {"\n\n", "\r\n\r\n\r\n"},
    };
    for (const Case& c : cases) {
        std::string path = dir / "text";
        // The cases share one path, so the file is emptied each time; otherwise a shorter result
        // would keep the tail of the longer one before it.
        int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        EXPECT_TRUE(WriteCrLfText(fd, c.in));
        close(fd);
        EXPECT_EQ(ReadText(path), c.out) << c.in;
    }
}

TEST(CrashReport, SixteenthCallbackIsRefused) {
    int added = 0;
    while (added < 20 && RegisterCrashCallback([](ErrorRecord*) {})) ++added;
    // Other code in this process may have taken places in the table already, so fewer than the
    // maximum may be accepted here. The bound of 20 in the loop ends it even if no call is
    // refused.
    EXPECT_LE(added, kMaxCrashCallbacks);
    // The form with a filter uses the same table and is refused as well once that is full.
    EXPECT_FALSE(RegisterCrashCallback([](ErrorRecord*) {}, [](const ErrorRecord*) { return true; }));
}

// Builds the least the search needs: a property list that names the executable and, if asked for,
// that file.
void MakeBundle(const std::string& bundle, const char* executable, bool withFile) {
    fs::create_directories(bundle + "/Contents/MacOS");
    std::ofstream(bundle + "/Contents/Info.plist")
        << "<?xml version=\"1.0\"?>\n<plist version=\"1.0\">\n<dict>\n\t<key>CFBundleExecutable</key>\n\t<string>"
        << executable << "</string>\n</dict>\n</plist>\n";
    // The file gets no execute permission, so the search below goes by its presence.
    if (withFile) std::ofstream(bundle + "/Contents/MacOS/" + executable) << "#!/bin/sh\n";
}

TEST(CrashReport, ReporterSearchTakesTheFirstCandidateWithAnExecutable) {
    TestSupport::TempDir dir;
    const char* names[] = {"Fault Reporter.app", "Fault Reporter D.app", "Third.app"};
    // Starts with old text to show that a search without a result empties the path.
    char path[1024] = "stale";
    FindErrorReporter(path, names, 3, dir.Path().c_str());
    EXPECT_STREQ(path, "");  // none present

    MakeBundle(dir / "Fault Reporter.app", "reporter", false);  // its executable is missing
    MakeBundle(dir / "Fault Reporter D.app", "reporter-d", true);
    MakeBundle(dir / "Third.app", "third", true);
    // The first bundle exists, but the file its property list names doesn't, so it is passed over.
    // The third would do too, but the second comes before it.
    FindErrorReporter(path, names, 3, dir.Path().c_str());
    EXPECT_EQ(std::string(path), dir / "Fault Reporter D.app/Contents/MacOS/reporter-d");
    // A count of 1 limits the search to the incomplete bundle, and the path found before must be
    // cleared.
    FindErrorReporter(path, names, 1, dir.Path().c_str());
    EXPECT_STREQ(path, "");
}

TEST(CrashReport, InitialSettings) {
    CrashSettings s;
    // Filled with a pattern other than 0, so a field that the call leaves unset can't pass for an
    // empty string.
    std::memset(&s, 0x5a, sizeof s);
    InitCrashSettings(&s, "A project name longer than sixty-three characters is cut to fit its field", 7, 9,
                      "Game.app/Contents/Resources/Fault Reporter.app");
    // 63 characters and the closing NUL remain of the longer name.
    EXPECT_EQ(std::strlen(s.projectName), 63u);
    EXPECT_EQ(s.projectCode, 7);
    EXPECT_EQ(s.buildNumber, 9);
    EXPECT_STREQ(s.configurationName, "");
    // The test program is no bundle: its folder stands for the bundle.
    char exe[1024];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(n, 0);
    exe[n] = '\0';
    // The folder recorded is the one that holds the bundle: for a program at /x/bin/test, the
    // folder bin takes the bundle's place and /x is expected.
    EXPECT_EQ(fs::path(s.bundleFolder), fs::path(exe).parent_path().parent_path());
    EXPECT_STREQ(s.reporterPath, "");
}

class CrashLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::memset(&m_record, 0, sizeof m_record);
        // Marks the texts below as already filled in, so the report's name and folder follow from
        // fixed values and not from the clock or the running program.
        m_record.hasTexts = true;
        std::snprintf(m_record.texts.timeText, sizeof m_record.texts.timeText, "2031-04-05 06.07.08");
        std::snprintf(m_record.texts.reportFolder, sizeof m_record.texts.reportFolder, "%s", m_dir.Path().c_str());
        std::snprintf(m_record.texts.bundleFileName, sizeof m_record.texts.bundleFileName, "Agent.app");
    }
    TestSupport::TempDir m_dir;
    ErrorRecord m_record;
};

TEST_F(CrashLogTest, WritesHeaderMessageAndProjectBlockOwnerOnly) {
    // Supplies the project block that is expected after the message.
    SetReportTextProvider(&AppendProjectInfo);
    ASSERT_TRUE(CreateCrashLog("Error", "line one\nline two\n", &m_record));
    std::string path = m_dir / "2031-04-05 06.07.08 Error.txt";
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The owner can read and write the report; group and others get nothing.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string text = ReadText(path);
    EXPECT_EQ(text.rfind(std::string(78, '=') + "\r\n", 0), 0u);
    EXPECT_NE(text.find("\r\nApp:      Agent.app\r\nTime:     "), std::string::npos);
    // The message's own line ends have become CR LF, and one empty line separates it from the
    // project block.
    EXPECT_NE(text.find(std::string(78, '-') + "\r\n\r\nline one\r\nline two\r\n\r\nProject: "), std::string::npos);
    EXPECT_NE(text.find("\r\nProject Name: "), std::string::npos);
}

// A name already taken, by a planted link or an earlier report, is left as
// it is and the report gets the next free name.
TEST_F(CrashLogTest, NeverWritesIntoANameThatExists) {
    std::string target = m_dir / "elsewhere";
    std::ofstream(target) << "keep";
    ASSERT_EQ(symlink(target.c_str(), (m_dir / "2031-04-05 06.07.08 Crash.txt").c_str()), 0);
    std::ofstream(m_dir / "2031-04-05 06.07.08 Crash 2.txt") << "earlier";
    ASSERT_TRUE(CreateCrashLog("Crash", "message", &m_record));
    // Opening the link for writing would have replaced this text. The link holds the first name
    // and the earlier report the second, so the number 3 is the first one free.
    EXPECT_EQ(ReadText(target), "keep");
    EXPECT_EQ(ReadText(m_dir / "2031-04-05 06.07.08 Crash 2.txt"), "earlier");
    const std::string path = m_dir / "2031-04-05 06.07.08 Crash 3.txt";
    EXPECT_NE(ReadText(path).find("message"), std::string::npos);
}

TEST_F(CrashLogTest, ReportNameWithoutKindWord) {
    ASSERT_TRUE(CreateCrashLog(nullptr, "m", &m_record));
    // With no kind word, two spaces stand before "Log", where "Error" and "Crash" have one.
    EXPECT_TRUE(fs::exists(m_dir / "2031-04-05 06.07.08  Log.txt"));
}

}  // namespace
