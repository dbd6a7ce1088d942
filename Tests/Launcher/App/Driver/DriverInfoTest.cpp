/*
 * Checks the video rule table from its text to its use: split into lines and pieces, parsed into
 * rules, compared with numbers and versions, and fetched over HTTP with a cache file. A local
 * script server supplies the table and records the date sent with each request. The cache file and
 * the stored date work together: an unchanged table is answered from the file, and without the
 * file no date is sent.
 */
#include <gtest/gtest.h>

#include <QSettings>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <fstream>

#include "Launcher/App/Driver/DriverInfo.h"
#include "Launcher/App/Product/ProductRegistry.h"
#include "PrivateSettings.h"
#include "Support/ScriptServer.h"
#include "Support/TestSupport.h"

using namespace Aurelis;
using namespace Aurelis::DriverCheck;

namespace {

TestSupport::IsolatedHome g_home;

DriverInfoRule Parse(const std::string& line) {
    DriverInfoRule rule;
    ParseRule(rule, line);
    return rule;
}

}  // namespace

TEST(DriverInfoTable, SplitKeepsInnerEmptyPiecesButNoTrailingOne) {
    // Only the last empty piece is dropped. This decides whether a rule line is valid: GOOD||
    // still ends in an empty address, while GOOD| has none.
    EXPECT_EQ(SplitText("a\n\nb\n", '\n'), (std::vector<std::string>{"a", "", "b"}));
    EXPECT_EQ(SplitText("\na", '\n'), (std::vector<std::string>{"", "a"}));
    EXPECT_TRUE(SplitText("", '\n').empty());
    EXPECT_EQ(SplitText("x|y|", '|'), (std::vector<std::string>{"x", "y"}));
}

TEST(DriverInfoTable, LinesBecomeRules) {
    // A valid line has three pieces separated by bars, the first of them made of five separated by
    // colons. Words are matched without case, and unknown ones give 0. The vendor is read as hex,
    // with * as -1 for any vendor and ** or zz as 0. In 5-7_9 the minus decides: the first value
    // is 5 and the rest is dropped.
    struct Case {
        const char* line;
        bool valid;
        int platform, category, kind, vendor, op, code;
        const char* first;
        const char* second;
        const char* address;
    } cases[] = {
        {"osx:video:ram:10de:128-|poor_performance|http://a", true, 1, 1, 2, 0x10DE, kAtMost, 6, "128", "", "http://a"},
        {"WIN32:VIDEO:DEVICE:*:0393_03A0|HARDWARE_UNSUPPORTED||", true, 2, 1, 4, -1, kBetween, 5, "0393", "03A0", ""},
        {"OSX:VIDEO:DRIVER:**:1.6+|GOOD|x\r", true, 1, 1, 1, 0, kAtLeast, 1, "1.6", "", "x\r"},
        {"OSX:VIDEO:RAM:1002:5-7_9|DRIVER_OUT_OF_DATE|u", true, 1, 1, 2, 0x1002, kAtMost, 2, "5", "", "u"},
        {"OSX:VIDEO:RENDERER:1002:*|NOPE|u", true, 1, 1, 5, 0x1002, kNotEqual, 0, "", "", "u"},
        {"BEOS:AUDIO:COLOUR:zz:7|GOOD|u", true, 0, 0, 0, 0, kEqual, 1, "7", "", "u"},
        {"OSX:VIDEO:RAM:*:128-|GOOD|", false, 0, 0, 0, 0, 0, 0, "", "", ""},
        {"OSX:VIDEO:RAM:*:128-|GOOD", false, 0, 0, 0, 0, 0, 0, "", "", ""},
        {"OSX:VIDEO:RAM:*|GOOD|u", false, 0, 0, 0, 0, 0, 0, "", "", ""},
        {"OSX:VIDEO:RAM:*:1:2|GOOD|u", false, 0, 0, 0, 0, 0, 0, "", "", ""},
    };
    for (const Case& c : cases) {
        const DriverInfoRule rule = Parse(c.line);
        SCOPED_TRACE(c.line);
        EXPECT_EQ(rule.valid, c.valid);
        if (!c.valid) continue;
        EXPECT_EQ(rule.platform, c.platform);
        EXPECT_EQ(rule.category, c.category);
        EXPECT_EQ(rule.kind, c.kind);
        EXPECT_EQ(rule.vendor, c.vendor);
        EXPECT_EQ(rule.op, c.op);
        EXPECT_EQ(rule.code, c.code);
        EXPECT_EQ(rule.firstValue, c.first);
        EXPECT_EQ(rule.secondValue, c.second);
        EXPECT_EQ(rule.address, c.address);
    }
}

