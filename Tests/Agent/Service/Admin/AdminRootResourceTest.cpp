/*
 * Posts JSON commands to a resource at "/admin" and checks the status, the error text and the
 * shutdown state that follow. Set-up records the test process as the parent Agent and issues a
 * token for its pid, so m_parentToken is the token that gets 200. The tests then change one
 * condition at a time: the body, the token, the recorded parent pid, the process that holds the
 * connection, or the test mode.
 */
#include "Agent/Service/Admin/AdminRootResource.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Agent/Service/AdminFixture.h"
#include "Agent/Service/App/AgentOptions.h"
#include "Agent/Service/App/ShutdownState.h"
#include "Agent/Service/Children/RemoteAgentInfo.h"
#include "Agent/Service/Http/RequestPeer.h"

using namespace AdminTests;

namespace {

class AdminRootTest : public ::testing::Test, public SpawnedFixture {
protected:
    void SetUp() override {
        Db()->Insert(Agent::UriKey("/admin"), new Agent::AdminRootResource(Agent::UriKey("/admin")));
        // This process plays the parent that the admin Agent registered with.
        Agent::GetParentAgentInfo().pid = ::getpid();
        // The token is issued for the same pid that was just recorded as the parent's. Each test
        // that expects 200 depends on the two being equal.
        IssueToken(::getpid(), m_parentToken);
    }
    uint8_t m_parentToken[Agent::kAuthTokenSize] = {};
};

TEST_F(AdminRootTest, AnswersByCommandAndOutcome) {
    struct Case {
        const char* body;
        int status;
        // Text the answer must contain; null means the word "error" must not occur in it.
        const char* error;
    };
    // A body that yields no command gets 400 with 2311. A command that was read but failed, as the
    // delete of a missing folder, still gets 200 and carries 2115 in the body, so the status alone
    // does not tell success.
    const Case cases[] = {
        {R"({"PING_TASK": {}})", 200, nullptr},
        {R"({"ping_task": true})", 400, "2311"},
        {R"({"unknown": {}})", 400, "2311"},
        {R"({"delete_folder": {"folder_path": "/no/such/folder/anywhere"}})", 200, "2115"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        std::string answer;
        EXPECT_EQ(c.status, Post("/admin", c.body, m_parentToken, &answer));
        if (c.error) EXPECT_NE(std::string::npos, answer.find(c.error)) << answer;
        else EXPECT_EQ(std::string::npos, answer.find("error")) << answer;
    }
    EXPECT_FALSE(Agent::GetShutdownState().IsShutdownRequested());
}

TEST_F(AdminRootTest, OnlyTheParentsTokenIsObeyed) {
    uint8_t none[Agent::kAuthTokenSize] = {};
    pid_t other = StartChild();
    uint8_t otherToken[Agent::kAuthTokenSize];
    IssueToken(other, otherToken);
    EXPECT_EQ(403, Post("/admin", R"({"ping_task": {}})", none));
    EXPECT_EQ(403, Post("/admin", R"({"ping_task": {}})", otherToken));
    // The token itself is unchanged; only the recorded parent differs. The next SetUp records this
    // process again.
    Agent::GetParentAgentInfo().pid = -1;
    EXPECT_EQ(403, Post("/admin", R"({"ping_task": {}})", m_parentToken));
}

// Where the request entry tells the connection, it must be one the parent holds.
TEST_F(AdminRootTest, ConnectionMustBelongToTheParent) {
    int client = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in server = {};
    server.sin_family = AF_INET;
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    server.sin_port = htons(static_cast<uint16_t>(m_socket.Port()));
    ASSERT_EQ(0, ::connect(client, reinterpret_cast<sockaddr*>(&server), sizeof server));
    // The client's own end of the connection is what the serving side sees as its peer.
    sockaddr_in peer = {};
    socklen_t length = sizeof peer;
    ::getsockname(client, reinterpret_cast<sockaddr*>(&peer), &length);
    {
        Agent::Admin::ScopedRequestPeer scope(peer, static_cast<uint16_t>(m_socket.Port()));
        EXPECT_EQ(200, Post("/admin", R"({"ping_task": {}})", m_parentToken));
    }
    // The connection now lives in another process only.
    StartChild();
    ::close(client);
    // Address, port and token are as before, so the 403 can come only from the change of holder.
    Agent::Admin::ScopedRequestPeer scope(peer, static_cast<uint16_t>(m_socket.Port()));
    EXPECT_EQ(403, Post("/admin", R"({"ping_task": {}})", m_parentToken));
}

// The shutdown request is never taken back, so it is made in a child, not
// in the tests that follow.
TEST_F(AdminRootTest, TestModeEndsAfterTheFirstSuccessfulCommand) {
    // The failing command must come first, while the shutdown state can still be false. Both
    // conditions are needed for exit code 0.
    EXPECT_EXIT(
        {
            Agent::GetAgentOptions().testAgentAdmin = true;
            const bool failedKeepsOn =
                Post("/admin", R"({"delete_folder": {"folder_path": "/no/such/folder"}})", m_parentToken) == 200 &&
                !Agent::GetShutdownState().IsShutdownRequested();
            const bool successEnds = Post("/admin", R"({"ping_task": {}})", m_parentToken) == 200 &&
                                     Agent::GetShutdownState().IsShutdownRequested();
            // Without the process's destructors: the fixture's database outlives them.
            ::_exit(failedKeepsOn && successEnds ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
