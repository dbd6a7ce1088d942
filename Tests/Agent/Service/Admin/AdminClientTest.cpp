/*
 * Runs the client side of the admin Agent, the permission repair and the parent link against a
 * small local HTTP server with prepared answers. Most tests check two things: the result the
 * caller gets, and how many requests really reached the server. The server lives in the test
 * process, so a child registered with this process's pid counts as the owner of the port. The
 * repair test works on real folders and collects visited names in a global set.
 */
#include "Agent/Service/Admin/AdminAgent.h"
#include "Agent/Service/Admin/PermissionRepair.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>

#include "Agent/Service/AdminFixture.h"
#include "Agent/Service/Children/ParentLink.h"
#include "Agent/Service/Http/Communication.h"
#include "Agent/Service/LocalHttpServer.h"

using TestResources::LocalHttpServer;
using namespace Agent;

namespace {

// Takes the digits after the last colon of the base address.
int PortOf(const LocalHttpServer& server) {
    std::string url = server.Url("");
    return std::stoi(url.substr(url.rfind(':') + 1));
}

SpawnedAgentPtr ChildAt(int port, int pid) {
    SpawnedAgentPtr agent(new SpawnedAgent);
    agent->SetPort(port);
    agent->SetPid(pid);
    agent->SetAuthorization("CHILDTOKEN");
    return agent;
}

class AdminClientTest : public ::testing::Test, public TestResources::LoggedTest {};

TEST_F(AdminClientTest, SendCommandReadsStatusAndTheAdminAgentsVerdict) {
    // The HTTP status alone does not decide: any error number in the body turns a 200 into a
    // failure, while an empty body with 201 counts as done.
    struct Case {
        int status;
        const char* body;
        int expected;
    };
    const Case cases[] = {
        {200, "{}", Admin::kAdminDone},
        {201, "", Admin::kAdminDone},
        {404, "", Admin::kAdminFailed},
        {400, "{\"error\": 2311}", Admin::kAdminFailed},
        {200, "{\"error\": 2115}", Admin::kAdminFailed},  // failed inside the admin Agent
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        LocalHttpServer server({{c.status, c.body}});
        // A command is sent only when the registered pid owns the port, and here that is the test
        // itself.
        SpawnedAgentPtr child = ChildAt(PortOf(server), ::getpid());
        Admin::KeepAdminAliveCommand ping;
        EXPECT_EQ(c.expected, Admin::SendCommand(child.Get(), &ping));
        EXPECT_EQ(1, server.Requests());
    }
    Admin::KeepAdminAliveCommand ping;
    // Having no child is reported differently from a command that failed.
    EXPECT_EQ(Admin::kAdminNone, Admin::SendCommand(nullptr, &ping));
}

TEST_F(AdminClientTest, NoCommandGoesToAPortItsChildDoesNotServe) {
    LocalHttpServer server({{200, "{}"}});
    // Served by this process, but registered as the parent's.
    SpawnedAgentPtr impostor = ChildAt(PortOf(server), ::getppid());
    Admin::SetProcessTokenCommand command(1, "SECRETTOKENVALUE", true);
    EXPECT_EQ(Admin::kAdminFailed, Admin::SendCommand(impostor.Get(), &command));
    // The refusal comes before any connection, so the token in the command does not leave the
    // process.
    EXPECT_EQ(0, server.Requests());
    std::string errors = LogText("Logs/AgentErrors.log");
    // The log names the request that was refused, but must not contain the token it carried.
    EXPECT_NE(std::string::npos, errors.find("POST /admin")) << errors;
    EXPECT_EQ(std::string::npos, errors.find("SECRETTOKENVALUE"));
}

TEST_F(AdminClientTest, WithoutSpawnedRootNothingIsLaunched) {
    // Starts at a value the call does not return, so the check below proves that the code was
    // written.
    int code = -1;
    EXPECT_FALSE(Admin::GetAdminAgent(true, code));
    // Getting no admin Agent is not an error here: the call returns false, but its code is still
    // done.
    EXPECT_EQ(Admin::kAdminDone, code);
    Admin::KeepAdminAliveCommand ping;
    EXPECT_EQ(Admin::kAdminNone, Admin::RunRemoteCommand(&ping, true));
}

TEST_F(AdminClientTest, AsRootAFailingCommandIsNeverSentAway) {
    // Without root the same failure could be passed on to an admin Agent, so the test would mean
    // something else.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    TestSupport::TempDir dir;
    Admin::DeleteFolderCommand missing(dir / "missing");
    // The folder does not exist, so the command fails locally, and both ways of running it must
    // return that failure as final.
    EXPECT_EQ(Admin::kAdminFailed, Admin::RunLocalFirst(&missing, false));
    EXPECT_EQ(Admin::kAdminFailed, Admin::RunAsAdmin(&missing, false));
}

TEST(RepairSkipTest, DefaultSkips) {
    struct Case {
        const char* name;
        bool skipped;
    };
    // Names are matched by their ending and in any case. "log" without a dot is an ordinary name
    // and is not skipped.
    const Case cases[] = {{".DS_Store", true},  {"x.ds_store", true}, {"Setup.LOG", true},
                          {"data.lock", false}, {"data.bin", false},  {"log", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.skipped, DefaultRepairSkipTest(c.name));
    }
}

// Global because the repair takes a plain function pointer, which cannot carry a set of its own.
std::set<std::string> g_visited;
bool RecordName(const char* name) {
    g_visited.insert(name);
    // False means not skipped, so every name the walk offers is recorded and then handled.
    return false;
}

TEST(RepairPathPermissionsTest, WalksTheTreeButNoLinks) {
    TestResources::LoggedTest logs;
    TestSupport::TempDir root, outside;
    ::mkdir((root / "sub").c_str(), 0755);
    std::ofstream(root / "sub/inside.txt") << "x";
    std::ofstream(outside / "outside.txt") << "x";
    ::mkdir((outside / "deeper").c_str(), 0755);
    std::ofstream(outside / "deeper/far.txt") << "x";
    ::symlink(outside.Path().c_str(), (root / "sub/link").c_str());
    ::symlink((outside / "outside.txt").c_str(), (root / "filelink").c_str());
    // A data file lacks x, so its folder is "repaired"; root may do that
    // only inside the folders it was given.
    Admin::AddProductFolder(root.Path());
    // The set outlives a single test run, so names from an earlier repetition must go first.
    g_visited.clear();
    EXPECT_TRUE(RepairPathPermissions(root.Path().c_str(), true, &RecordName));
    // Neither the linked file nor anything behind the linked folder is visited, and the folder
    // "sub" is walked without being offered as a name.
    EXPECT_EQ(std::set<std::string>({"inside.txt"}), g_visited);
    // The starting point must be a real folder: a file is refused, and so is a link, even one that
    // leads to a folder.
    EXPECT_FALSE(RepairPathPermissions((root / "sub/inside.txt").c_str(), true, nullptr));
    EXPECT_FALSE(RepairPathPermissions((root / "sub/link").c_str(), true, nullptr));
}

TEST(CommunicationTest, StatusOrFiveHundred) {
    LocalHttpServer server({{200, "{\"a\": 1}"}, {404, ""}});
    std::string answer;
    EXPECT_EQ(200, Communication::HttpGet(server.Url("/x"), "TOKEN", 10000, answer));
    EXPECT_EQ("{\"a\": 1}", answer);
    EXPECT_EQ(404, Communication::HttpPost(server.Url("/x"), "{}", "", 10000, answer));
    std::string untouched = "kept";
    TestResources::ClosedPort closed;
    // Nothing listens on this port, so there is no status to pass on. The caller gets 500, and its
    // answer string is not cleared.
    EXPECT_EQ(500, Communication::HttpDelete("http://127.0.0.1:" + std::to_string(closed.Port()) + "/x", "{}", "", 1000,
                                             untouched));
    EXPECT_EQ("kept", untouched);
}

TEST(ParentLinkTest, ReadParentInfoNeedsPidAndToken) {
    struct Case {
        const char* body;
        bool linked;
    };
    // Both members are needed and the pid must be a number, not a string of digits. The token's
    // member name is matched in any case.
    const Case cases[] = {
        {"{\"pid\": 321, \"Authorization\": \"ABCD\", \"type\": \"beta\", \"port\": 9}", true},
        {"{\"pid\": 321}", false},
        {"{\"authorization\": \"ABCD\"}", false},
        {"{\"pid\": \"321\", \"authorization\": \"ABCD\"}", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        LocalHttpServer server({{200, c.body}});
        RemoteAgentInfo info;
        info.port = PortOf(server);
        EXPECT_EQ(c.linked, Communication::ReadParentInfo(info, 10000));
        if (c.linked) {
            EXPECT_EQ(321, info.pid);
            EXPECT_EQ("beta", info.type);
            // The port from the answer replaces the one that was used to ask.
            EXPECT_EQ(9, info.port);
        }
    }
}

TEST(ParentLinkTest, OnlyARetailAgentIsAskedToStop) {
    struct Case {
        const char* type;
        int requests;
    };
    // The first request reads who is there. Only a retail agent, matched in any case, gets a
    // second one asking it to stop.
    for (const Case& c : {Case{"beta", 1}, Case{"RETAIL", 2}}) {
        SCOPED_TRACE(c.type);
        TestResources::LoggedTest logs;
        std::string agent = std::string("{\"pid\": 42, \"authorization\": \"AB\", \"type\": \"") + c.type + "\"}";
        LocalHttpServer server({{200, agent}, {200, "{}"}});
        ShutdownRetailAgent(PortOf(server));
        EXPECT_EQ(c.requests, server.Requests());
    }
}

TEST(ParentLinkTest, TimeoutDoublesAndStaysBounded) {
    unsigned timeout = 1000;
    std::vector<unsigned> seen;
    // Forty rounds are enough for plain doubling from 1000 to overflow 32 bits, so the last value
    // also shows that the limit holds. The sixth value is 30000, where doubling 16000 would give
    // 32000.
    for (int i = 0; i < 40; ++i) {
        seen.push_back(timeout);
        timeout = Communication::NextAttemptTimeout(timeout);
    }
    EXPECT_EQ((std::vector<unsigned>{1000, 2000, 4000, 8000, 16000, 30000}),
              std::vector<unsigned>(seen.begin(), seen.begin() + 6));
    EXPECT_EQ(30000u, seen.back());
}

}  // namespace
