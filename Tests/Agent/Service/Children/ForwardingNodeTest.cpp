/*
 * Checks a node that passes requests on to a child Agent over HTTP, with a scripted local server
 * playing the child. The fixture puts a node into the database, calls its handlers directly and
 * returns status, body and time taken. The server counts the requests that reach it, which is how
 * an answer from the node's cache is told apart from one fetched again.
 */
#include "Agent/Service/Children/ForwardingNode.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "Agent/Service/DatabaseFixture.h"
#include "Agent/Service/LocalHttpServer.h"

using TestResources::LocalHttpServer;
using TestResources::ScriptedReply;

namespace {

class ForwardingTest : public ::testing::Test, public TestResources::TempDatabase {
protected:
    // A node at the URI forwarding to the server (or to a port nobody serves).
    Agent::NodeRef<Agent::ForwardingNode> NodeFor(int port, const std::string& uri = "/fwd") {
        // No process is started: the record only carries the port and the authorization text.
        Agent::SpawnedAgentPtr agent(new Agent::SpawnedAgent);
        agent->SetPort(port);
        agent->SetAuthorization("CHILDTOKEN");
        Agent::NodeRef<Agent::ForwardingNode> node(new Agent::ForwardingNode(Agent::UriKey(uri), agent.Get()));
        Db()->Insert(Agent::UriKey(uri), node.Get());
        return node;
    }
    static int PortOf(const LocalHttpServer& server) {
        std::string url = server.Url("");
        // The port follows the last colon, since the scheme has a colon of its own; stoi stops at
        // the first character that is no digit.
        return std::stoi(url.substr(url.rfind(':') + 1));
    }
    struct Answer {
        int status;
        std::string body;
        long ms;
    };
    Answer Send(Agent::ForwardingNode* node, int verb, const char* body = "") {
        // The request names "/fwd" even for nodes at other URIs. That does no harm, as the handler
        // is called on the node itself and no lookup by URI takes place.
        Agent::AgentRequest request = TestResources::MakeRequest(verb, "/fwd", body);
        TestResources::JsonResponse response;
        auto start = std::chrono::steady_clock::now();
        switch (verb) {
            case Agent::kVerbGet: node->HandleGet(&request, &response); break;
            case Agent::kVerbPost: node->HandlePost(&request, &response); break;
            case Agent::kVerbPut: node->HandlePut(&request, &response); break;
            default: node->HandleDelete(&request, &response); break;
        }
        long ms = static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
        return {response.status, response.Body(), ms};
    }
};

// The cache lives 250 ms from its fetch, so the second GET must be served
// from it only when both GETs together took less than that; a loaded
// machine may need a few tries, each with a node of its own.
TEST_F(ForwardingTest, GetAnswersTheChildsBodyThenFromTheCache) {
    for (int attempt = 0; attempt < 40; ++attempt) {
        SCOPED_TRACE(attempt);
        // A new server for each try starts the request count at zero again.
        LocalHttpServer server({{200, "{\"child\": 1}"}});
        auto node = NodeFor(PortOf(server), "/fwd" + std::to_string(attempt));
        auto start = std::chrono::steady_clock::now();
        Answer first = Send(node.Get(), Agent::kVerbGet);
        Answer second = Send(node.Get(), Agent::kVerbGet);
        // Measured from before the first GET, so the cache is younger than this, and 240 ms leaves
        // a margin of 10 ms under its life.
        bool withinLife = std::chrono::steady_clock::now() - start < std::chrono::milliseconds(240);
        EXPECT_EQ(200, first.status);
        EXPECT_EQ("{\"child\": 1}", first.body);
        EXPECT_EQ(first.body, second.body);
        // The bodies must be right on a slow try too, but the number of requests says nothing
        // then.
        if (!withinLife) continue;
        EXPECT_EQ(1, server.Requests());
        return;
    }
    GTEST_SKIP() << "no two GETs within the cache's life on this machine";
}

TEST_F(ForwardingTest, ErrorAnswersAreAskedAgainEveryTime) {
    LocalHttpServer server({{404, ""}});
    auto node = NodeFor(PortOf(server));
    EXPECT_EQ(404, Send(node.Get(), Agent::kVerbGet).status);
    EXPECT_EQ(404, Send(node.Get(), Agent::kVerbGet).status);
    // Two GETs made two requests, so the 404 was not kept.
    EXPECT_EQ(2, server.Requests());
}

TEST_F(ForwardingTest, SlowChildFirstWaitedForThenServedFromTheOldAnswer) {
    // The second answer is held until the server stops, far past any wait.
    LocalHttpServer server({{200, "old"}, {200, "new", 600000}});
    auto node = NodeFor(PortOf(server));
    EXPECT_EQ("old", Send(node.Get(), Agent::kVerbGet).body);
    // 300 ms is past the cache's life of 250 ms, so the next GET has to ask the child again.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the cache is stale now
    Answer during = Send(node.Get(), Agent::kVerbGet);
    EXPECT_EQ("old", during.body);
    // The bound is loose on purpose, yet far below the 600 s for which the server holds its second
    // answer.
    EXPECT_LT(during.ms, 10000);  // 100 ms of waiting, however slow the machine
}

TEST_F(ForwardingTest, UnreachableChild) {
    TestResources::ClosedPort closed;
    auto node = NodeFor(closed.Port());
    // With no earlier answer to fall back on, a GET reports 502, while a POST to the same closed
    // port reports 400.
    EXPECT_EQ(502, Send(node.Get(), Agent::kVerbGet).status);
    EXPECT_EQ(400, Send(node.Get(), Agent::kVerbPost, "{}").status);
}

TEST_F(ForwardingTest, OtherVerbsPassOnAndDeleteEndsTheForwarding) {
    // The replies are used in order: the POST gets the 201 and the DELETE gets the 200.
    LocalHttpServer server({{201, "{\"made\": true}"}, {200, "{}"}});
    auto node = NodeFor(PortOf(server));
    Answer posted = Send(node.Get(), Agent::kVerbPost, "{\"x\": 1}");
    EXPECT_EQ(201, posted.status);
    EXPECT_EQ("{\"made\": true}", posted.body);
    EXPECT_EQ(200, Send(node.Get(), Agent::kVerbDelete).status);
    // The DELETE was answered by the child and also took the node out of the database; the local
    // reference still keeps the object itself alive.
    EXPECT_FALSE(Db()->Find(Agent::UriKey("/fwd")));
}

}  // namespace
