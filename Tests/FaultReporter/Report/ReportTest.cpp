// The reporter's string, its report record and its command line.
#include <sys/stat.h>
#include <unistd.h>

#include "FaultReporter/Report/Report.h"
#include "FaultReporter/ReporterTestSupport.h"

using namespace FaultReporter;

TEST(CStr, KeepsEveryTextWholeBeyondItsInlineBuffer) {
    CStrT<4> s;
    s.Set("abc");
    // The length is given explicitly and covers the whole literal, d to p.
    s.Append("defghijklmnop", 13);
    // A null text appends nothing.
    s << "q" << static_cast<const char*>(nullptr);
    EXPECT_STREQ(s.c_str(), "abcdefghijklmnopq");
    // Printf replaces the old text, and the length is 300 + 1 + 1 = 302.
    s.Printf("%s-%d", std::string(300, 'x').c_str(), 7);
    EXPECT_EQ(s.Length(), 302u);
    // Offset 298 leaves the last two x, the hyphen and the 7. The source lies in the string's own
    // buffer, so it must not be overwritten or freed before it is copied.
    s.Set(s.c_str() + 298, 4);  // a piece of itself
    EXPECT_STREQ(s.c_str(), "xx-7");
}

TEST(CStr, ReplaceTurnsEveryOccurrenceBeyondTheInlineBuffer) {
    // 11 characters against an inline buffer of 8, with one "o" on each side of that limit.
    CStrT<8> s("Hello World");
    s.Replace('o', '0');
    EXPECT_STREQ(s.c_str(), "Hell0 W0rld");
}

// Each test gets a new fixture object, so m_report starts empty and the two files are written
// afresh. The locale is static because the parser is given a plain function, which has no fixture
// to store into; it therefore keeps its value from one test to the next.
class CommandLine : public ::testing::Test {
protected:
    void SetUp() override {
        m_a = m_dir / "A.txt";
        m_b = m_dir / "b.txt";
        ReporterTest::WriteFile(m_a, "a");
        ReporterTest::WriteFile(m_b, "b");
    }
    void Parse(std::vector<std::string> arguments) { ParseCommandLine(arguments, m_report, &RememberLocale); }
    static void RememberLocale(const char* code) { s_locale = code; }

    TestSupport::TempDir m_dir;
    std::string m_a, m_b;
    CReport m_report;
    static std::string s_locale;
};
std::string CommandLine::s_locale;

TEST_F(CommandLine, OptionsAreMatchedLowerCasedAndTakeTheNextArgument) {
    // The options after "-nocancel" take no value. If the unknown "-xyz" took the next argument,
    // the path at the end would be lost and the attachment count below would be 0.
    Parse({"-MESSAGE",  "Hello",       "-HttpUrl",   "http://127.0.0.1/x",
           "-pid",      "42",          "-iconid",    "7",
           "-locale",   "deDE",        "-from",      "ann",
           "-product",  "Game",        "-reopen",    "/bin/true a",
           "-repair",   "/bin/true b", "-iconpath",  "/i.png",
           "-nocancel", "-simple",     "-psn_0_123", "-xyz",
           m_a});
    EXPECT_STREQ(m_report.message.c_str(), "Hello");
    EXPECT_STREQ(m_report.httpUrl.c_str(), "http://127.0.0.1/x");
    EXPECT_EQ(m_report.pid, 42u);
    EXPECT_EQ(m_report.iconId, 7);
    EXPECT_EQ(s_locale, "deDE");
    EXPECT_STREQ(m_report.FieldValue(EnteredBy), "ann");
    EXPECT_STREQ(m_report.product.c_str(), "Game");
    EXPECT_STREQ(m_report.reopenCmd.c_str(), "/bin/true a");
    EXPECT_STREQ(m_report.repairCmd.c_str(), "/bin/true b");
    EXPECT_STREQ(m_report.iconPath.c_str(), "/i.png");
    EXPECT_EQ(m_report.flags, kFlagNoCancel | kFlagSimple);
    ASSERT_EQ(m_report.AttachmentCount(), 1);  // the unknown option is ignored, the path is the report
    EXPECT_EQ(m_report.PrimaryIndex(), 0);
}

