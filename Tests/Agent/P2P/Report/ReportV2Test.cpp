// The report announces against a tracker stub on 127.0.0.1.
#include "Agent/P2P/Report/ReportV2.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "Support/ScriptServer.h"
#include "Support/TestSupport.h"

namespace {

struct Tracker {
    explicit Tracker(const std::string& root)
        : log(root + "/tracker.log"),
          answer(root + "/answer"),
          server("Tests/Tools/trackerstub.py", {"--log", log, "--answer", answer}) {}
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(server.Port()) + "/announce"; }
    std::vector<std::string> Requests() const {
        std::vector<std::string> lines;
        std::ifstream in(log);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    std::string log, answer;
    TestSupport::ScriptServer server;
};

class ReportV2Test : public ::testing::Test {
protected:
    void SetUp() override {
        root = temp.Path();
        std::ofstream(root + "/answer") << "d8:intervali1800ee";
        ReportV2::SetTrackerUrl("");
    }
    // The record list lives for the process: each test takes out what it put in.
    void TearDown() override {
        for (const std::string& key : {std::string("stg"), std::string("sta"), kLongKey}) ReportV2::Remove(key.c_str());
    }
    const std::string kLongKey = std::string(400, 'k');
    TestSupport::TempDir temp;
    std::string root;
};

TEST_F(ReportV2Test, TrackerChosenOnceByLocale) {
    EXPECT_EQ(ReportV2::TrackerForLocale("ENgb"), "http://eu.tracker.tarnwell.com:3724/announce");
    EXPECT_EQ(ReportV2::TrackerForLocale("xxXX"), "");
    ReportV2::Init("AGNT", "1", "enGB");
    ReportV2::Init("AGNT", "1", "koKR");
    EXPECT_EQ(ReportV2::GetTrackerUrl(), "http://eu.tracker.tarnwell.com:3724/announce");
    ReportV2::SetTrackerUrl("");
    ReportV2::Init("AGNT", "1", "xxXX");
    EXPECT_EQ(ReportV2::GetTrackerUrl(), "");
    EXPECT_NE(ReportV2::RecordsText().find(",lang=xxXX"), std::string::npos);
}

TEST_F(ReportV2Test, ReplacedRecordMovesToTheEndAndTextsAreCut) {
    ReportV2::Init(std::string(2000, 'a').c_str(), "7", "enUS");
    EXPECT_EQ(ReportV2::RecordsText(), "&stats=app=" + std::string(1023, 'a') + ",ver=7,lang=enUS");
    ReportV2::Init("AGNT", "7", "enUS");
    ReportV2::SetInt("stg", 1000);
    ReportV2::SetInt("sta", 0);
    ReportV2::SetInt("stg", 5);
    ReportV2::SetInt(kLongKey.c_str(), 1);
    const std::string text = ReportV2::RecordsText();
    EXPECT_EQ(text.rfind("&stats=app=AGNT,ver=7,lang=enUS,sta=0,stg=5,kkk", 0), 0u) << text;
    EXPECT_EQ(text.size() - text.find(",kkk") - 1, 255u);
    ReportV2::Remove("stg");
    ReportV2::Remove("missing");
    EXPECT_EQ(ReportV2::RecordsText().find("stg="), std::string::npos);
}

TEST_F(ReportV2Test, SendAnnouncesStartedWithRecordsThenStopped) {
    Tracker tracker(root);
    ASSERT_GT(tracker.server.Port(), 0);
    ReportV2::SetTrackerUrl(tracker.Url().c_str());
    ReportV2::Init("AGNT", "3.1", "deDE");
    ReportV2::SetInt("stg", 1000);
    ReportV2::SetInt("sta", 0);
    ReportV2::Send();
    const std::vector<std::string> requests = tracker.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].rfind("/announce?info_hash=DOTRYEMBERLOREREALMS&peer_id=", 0), 0u) << requests[0];
    // The peer ID is 20 upper-case hexadecimal digits, the key 8 digits 0-8.
    const size_t peer = requests[0].find("&peer_id=") + 9;
    EXPECT_EQ(requests[0].find_first_not_of("0123456789ABCDEF", peer), peer + 20);
    const size_t key = requests[0].find("&key=") + 5;
    EXPECT_EQ(requests[0].find_first_not_of("012345678", key), key + 8);
    EXPECT_NE(requests[0].find("&port=3724&uploaded=0&downloaded=0&left=1&event=started"
                               "&stats=app=AGNT,ver=3.1,lang=deDE,stg=1000,sta=0"),
              std::string::npos)
        << requests[0];
    EXPECT_NE(requests[1].find("&downloaded=1&left=0&event=stopped"), std::string::npos);
    EXPECT_EQ(requests[1].find("&stats="), std::string::npos);
    EXPECT_EQ(requests[0].substr(0, key + 8), requests[1].substr(0, key + 8));
}

// In a process of its own, where nothing has initialised the channel.
TEST_F(ReportV2Test, SendBeforeInitAnnouncesNothing) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            bool silent = false;
            {
                Tracker tracker(root);
                ReportV2::SetTrackerUrl(tracker.Url().c_str());
                ReportV2::SetInt("stg", 1000);
                ReportV2::Send();
                silent = tracker.server.Port() > 0 && !ReportV2::IsInitialised() && tracker.Requests().empty();
            }
            std::exit(silent ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
