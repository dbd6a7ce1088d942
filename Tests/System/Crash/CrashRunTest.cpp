// Runs the crash test program as an installed program: its bundle in a
// "Rallypoint" folder beside a stand-in "Fault Reporter.app", and checks the
// report it leaves, its exit status and how the reporter was started.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Support/TestSupport.h"

// Declared outside the unnamed namespace, so that it refers to the C library's variable and not to
// a new one.
extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;
constexpr int kPlantedDescriptor = 40;

// The status is the raw value from waitpid and has to be taken apart with the W macros. It stays
// -1 if no child could be waited for.
struct Outcome {
    int status = -1;
    std::string output;
    std::vector<std::string> reports;  // paths in the folder that should hold them
    std::string text;                  // the first report
};

using TestSupport::ReadText;

class CrashRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_root = m_home.Dir() / "Rallypoint";
        fs::path macos = fs::path(m_root) / "CrashTarget.app/Contents/MacOS";
        fs::create_directories(macos);
        // The program is copied, not linked, so the path it finds for itself lies inside this
        // bundle and reports go to the test's own folder.
        fs::copy_file(CRASH_TARGET, macos / "crash_target");
        std::ofstream(macos.parent_path() / "Info.plist")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
               "\t<key>CFBundleExecutable</key>\n\t<string>crash_target</string>\n"
               "\t<key>CFBundleIdentifier</key>\n\t<string>com.tarnwell.crashtarget</string>\n</dict>\n</plist>\n";
        // A crashing root process starts the reporter as the login user: the
        // tests name one (nobody) and let it write its record.
        chmod(m_home.Dir().Path().c_str(), 0711);
        fs::create_directories(m_home.Dir() / "records");
        // Set with chmod because the umask would take bits away at creation. Any user may create
        // files here, which the reporter needs when it runs as nobody, while the home folder above
        // can merely be passed through.
        chmod((m_home.Dir() / "records").c_str(), 01777);
        m_record = m_home.Dir() / "records/reporter-record.txt";
        m_planted = m_home.Dir() / "planted";
        std::ofstream(m_planted) << "held by the crashing program\n";
    }

    // Tests that don't call this have no reporter to start, so they see the report alone.
    void AddReporter() {
        fs::copy(fs::path(TARNWELL_FIXTURES) / "Crash" / "Fault Reporter.app", fs::path(m_root) / "Fault Reporter.app",
                 fs::copy_options::recursive);
    }

    // Runs the crash program once, in the given mode, and waits for its end. Extra settings are
    // added to its environment; without a login user the program finds no SUDO_UID at all.
    Outcome Run(const char* mode, std::vector<std::string> extra = {}, bool loginUser = true) {
        // The tests' environment is passed on without the sanitizer options, which are set anew
        // below, and without the variables by which sudo and pkexec name the calling user. A test
        // run under sudo would otherwise name a real user instead of nobody.
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "ASAN_OPTIONS=", 13) != 0 && std::strncmp(*e, "TSAN_OPTIONS=", 13) != 0 &&
                std::strncmp(*e, "SUDO_UID=", 9) != 0 && std::strncmp(*e, "PKEXEC_UID=", 11) != 0)
                env.push_back(*e);
        if (loginUser) env.push_back("SUDO_UID=" + std::to_string(kNobody));
        // The faults must reach the program's own handler, not a sanitizer's.
        const std::string signals =
            "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:"
            "allow_user_segv_handler=1";
        env.push_back("ASAN_OPTIONS=" + signals + ":detect_leaks=0");
        env.push_back("TSAN_OPTIONS=" + signals);
        env.push_back("CRASH_REPORTER_RECORD=" + m_record);
        for (auto& e : extra) env.push_back(e);
        // These are pointers into the strings of env, so nothing may be added to env from here on.
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string program = m_root + "/CrashTarget.app/Contents/MacOS/crash_target";
        // The argument list needs characters that can be written to, so the mode is copied out of
        // its constant.
        std::string modeText = mode;
        char* argv[] = {program.data(), modeText.data(), nullptr};

        int out[2];
        EXPECT_EQ(pipe(out), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        // A descriptor the program holds open across its exec, as a lock or
        // a log pipe would be; no child of it may keep it.
        posix_spawn_file_actions_addopen(&actions, kPlantedDescriptor, m_planted.c_str(), O_RDONLY, 0);
        pid_t pid = -1;
        Outcome o;
        EXPECT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        // While the parent holds this end open, the read loop below can't reach the end of the
        // output.
        close(out[1]);
        char buffer[4096];
        // Reads to the end before waiting: a program blocked on a full pipe would never exit, and
        // the wait would never return.
        for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) o.output.append(buffer, n);
        close(out[0]);
        waitpid(pid, &o.status, 0);

        // Looks where the handler should have written: in "Errors" if that is a folder, otherwise
        // beside the bundle. The order of the entries isn't defined, so tests check for exactly
        // one report before they rely on the text.
        std::string folder = fs::is_directory(m_root + "/Errors") ? m_root + "/Errors" : m_root;
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.path().extension() == ".txt") o.reports.push_back(entry.path().string());
        if (!o.reports.empty()) o.text = ReadText(o.reports[0]);
        return o;
    }

    // The reporter runs on its own after the program ended.
    std::string WaitForReporter() {
        // Gives the reporter up to 30 seconds, since the end of the crashed program says nothing
        // about how far the reporter is.
        TestSupport::Eventually([&] { return fs::exists(m_record); }, std::chrono::seconds(30));
        return ReadText(m_record);
    }

    TestSupport::IsolatedHome m_home;
    std::string m_root;
    std::string m_record;
    std::string m_planted;
};

