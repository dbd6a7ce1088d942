/*
 * Drives a forwarding node against a scripted local HTTP server that plays the child agent. Each
 * test scripts the replies, builds a node with NodeFor and calls its handlers through Send,
 * without any routing in between. The server's request count then shows whether an answer came
 * from the child or from the node's cache.
 */
#include "Agent/Service/ForwardingNode.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "Agent/Service/DatabaseFixture.h"
#include "Agent/Service/LocalHttpServer.h"

using TestResources::LocalHttpServer;
using TestResources::ScriptedReply;

namespace {

class ForwardingTest : public ::testing::Test, public TestResources::TempDatabase {
protected:
    // A node at /fwd forwarding to the server (or to a port nobody serves).
    Agent::NodeRef<Agent::ForwardingNode> NodeFor(int port) {
        Agent::SpawnedAgentPtr agent(new Agent::SpawnedAgent);
        agent->SetPort(port);
        agent->SetAuthorization("CHILDTOKEN");
        Agent::NodeRef<Agent::ForwardingNode> node(new Agent::ForwardingNode(Agent::UriKey("/fwd"), agent.Get()));
        Db()->Insert(Agent::UriKey("/fwd"), node.Get());
        return node;
    }
    static int PortOf(const LocalHttpServer& server) {
        // Searching from the end skips the colon after the scheme, so the digits behind the last
        // colon are the port.
        std::string url = server.Url("");
        return std::stoi(url.substr(url.rfind(':') + 1));
    }
    struct Answer {
        int status;
        std::string body;
        long ms;
    };
    // Any verb other than GET, POST and PUT goes to HandleDelete. The time covers only the handler
    // call, measured on a steady clock so that clock changes cannot disturb it.
    Answer Send(Agent::ForwardingNode* node, int verb, const char* body = "") {
        Agent::AgentRequest request = TestResources::MakeRequest(verb, "/fwd", body);
        TestResources::JsonResponse response;
        auto start = std::chrono::steady_clock::now();
        switch (verb) {
            case Agent::kVerbGet: node->HandleGet(&request, &response); break;
            case Agent::kVerbPost: node->HandlePost(&request, &response); break;
            case Agent::kVerbPut: node->HandlePut(&request, &response); break;
            default: node->HandleDelete(&request, &response); break;
        }
        long ms = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now() - start).count());
        return {response.status, response.Body(), ms};
    }
};

TEST_F(ForwardingTest, GetAnswersTheChildsBodyThenFromTheCache) {
    LocalHttpServer server({{200, "{\"child\": 1}"}});
    auto node = NodeFor(PortOf(server));
    Answer first = Send(node.Get(), Agent::kVerbGet);
    EXPECT_EQ(200, first.status);
    EXPECT_EQ("{\"child\": 1}", first.body);
    Answer second = Send(node.Get(), Agent::kVerbGet);
    EXPECT_EQ(first.body, second.body);
    // Equal bodies alone would not prove caching; the single request does.
    EXPECT_EQ(1, server.Requests());
}

// Two requests must reach the child, so a 404 is not kept the way a 200 is.
TEST_F(ForwardingTest, ErrorAnswersAreAskedAgainEveryTime) {
    LocalHttpServer server({{404, ""}});
    auto node = NodeFor(PortOf(server));
    EXPECT_EQ(404, Send(node.Get(), Agent::kVerbGet).status);
    EXPECT_EQ(404, Send(node.Get(), Agent::kVerbGet).status);
    EXPECT_EQ(2, server.Requests());
}

TEST_F(ForwardingTest, SlowChildFirstWaitedForThenServedFromTheOldAnswer) {
    // The second reply is delayed by 1000 ms, so an answer in under 900 ms cannot have waited for
    // it.
    LocalHttpServer server({{200, "old"}, {200, "new", 1000}});
    auto node = NodeFor(PortOf(server));
    EXPECT_EQ("old", Send(node.Get(), Agent::kVerbGet).body);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the cache is stale now
    Answer during = Send(node.Get(), Agent::kVerbGet);
    EXPECT_EQ("old", during.body);
    EXPECT_LT(during.ms, 900);
}

TEST_F(ForwardingTest, UnreachableChild) {
    int port;
    {
        // The server is destroyed at the end of this block, which leaves a port number that nobody
        // serves.
        LocalHttpServer gone({{200, ""}});
        port = PortOf(gone);
    }
    auto node = NodeFor(port);
    // The same dead port gives different codes by verb: 502 for GET, 400 for POST.
    EXPECT_EQ(502, Send(node.Get(), Agent::kVerbGet).status);
    EXPECT_EQ(400, Send(node.Get(), Agent::kVerbPost, "{}").status);
}

TEST_F(ForwardingTest, OtherVerbsPassOnAndDeleteEndsTheForwarding) {
    LocalHttpServer server({{201, "{\"made\": true}"}, {200, "{}"}});
    auto node = NodeFor(PortOf(server));
    Answer posted = Send(node.Get(), Agent::kVerbPost, "{\"x\": 1}");
    EXPECT_EQ(201, posted.status);
    EXPECT_EQ("{\"made\": true}", posted.body);
    EXPECT_EQ(200, Send(node.Get(), Agent::kVerbDelete).status);
    // A successful DELETE also takes the node out of the database; the local reference keeps the
    // object itself alive until the test ends.
    EXPECT_FALSE(Db()->Find(Agent::UriKey("/fwd")));
}

}  // namespace
