// The report text reader, the system facts and the log extracts.
#include <sys/stat.h>

#include <ctime>
#include <regex>
#include <set>

#include "FaultReporter/Input/LogExtract.h"
#include "FaultReporter/Input/ReportText.h"
#include "FaultReporter/Input/SystemFacts.h"
#include "FaultReporter/Report/Report.h"
#include "FaultReporter/ReporterTestSupport.h"

using namespace FaultReporter;

namespace {

// Checks what the reporter gathers by itself: pairs parsed from a report text, facts about the
// system, and the recent lines of a log. The parser tests go through this helper, which feeds a
// text to a fresh report and copies out its pairs in order. The log tests build lines stamped
// relative to one fixed moment and pass that same moment to GetSystemLogData, so the age limit
// does not depend on how long a test takes. Tests that change the journal variable must reload the
// settings before the next read.
std::vector<std::pair<std::string, std::string>> Pairs(const std::string& text) {
    CReport report;
    AddReportTextPairs(text.data(), text.size(), report);
    std::vector<std::pair<std::string, std::string>> pairs;
    // Copied into strings because the list belongs to the local report and ends with it.
    for (const CKeyValuePair* p = report.FirstPair(); p; p = p->next) pairs.emplace_back(p->key.Std(), p->value.Std());
    return pairs;
}

using PairList = std::vector<std::pair<std::string, std::string>>;

}  // namespace

// A pair loses the blanks before its value but keeps those after it. A block loses the line ends
// at both ends and keeps the inner ones as they were, CR LF included. Its closing must have the
// same key in the same case, and may be indented. A bad key costs only its own line, whereas a
// block that is never closed ends the reading, so the pair after it is lost too.
TEST(ReportText, PairLinesAndBlocks) {
    struct Case {
        const char* name;
        std::string text;
        PairList pairs;
    } cases[] = {
        {"pair", "  <Probix.Summary> Crash in loader  \n", {{"Probix.Summary", "Crash in loader  "}}},
        {"pair at the end of the data", "\t<k>v", {{"k", "v"}}},
        {"block with LF",
         "<Probix.Steps:>\n1. start\n2. play\n<:Probix.Steps>\n",
         {{"Probix.Steps", "1. start\n2. play"}}},
        {"block with CR LF",
         "<Probix.Steps:>\r\n1. start\r\n2. play\r\n  <:Probix.Steps>\r\n<b>2",
         {{"Probix.Steps", "1. start\r\n2. play"}, {"b", "2"}}},
        {"text after the opening", "<k:>first\nsecond\n<:k>", {{"k", "first\nsecond"}}},
        {"other closings stay in the value", "<k:>\n<:other>\n<:K>\n<k>\n<:k>\n", {{"k", "<:other>\n<:K>\n<k>"}}},
        {"a missing closing ends the reading", "<a>1\n<k:>\nvalue\n<b>2\n", {{"a", "1"}}},
        {"bad keys are skipped", "<a b>1\n<>2\n<c>3\n< d>4\n<e:x>5\n<f!>6\n", {{"c", "3"}}},
        {"line ends at both ends go", "<k:>\r\n\r\n\r\n<:k>\n<m>\r\n", {{"k", ""}, {"m", ""}}},
        {"CR alone ends lines", "<a>1\r<b>2\r", {{"a", "1"}, {"b", "2"}}},
        {"data that ends inside a key", "<a>1\n<Probix.Sum", {{"a", "1"}}},
    };
    for (const Case& c : cases) EXPECT_EQ(Pairs(c.text), c.pairs) << c.name;
}