// Pattern marks: # a digit, ? a lower-case hex digit, @ an upper-case one.
bool Matches(const std::string& text, std::size_t at, const std::string& pattern) {
    // A text too short for the pattern doesn't match. Text after the pattern is ignored, so
    // callers that mean a whole name or line check its length too.
    if (at + pattern.size() > text.size()) return false;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        char c = text[at + i], p = pattern[i];
        // isdigit is undefined for negative values, which a plain char can have, hence the casts.
        bool ok = p == '#'   ? std::isdigit(static_cast<unsigned char>(c))
                  : p == '?' ? std::isdigit(static_cast<unsigned char>(c)) || (c >= 'a' && c <= 'f')
                  : p == '@' ? std::isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'F')
                             : c == p;
        if (!ok) return false;
    }
    return true;
}

// The line that starts at a position, without its CR LF.
std::string LineAt(const std::string& text, std::size_t at) {
    std::size_t end = text.find("\r\n", at);
    // A last line without CR LF runs to the end of the text.
    return text.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

bool ExitedWith(int status, int code) { return WIFEXITED(status) && WEXITSTATUS(status) == code; }

// A missing text is recorded as a failure but doesn't stop the test, so one run can show several.
// The position returned lets callers check the order of the parts.
std::size_t Find(const std::string& text, const std::string& what) {
    std::size_t at = text.find(what);
    EXPECT_NE(at, std::string::npos) << "missing: " << what;
    return at;
}

TEST_F(CrashRunTest, NullPointerWritesTheFullReportAndStartsTheReporter) {
    AddReporter();
    Outcome o = Run("null");
    // The status is an exit code and not a signal: the handler ends the process itself once the
    // report is written.
    EXPECT_TRUE(ExitedWith(o.status, 1)) << o.status;
    ASSERT_EQ(o.reports.size(), 1u);
    std::string name = fs::path(o.reports[0]).filename().string();
    // The date and time take 19 characters and " Crash.txt" takes 10, which makes 29.
    EXPECT_TRUE(name.size() == 29 && Matches(name, 0, "####-##-## ##.##.## Crash.txt")) << name;

    struct stat st;
    ASSERT_EQ(stat(o.reports[0].c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(stat((m_root + "/Errors").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u) << "only the reports' user writes there";
    // Under root the folder must belong to the login user, here nobody; otherwise to the user who
    // runs the test.
    EXPECT_EQ(st.st_uid, geteuid() == 0 ? kNobody : geteuid());

    const std::string& t = o.text;
    for (std::size_t i = 0; i < t.size(); ++i)
        if (t[i] == '\n') {
            ASSERT_TRUE(i > 0 && t[i - 1] == '\r') << "bare LF at " << i;
        }
    std::string head =
        std::string(78, '=') + "\r\nCrashTest:  (build 4711)\r\n\r\nApp:      CrashTarget.app\r\nTime:     ";
    EXPECT_EQ(t.compare(0, head.size(), head), 0) << t.substr(0, 300);
    std::size_t user = Find(t, "\r\nUser:     ");
    std::size_t computer = Find(t, "\r\nComputer: ");
    std::size_t rule = Find(t, std::string(78, '-') +
                                   "\r\n\r\nThis application has encountered a critical error:"
                                   "\r\n\r\nERROR #1 (0x13370001) Fatal Exception\r\n");
    EXPECT_LT(user, computer);
    EXPECT_LT(computer, rule);
    Find(t, "Program:\t" + m_root + "/CrashTarget.app\r\n");
    Find(t, "Exception:\tshort exception\r\n\r\nEXC_BAD_ACCESS KERN_INVALID_ADDRESS 00000001 00000000\r\n\r\n");
    Find(t, "Crashed Thread:\t0x");
    std::size_t project = Find(t, "Project: 19130011\r\nBuild: 4711\r\nProject Name: CrashTest\r\n");
    std::size_t registers = Find(t, "    x86 Registers\r\n");
    std::size_t stack = Find(t, "    Stack Trace (Manual)\r\n");
    std::size_t modules = Find(t, "    Loaded Modules\r\n");
    std::size_t memory = Find(t, "    Memory Dump\r\n");
    // Each section's title was found above; these comparisons fix their order in the report.
    EXPECT_LT(project, registers);
    EXPECT_LT(registers, stack);
    EXPECT_LT(stack, modules);
    EXPECT_LT(modules, memory);

    Find(t, "      rip = ");
    // The frame of the crashing function carries its readable name.
    Find(t, " CrashTarget::CrashByNullPointer(int*)+");
    Find(t, " main+");
    // The path, the empty string, the 0 and the brace come just before the build id in a module
    // line, so the rest of that line can be checked by its form.
    std::string tail = " \"" + m_root + "/CrashTarget.app/Contents/MacOS/crash_target\" \"\" 0 {";
    std::string module = LineAt(t, Find(t, tail) + tail.size());
    // 32 hex digits, three dashes and the six characters "} 0 0>" make 41. The question marks are
    // escaped because two of them before a dash form a trigraph, which older language standards
    // turn into another character.
    EXPECT_TRUE(module.size() == 41 &&
                Matches(module, 0, "\?\?\?\?\?\?\?\?-\?\?\?\?-\?\?\?\?-\?\?\?\?\?\?\?\?\?\?\?\?\?\?\?\?} 0 0>"))
        << module;
    // Goes back from the path to the line break before it; adding 2 skips the CR LF, so the
    // comparison is made at the start of the module line.
    EXPECT_EQ(LineAt(t, t.rfind("\r\n", t.find(tail)) + 2).rfind("DBG-MODULE<0x", 0), 0u);
    Find(t, "Code: 16 bytes starting at (EIP = ");
    std::size_t dump = Find(t, "Stack: 1024 bytes starting at (ESP = ");
    // The first row of the dump follows the empty line after the title; adding 4 skips both CR LF
    // pairs.
    std::string first = LineAt(t, t.find("\r\n\r\n", dump) + 4);
    std::size_t colon = first.find(": ");
    EXPECT_TRUE(colon != std::string::npos &&
                Matches(first, colon, ": @@ @@ @@ @@  @@ @@ @@ @@  @@ @@ @@ @@  @@ @@ @@ @@  "))
        << first;
    // Two line ends, 78 dashes and one more line end are 4 + 78 + 2 = 84 characters, so nothing
    // follows the closing rule.
    EXPECT_EQ(t.compare(t.size() - 84, 84, "\r\n\r\n" + std::string(78, '-') + "\r\n"), 0);

    std::string record = WaitForReporter();
    EXPECT_EQ(record, m_root + "/Fault Reporter.app/Contents/MacOS/record-argument\n" + o.reports[0] + "\n");
}

// Whatever the crashing program held (here an open file at 40), the reporter
// starts with its standard streams only; the shell running the stand-in may
// hold its own script.
TEST_F(CrashRunTest, TheReporterInheritsOnlyTheStandardStreams) {
    AddReporter();
    const std::string listing = m_home.Dir() / "records/descriptors.txt";
    Outcome o = Run("null", {"CRASH_REPORTER_DESCRIPTORS=" + listing});
    ASSERT_EQ(o.reports.size(), 1u);
    WaitForReporter();
    const std::string script = m_root + "/Fault Reporter.app/Contents/MacOS/record-argument";
    std::istringstream lines(ReadText(listing));
    std::set<std::string> standard;
    int listed = 0;
    for (std::string line; std::getline(lines, line); ++listed) {
        std::size_t space = line.find(' ');
        ASSERT_NE(space, std::string::npos) << line;
        const int fd = std::stoi(line.substr(0, space));
        const std::string target = line.substr(space + 1);
        EXPECT_NE(target, m_planted);
        // Relies on descriptors 0 to 2 being listed first. A higher one must then be the script
        // itself or lead to a target already collected, as a copy of a standard stream does.
        if (fd <= STDERR_FILENO) standard.insert(target);
        else EXPECT_TRUE(target == script || standard.count(target)) << line;
    }
    // An empty listing would pass the loop without a single check, so at least the three standard
    // streams must be there.
    EXPECT_GE(listed, 3);
}

TEST_F(CrashRunTest, FaultDescriptions) {
    struct Case {
        const char* mode;
        const char* description;
    } cases[] = {
        {"divide", "\r\n\r\nEXC_ARITHMETIC EXC_I386_DIV\r\n\r\n"},
        {"illegal", "\r\n\r\nEXC_BAD_INSTRUCTION EXC_I386_INVOP\r\n\r\n"},
        // Handled on the alternate signal stack.
        {"overflow", "\r\n\r\nEXC_BAD_ACCESS KERN_INVALID_ADDRESS 00000001 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        // The cases share one home, so the report of the case before is removed to keep the count
        // at one.
        fs::remove_all(m_root + "/Errors");
        Outcome o = Run(c.mode);
        EXPECT_TRUE(ExitedWith(o.status, 1)) << o.status;
        ASSERT_EQ(o.reports.size(), 1u);
        Find(o.text, c.description);
    }
}

TEST_F(CrashRunTest, ReportedErrorWritesAnErrorReportAndEndsWithItsCode) {
    AddReporter();
    Outcome o = Run("assert");
    // The reported error ends the program with its own code, 3, where a fault ends it with 1.
    EXPECT_TRUE(ExitedWith(o.status, 3)) << o.status;
    ASSERT_EQ(o.reports.size(), 1u);
    EXPECT_EQ(o.reports[0].substr(o.reports[0].size() - 10), " Error.txt");
    Find(o.text, "\r\nERROR #2 (0x13370002) Assertion Failure\r\nProgram:\t");
    // No thread faulted, so the crashed thread is given as zeros.
    Find(o.text,
         "\r\nFile:\tSource/Thing.cpp\r\nLine:\t12\r\nExpression:\tx > 0\r\n"
         "Crashed Thread:\t0x00000000\r\n");
    Find(o.text, "    Stack Trace (Manual)\r\n");
    Find(o.text, "    Loaded Modules\r\n");
    EXPECT_EQ(o.text.find("x86 Registers"), std::string::npos);  // no processor state to show
    EXPECT_EQ(o.text.find("Memory Dump"), std::string::npos);
    EXPECT_EQ(WaitForReporter(), m_root + "/Fault Reporter.app/Contents/MacOS/record-argument\n" + o.reports[0] + "\n");
}

TEST_F(CrashRunTest, FaultOnAnotherThreadNamesThatThread) {
    Outcome o = Run("thread");
    EXPECT_TRUE(ExitedWith(o.status, 1)) << o.status;
    ASSERT_EQ(o.reports.size(), 1u);
    // The text searched for is 18 characters long, tab included, and the eight hex digits of the
    // thread id follow it.
    std::string crashed = o.text.substr(Find(o.text, "Crashed Thread:\t0x") + 18, 8);
    int threads = 0;
    bool listed = false;
    for (std::size_t at = o.text.find("\r\nThread "); at != std::string::npos;
         at = o.text.find("\r\nThread ", at + 1)) {
        // Adding 2 skips the CR LF that was part of the match.
        std::string line = LineAt(o.text, at + 2);
        std::size_t id = line.find(" (ID: ");
        ASSERT_NE(id, std::string::npos) << line;
        // " (ID: " takes 6 characters and the id 8, so the fixed end of the line starts at 14.
        EXPECT_EQ(line.substr(id + 14), " Stack: 00000000 + 0)");
        ++threads;
        listed |= line.substr(id + 6, 8) == crashed;
    }
    EXPECT_GE(threads, 2);  // the main thread waiting and the faulting one
    EXPECT_TRUE(listed);
    Find(o.text, "::FaultingThread(void*)+");
    Find(o.text, " main+");  // the main thread, stopped inside the system library
}

TEST_F(CrashRunTest, FaultWhileReportingEndsTheProcessWithoutASecondReport) {
    Outcome o = Run("fault-in-report");
    // The second fault must neither hang the process nor change its exit code.
    EXPECT_TRUE(ExitedWith(o.status, 1)) << o.status;
    EXPECT_EQ(o.reports.size(), 1u);
}

TEST_F(CrashRunTest, DisabledHandlerWritesNothing) {
    AddReporter();
    // By the user default of the application, and by the environment.
    std::string prefs = m_home.Dir() / ".config/Tarnwell";
    fs::create_directories(prefs);
    std::ofstream(prefs + "/com.tarnwell.crashtarget.plist")
        << "<plist version=\"1.0\"><dict>\n<key>DisableExceptionHandler</key>\n<true/>\n</dict></plist>\n";
    Outcome byDefault = Run("null");
    // Removed so that the environment variable is the sole reason for the second run to leave the
    // handler out.
    fs::remove(prefs + "/com.tarnwell.crashtarget.plist");
    Outcome byEnvironment = Run("null", {"TARNWELL_DISABLE_EXCEPTION_HANDLER=1"});
    for (const Outcome& o : {byDefault, byEnvironment}) {
        // The fault has its default effect: the process dies of SIGSEGV instead of exiting with
        // code 1.
        EXPECT_TRUE(WIFSIGNALED(o.status) && WTERMSIG(o.status) == SIGSEGV) << o.status;
        EXPECT_TRUE(o.reports.empty());
    }
    EXPECT_FALSE(fs::exists(m_record));
}

// Run as root, the reporter gets the login user's rights (the report made
// readable to that user), and with no login user it is not started at all.
TEST_F(CrashRunTest, ARootProcessStartsTheReporterAsTheLoginUserOnly) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    AddReporter();
    Outcome noUser = Run("null", {}, false);
    EXPECT_TRUE(ExitedWith(noUser.status, 1));
    ASSERT_EQ(noUser.reports.size(), 1u);
    EXPECT_NE(
        noUser.text.find("\r\nNo desktop user was found: the Fault Reporter is not started for a root process.\r\n"),
        std::string::npos);
    // There is no event to wait for when nothing should happen, so a reporter started wrongly gets
    // half a second to leave its record.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_FALSE(fs::exists(m_record));
    // Both runs write to the same folder, and the second must find just its own report there.
    fs::remove(noUser.reports[0]);

    Outcome o = Run("null");
    ASSERT_EQ(o.reports.size(), 1u);
    EXPECT_EQ(WaitForReporter(), m_root + "/Fault Reporter.app/Contents/MacOS/record-argument\n" + o.reports[0] + "\n");
    struct stat record, report;
    ASSERT_EQ(stat(m_record.c_str(), &record), 0);
    ASSERT_EQ(stat(o.reports[0].c_str(), &report), 0);
    // The owner of the record shows which user the reporter ran as, and the report must belong to
    // the same user, since its mode of 0600 shuts out others.
    EXPECT_EQ(record.st_uid, kNobody);
    EXPECT_EQ(report.st_uid, kNobody);
    EXPECT_EQ(report.st_mode & 0777, 0600u);
}

// An "Errors" folder that others could write in (as an older crash handler
// made it) is taken back before a root process's report goes in.
TEST_F(CrashRunTest, AFolderOpenToAllIsGivenToTheLoginUserAlone) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    fs::create_directories(m_root + "/Errors");
    // Set after creation, because the umask would have removed the write rights this case needs.
    chmod((m_root + "/Errors").c_str(), 01777);
    Outcome o = Run("null");
    ASSERT_EQ(o.reports.size(), 1u);
    struct stat st;
    ASSERT_EQ(stat((m_root + "/Errors").c_str(), &st), 0);
    // The sticky bit and the write rights of group and others are gone: 01777 has become 0755.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(st.st_uid, kNobody);
}

TEST_F(CrashRunTest, WithoutErrorsFolderTheReportLandsBesideTheBundle) {
    // A plain file under this name keeps the folder from being created, even for root, whom
    // missing permissions wouldn't stop.
    std::ofstream(m_root + "/Errors") << "not a folder";
    Outcome o = Run("null");
    EXPECT_TRUE(ExitedWith(o.status, 1));
    ASSERT_EQ(o.reports.size(), 1u);
    EXPECT_EQ(fs::path(o.reports[0]).parent_path(), fs::path(m_root));
    EXPECT_FALSE(fs::exists(m_record));  // no reporter candidate present
}

}  // namespace
