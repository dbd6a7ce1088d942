#include "Agent/Service/Text/StageReport.h"

#include <gtest/gtest.h>

#include "Agent/P2P/P2PRegistration.h"
#include "Agent/P2P/Report/ReportV2.h"

using Agent::StageReport;

namespace {

// The sampling decision is taken once per process; each test runs as a
// process of its own, so each can choose its outcome.
TEST(StageReport, ChosenProcessSendsOneRecordPerStageAndClearsItsFields) {
    Agent::RegisterP2PArea();
    ReportV2::Reset();
    ASSERT_TRUE(StageReport::BeginWith("deDE", true));
    ASSERT_EQ(ReportV2::SentReports().size(), 1u);
    EXPECT_NE(ReportV2::SentReports()[0].find("stg=1000"), std::string::npos);
    EXPECT_NE(ReportV2::SentReports()[0].find("sta=0"), std::string::npos);
    EXPECT_EQ(ReportV2::SentReports()[0].rfind("AGNT,", 0), 0u);

    StageReport::Report(7, 42);
    ASSERT_EQ(ReportV2::SentReports().size(), 2u);
    const std::string report = ReportV2::SentReports()[1];
    for (const char* field : {"sta=3", "stg=7", "err=42"}) EXPECT_NE(report.find(field), std::string::npos) << field;
    for (const char* name : {"sta", "stg", "err"}) EXPECT_FALSE(ReportV2::HasRecord(name)) << name;

    // A second begin neither samples again nor sends another opening.
    EXPECT_TRUE(StageReport::Begin("frFR"));
    EXPECT_TRUE(StageReport::BeginWith("frFR", false));
    EXPECT_EQ(ReportV2::SentReports().size(), 2u);
}

TEST(StageReport, UnchosenProcessTouchesNoReportField) {
    Agent::RegisterP2PArea();
    ReportV2::Reset();
    if (StageReport::BeginWith("enUS", false)) GTEST_SKIP() << "decided earlier in this process";
    StageReport::Report(3, 1);
    EXPECT_TRUE(ReportV2::SentReports().empty());
    EXPECT_FALSE(ReportV2::IsReportingOn());
    for (const char* name : {"sta", "stg", "err"}) EXPECT_FALSE(ReportV2::HasRecord(name)) << name;
}

}  // namespace
