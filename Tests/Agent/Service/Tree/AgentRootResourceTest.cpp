/*
 * Checks how the resource at "/agent" answers GET, DELETE and POST, and how its update addresses
 * are saved and loaded. The fixture brings a temporary database with its own log folder, and
 * MakeAgentRoot puts the resource into it. The tests then call the handlers directly with a built
 * request and parse the JSON they wrote to the response. Load failures are seen through the error
 * log, which is compared before and after a load.
 */
#include "Agent/Service/Tree/AgentRootResource.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "Agent/Service/App/ShutdownState.h"
#include "Agent/Service/Auth/AuthToken.h"
#include "Agent/Service/DatabaseFixture.h"
#include "Agent/Service/Tree/CompositeResource.h"
#include "Shared/Json/Reader.h"

namespace {

using Agent::AgentRootResource;
using Agent::AgentRootResourcePtr;
using TestResources::JsonResponse;
using TestResources::MakeRequest;

json::Object Parse(const std::string& text) {
    json::Object object;
    json::Reader::Read(object, text);
    return object;
}

// LoadFromJson takes the element below "agentroot", while the stored text and the output of
// WriteFields have that name around it.
json::UnknownElement AgentRootFields(const std::string& text) { return Parse(text)["agentroot"]; }

class AgentRootResourceTest : public ::testing::Test, public TestResources::TempDatabase {
protected:
    // The key given to the resource and the one it is inserted under must agree. Names under
    // .invalid are reserved and never resolve, so the default address cannot lead to a real
    // server.
    AgentRootResourcePtr MakeAgentRoot(const std::string& patchUrl = "http://patch.invalid/") {
        AgentRootResourcePtr agent(new AgentRootResource(Agent::UriKey("/agent", true), patchUrl));
        Db()->Insert(Agent::UriKey("/agent", true), agent.Get());
        return agent;
    }
    // Counts the failures logged since the fixture was set up, not since the last call, so a
    // caller has to compare two counts.
    size_t Failures() const {
        std::string text = LogText("Logs/AgentErrors.log");
        size_t count = 0;
        for (size_t at = text.find("Database parse failure"); at != std::string::npos;
             at = text.find("Database parse failure", at + 1))
            ++count;
        return count;
    }
};

TEST_F(AgentRootResourceTest, GetAnswersIdentityAndTheCallersTokenOnly) {
    AgentRootResourcePtr agent = MakeAgentRoot();
    agent->SetVersion("1.2.3.4");
    agent->SetReleaseType("beta");

    JsonResponse anonymous;
    Agent::AgentRequest request = MakeRequest(Agent::kVerbGet, "/agent");
    agent->HandleGet(&request, &anonymous);
    json::Object answer = Parse(anonymous.Body());
    EXPECT_EQ(200, anonymous.status);
    EXPECT_EQ(getpid(), static_cast<int>(answer["pid"].CastTo<json::Number>().Value()));
    EXPECT_EQ(1004, static_cast<int>(answer["state"].CastTo<json::Number>().Value()));
    EXPECT_EQ("1.2.3.4", answer["version"].CastTo<json::String>().Value());
    EXPECT_EQ("beta", answer["type"].CastTo<json::String>().Value());
    // The field must be absent, not just empty, when the caller gave no token.
    EXPECT_TRUE(answer.Find("authorization") == answer.End());

    JsonResponse identified;
    // Sixteen different bytes, A0 to AF, show that the answer keeps their order and writes them as
    // upper-case hex.
    for (int i = 0; i < 16; ++i) request.token[i] = static_cast<uint8_t>(0xA0 + i);
    agent->HandleGet(&request, &identified);
    answer = Parse(identified.Body());
    EXPECT_EQ("A0A1A2A3A4A5A6A7A8A9AAABACADAEAF", answer["authorization"].CastTo<json::String>().Value());
}

TEST_F(AgentRootResourceTest, GetListsTheOperationRootsAtTheTopOnly) {
    AgentRootResourcePtr agent = MakeAgentRoot();
    // This resource ends in the same name but lies below "/agent", so it must not be listed. It
    // goes in alone first; with "/download" already there, the name would be found either way.
    Agent::ResourcePtr below(new Agent::CompositeResource(Agent::UriKey("/agent/download", true)));
    Agent::ResourcePtr top(new Agent::CompositeResource(Agent::UriKey("/download", true)));
    Db()->Insert(Agent::UriKey("/agent/download", true), below.Get());
    JsonResponse response;
    Agent::AgentRequest request = MakeRequest(Agent::kVerbGet, "/agent");
    agent->HandleGet(&request, &response);
    json::Object unlisted = Parse(response.Body());
    EXPECT_TRUE(unlisted.Find("download") == unlisted.End()) << response.Body();
    Db()->Insert(Agent::UriKey("/download", true), top.Get());
    JsonResponse listed;
    agent->HandleGet(&request, &listed);
    json::Object answer = Parse(listed.Body());
    EXPECT_TRUE(answer.Find("download") != answer.End()) << listed.Body();
}

TEST_F(AgentRootResourceTest, UpdateAddressesPersistAndLoadAsTheDatabaseHoldsThem) {
    AgentRootResourcePtr agent = MakeAgentRoot("http://first.invalid/");
    // Before any load, the saved fields hold the address from the constructor and an empty beta
    // address.
    json::Object written;
    agent->WriteFields(written);
    json::Object fields = written["agentroot"].CastTo<json::Object>();
    EXPECT_EQ("http://first.invalid/", fields["patch_url"].CastTo<json::String>().Value());
    EXPECT_EQ("", fields["patch_url_beta"].CastTo<json::String>().Value());

    struct Case {
        const char* stored;
        const char* patchUrl;
        const char* betaUrl;
        bool logsFailure;
    };
    const Case cases[] = {
        {R"({"agentroot": {"patch_url": "http://a/", "patch_url_beta": "http://b/"}})", "http://a/", "http://b/",
         false},
        {R"({"agentroot": {"patch_url": "http://only/"}})", "http://only/", "http://b/", false},
        {R"({"agentroot": {}})", "http://only/", "http://b/", false},
        {R"({"agentroot": {"patch_url_beta": "http://lost/"}})", "http://only/", "http://b/", true},
        {R"({"agentroot": {"patch_url": 7}})", "http://only/", "http://b/", true},
    };
    for (const Case& c : cases) {
        // The log keeps growing over the rows, so only a rise during this load counts as its
        // failure.
        size_t failuresBefore = Failures();
        agent->LoadFromJson(AgentRootFields(c.stored));
        EXPECT_EQ(c.patchUrl, agent->PatchUrl()) << c.stored;
        json::Object saved;
        agent->WriteFields(saved);  // the beta address is read back only as the database holds it
        EXPECT_EQ(c.betaUrl, saved["agentroot"].CastTo<json::Object>()["patch_url_beta"].CastTo<json::String>().Value())
            << c.stored;
        EXPECT_EQ(c.logsFailure, Failures() > failuresBefore) << c.stored;
    }
}

TEST_F(AgentRootResourceTest, DeleteSignsTheCallerOffAndStopsOnlyForATrueFlag) {
    AgentRootResourcePtr agent = MakeAgentRoot();
    uint8_t token[Agent::kAuthTokenSize];
    ASSERT_TRUE(Db()->Registry().IssueAuthToken("client", token, getpid()));
    // Shows that the token is accepted beforehand; without this, the refusal after the deletes
    // would prove nothing.
    ASSERT_TRUE(Db()->Registry().CheckAuthToken(token));

    // The flag is only ever set, so the stopping case is left to the
    // black-box test of the program.
    for (const char* body : {"", "not json", R"({"forced_shutdown": "yes"})", R"({"forced_shutdown": false})"}) {
        Agent::AgentRequest request = MakeRequest(Agent::kVerbDelete, "/agent", body);
        std::memcpy(request.token, token, sizeof token);
        JsonResponse response;
        agent->HandleDelete(&request, &response);
        EXPECT_EQ(200, response.status) << body;
        EXPECT_FALSE(Agent::GetShutdownState().IsShutdownRequested()) << body;
    }
    // Checked once after the loop, so it shows that the deletes ended the token, but not which of
    // them did.
    EXPECT_FALSE(Db()->Registry().CheckAuthToken(token));
    EXPECT_TRUE(Db()->Find(Agent::UriKey("/agent")));  // the resource itself stays

    JsonResponse post;
    Agent::AgentRequest request = MakeRequest(Agent::kVerbPost, "/agent", "{}");
    agent->HandlePost(&request, &post);
    // 405 is HTTP's Method Not Allowed; a valid JSON body makes no difference.
    EXPECT_EQ(405, post.status);
}

}  // namespace
