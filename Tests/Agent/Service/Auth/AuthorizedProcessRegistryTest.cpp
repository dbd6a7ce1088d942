/*
 * Checks how the registry ties tokens to client processes, using real connections where ownership
 * matters. A client program connects to a loopback listener, the address of its end leads to its
 * process, and the registry issues a token bound to that process. Tokens also carry interests in
 * URIs, and a resource is deleted once the last interested client is gone. The remaining tests
 * cover browser names, child Agents and the text form of tokens. Tests that look at resources need
 * a database, while the others use a bare registry.
 */
#include "Agent/Service/Auth/AuthorizedProcessRegistry.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "Agent/Service/DatabaseFixture.h"
#include "Agent/Service/Tree/CompositeResource.h"

extern char** environ;

using namespace Agent;

namespace {

// A listening socket on 127.0.0.1 and one accepted connection.
class Listener {
public:
    // The socket is already listening when the constructor returns, so a client may be started
    // right after it.
    Listener() { m_fd = TestSupport::ListenOnLoopback(4, &port); }
    ~Listener() {
        if (m_accepted >= 0) close(m_accepted);
        close(m_fd);
    }
    // The peer of the first connection; false when none comes within 60 s
    // (a slow start of the client program on a loaded machine is waited for).
    bool Accept(sockaddr_in& peer) {
        pollfd entry = {m_fd, POLLIN, 0};
        // A timeout gives 0 and an error gives -1; both count as no connection.
        if (poll(&entry, 1, 60000) != 1) return false;
        socklen_t size = sizeof peer;
        // This fills in the client's end of the connection, the key by which its owner is looked
        // up later. Close-on-exec keeps the socket out of programs started afterwards, which would
        // otherwise hold the connection as well.
        m_accepted = accept4(m_fd, reinterpret_cast<sockaddr*>(&peer), &size, SOCK_CLOEXEC);
        return m_accepted >= 0;
    }
    uint16_t port = 0;

private:
    int m_fd = -1;
    // Stays -1 until a connection is accepted, so the destructor closes only what was opened.
    int m_accepted = -1;
};

// A separate client program that connects and then waits to be killed; a
// dual-stack client's socket shows in the IPv6 table with a mapped address.
pid_t StartClient(uint16_t port, bool ipv6Socket = false) {
    // The sleep keeps the connection open while the test examines it, and also ends the client by
    // itself after 60 s if nobody kills it.
    const std::string script =
        ipv6Socket ? "import socket,time\ns=socket.socket(socket.AF_INET6)\ns.connect(('::ffff:127.0.0.1'," +
                         std::to_string(port) + "))\ntime.sleep(60)\n"
                   : "import socket,time\ns=socket.create_connection(('127.0.0.1'," + std::to_string(port) +
                         "))\ntime.sleep(60)\n";
    // posix_spawn takes pointers to non-const characters, hence the local arrays and the cast.
    char python[] = "/usr/bin/python3";
    char dashC[] = "-c";
    char* argv[] = {python, dashC, const_cast<char*>(script.c_str()), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, python, nullptr, nullptr, argv, environ) != 0) return -1;
    return pid;
}

// The wait after the kill matters: when this returns the process has been collected, so its pid no
// longer exists, not even as a zombie.
void EndClient(pid_t pid) {
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
}

// Starts the client and takes its connection; -1, with the client ended,
// when it never connects.
pid_t ConnectClient(Listener& listener, sockaddr_in& peer, bool ipv6Socket = false) {
    pid_t client = StartClient(listener.port, ipv6Socket);
    // A client that could not be started is passed on as -1 without waiting 60 s for a connection.
    if (client > 0 && !listener.Accept(peer)) {
        EndClient(client);
        return -1;
    }
    return client;
}

TEST(AuthorizedProcessRegistry, RealClientIsIdentifiedAndItsTokenDiesWithIt) {
    TestResources::TempDatabase db;
    AuthorizedProcessRegistry& registry = db.Db()->Registry();
    Listener listener;
    sockaddr_in peer{};
    pid_t client = ConnectClient(listener, peer);
    ASSERT_GT(client, 0) << "the client never connected";

    // Both start with values that the lookup has to overwrite.
    int pid = -1;
    uid_t uid = 12345;
    ASSERT_TRUE(AuthorizedProcessRegistry::FindConnectionOwner(peer, listener.port, &pid, &uid));
    EXPECT_EQ(pid, client);
    EXPECT_EQ(uid, geteuid());
    // Its pid, not the Agent's, which holds the other end of the same connection.
    EXPECT_NE(pid, getpid());

    uint8_t first[kAuthTokenSize], second[kAuthTokenSize];
    // Each introduction without an earlier token gets a new one, and the second does not cancel
    // the first.
    ASSERT_TRUE(registry.AuthorizeClient(peer, listener.port, first, -1));
    ASSERT_TRUE(registry.AuthorizeClient(peer, listener.port, second, -1));
    EXPECT_FALSE(TokensEqual(first, second));
    EXPECT_TRUE(registry.CheckAuthToken(first));
    EXPECT_TRUE(registry.CheckAuthToken(second));
    EXPECT_TRUE(registry.HasAuthorizedProcess());

    // A task resource only this client wanted goes with it.
    db.Db()->Insert(UriKey("/task", true), new CompositeResource(UriKey("task", true)));
    registry.AddUriInterest(first, "/task");
    EndClient(client);
    // The token is refused as soon as its process is gone, before any sweep. The sweep then clears
    // both of the client's entries and the resource that only the first token had asked for.
    EXPECT_FALSE(registry.CheckAuthToken(first));
    registry.SweepDeadProcesses();
    EXPECT_TRUE(registry.Entries().empty());
    EXPECT_FALSE(db.Db()->Find(UriKey("/task")));
    EXPECT_NE(db.LogText("Logs/Agent.log").find("Removing uri \"/task\" since it has no process interested in it."),
              std::string::npos);
}

