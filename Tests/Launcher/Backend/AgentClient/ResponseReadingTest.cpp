/*
 * Feeds JSON text to AgentClient's static reply readers and checks the filled results, with no
 * server involved. CreateResult puts a typed result into the handle and returns a pointer to it,
 * which a reader then fills from the parsed object. Across the readers numbers are cut toward
 * zero, and values of the wrong type leave defaults behind instead of raising an error. The return
 * values differ in meaning from reader to reader, so the tests check them apart from the data.
 */
#include <gtest/gtest.h>

#include "Launcher/Backend/AgentClient/AgentClient.h"
#include "Shared/Json/Reader.h"

using namespace Aurelis;

namespace {

json::Object Parse(const std::string& text) {
    json::Object object;
    json::Reader::Read(object, text);
    return object;
}

BackendCommand Command(int type, const std::string& uid = "roe") {
    BackendCommand command;
    command.type = type;
    command.uid = uid;
    return command;
}

}  // namespace

// Percentages become fractions, so 50 gives 0.5 and 25 gives 0.25. The state 1004.7 is cut to 1004
// and the rate -2.5 to -2, toward zero and not down to -3. Requirements are read for error 2511
// but not for 2600; a requirement that is no string, like ram here, keeps its key with an empty
// value.
TEST(ResponseReading, ProgressReplyScalesTruncatesAndReadsRequirementsOnlyForTheirErrors) {
    ResultHandle handle;
    auto* result = CreateResult<UpdateProgressResult>(Command(CmdInstallProgress), handle);
    ASSERT_TRUE(AgentClient::ReadUpdateProgress(
        Parse(R"({"state": 1004.7, "progress": 50, "thresholds": [25, 75], "download_rate": -2.5,
                  "download_current": ["a", "b"], "download_total": [], "error": 2511,
                  "system_requirements": {"os": "10.6", "ram": 2}})"),
        *result));
    EXPECT_EQ(result->state, 1004);
    EXPECT_TRUE(result->complete);
    EXPECT_DOUBLE_EQ(result->progress, 0.5);
    EXPECT_EQ(result->thresholds, (std::vector<double>{0.25, 0.75}));
    EXPECT_EQ(result->downloadRate, -2);
    EXPECT_TRUE(result->downloadCurrent.empty());
    EXPECT_EQ(result->systemRequirements, (std::map<std::string, std::string>{{"os", "10.6"}, {"ram", ""}}));

    // The handle is reused, so the first result is not touched after this point.
    auto* other = CreateResult<UpdateProgressResult>(Command(CmdInstallProgress), handle);
    AgentClient::ReadUpdateProgress(
        Parse(R"({"error": 2600, "system_requirements": {"os": "x"}, "download_rate": 1500.9})"), *other);
    EXPECT_TRUE(other->systemRequirements.empty());
    EXPECT_FALSE(other->complete);
    EXPECT_EQ(other->downloadRate, 1500);
}

// An array clears the list before reading, even when nothing in it fits: [1, 2] gives false and an
// empty list. An empty array counts as success, and a mixed one keeps just its strings. When the
// member is missing or no array, the answer is false and the old list stays.
TEST(ResponseReading, ArrayReadersReportWhetherAnythingFitted) {
    const json::Object object = Parse(R"({"strings": [1, 2], "empty": [], "mixed": ["a", 3, "b"], "plain": "x"})");
    std::vector<std::string> list{"old"};
    EXPECT_FALSE(AgentClient::ReadStringArray(object, "strings", list));
    EXPECT_TRUE(list.empty());
    list = {"old"};
    EXPECT_TRUE(AgentClient::ReadStringArray(object, "empty", list));
    EXPECT_TRUE(list.empty());
    EXPECT_TRUE(AgentClient::ReadStringArray(object, "mixed", list));
    EXPECT_EQ(list, (std::vector<std::string>{"a", "b"}));
    list = {"kept"};
    EXPECT_FALSE(AgentClient::ReadStringArray(object, "plain", list));
    EXPECT_FALSE(AgentClient::ReadStringArray(object, "absent", list));
    EXPECT_EQ(list, (std::vector<std::string>{"kept"}));
}

// Converting a double outside the range of int is undefined in C++, so 1e300 has to be limited
// before the cast. In range the fraction is dropped: -1.9 gives -1.
TEST(ResponseReading, NumbersBeyondAnIntAreClampedNotUndefined) {
    int value = 0;
    EXPECT_TRUE(AgentClient::ReadInteger(Parse(R"({"n": 1e300})"), "n", value));
    EXPECT_EQ(value, std::numeric_limits<int>::max());
    EXPECT_TRUE(AgentClient::ReadInteger(Parse(R"({"n": -1.9})"), "n", value));
    EXPECT_EQ(value, -1);
}