// A crashed program's text is read within bounds, and the report says so
// when it went past them.
TEST(ReportText, ReadingStopsAtTheBoundsAndTheReportSaysSo) {
    std::string many;
    // Goes 500 pairs over the limit, yet at no more than 10 bytes a line the 1500 lines stay far
    // below the byte bound, so only the pair limit is met.
    for (std::size_t i = 0; i < kMaxReportPairs + 500; ++i) many += "<k" + std::to_string(i) + "> v\n";
    // The filler alone is as long as the bound, so the pair after it lies beyond and only the
    // first one is kept.
    std::string large = "<first> 1\n" + std::string(kMaxReportTextBytes, 'x') + "\n<after> 2\n";
    // Exactly as long as the bound: 6 bytes before the blanks, 6 after them, and 12 fewer blanks
    // than the bound. A text that just fits must not be marked as cut.
    std::string within = "<a> 1\n" + std::string(kMaxReportTextBytes - 12, ' ') + "\n<b> 2";
    struct Case {
        const char* name;
        // A reference, so the texts of a mebibyte are not copied; the strings above outlive the
        // table.
        const std::string& text;
        std::size_t pairs;  // without the note
        const char* note;   // part of the note, or null for none
    } cases[] = {
        {"too many pairs", many, kMaxReportPairs, "only its first 1000 pairs were kept"},
        {"too large", large, 1, "only its first 1048576 bytes were read"},
        {"within both", within, 2, nullptr},
    };
    for (const Case& c : cases) {
        PairList pairs = Pairs(c.text);
        // The note is expected as the last pair, after those that were kept.
        const bool noted = !pairs.empty() && pairs.back().first == kReportCutKey;
        EXPECT_EQ(noted, c.note != nullptr) << c.name;
        if (noted) {
            EXPECT_NE(pairs.back().second.find(c.note), std::string::npos) << c.name << ": " << pairs.back().second;
            // Taken off so that the count below covers only pairs from the text: 1001 with the
            // note becomes 1000.
            pairs.pop_back();
        }
        EXPECT_EQ(pairs.size(), c.pairs) << c.name;
    }
}

// Each call moves the cursor past what it read, so repeated calls walk through the text until one
// returns false.
TEST(ReportText, ParserAnswersWhetherItReadABlock) {
    std::string text = "<a>1\n<b:>\n2\n<:b>\n";
    const char* cursor = text.data();
    const char *key, *value;
    std::size_t keyLength, valueLength;
    // Starts as true so that the first check proves the parser sets it to false for a plain pair.
    bool block = true;
    ASSERT_TRUE(ParseKeyValuePair(cursor, text.data() + text.size(), key, keyLength, value, valueLength, block));
    EXPECT_FALSE(block);
    ASSERT_TRUE(ParseKeyValuePair(cursor, text.data() + text.size(), key, keyLength, value, valueLength, block));
    EXPECT_TRUE(block);
    EXPECT_FALSE(ParseKeyValuePair(cursor, text.data() + text.size(), key, keyLength, value, valueLength, block));
}

// The lower limit belongs to its group: exactly 16 GiB falls in 16.0 to 23.99, and exactly 1.5 GiB
// in 1.5 to 1.99. Above zero, the groups shown start at a power of two or at one and a half times
// one, so 700 GiB falls in 512 to 767.99 and 800 GiB in the group from 768. The last group has no
// upper limit, so 2048 GiB gives "1.0 TB +". The padding is part of the expected text.
TEST(SystemFacts, MemoryGroupsAsTheFormatWritesThem) {
    constexpr std::uint64_t MiB = 1ull << 20, GiB = 1ull << 30;
    struct Case {
        std::uint64_t memory;
        const char* text;
    } cases[] = {
        {256 * MiB, "  0.0    -   0.49 GB"}, {768 * MiB, "  0.5 GB -   0.99 GB"}, {GiB, "  1.0 GB -   1.49 GB"},
        {5 * GiB, "  4.0 GB -   5.99 GB"},   {12 * GiB, " 12.0 GB -  15.99 GB"},  {16 * GiB, " 16.0 GB -  23.99 GB"},
        {2048 * GiB, "  1.0 TB +"},          {0, "  0.0    -   0.49 GB"},         {3 * GiB / 2, "  1.5 GB -   1.99 GB"},
        {700 * GiB, "512.0 GB - 767.99 GB"}, {800 * GiB, "768.0 GB -   0.99 TB"},
    };
    for (const Case& c : cases) {
        CStrT<32> text;
        MemoryGroupText(text, c.memory);
        EXPECT_EQ(text.Std(), c.text) << c.memory;
    }
}