TEST(DriverInfoTable, NumberConditions) {
    // passes is true when the rule does not catch the value. For 128-, 128 is caught and 129 is
    // not; 0 is not caught either, though it is below the limit. Both ends of 0393_03A0 belong to
    // the range, and a star after a number turns the test round, so 0640* lets 0x640 pass.
    struct Case {
        const char* condition;
        const char* format;
        std::uint32_t value;
        bool passes;
    } cases[] = {
        {"128-", "%d", 1, false},          {"128-", "%d", 128, false},        {"128-", "%d", 129, true},
        {"128-", "%d", 0, true},           {"512+", "%d", 512, false},        {"512+", "%d", 511, true},
        {"0393_03A0", "%X", 0x393, false}, {"0393_03A0", "%X", 0x3A0, false}, {"0393_03A0", "%X", 0x3A1, true},
        {"0640", "%X", 0x640, false},      {"0640", "%X", 0x641, true},       {"*", "%X", 0x1, false},
        {"0640*", "%X", 0x640, true},      {"junk+", "%d", 5, false},
    };
    for (const Case& c : cases) {
        const DriverInfoRule rule = Parse(std::string("OSX:VIDEO:RAM:*:") + c.condition + "|GOOD||");
        // The format sets the base in which the rule's text is read: %X makes 0640 equal to 0x640.
        EXPECT_EQ(CheckNumber(rule, c.value, c.format), c.passes) << c.condition << " " << c.value;
    }
}

TEST(DriverInfoTable, VersionConditions) {
    struct Case {
        const char* condition;
        Quad value;
        bool passes;
    } cases[] = {
        {"1.6+", Quad(1, 6, 0, 0), false},  {"1.6+", Quad(1, 5, 9, 9), true},     {"10.4", Quad(10, 4, 0, 0), false},
        {"10.4", Quad(10, 4, 0, 1), true},  {"1.6+", Quad(0, 0, 0, 0), true},     {"*", Quad(1, 2, 3, 4), false},
        {"junk+", Quad(1, 0, 0, 0), false}, {"1.2_1.4", Quad(1, 3, 0, 0), false}, {"1.2_1.4", Quad(1, 4, 0, 1), true},
        {"2.1-", Quad(2, 1, 0, 0), false},  {"2.1-", Quad(3, 0, 0, 0), true},
    };
    for (const Case& c : cases) {
        const DriverInfoRule rule = Parse(std::string("OSX:VIDEO:SHADER_MODEL:*:") + c.condition + "|GOOD||");
        EXPECT_EQ(CheckVersion(rule, c.value), c.passes) << c.condition << " " << c.value.ToString();
    }
}

// The table served from 127.0.0.1 with its cache file and conditional request.
class DriverInfoFetch : public testing::Test {
protected:
    void SetUp() override {
        // No port means no server; a failed ASSERT in SetUp also keeps the test body from running.
        ASSERT_GT(m_server.Port(), 0);
        DriverTests::UsePrivateSettingsFolder();
        // A cache file of its own: the tests of this fixture run side by side.
        m_game.code = std::string("DriverTest") + testing::UnitTest::GetInstance()->current_test_info()->name();
        ::unlink(DriverInfoFilePath(m_game).c_str());
        DriverInfoStore(m_game).clear();
    }
    void TearDown() override { ::unlink(DriverInfoFilePath(m_game).c_str()); }

    std::string Url(const std::string& name) const {
        return "http://127.0.0.1:" + std::to_string(m_server.Port()) + "/" + name;
    }
    void Serve(const std::string& name, const std::string& text, time_t mtime) {
        // The temporary stream closes at the end of this statement, so the time set below is not
        // moved by a late write.
        std::ofstream(m_tables / name, std::ios::binary) << text;
        const std::string path = m_tables / name;
        struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
        utimensat(AT_FDCWD, path.c_str(), times, 0);
    }
    std::string SentDates(const std::string& name) const { return TestSupport::ReadText(m_tables / (name + ".ims")); }

