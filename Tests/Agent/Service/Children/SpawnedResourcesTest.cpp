/*
 * Drives the /spawned resource of a root service through requests: the test process, or a child it
 * starts, registers as a spawned agent, and the tests then look at the numbered nodes, the
 * listing, the admin lookup and the forwarding nodes. A registration needs a token issued for the
 * pid that its body names, so SetUp issues m_token for this process before each test. Numbers are
 * handed out from 1 in order of registration, which the tests rely on when they ask for /spawned/1
 * or /spawned/2.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "Agent/Service/AdminFixture.h"
#include "Agent/Service/Children/ForwardingNode.h"
#include "Agent/Service/Children/SpawnedResource.h"

using namespace AdminTests;

namespace {

class SpawnedTest : public ::testing::Test, public SpawnedFixture {
protected:
    // The token is tied to this process's pid. A registration for any other process needs a token
    // of its own, as the test with a real child shows.
    void SetUp() override { IssueToken(::getpid(), m_token); }
    int Register(bool admin, const std::string& version = "1.2.3.4", std::string* out = nullptr) {
        return Post("/spawned", RegistrationBody(::getpid(), m_socket.Port(), admin, version), m_token, out);
    }
    // How many children answer at their numbers (a root takes 19).
    std::size_t Children() {
        std::size_t found = 0;
        // Probes every number instead of stopping at the first miss, because a child that ended
        // leaves a gap: with 1 gone and 2 alive the result is 1.
        for (int n = 1; n <= 19; ++n) found += Get(("/spawned/" + std::to_string(n)).c_str()) == 200;
        return found;
    }
    uint8_t m_token[Agent::kAuthTokenSize] = {};
};

TEST_F(SpawnedTest, RegistrationsGetTheFirstFreeNumbers) {
    std::string answer;
    EXPECT_EQ(200, Register(false, "1.2.3.4", &answer));
    EXPECT_NE(std::string::npos, answer.find("/spawned/1")) << answer;
    // Same pid, port and version as before: a repeated registration is not merged with the first
    // but gets the next number.
    EXPECT_EQ(200, Register(false, "1.2.3.4", &answer));
    EXPECT_NE(std::string::npos, answer.find("/spawned/2")) << answer;
    EXPECT_EQ(200, Get("/spawned/2"));
}

TEST_F(SpawnedTest, ListingShowsChildrenButNeverTheirToken) {
    ASSERT_EQ(200, Register(true));
    std::string listing;
    EXPECT_EQ(200, Get("/spawned", &listing));
    EXPECT_NE(std::string::npos, listing.find("http://127.0.0.1:" + std::to_string(m_socket.Port()))) << listing;
    EXPECT_NE(std::string::npos, listing.find("1.2.3.4"));
    // The check has force only while the registration body carries this exact text, so a change to
    // the token there must be made here too.
    EXPECT_EQ(std::string::npos, listing.find("CHILDTOKEN"));
}

TEST_F(SpawnedTest, RegistrationMustComeFromTheProcessItNames) {
    uint8_t none[Agent::kAuthTokenSize] = {};
    int port = m_socket.Port();
    struct Case {
        const char* what;
        std::string body;
        const uint8_t* token;
    };
    // The first three cases spoil one thing each in an otherwise good registration, so a 403
    // points at that one check. The last sends a body with nothing but a port.
    const Case cases[] = {
        {"no token", RegistrationBody(::getpid(), port, false), none},
        {"another pid", RegistrationBody(::getppid(), port, false), m_token},
        {"a port it does not serve", RegistrationBody(::getpid(), port + 1, false), m_token},
        {"no pid", "{\"port\": " + std::to_string(port) + "}", m_token},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(403, Post("/spawned", c.body, c.token));
    }
    EXPECT_EQ(0u, Children());
}

TEST_F(SpawnedTest, AdminOnlyForARootProcess) {
    int code = Register(true);
    if (::geteuid() == 0) {
        EXPECT_EQ(200, code);
        EXPECT_TRUE(m_root->FindAdminAgent("1.2.3.4"));
    } else {
        EXPECT_EQ(403, code);
    }
}

TEST_F(SpawnedTest, FindAdminAgentMatchesAdminFlagAndVersion) {
    // Without root the admin registration below would get 403 and leave nothing to look up.
    if (::geteuid() != 0) GTEST_SKIP() << "an admin child must run as root";
    ASSERT_EQ(200, Register(false, "1.2.3.4"));
    ASSERT_EQ(200, Register(true, "1.2.3.5"));
    // Child 1 has this version but is no admin, and child 2 is an admin of another version, so a
    // match on only one of the two would show here. A null version, further down, matches an admin
    // of any version.
    EXPECT_FALSE(m_root->FindAdminAgent("1.2.3.4"));
    Agent::SpawnedAgentPtr admin = m_root->FindAdminAgent("1.2.3.5");
    ASSERT_TRUE(admin);
    EXPECT_TRUE(admin->IsAdmin());
    EXPECT_TRUE(m_root->FindAdminAgent(nullptr));
}

TEST_F(SpawnedTest, DeadChildrenAreForgottenAndTheirNameReused) {
    pid_t child = StartChild();
    uint8_t childToken[Agent::kAuthTokenSize];
    IssueToken(child, childToken);
    ASSERT_EQ(200, Post("/spawned", RegistrationBody(child, m_socket.Port(), false), childToken));
    // This process becomes number 2 behind the child's number 1, so the child's end opens a gap
    // below a live entry.
    ASSERT_EQ(200, Register(false));
    EndChild(child);
    EXPECT_EQ(404, Get("/spawned/1"));
    EXPECT_EQ(404, Get("/spawned/1"));  // out of the database now
    std::string answer;
    ASSERT_EQ(200, Register(false, "1.2.3.4", &answer));
    // The freed number 1 is given out again rather than 3, which leaves two live children, 1 and
    // 2.
    EXPECT_NE(std::string::npos, answer.find("/spawned/1")) << answer;
    EXPECT_EQ(2u, Children());
}

TEST_F(SpawnedTest, ElevateRegistersNothing) {
    std::string answer;
    // No Agent Selector in this test's root: the launch fails at once.
    EXPECT_EQ(200, Post("/spawned", "{\"Elevate\": true}", m_token, &answer));
    // The failed launch is reported inside the answer's body while the request itself still ends
    // with 200.
    EXPECT_NE(std::string::npos, answer.find("2115")) << answer;
    EXPECT_EQ(0u, Children());
    EXPECT_EQ(200,
              Post("/spawned", RegistrationBody(::getpid(), m_socket.Port(), false).insert(1, "\"elevate\": false, "),
                   m_token));
    EXPECT_EQ(1u, Children());
}

TEST_F(SpawnedTest, ChildCannotBeDeleted) {
    ASSERT_EQ(200, Register(false));
    // The token is a valid one, so the 405 comes from the verb and not from a missing right.
    EXPECT_EQ(405, Call(Agent::kVerbDelete, "/spawned/1", "", m_token, nullptr));
    EXPECT_EQ(200, Get("/spawned/1"));
}

TEST_F(SpawnedTest, ForwardLinksPutForwardingNodesInTheDatabase) {
    ASSERT_EQ(200, Register(false));
    // Puts an ordinary resource at /own first, to show that a forward link replaces what already
    // stands at its URI.
    Db()->Insert(Agent::UriKey("/own"), new TestResources::CountedResource(Agent::UriKey("/own"), nullptr));
    ASSERT_EQ(200, Post("/spawned/1", R"({"forward_links": ["/fwd", "/own"]})", m_token));
    // Kept until the end of the test, so that the pointer comparisons below are made against a
    // node that still exists.
    Agent::UriNodePtr first = Db()->Find(Agent::UriKey("/fwd"));
    ASSERT_TRUE(dynamic_cast<Agent::ForwardingNode*>(first.Get()));
    EXPECT_TRUE(dynamic_cast<Agent::ForwardingNode*>(Db()->Find(Agent::UriKey("/own")).Get()));

    // Asked again for the same child: the node (and its cache) stays.
    ASSERT_EQ(200, Post("/spawned/1", R"({"FORWARD_LINKS": ["/fwd"]})", m_token));
    EXPECT_EQ(first.Get(), Db()->Find(Agent::UriKey("/fwd")).Get());

    // A second child takes the URI over.
    ASSERT_EQ(200, Register(false));
    ASSERT_EQ(200, Post("/spawned/2", R"({"forward_links": ["/fwd"]})", m_token));
    EXPECT_NE(first.Get(), Db()->Find(Agent::UriKey("/fwd")).Get());

    // A non-string element ends the request; earlier links stay.
    EXPECT_EQ(2311, Post("/spawned/1", R"({"forward_links": ["/early", 7, "/late"]})", m_token));
    EXPECT_TRUE(Db()->Find(Agent::UriKey("/early")));
    EXPECT_FALSE(Db()->Find(Agent::UriKey("/late")));
}

}  // namespace