TEST(SystemFacts, VersionTextsFromOsRelease) {
    TestSupport::TempDir dir;
    ReporterTest::WriteFile(dir / "os-release", "PRETTY_NAME=\"X\"\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12.4\"\n");
    OsVersion version = ReadOsVersion((dir / "os-release").c_str());
    // Set by hand, so the expected text does not depend on the kernel the test runs on.
    version.build = "6.1.0-18-amd64";
    CStrT<64> text;
    OSVersionString(text, false, version);
    // The name comes from NAME rather than PRETTY_NAME, without its quotes.
    EXPECT_EQ(text.Std(), "Debian GNU/Linux 12.4");
    OSVersionString(text, true, version);
    // The long form fills the missing third number with 0, so 12.4 becomes 12.4.0, and replaces
    // the earlier text instead of adding to it.
    EXPECT_EQ(text.Std(), "Debian GNU/Linux 12.4.0 (6.1.0-18-amd64)");
}

TEST(SystemFacts, PairsInTheirOrderAndAUserUuidKeptAcrossRuns) {
    // Both reports share this home, which is how the second can find the user id that the first
    // one left.
    ReporterTest::ReporterHome home;
    CReport first, second;
    // Added before the system facts, so that the default platform has to give way to it.
    second.AddKeyValuePair("OS.Platform", "Linux");
    AddSystemFacts(first);
    AddSystemFacts(second);
    std::vector<std::string> keys;
    for (const CKeyValuePair* p = first.FirstPair(); p; p = p->next) keys.push_back(p->key.Std());
    EXPECT_EQ(keys, (std::vector<std::string>{"TarnwellError.Version", "OS.Platform", "OS.Family", "OS.Build",
                                              "OS.Bits", "Mem.Physical", "Mem.Grouping", "User.UUID", "Report.UUID"}));
    EXPECT_STREQ(first.FindKeyValuePair("TarnwellError.Version")->value.c_str(), "1.2.1");
    EXPECT_STREQ(first.FindKeyValuePair("OS.Platform")->value.c_str(), "Mac");
    EXPECT_STREQ(second.FindKeyValuePair("OS.Platform")->value.c_str(), "Linux");
    int platforms = 0;
    for (const CKeyValuePair* p = second.FirstPair(); p; p = p->next) platforms += p->key.Std() == "OS.Platform";
    EXPECT_EQ(platforms, 1);  // the one it came with, no default beside it
    EXPECT_EQ(first.FindKeyValuePair("User.UUID")->value.Std(), second.FindKeyValuePair("User.UUID")->value.Std());
    // Unlike the user id, this one is made anew for each report.
    EXPECT_NE(first.FindKeyValuePair("Report.UUID")->value.Std(), second.FindKeyValuePair("Report.UUID")->value.Std());
    EXPECT_EQ(first.FindKeyValuePair("Mem.Physical")->value.Std(), std::to_string(GetPhysicalMemory()));
}

TEST(SystemFacts, StartTimeOfARunningProcess) {
    std::int64_t started = 0;
    ASSERT_TRUE(ProcessStartTime(static_cast<std::uint32_t>(getpid()), &started));
    EXPECT_LE(started, static_cast<std::int64_t>(std::time(nullptr)));
    // Assumes that the test program has been running for less than an hour.
    EXPECT_GT(started, static_cast<std::int64_t>(std::time(nullptr)) - 3600);
    // The number is above the highest process id Linux allows, so no process can have it.
    EXPECT_FALSE(ProcessStartTime(0x7FFFFFF0u, &started));
}

