/*
 * Drives "/option" with GET, POST and DELETE requests and checks the answers, the record
 * GetOptions hands out and the JSON file behind the database. The fixture gives each test its own
 * temporary database holding an option root. Within a test the options carry over from one request
 * to the next, so the order of the POSTs matters.
 */
#include <unistd.h>

#include <gtest/gtest.h>

#include "Agent/P2P/Config/DownloadOptions.h"
#include "Agent/Products/OptionRootResource.h"
#include "Agent/Service/DatabaseFixture.h"
#include "Agent/Service/Http/RequestDispatch.h"
#include "Shared/Json/Reader.h"

using namespace Agent;

namespace {

struct OptionRoot : ::testing::Test {
    void SetUp() override {
        // A root the database already holds is kept; a new one goes in only when the lookup finds
        // none.
        if (!db.Db()->Find(UriKey("/option"))) db.Db()->Insert(UriKey("/option", true), new OptionRootResource());
    }
    std::string Call(int verb, const char* body, int& status) {
        AgentRequest request = TestResources::MakeRequest(verb, "/option", body);
        TestResources::JsonResponse response;
        DispatchRequest(&request, &response);
        status = response.status;
        return response.Body();
    }
    json::Object Get() {
        int status = 0;
        json::Object body;
        json::Reader::Read(body, Call(kVerbGet, "", status));
        EXPECT_EQ(status, 200);
        return body;
    }
    // Each call sends a fresh GET, so a check sees what a client would be told at that moment.
    bool Option(const char* name) { return Get()[name].CastTo<json::Boolean>().Value(); }
    TestResources::TempDatabase db;
};

}  // namespace

TEST_F(OptionRoot, TypedBodiesChangeTheOptionsAndWrongTypesChangeNothing) {
    // The rows run in order on one record, so each expectation builds on the rows before it. In
    // the fourth, p2penable 0 has the wrong type: the answer is 400 and the valid ignorespeedtest
    // false beside it is dropped too, leaving true from the second row.
    struct Case {
        const char* body;
        int status;
        bool p2p, ignore;  // afterwards
    } cases[] = {
        {R"({"p2penable": false})", 200, false, false},
        {R"({"ignorespeedtest": true})", 200, false, true},
        {R"({"P2PENABLE": true})", 200, false, true},  // names are exact
        {R"({"p2penable": 0, "ignorespeedtest": false})", 400, false, true},
        {R"({"ignorespeedtest": "no"})", 400, false, true},
        {R"({"p2penable": {}})", 200, true, true},  // {} is the default
        {R"({"p2penable": false, "ignorespeedtest": {}})", 200, false, false},
        {R"({})", 200, true, false},  // resets both
    };
    for (const Case& c : cases) {
        int status = 0;
        std::string answer = Call(kVerbPost, c.body, status);
        EXPECT_EQ(status, c.status) << c.body;
        EXPECT_NE(answer.find(c.status == 200 ? "\"response_uri\"" : "2311"), std::string::npos) << answer;
        EXPECT_EQ(Option("p2penable"), c.p2p) << c.body;
        EXPECT_EQ(Option("ignorespeedtest"), c.ignore) << c.body;
    }
    int status = 0;
    Call(kVerbDelete, "", status);
    EXPECT_EQ(status, 405);
}

TEST_F(OptionRoot, ConfigurationsReadTheRecordAndTheValuesSurviveARestart) {
    int status = 0;
    Call(kVerbPost, R"({"p2penable": false, "ignorespeedtest": true})", status);
    OptionsRef record;
    GetOptions(record);
    EXPECT_FALSE(record->p2penable);
    EXPECT_TRUE(record->ignorespeedtest);
    // Both values posted above are the opposite of the defaults (true and false), so a record that
    // came back merely reset would fail below.
    db.Reopen();
    if (!db.Db()->Find(UriKey("/option"))) GTEST_FAIL() << "option root not restored";
    EXPECT_FALSE(Option("p2penable"));
    EXPECT_TRUE(Option("ignorespeedtest"));
}

// The answer leaves only once the change is on disk: the file read right
// after each answered POST holds what was answered, with no main loop to
// run the save later. A POST that changes nothing writes nothing.
TEST_F(OptionRoot, AnAnsweredChangeIsInTheFileBeforeTheAnswer) {
    auto fileHolds = [&](bool p2p) {
        json::Object file;
        json::Reader::Read(file, TestSupport::ReadText(db.Path()));
        const json::Object& fields = file["/option"].CastTo<json::Object>()["resource"].CastTo<json::Object>();
        return fields["optionroot"].CastTo<json::Object>()["p2penable"].CastTo<json::Boolean>().Value() == p2p;
    };
    // p2penable starts as true, so beginning with false makes each of the three POSTs a real
    // change that has to reach the file.
    for (bool p2p : {false, true, false}) {
        int status = 0;
        Call(kVerbPost, p2p ? R"({"p2penable": true})" : R"({"p2penable": false})", status);
        ASSERT_EQ(status, 200);
        EXPECT_TRUE(fileHolds(p2p)) << TestSupport::ReadText(db.Path());
    }
    ::unlink(db.Path().c_str());
    // The loop left p2penable false, so this POST changes nothing; with the file just deleted, a
    // save would show by creating it again.
    int status = 0;
    Call(kVerbPost, R"({"p2penable": false})", status);
    EXPECT_EQ(status, 200);
    EXPECT_NE(::access(db.Path().c_str(), F_OK), 0);
}