// The Finder's serial argument may come anywhere, even between an option
// and its value, and in either case.
TEST_F(CommandLine, TheSerialArgumentIsSkippedWhereverItStands) {
    // In the second and third cases the serial argument stands where a value is due; the option
    // has to keep waiting and take the argument after it.
    const std::vector<std::vector<std::string>> cases = {
        {"-psn_0_1", "-message", "Hi", "-pid", "7"},
        {"-message", "-psn_0_1", "Hi", "-pid", "7"},
        {"-message", "Hi", "-pid", "-PSN_0_1", "7"},
        {"-message", "Hi", "-pid", "7", "-psn_0_1"},
    };
    for (const auto& arguments : cases) {
        // A new report for each case, so that no value left from the one before can hide a
        // failure.
        CReport report;
        ParseCommandLine(arguments, report);
        EXPECT_STREQ(report.message.c_str(), "Hi") << arguments[1] << " " << arguments[3];
        EXPECT_EQ(report.pid, 7u) << arguments[1] << " " << arguments[3];
        // The serial argument must not be taken for a path either.
        EXPECT_EQ(report.AttachmentCount(), 0);
    }
}

TEST_F(CommandLine, AValueThatIsAnOptionIsTakenAsTheOption) {
    // The first "-message" gives up its value to "-auto", which still sets its flag, and the last
    // one has nothing after it; both leave the message empty.
    Parse({"-message", "-auto", "-message"});
    EXPECT_TRUE(m_report.message.Empty());
    EXPECT_EQ(m_report.flags, kFlagAuto);
}

TEST_F(CommandLine, AnEmptyArgumentEndsTheParsing) {
    // What comes before the empty argument is kept, while the option and the path after it are not
    // looked at.
    Parse({"-nobug", "", "-auto", m_a});
    EXPECT_EQ(m_report.flags, kFlagNoBug);
    EXPECT_EQ(m_report.AttachmentCount(), 0);
}

TEST_F(CommandLine, BareArgumentsAreAttachmentsAndTheFirstAddedIsPrimary) {
    // The missing file is passed over, so b.txt is the first one added and becomes the report file
    // although it was named second. The option and the bare path both add attachments, and the
    // repeated A.txt counts once.
    Parse({m_dir / "missing.txt", m_b, "-attachment", m_a, m_a});
    ASSERT_EQ(m_report.AttachmentCount(), 2);
    EXPECT_EQ(std::string(m_report.ReportFile()), m_b);
    EXPECT_EQ(std::string(m_report.Attachment(1)), m_a);
}

TEST_F(CommandLine, OnlyTheSameFileIsADuplicate) {
    // Names that differ only in case are two files here; a second name of one file is not.
    std::string upper = m_dir / "B.txt";
    ReporterTest::WriteFile(upper, "B");
    // A hard link gives the file a second name that no comparison of paths would recognise.
    ASSERT_EQ(link(m_a.c_str(), (m_dir / "hard.txt").c_str()), 0);
    // Five paths give three attachments: the hard link is A.txt again, and the folder is not
    // accepted.
    Parse({m_a, m_b, upper, m_dir / "hard.txt", m_dir.Path()});
    ASSERT_EQ(m_report.AttachmentCount(), 3);
    EXPECT_EQ(std::string(m_report.Attachment(2)), upper);
}

TEST_F(CommandLine, PlatformNamesAreWrittenAsTheListWritesThem) {
    struct Case {
        // Known names are found without regard to case and stored in the list's spelling; "Amiga"
        // is not in the list and is kept as given.
        const char* given;
        const char* stored;
    } cases[] = {{"ps3", "PS3"}, {"Amiga", "Amiga"}, {"MAC", "Mac"}, {"xbox360", "Xbox360"}};
    for (const Case& c : cases) {
        CReport report;
        ParseCommandLine({"-platform", c.given}, report);
        // The next line reads through this pointer, so a missing pair has to stop the test here.
        ASSERT_NE(report.FindKeyValuePair("OS.Platform"), nullptr) << c.given;
        EXPECT_STREQ(report.FindKeyValuePair("OS.Platform")->value.c_str(), c.stored);
    }
}

