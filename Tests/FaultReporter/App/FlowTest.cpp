// The report flow, the command words and the follow-up launch.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFileDialog>
#include <QMessageBox>
#include <QTimer>

#include "FaultReporter/App/AppDelegate.h"
#include "FaultReporter/App/ReportFlow.h"
#include "FaultReporter/Input/ReportText.h"
#include "FaultReporter/Locale/Preferences.h"
#include "FaultReporter/Report/Report.h"
#include "FaultReporter/ReporterTestSupport.h"

using namespace FaultReporter;

// Runs the report flow from start to end without a user: a test fills a CReport with flags, an
// upload address and attachments, calls TarnwellError, and then checks the return value, the pairs
// left in the report and the count kept by a local HTTP service. Settings come from the
// environment and from a temporary home, so they must be in place before that call. The other
// tests split command lines into words and launch small shell scripts, which write what they were
// given to a file beside themselves for the test to read back.
REPORTER_TEST_QT_LEAKS()

namespace {

// The initializer runs before main, so the environment is registered before the tests start;
// GoogleTest takes ownership of the pointer and deletes it.
const auto* const kQt = ::testing::AddGlobalTestEnvironment(new ReporterTest::QtEnvironment);

// Content-Length must equal the length of the body, here the two bytes of "ok".
const char kOk[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";

class Flow : public ::testing::Test {
protected:
    // The file covers three kinds of entry: pairs with a value, a pair without one (Note) and a
    // block over several lines (Steps). Later tests rely on these exact values, for example 36 for
    // the primary assignee.
    void SetUp() override {
        ReporterTest::WriteFile(m_home / "Crash.txt",
                                "==========\r\n<Probix.Summary> Crash in loader\r\n<Probix.ProjectId>36\r\n"
                                "<Note>\r\n<Probix.Steps:>\r\n1. start\r\n<:Probix.Steps>\r\n");
        FaultReporter::ReloadSettings();
    }
    // Puts the test on the internal network. The reload has to follow setenv, so that the settings
    // are read with the variable present, and both must come before TarnwellError.
    void Internal() {
        setenv("TARNWELL_REPORTER_PROBE2", "localhost=127.0.0.1", 1);
        FaultReporter::ReloadSettings();
    }
    // Fails the test and closes any window that comes up, so a wrong turn
    // cannot hang; the watch ends with the test.
    void NoBoxExpected() {
        // The timer also fires inside the nested event loop of a modal dialog, which is what lets
        // it close a window while TarnwellError is still waiting in it.
        m_guard = std::make_unique<QTimer>();
        QObject::connect(m_guard.get(), &QTimer::timeout, [] {
            if (QWidget* box = QApplication::activeModalWidget()) {
                ADD_FAILURE() << "a window came up";
                box->close();
            }
        });
        m_guard->start(200);
    }

    std::unique_ptr<QTimer> m_guard;

    // Declared before the report, so the home is built first and outlives it.
    ReporterTest::ReporterHome m_home;
    CReport m_report;
};

}  // namespace

// A backslash outside quotes takes the next character literally. Inside quotes it escapes the
// quote, also in single quotes unlike in a shell, but stays in front of other characters such as
// n. Only blanks and tabs part words here, a line feed does not; an empty pair of quotes gives an
// empty word, and a lone backslash at the end is dropped.
TEST(CommandWords, QuotesBlanksAndBackslashes) {
    struct Case {
        const char* command;
        std::vector<std::string> words;
    } cases[] = {
        {"\"/Applications/My Game.app\" -x 'a b'", {"/Applications/My Game.app", "-x", "a b"}},
        {"  a\t\tb  ", {"a", "b"}},
        {"a\\ b c\\\"d", {"a b", "c\"d"}},
        {"\"in \\\" and \\n\" 'x\\'y'", {"in \" and \\n", "x'y"}},
        {"\"it's\" 'say \"hi\"'", {"it's", "say \"hi\""}},
        {"line\nfeed", {"line\nfeed"}},
        {"\"\" end\\", {"", "end"}},
        {"", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(SplitCommandWords(c.command), c.words) << c.command;
}

TEST(LaunchApplication, StartsTheProgramOrTheBundlesExecutableWithTheWords) {
    TestSupport::TempDir dir;
    std::string script = dir / "record.sh";
    // Each argument is written with a bar after it, so 'a b' arriving as one word gives "a b|" and
    // a wrong split would give "a|b|".
    ReporterTest::WriteFile(script, "#!/bin/sh\nfor a in \"$@\"; do printf '%s|' \"$a\"; done > \"$0.out\"\n");
    chmod(script.c_str(), 0755);
    EXPECT_TRUE(LaunchApplication(("'" + script + "' -x 'a b'").c_str()));
    // The program runs on its own after the launch returns, so its output has to be waited for.
    EXPECT_TRUE(TestSupport::Eventually([&] { return TestSupport::ReadText(script + ".out") == "-x|a b|"; }));

    // The executable is called game while the bundle is called My Game, so the launch can succeed
    // only by taking the name from CFBundleExecutable in Info.plist.
    std::string bundle = dir / "My Game.app";
    mkdir(bundle.c_str(), 0755);
    mkdir((bundle + "/Contents").c_str(), 0755);
    mkdir((bundle + "/Contents/MacOS").c_str(), 0755);
    ReporterTest::WriteFile(bundle + "/Contents/Info.plist",
                            "<plist><dict><key>CFBundleExecutable</key>\n\t<string>game</string></dict></plist>");
    std::string game = bundle + "/Contents/MacOS/game";
    ReporterTest::WriteFile(game, "#!/bin/sh\necho \"$@\" > \"$0.out\"\n");
    chmod(game.c_str(), 0755);
    EXPECT_TRUE(LaunchApplication(("\"" + bundle + "\" --repair").c_str()));
    EXPECT_TRUE(TestSupport::Eventually([&] { return TestSupport::ReadText(game + ".out") == "--repair\n"; }));

    // An empty command, a null one and a path that does not exist are all told by the return
    // value.
    EXPECT_FALSE(LaunchApplication(""));
    EXPECT_FALSE(LaunchApplication(nullptr));
    EXPECT_FALSE(LaunchApplication((dir / "missing").c_str()));
}

// A descriptor the reporter holds open across exec stays with it.
TEST(LaunchApplication, TheProgramInheritsNoDescriptorOfTheReporter) {
    // The script below has the same number written out in its /proc path, so the two must be
    // changed together.
    constexpr int kHeld = 40;
    TestSupport::TempDir dir;
    std::string script = dir / "held.sh";
    // The answer goes to a temporary name first and is then renamed, so the waiting test cannot
    // read the output file between its creation and its filling.
    ReporterTest::WriteFile(script,
                            "#!/bin/sh\nif [ -e /proc/$$/fd/40 ]; then r=held; else r=none; fi\n"
                            "echo $r > \"$0.tmp\"; mv \"$0.tmp\" \"$0.out\"\n");
    chmod(script.c_str(), 0755);
    const int opened = open((dir / "lock").c_str(), O_CREAT | O_RDWR, 0600);
    ASSERT_GE(opened, 0);
    // A descriptor made by dup2 does not have the close-on-exec flag, so it would reach the
    // program unless the launch itself keeps it back.
    ASSERT_EQ(dup2(opened, kHeld), kHeld);
    close(opened);
    const bool launched = LaunchApplication(("'" + script + "'").c_str());
    // Closed before the assertion, because a failing ASSERT leaves the test at once and would
    // leave the descriptor open for later tests.
    close(kHeld);
    ASSERT_TRUE(launched);
    ASSERT_TRUE(TestSupport::Eventually([&] { return !TestSupport::ReadText(script + ".out").empty(); }));
    EXPECT_EQ(TestSupport::ReadText(script + ".out"), "none\n");
}

// With both flags set the call succeeds before the attachment is read: Crash.txt would have given
// pairs, yet the report has none and the service is not contacted.
TEST_F(Flow, AutoAndNoBugTogetherEndAtOnce) {
    Internal();
    ReporterTest::OneShotService service(kOk);
    m_report.flags = kFlagAuto | kFlagNoBug;
    m_report.SetHttpUrl(service.Url().c_str());
    m_report.AddAttachment((m_home / "Crash.txt").c_str(), true);
    EXPECT_EQ(TarnwellError(m_report), 0);
    EXPECT_EQ(m_report.FirstPair(), nullptr);
    EXPECT_EQ(service.Count(), 0);
}

TEST_F(Flow, AutoOnTheInternalNetworkUploadsOnceWithoutAWindow) {
    Internal();
    ReporterTest::OneShotService service(kOk);
    AppDelegate delegate(m_report);
    m_report.flags = kFlagAuto;
    m_report.SetHttpUrl(service.Url().c_str());
    m_report.AddAttachment((m_home / "Crash.txt").c_str(), true);
    // The report text has no EnteredBy, so the value checked below can come only from this stored
    // string.
    ASSERT_TRUE(RegistryStoreString("EnteredBy", "stored.name", 0));
    NoBoxExpected();
    EXPECT_EQ(TarnwellError(m_report), 0);
    EXPECT_EQ(service.Count(), 1);
    EXPECT_STREQ(m_report.FieldValue(Summary), "Crash in loader");
    EXPECT_STREQ(m_report.FieldValue(Steps), "1. start");
    // A key without text still becomes a pair, with an empty value, so the lookup does not return
    // null here.
    EXPECT_STREQ(m_report.FindKeyValuePair("Note")->value.c_str(), "");
    EXPECT_STREQ(m_report.FieldValue(EnteredBy), "stored.name");
    EXPECT_STREQ(m_report.FieldValue(Assignments), "T1,T2,T3,T4");
    EXPECT_STREQ(m_report.FieldValue(PrimaryAssignment), "T2");  // ProjectId 36
    EXPECT_EQ(m_report.AttachmentCount(), 4);                    // the report, two log extracts, the profile
    EXPECT_NE(m_report.FindKeyValuePair("Report.UUID"), nullptr);
}

// The project must match as a whole: 36 gives T2, but 360 and 3 both fall back to T1, as does an
// empty value. Each round has its own service and report, so nothing carries over.
TEST_F(Flow, ProjectIdChoosesThePrimaryAssignee) {
    Internal();
    struct Case {
        const char *project, *primary;
    } cases[] = {{"36", "T2"}, {"360", "T1"}, {"3", "T1"}, {"10", "T3"}, {"", "T1"}};
    for (const Case& c : cases) {
        ReporterTest::OneShotService service(kOk);
        CReport report;
        report.flags = kFlagAuto;
        report.SetHttpUrl(service.Url().c_str());
        ReporterTest::WriteFile(m_home / "Project.txt", std::string("<Probix.ProjectId>") + c.project + "\n<x>y\n");
        report.AddAttachment((m_home / "Project.txt").c_str(), true);
        report.AddAssignment("team", false);  // the alias entry is taken out
        EXPECT_EQ(TarnwellError(report), 0);
        EXPECT_STREQ(report.FieldValue(PrimaryAssignment), c.primary) << c.project;
        // The list is the same in each round; the project decides only who is primary.
        EXPECT_STREQ(report.FieldValue(Assignments), "T1,T2,T3,T4");
    }
}

// In automatic mode a refused upload still returns 0, and a count of 1 shows that it is not tried
// again.
TEST_F(Flow, AFailingAutoUploadShowsNothing) {
    Internal();
    ReporterTest::OneShotService service("HTTP/1.1 503 Busy\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    m_report.flags = kFlagAuto;
    m_report.SetHttpUrl(service.Url().c_str());
    m_report.SetReopenCmd((m_home / "never-started").c_str());
    m_report.AddAttachment((m_home / "Crash.txt").c_str(), true);
    NoBoxExpected();
    EXPECT_EQ(TarnwellError(m_report), 0);
    EXPECT_EQ(service.Count(), 1);
}

TEST_F(Flow, OnTheInternalNetworkTheChosenFileBecomesTheReport) {
    Internal();
    ReporterTest::OneShotService service(kOk);
    m_report.flags = kFlagAuto;
    m_report.SetHttpUrl(service.Url().c_str());
    std::string path = m_home / "Crash.txt";
    // The handler has to be set up before TarnwellError, which does not return while the dialog is
    // open. The path is captured by value because the handler runs later.
    ReporterTest::WhenModal<QFileDialog>([path](QFileDialog* panel) { ReporterTest::TypeIntoFileDialog(panel, path); });
    EXPECT_EQ(TarnwellError(m_report), 0);
    ASSERT_GE(m_report.PrimaryIndex(), 0);
    EXPECT_EQ(std::string(m_report.ReportFile()), path);
    EXPECT_EQ(service.Count(), 1);

    CReport cancelled;
    cancelled.flags = kFlagAuto;
    ReporterTest::WhenModal<QFileDialog>([](QFileDialog* panel) { panel->reject(); });
    // Closing the chooser without a file leaves nothing to send, which is told by -1.
    EXPECT_EQ(TarnwellError(cancelled), -1);
}

// A report of several GiB (sparse, so it costs no disk) is read only up to
// the bound, and the report says it was cut.
TEST_F(Flow, AReportOfSeveralGibibytesIsReadOnlyToItsBound) {
    const std::string path = m_home / "Huge.txt";
    ReporterTest::WriteFile(path, "<Probix.Summary> huge\r\n");
    // Growing a file with truncate fills the new part with zero bytes, so only the first line
    // holds any text.
    ASSERT_EQ(truncate(path.c_str(), 6ll << 30), 0);
    std::string text;
    ASSERT_TRUE(ReadReportText(path.c_str(), text));
    // One byte past the bound is read on purpose: it lets AddReportTextPairs tell a longer file
    // from one that fits exactly. With a bound of 1048576 the text has 1048577 bytes.
    EXPECT_EQ(text.size(), kMaxReportTextBytes + 1);
    AddReportTextPairs(text.data(), text.size(), m_report);
    EXPECT_STREQ(m_report.FieldValue(Summary), "huge");
    const auto* cut = m_report.FindKeyValuePair(kReportCutKey);
    ASSERT_NE(cut, nullptr);
    const std::string note = cut->value.c_str();
    EXPECT_NE(note.find("only its first 1048576 bytes were read"), std::string::npos) << note;
}

TEST_F(Flow, NothingToReport) {
    // The external network: no chooser, so no attachment ends the flow.
    m_report.flags = kFlagAuto;
    EXPECT_EQ(TarnwellError(m_report), -1);
    ReporterTest::WriteFile(m_home / "empty.txt", "");
    CReport empty;
    empty.AddAttachment((m_home / "empty.txt").c_str(), true);
    EXPECT_EQ(TarnwellError(empty), -1);
    // The test does not set this flag on the report itself; it is there after the call for the
    // empty file.
    EXPECT_TRUE(empty.Has(kFlagSimple));
}