// A client that keeps presenting a token nobody live holds is given one
// token in its place, not a new entry per request; an introduction without
// a token still adds one.
TEST(AuthorizedProcessRegistry, StaleTokenResolvesToTheTokenIssuedInItsPlace) {
    TestResources::TempDatabase db;
    AuthorizedProcessRegistry& registry = db.Db()->Registry();
    Listener listener;
    sockaddr_in peer{};
    pid_t client = ConnectClient(listener, peer);
    ASSERT_GT(client, 0) << "the client never connected";
    uint8_t stale[kAuthTokenSize], other[kAuthTokenSize];
    // These tokens were not issued by this registry, so they stand for ones left over from an
    // earlier run.
    std::memset(stale, 0xAB, sizeof stale);
    std::memset(other, 0xCD, sizeof other);
    uint8_t first[kAuthTokenSize], again[kAuthTokenSize], forOther[kAuthTokenSize], fresh[kAuthTokenSize];
    ASSERT_TRUE(registry.AuthorizeClient(peer, listener.port, first, -1, stale));
    ASSERT_TRUE(registry.AuthorizeClient(peer, listener.port, again, -1, stale));
    ASSERT_TRUE(registry.AuthorizeClient(peer, listener.port, forOther, -1, other));
    ASSERT_TRUE(registry.AuthorizeClient(peer, listener.port, fresh, -1));
    EXPECT_TRUE(TokensEqual(first, again));
    EXPECT_FALSE(TokensEqual(first, forOther));
    EXPECT_FALSE(TokensEqual(first, fresh));
    // The two requests with the same stale token share one entry; the other stale token and the
    // introduction without a token add one each, which makes three.
    EXPECT_EQ(registry.Entries().size(), 3u);
    EndClient(client);
}

TEST(AuthorizedProcessRegistry, DualStackClientIsFoundThroughItsMappedAddress) {
    int probe = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0) GTEST_SKIP() << "this kernel has no IPv6 sockets";
    close(probe);
    Listener listener;
    sockaddr_in peer{};
    // The listener is an IPv4 socket and reports a plain IPv4 peer, while the client's own socket
    // is listed with the mapped form. The lookup has to match the two.
    pid_t client = ConnectClient(listener, peer, true);
    ASSERT_GT(client, 0) << "the dual-stack client never connected";
    int pid = -1;
    uid_t uid = 12345;
    EXPECT_TRUE(AuthorizedProcessRegistry::FindConnectionOwner(peer, listener.port, &pid, &uid));
    EXPECT_EQ(pid, client);
    EXPECT_EQ(uid, geteuid());
    EndClient(client);
}

TEST(AuthorizedProcessRegistry, HeaderPidIsNotTakenForAConnectionNobodyOwns) {
    TestResources::TempDatabase db;
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Address and port are in network byte order, as accept would have filled them in.
    peer.sin_port = htons(1);  // no such connection
    uint8_t token[kAuthTokenSize];
    // Process 1 runs as root, but the socket's owner is unknown.
    EXPECT_FALSE(db.Db()->Registry().AuthorizeClient(peer, 2, token, 1));
    EXPECT_TRUE(AuthorizedProcessRegistry::IsRootProcess(1));
    // Compared with the effective user, so the check holds whether or not the tests run as root.
    EXPECT_EQ(AuthorizedProcessRegistry::IsRootProcess(getpid()), geteuid() == 0);
    EXPECT_FALSE(AuthorizedProcessRegistry::IsRootProcess(-1));
}

TEST(AuthorizedProcessRegistry, BrowsersAreRecognisedByNameInAnyCase) {
    AuthorizedProcessRegistry registry;
    // The whole name has to match apart from case, so "Safari2" in the next list is no browser.
    for (const char* name : {"Safari", "SAFARI", "firefox-bin", "firefox-esr", "Web Content", "chromium"})
        EXPECT_TRUE(registry.IsBrowserProcess(name)) << name;
    for (const char* name : {"python3", "Safari2", "Launcher"}) EXPECT_FALSE(registry.IsBrowserProcess(name)) << name;
}