TEST(ResponseReading, OutcomeGamePresenceAndOptions) {
    ResultHandle handle;
    auto* launch = CreateResult<LaunchResult>(Command(CmdLaunchGame), handle);
    // A conflict address does not make the launch a failure; it is handed on as the message.
    AgentClient::ReadOutcome(Parse(R"({"conflict_uri": "/update/roe"})"), *launch);
    EXPECT_TRUE(launch->Succeeded());
    EXPECT_EQ(launch->message, "/update/roe");
    auto* refused = CreateResult<LaunchResult>(Command(CmdLaunchGame), handle);
    AgentClient::ReadOutcome(Parse(R"({"error": 2115})"), *refused);
    EXPECT_FALSE(refused->Succeeded());
    EXPECT_EQ(refused->errorCode, 2115);

    auto* session = CreateResult<GamePresentResult>(Command(CmdCheckInstalled), handle);
    // A session reply keeps its pid one level down, under a key such as "1". It marks the game
    // present, yet the reader returns false because the install details are absent; the full game
    // reply below returns true.
    EXPECT_FALSE(AgentClient::ReadGamePresent(Parse(R"({"1": {"pid": 4242}})"), *session));
    EXPECT_TRUE(session->present);
    EXPECT_EQ(session->pid, 4242);
    auto* game = CreateResult<GamePresentResult>(Command(CmdCheckInstalled), handle);
    EXPECT_TRUE(AgentClient::ReadGamePresent(
        Parse(R"({"pid": 0, "current_version": 1682, "install_dir": "/g", "selected_locale": "deDE",
                  "installed_locales": ["deDE"], "display_locales": ["deDE", "enUS"], "supports_multibox": true})"),
        *game));
    EXPECT_EQ(game->currentVersion, 1682);
    EXPECT_EQ(game->displayLocales.size(), 2u);
    EXPECT_TRUE(game->supportsMultibox);

    // The option is a string and not a JSON boolean, so it reads as false, just like the options
    // that are absent.
    json::Object options = Parse(R"({"p2penable": "yes"})");
    AgentClient::ReadGetOptions(options, Command(CmdGetOptions), handle);
    const GetOptionsResult& read = handle.Get<GetOptionsResult>();
    EXPECT_FALSE(read.P2PEnabled());
    EXPECT_FALSE(read.IgnoreSpeedTest());
    EXPECT_FALSE(read.BackfillWhilePlaying());
    EXPECT_FALSE(read.BackfillAfterQuitting());
}

TEST(ResponseReading, ConnectionInfoSitsUnderTheUid) {
    ResultHandle handle;
    auto* info = CreateResult<ConnectionInfoResult>(Command(CmdConnectionInfo, "roe"), handle);
    // A reply about another uid is no failure: the reader returns true and the counters keep their
    // zeros.
    EXPECT_TRUE(AgentClient::ReadConnectionInfo(Parse(R"({"nd": {"total": 5}})"), *info));
    EXPECT_EQ(info->total, 0);
    AgentClient::ReadConnectionInfo(
        Parse(R"({"roe": {"total": 1.5e10, "completed": 0.25, "local_address": "10.0.0.1", "upload_rate": 7.9}})"),
        *info);
    // The byte count goes beyond 32 bits and must arrive whole, while the upload rate 7.9 is cut
    // to 7.
    EXPECT_EQ(info->total, 15000000000LL);
    EXPECT_DOUBLE_EQ(info->completed, 0.25);
    EXPECT_EQ(info->localAddress, "10.0.0.1");
    EXPECT_EQ(info->uploadRate, 7);
}

// The first text stops before its value and raises a parse error; in the second, @ begins no JSON
// token and raises a scan error. Both are caught inside ParseReply, printed to standard output and
// answered with false. The @ is the third character of the first line, hence 1/3.
TEST(ResponseReading, UnparsableRepliesAreReportedWithPositionsFromOne) {
    json::Object object;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(AgentClient::ParseReply("{\n  \"a\" : ", object));
    EXPECT_FALSE(AgentClient::ParseReply("{ @ }", object));
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("Caught json::ParseException: "), std::string::npos) << printed;
    EXPECT_NE(printed.find("Caught json::ScanException: "), std::string::npos) << printed;
    EXPECT_NE(printed.find("Line/offset: 1/3"), std::string::npos) << printed;
}