TEST(ReportRecord, IssueTypeAndFieldsFollowTheLatestPair) {
    CReport report;
    EXPECT_EQ(report.issueType, kIssueException);
    report.AddKeyValuePair("Probix.IssueType", "Task");
    report.AddKeyValuePair("Probix.IssueType", "task");
    EXPECT_EQ(report.issueType, kIssueTask);
    report.AddKeyValuePair("Probix.Summary", "first");
    report.AddKeyValuePair("Probix.Summary", "second");
    // The prefix is matched with its case, so this pair is kept but does not change the Summary
    // field.
    report.AddKeyValuePair("probix.Summary", "not a tag");
    EXPECT_STREQ(report.FieldValue(Summary), "second");
    // The two lookups differ: the field holds the latest value, while the search through the pairs
    // stops at the first.
    EXPECT_STREQ(report.FindKeyValuePair("Probix.Summary")->value.c_str(), "first");
    int pairs = 0;
    for (const CKeyValuePair* p = report.FirstPair(); p; p = p->next) ++pairs;
    // Two issue types, two summaries and the untagged pair: repeated keys are added, not replaced.
    EXPECT_EQ(pairs, 5);
    EXPECT_FALSE(report.SetFieldValue(13, "x"));
    // Setting a field also records a pair under its tagged key.
    EXPECT_TRUE(report.SetFieldValue(Module, "Loader"));
    EXPECT_STREQ(report.FindKeyValuePair("Probix.Module")->value.c_str(), "Loader");
}

TEST(ReportRecord, AssignmentList) {
    CReport report;
    report.AddAssignment("Ann", false);
    report.AddAssignment("bob", false);
    EXPECT_STREQ(report.FieldValue(Assignments), "Ann,bob");
    // The primary name is stored as given in a field of its own, but the list already has "bob" in
    // another case and is not extended.
    report.AddAssignment("BOB", true);
    EXPECT_STREQ(report.FieldValue(Assignments), "Ann,bob");
    EXPECT_STREQ(report.FieldValue(PrimaryAssignment), "BOB");
    EXPECT_FALSE(report.AddAssignment("", true));

    // The result is the new name's index, or -1 when the name is already in the list in any case.
    EXPECT_EQ(report.AddUserAssignment("Cy"), 2);
    EXPECT_EQ(report.AddUserAssignment("cy"), -1);
    EXPECT_EQ(report.UserAssignmentIndex("Anna"), -1);  // only exact names match
    EXPECT_EQ(report.UserAssignmentIndex("BOB"), 1);
    EXPECT_EQ(report.UserAssignmentCount(), 3);
    EXPECT_EQ(report.UserAssignment(0), "Ann");
    // An index past the end gives an empty name.
    EXPECT_EQ(report.UserAssignment(7), "");

    report.RemoveUserAssignment(1);
    EXPECT_STREQ(report.FieldValue(Assignments), "Ann,Cy");
    // After the removal only indexes 0 and 1 are left, and an index out of range changes nothing.
    report.RemoveUserAssignment(5);
    EXPECT_STREQ(report.FieldValue(Assignments), "Ann,Cy");
    // Names after a removed one move down, so the last is removed first; 0 followed by 1 would
    // leave "Cy" in the list.
    report.RemoveUserAssignment(1);
    report.RemoveUserAssignment(0);
    EXPECT_EQ(report.UserAssignmentCount(), 0);
    report.AddAssignment("Dee", false);  // an emptied list takes the name alone
    EXPECT_STREQ(report.FieldValue(Assignments), "Dee");
}