// A syslog stamp has no year and no zone, so the lines are written in local time and their age is
// judged against m_now.
class LogExtract : public ::testing::Test {
protected:
    // A syslog line stamped secondsAgo before now.
    std::string Line(int secondsAgo, const std::string& rest) {
        std::time_t when = m_now - secondsAgo;
        struct tm t;
        localtime_r(&when, &t);
        char stamp[32];
        // %e pads a day below ten with a blank, as syslog does.
        std::strftime(stamp, sizeof stamp, "%b %e %H:%M:%S", &t);
        return std::string(stamp) + " " + rest + "\n";
    }
    // Taken once for each test, so that stamping a line and judging its age use the same moment.
    std::time_t m_now = std::time(nullptr);
    TestSupport::TempDir m_dir;
};

// The limit is 1800 seconds, so the line from 4000 seconds ago goes, and so does the one stamped
// in the future. The name matches in any case and as part of a longer one, a matching pid is
// enough by itself, and a line without a pid is kept. Continuation lines share the fate of the
// line before them, and so do the two notices of repeated messages.
TEST_F(LogExtract, FiltersByAgeProcessNameAndPid) {
    std::string log = Line(4000, "host tarnwell[9]: too old") + "continued old\n" + Line(60, "host kernel: no pid") +
                      Line(50, "host other[12]: another process") + "continuation of other\n" +
                      Line(45, "host other[12]: --- last message repeated 2 times ---") +
                      Line(40, "host Tarnwell-Agent[13]: ours by name") + "continuation of ours\n" +
                      Line(35, "host other[13]: --- Last message repeated 1 time ---") +
                      Line(30, "host third[77]: ours by pid") + Line(-60, "host kernel: from the future");
    // A zero byte at the end of the log must not reach the extract; the expected text has none.
    log += std::string(1, '\0');
    ReporterTest::WriteFile(m_dir / "syslog", log);
    std::string kept = GetSystemLogData(m_dir / "syslog", 1800, "tarnwell", 77, 0x40000, m_now);
    std::string expected = Line(60, "host kernel: no pid") + Line(40, "host Tarnwell-Agent[13]: ours by name") +
                           "continuation of ours\n" + Line(35, "host other[13]: --- Last message repeated 1 time ---") +
                           Line(30, "host third[77]: ours by pid");
    EXPECT_EQ(kept, expected);
    // Without filters every recent line is kept.
    std::string all = GetSystemLogData(m_dir / "syslog", 1800, nullptr, 0, 0x40000, m_now);
    EXPECT_NE(all.find("another process"), std::string::npos);
    EXPECT_EQ(all.find("too old"), std::string::npos);
    EXPECT_EQ(all.find("future"), std::string::npos);
}

// A failure is returned as text in place of log lines, so the reader of the report can tell a log
// that could not be opened from one without recent entries.
TEST_F(LogExtract, ProblemsBecomeTextInTheExtract) {
    std::string missing = m_dir / "none.log";
    EXPECT_EQ(GetSystemLogData(missing, 1800, nullptr, 0, 100, m_now),
              "Error With " + missing + ": Failed to open \"" + missing + "\" (2 : No such file or directory)\n");
    ReporterTest::WriteFile(m_dir / "old.log", Line(4000, "host a: old"));
    EXPECT_EQ(GetSystemLogData(m_dir / "old.log", 1800, nullptr, 0, 100, m_now),
              m_dir / "old.log" + ": No recent entries.\n");
}