    // Declared before the server, which is given its path, and so destroyed only after the server
    // object is gone.
    TestSupport::TempDir m_tables;
    TestSupport::ScriptServer m_server{"Tests/Launcher/App/Driver/driver_table_server.py", {m_tables.Path()}};
    Game m_game;
};

TEST_F(DriverInfoFetch, FirstRunCachesAndSecondRunAsksConditionallyAndUsesTheCacheOn304) {
    Serve("t.txt", "OSX:VIDEO:RAM:*:1+|GOOD|\nsecond line\n", 1700000000);
    EXPECT_EQ(UpdateDriverInfoFileFrom(Url("t.txt"), m_game), "OSX:VIDEO:RAM:*:1+|GOOD|\nsecond line\n");
    EXPECT_EQ(GetStoredModifiedDate(m_game), "Tue, 14 Nov 2023 22:13:20 GMT");
    // The table has not changed, so the server answers without it and the same text must come from
    // the cache.
    EXPECT_EQ(UpdateDriverInfoFileFrom(Url("t.txt"), m_game), "OSX:VIDEO:RAM:*:1+|GOOD|\nsecond line\n");
    EXPECT_EQ(SentDates("t.txt"), "-\nTue, 14 Nov 2023 22:13:20 GMT\n");

    // A newer, shorter table replaces the cached one whole.
    Serve("t.txt", "short\n", 1700000100);
    EXPECT_EQ(UpdateDriverInfoFileFrom(Url("t.txt"), m_game), "short\n");
    EXPECT_EQ(TestSupport::ReadText(DriverInfoFilePath(m_game)), "short\n");

    // A date is sent only while a cache file exists.
    ::unlink(DriverInfoFilePath(m_game).c_str());
    EXPECT_EQ(GetStoredModifiedDate(m_game), "");
    EXPECT_EQ(UpdateDriverInfoFileFrom(Url("t.txt"), m_game), "short\n");
    // One line per request, with - where no date was sent: the third carries the old date although
    // a newer table is waiting, the fourth none because the cache file is gone.
    EXPECT_EQ(SentDates("t.txt"), "-\nTue, 14 Nov 2023 22:13:20 GMT\nTue, 14 Nov 2023 22:13:20 GMT\n-\n");
}

TEST_F(DriverInfoFetch, FailuresGiveNoTableEvenWithACache) {
    Serve("t.txt", "cached\n", 1700000000);
    ASSERT_EQ(UpdateDriverInfoFileFrom(Url("t.txt"), m_game), "cached\n");
    const std::string urls[] = {Url("status/404"), Url("status/500"), Url("missing.txt"), "http://127.0.0.1:1/t.txt",
                                Url("huge")};
    for (const std::string& url : urls) {
        // Starts as a text none of these calls should give, so an exception cannot pass for an
        // empty result.
        std::string text = "unset";
        EXPECT_NO_THROW(text = UpdateDriverInfoFileFrom(url, m_game)) << url;
        EXPECT_EQ(text, "") << url;
    }
    // The failures return nothing but leave the cached table on disk.
    EXPECT_EQ(ReadDriverInfoFile(m_game), "cached\n");
}

TEST_F(DriverInfoFetch, OnlyHttpAndHttpsAddressesAreOpened) {
    Serve("t.txt", "cached\n", 1700000000);
    // The file address names a table that exists, so an empty result comes from the scheme and not
    // from a missing file.
    const std::string file = "file://" + (m_tables / "t.txt");
    for (const std::string& url : {file, std::string("ftp://127.0.0.1/t.txt"), std::string("t.txt"), std::string()}) {
        EXPECT_EQ(UpdateDriverInfoFileFrom(url, m_game), "") << url;
    }
    EXPECT_EQ(TestSupport::ReadText(m_tables / "t.txt.ims"), "");
}

TEST(DriverInfoSettings, TheTableAddressDefaultsToHttpsAndOneStoreServesTheRun) {
    ProductRegistry::SetCurrentCode("ROE");
    EXPECT_EQ(ProductRegistry::GetCurrentSpecific().GetUrl(10),
              "https://version.tarnwell.com/update/RoE-video-enUS.txt");
    // Only the codes differ, so a settings name built from the product passed in would show here.
    Game first, second;
    first.code = "First";
    second.code = "Second";
    const std::string name = DriverInfoSettingsName(first);
    EXPECT_EQ(DriverInfoSettingsName(second), name);
}
