/*
 * Runs stage reporting against a local tracker stub and reads back what arrived there. The stub
 * writes its requests to a log file, and the checks count the started announces in it and search
 * them for fields. The sampling outcome is handed to BeginWith, so both the sending and the silent
 * case can be tested. The stub must be up and its address set before the begin, which already
 * sends the opening record.
 */
#include "Agent/Service/Text/StageReport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "Agent/P2P/P2PRegistration.h"
#include "Agent/P2P/Report/ReportV2.h"
#include "Support/ScriptServer.h"
#include "Support/TestSupport.h"

using Agent::StageReport;

namespace {

// The started announces the tracker stub saw (every second request).
std::vector<std::string> StartedAnnounces(const std::string& log) {
    std::vector<std::string> started;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);)
        if (line.find("&event=started") != std::string::npos) started.push_back(line);
    return started;
}

// The sampling decision is taken once per process; each test runs as a
// process of its own, so each can choose its outcome.
TEST(StageReport, ChosenProcessSendsOneRecordPerStageAndClearsItsFields) {
    TestSupport::TempDir temp;
    // A bencoded dictionary with an interval of 1800. The unnamed stream closes at the end of the
    // statement, so the file is complete before the stub starts.
    std::ofstream(temp / "answer") << "d8:intervali1800ee";
    TestSupport::ScriptServer tracker("Tests/Tools/trackerstub.py",
                                      {"--log", temp / "tracker.log", "--answer", temp / "answer"});
    ASSERT_GT(tracker.Port(), 0);
    Agent::RegisterP2PArea();
    ReportV2::SetTrackerUrl(("http://127.0.0.1:" + std::to_string(tracker.Port()) + "/announce").c_str());
    ASSERT_TRUE(StageReport::BeginWith("deDE", true));
    std::vector<std::string> sent = StartedAnnounces(temp / "tracker.log");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].find("&stats=app=AGNT,"), std::string::npos) << sent[0];
    EXPECT_NE(sent[0].find(",stg=1000,sta=0"), std::string::npos) << sent[0];

    StageReport::Report(7, 42);
    sent = StartedAnnounces(temp / "tracker.log");
    ASSERT_EQ(sent.size(), 2u);
    for (const char* field : {"sta=3", "stg=7", "err=42"}) EXPECT_NE(sent[1].find(field), std::string::npos) << field;
    // The fields of one stage must not stay in the records, or a later report could carry them
    // along.
    const std::string left = ReportV2::RecordsText();
    for (const char* name : {"sta=", "stg=", "err="}) EXPECT_EQ(left.find(name), std::string::npos) << name;

    // A second begin neither samples again nor sends another opening.
    EXPECT_TRUE(StageReport::Begin("frFR"));
    EXPECT_TRUE(StageReport::BeginWith("frFR", false));
    EXPECT_EQ(StartedAnnounces(temp / "tracker.log").size(), 2u);
}

TEST(StageReport, UnchosenProcessTouchesNoReportField) {
    Agent::RegisterP2PArea();
    // BeginWith returns the decision that stands, so true here means an earlier test in the same
    // process was chosen.
    if (StageReport::BeginWith("enUS", false)) GTEST_SKIP() << "decided earlier in this process";
    StageReport::Report(3, 1);
    EXPECT_FALSE(ReportV2::IsInitialised());
    const std::string left = ReportV2::RecordsText();
    for (const char* name : {"sta=", "stg=", "err="}) EXPECT_EQ(left.find(name), std::string::npos) << name;
}

}  // namespace