TEST_F(LogExtract, WithoutTheLogFileTheJournalGivesTheLines) {
    // A stand-in journal tool: the kernel's part has its own line.
    std::string tool = m_dir / "journal";
    // The script looks for -k among its arguments: with it the kernel line is printed, without it
    // the two system lines. The lines carry their own line ends, and single quotes hold them
    // because they contain no quote themselves.
    ReporterTest::WriteFile(tool, "#!/bin/sh\nfor a in \"$@\"; do [ \"$a\" = -k ] && { printf '%s' '" +
                                      Line(20, "host kernel: kernel only") + "'; exit 0; }; done\nprintf '%s' '" +
                                      Line(30, "host tarnwell[5]: from the journal") +
                                      Line(25, "host other[6]: not ours") + "'\n");
    chmod(tool.c_str(), 0755);
    TestSupport::ScopedEnv journal("TARNWELL_JOURNAL_TOOL", tool.c_str());
    ReloadSettings();
    std::string missing = m_dir / "syslog";
    // The name filter applies to journal lines as well, so the line of other[6] is left out.
    EXPECT_EQ(GetSystemLogData(missing, 1800, "tarnwell", 0, 0x40000, m_now, Journal::kSystem),
              Line(30, "host tarnwell[5]: from the journal"));
    EXPECT_EQ(GetSystemLogData(missing, 1800, nullptr, 0, 0x40000, m_now, Journal::kKernel),
              Line(20, "host kernel: kernel only"));
    // Without a journal the missing file is told in the extract.
    EXPECT_NE(GetSystemLogData(missing, 1800, nullptr, 0, 0x40000, m_now).find("Failed to open"), std::string::npos);
    // The path leads to no program, so a journal that cannot be run ends in the same message as
    // having none.
    TestSupport::ScopedEnv none("TARNWELL_JOURNAL_TOOL", "/nonexistent/journalctl");
    ReloadSettings();
    EXPECT_NE(GetSystemLogData(missing, 1800, nullptr, 0, 0x40000, m_now, Journal::kSystem).find("Failed to open"),
              std::string::npos);
    ReloadSettings();
}

TEST_F(LogExtract, ReadsOnlyTheTailAndCutsAtAWholeLine) {
    std::string log;
    // The log comes to more than 6000 bytes against a limit of 100, so most of the lines must be
    // missing from the result.
    for (int i = 0; i < 200; ++i) log += Line(10, "host a: line " + std::to_string(i));
    ReporterTest::WriteFile(m_dir / "big.log", log);
    std::string tail = GetSystemLogData(m_dir / "big.log", 1800, nullptr, 0, 100, m_now);
    // Looser than the 100 bytes asked for, yet far below the size of the log; the newest line has
    // to be in it.
    EXPECT_LE(tail.size(), 400u);
    EXPECT_NE(tail.find("line 199\n"), std::string::npos);

    ReporterTest::ReporterHome home;
    // The last 12 bytes are " line" with its line end and "third" with its own. The first of these
    // is the rest of a cut line and is dropped, so only "third" is written.
    std::string path = WriteExtractFile("first line\nsecond line\nthird\n", "SystemLog.txt", 12);
    EXPECT_EQ(TestSupport::ReadText(path), "third\n");
    // The name is taken: unique ones, "SystemLog_" and eight filled letters.
    // A random letter may itself be an 'X', so the fill is judged by names:
    // the last six never stay the template, the first two vary between names.
    std::set<std::string> names, firstTwo;
    for (int i = 0; i < 3; ++i) {
        std::string again = WriteExtractFile("x", "SystemLog.txt", 12);
        std::string name = again.substr(again.rfind('/') + 1);
        // Everything up to the last slash must match, so the new file lies in the same folder as
        // the first.
        EXPECT_EQ(again, path.substr(0, path.rfind('/') + 1) + name);
        EXPECT_TRUE(std::regex_match(name, std::regex("SystemLog_[A-Za-z0-9]{8}\\.txt"))) << name;
        EXPECT_NE(name.substr(12, 6), "XXXXXX") << name;
        EXPECT_EQ(TestSupport::ReadText(again), "x");
        names.insert(name);
        firstTwo.insert(name.substr(10, 2));
    }
    EXPECT_EQ(names.size(), 3u);
    EXPECT_FALSE(names.count("SystemLog.txt"));
    // Two random pairs of letters may happen to agree, so it is enough that not all three are the
    // same.
    EXPECT_GT(firstTwo.size(), 1u) << "the two letters before the template are not filled";
}