TEST(AuthorizedProcessRegistry, InterestsCountClientsNotCalls) {
    TestResources::TempDatabase db;
    AuthorizedProcessRegistry& registry = db.Db()->Registry();
    db.Db()->Insert(UriKey("/shared", true), new CompositeResource(UriKey("shared", true)));
    uint8_t one[kAuthTokenSize], two[kAuthTokenSize];
    // Both tokens are bound to the test process, which stays alive, so only unregistering can end
    // them.
    ASSERT_TRUE(registry.IssueAuthToken("one", one, getpid()));
    ASSERT_TRUE(registry.IssueAuthToken("two", two, getpid()));
    registry.AddUriInterest(one, "/shared");
    registry.AddUriInterest(one, "/SHARED");  // the same URI: counted once
    registry.AddUriInterest(two, "/shared");
    EXPECT_EQ(registry.Entries()[0].urisOfInterest.size(), 1u);

    registry.UnregisterToken(one);
    // The second client still wants the resource. Had the first one's two calls been counted
    // separately, its leaving would not have balanced them.
    EXPECT_TRUE(db.Db()->Find(UriKey("/shared")));
    registry.UnregisterToken(two);
    EXPECT_FALSE(db.Db()->Find(UriKey("/shared")));
}

// A resource whose delete asks the registry, as a task's clean-up does.
class RegistryAskingResource : public CompositeResource {
public:
    RegistryAskingResource(const UriKey& key, AuthorizedProcessRegistry& registry)
        : CompositeResource(key), m_registry(registry) {}
    void HandleDelete(const AgentRequest* request, AgentResponse* response) override {
        // Read before the base class deletes anything, so it shows the registry as it stands at
        // the moment of the delete.
        entriesSeen = static_cast<int>(m_registry.Entries().size());
        CompositeResource::HandleDelete(request, response);
    }
    // Stays -1 if the delete never reaches this resource.
    int entriesSeen = -1;

private:
    AuthorizedProcessRegistry& m_registry;
};

TEST(AuthorizedProcessRegistry, ResourceNobodyWantsIsDeletedWithoutTheRegistryHeld) {
    TestResources::TempDatabase db;
    AuthorizedProcessRegistry& registry = db.Db()->Registry();
    // This reference keeps the resource alive after the database has dropped it, so its count can
    // still be read.
    NodeRef<RegistryAskingResource> resource(new RegistryAskingResource(UriKey("asking", true), registry));
    db.Db()->Insert(UriKey("/asking", true), resource.Get());
    uint8_t one[kAuthTokenSize], two[kAuthTokenSize];
    ASSERT_TRUE(registry.IssueAuthToken("one", one, getpid()));
    ASSERT_TRUE(registry.IssueAuthToken("two", two, getpid()));
    registry.AddUriInterest(one, "/asking");

    registry.UnregisterToken(one);  // would never return if the delete ran under the lock
    // Two tokens were issued and one is already removed when the delete runs, which leaves 1.
    EXPECT_EQ(resource->entriesSeen, 1);
    EXPECT_FALSE(db.Db()->Find(UriKey("/asking")));
}

TEST(AuthorizedProcessRegistry, ChildAgentIsNoClient) {
    AuthorizedProcessRegistry registry;
    uint8_t token[kAuthTokenSize];
    EXPECT_FALSE(registry.HasAuthorizedProcess());
    ASSERT_TRUE(registry.IssueAuthToken("Agent", token, getpid()));
    // The mark goes by pid, so the entry issued just before stops counting as a client, yet its
    // token stays valid.
    registry.MarkSpawnedAgent(getpid());
    EXPECT_FALSE(registry.HasAuthorizedProcess());
    EXPECT_TRUE(registry.CheckAuthToken(token));
}

TEST(AuthToken, TextFormTable) {
    const uint8_t bytes[kAuthTokenSize] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                                           0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};
    // Sixteen bytes give 32 hex digits, and the terminator makes 33. A buffer of 32 is refused
    // outright instead of getting a shortened token.
    char text[33];
    EXPECT_FALSE(FormatAuthToken(bytes, text, 32));
    ASSERT_TRUE(FormatAuthToken(bytes, text, 33));
    EXPECT_STREQ(text, "0123456789ABCDEFFEDCBA9876543210");

    // Characters are taken in pairs, high digit first. "zz23" gives 0x00 and then 0x23, and the
    // lone "1" is a high digit with a missing low one, hence 0x10.
    struct Case {
        const char* text;
        uint8_t first, second, last;
    } cases[] = {
        {"0123456789abcdefFEDCBA9876543210", 0x01, 0x23, 0x10},
        {"zz23", 0x00, 0x23, 0x00},  // foreign and missing characters count as 0
        {"1", 0x10, 0x00, 0x00},
        {"", 0x00, 0x00, 0x00},
    };
    for (const Case& c : cases) {
        // Left uninitialised on purpose of the check: short texts must still have their remaining
        // bytes written as zero.
        uint8_t parsed[kAuthTokenSize];
        ParseAuthToken(c.text, parsed);
        EXPECT_EQ(parsed[0], c.first) << c.text;
        EXPECT_EQ(parsed[1], c.second) << c.text;
        EXPECT_EQ(parsed[15], c.last) << c.text;
    }
}

}  // namespace
