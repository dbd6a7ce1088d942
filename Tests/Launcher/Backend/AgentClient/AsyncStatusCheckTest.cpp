/*
 * Tests the agent locator, from its static helpers up to complete checks. The helpers for quoted
 * values, channels and timeouts run on plain input without a server. The fixture tests use the
 * folder that FakeAgent lays out: the control file L.DEBUG beside L.app leads to the agent folder,
 * whose Agent.dat holds the port of the scripted server. A reply that is refused or incomplete
 * makes CheckOrStart try to start an agent, which fails here with 911 because Agent.app is an
 * empty folder.
 */
#include "FakeAgent.h"

using Agent::AsyncStatusCheck;
using namespace FakeAgentTest;

TEST(AsyncStatusCheck, ReadsQuotedValuesOfTheAgentsLayout) {
    const char* body = "{\n\t\"version\" : \"1.2\",\n\t\"empty\" : \"\",\n\t\"quoted\" : \"a\\\"b\"\n}";
    char out[8];
    EXPECT_TRUE(AsyncStatusCheck::ReadQuotedValue(body, "version", out, sizeof out));
    EXPECT_STREQ(out, "1.2");
    EXPECT_TRUE(AsyncStatusCheck::ReadQuotedValue(body, "empty", out, sizeof out));
    EXPECT_STREQ(out, "");
    // Escapes are skipped over when looking for the closing quote but are not undone, so the
    // backslash stays in the output.
    EXPECT_TRUE(AsyncStatusCheck::ReadQuotedValue(body, "quoted", out, sizeof out));
    EXPECT_STREQ(out, "a\\\"b");
    EXPECT_FALSE(AsyncStatusCheck::ReadQuotedValue(body, "missing", out, sizeof out));
    EXPECT_FALSE(AsyncStatusCheck::ReadQuotedValue(body, "version", out, 3));  // "1.2" needs 4
}

// Retail passes on channel 1 alone in this table, while debug passes wherever it is tried. A
// number outside the usual range, such as 7, behaves like 0: debug yes, retail no.
TEST(AsyncStatusCheck, ChannelsAcceptTheirTypes) {
    struct Case {
        int channel;
        const char* type;
        bool accepted;
    } cases[] = {
        {3, "PTR", true},   {3, "beta", true},   {3, "retail", false}, {2, "retail", false},
        {2, "Beta", true},  {1, "retail", true}, {1, "debug", true},   {0, "retail", false},
        {0, "debug", true}, {7, "debug", true},  {7, "retail", false}, {-1, "beta", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AsyncStatusCheck::ChannelAccepts(c.channel, c.type), c.accepted) << c.channel << " " << c.type;
    }
}

// The arguments are the current timeout, the time already spent and the overall limit. The result
// is twice the timeout, cut to the time left: 16000 would become 32000, but after 20000 of 30000
// only 10000 remain. With nothing left the answer is 1, not 0. 0x80000000 doubled would wrap to 0
// in 32 bits, and must give the remaining 29900 instead.
TEST(AsyncStatusCheck, TimeoutDoublingNeverPassesTheLimitOrReachesZero) {
    EXPECT_EQ(AsyncStatusCheck::NextTimeout(1000, 100, 30000), 2000u);
    EXPECT_EQ(AsyncStatusCheck::NextTimeout(16000, 20000, 30000), 10000u);
    EXPECT_EQ(AsyncStatusCheck::NextTimeout(0x80000000u, 100, 30000), 29900u);
    EXPECT_EQ(AsyncStatusCheck::NextTimeout(1000, 30000, 30000), 1u);
    unsigned t = 1000;
    // Each result feeds the next call. From 1000 the fifth step already meets the ceiling of
    // 29990, and 64 rounds are more than enough doublings to expose a wrap in 32 bits.
    for (int i = 0; i < 64; ++i) {
        t = AsyncStatusCheck::NextTimeout(t, 10, 30000);
        ASSERT_GT(t, 0u);
        ASSERT_LE(t, 30000u);
    }
}

using AsyncStatusCheckAgent = FakeAgent;

// The steps build on one folder and their order matters: each place searched is added or spoilt in
// turn, and a new locator looks again from the start.
TEST_F(AsyncStatusCheckAgent, FindsTheBundleByControlFileSharedFolderOrBesideTheLauncher) {
    char found[2048];
    const std::string other = m_dir + "/other";
    ::mkdir(other.c_str(), 0755);
    ::mkdir((other + "/Agent").c_str(), 0755);
    ::mkdir((other + "/Agent/Agent.app").c_str(), 0755);
    {
        // Both keys: agentdir wins; a value that ends the file is taken whole.
        std::ofstream(m_dir + "/L.DEBUG") << "rpntdir=" << other << "\nagentdir=" << m_dir << "/agent";
        AsyncStatusCheck check("", m_dir + "/L.app", "enUS");
        ASSERT_TRUE(check.FindAgentDir(found, sizeof found));
        EXPECT_EQ(std::string(found), m_dir + "/agent/Agent.app");
    }
    {
        // rpntdir names the folder above Agent, so Agent/Agent.app is added to it, where agentdir
        // gets just Agent.app. The carriage return must not end up in the path.
        std::ofstream(m_dir + "/L.DEBUG") << "rpntdir=" << other << "\r\n";
        AsyncStatusCheck check("", m_dir + "/L.app", "enUS");
        ASSERT_TRUE(check.FindAgentDir(found, sizeof found));
        EXPECT_EQ(std::string(found), other + "/Agent/Agent.app");
    }
    // A control file others may write is no developer's: not followed.
    ::chmod((m_dir + "/L.DEBUG").c_str(), 0666);
    {
        AsyncStatusCheck check("", m_dir + "/L.app", "enUS");
        EXPECT_FALSE(check.FindAgentDir(found, sizeof found));
    }
    ::unlink((m_dir + "/L.DEBUG").c_str());
    ::symlink((m_dir + "/agent").c_str(), (m_dir + "/L.DEBUG").c_str());
    {
        // The control file is now a symbolic link, which is not followed either, so nothing is
        // found although the agent folder still exists.
        AsyncStatusCheck check("", m_dir + "/L.app", "enUS");
        EXPECT_FALSE(check.FindAgentDir(found, sizeof found));
    }
    // Inside the launcher's bundle, then the shared data folder ahead of it.
    const std::string inside = m_dir + "/L.app/Apps/Rallypoint/Agent/Agent.app";
    ASSERT_EQ(std::system(("mkdir -p '" + inside + "'").c_str()), 0);
    {
        AsyncStatusCheck check("", m_dir + "/L.app", "enUS");
        ASSERT_TRUE(check.FindAgentDir(found, sizeof found));
        EXPECT_EQ(std::string(found), inside);
    }
    const std::string shared = m_dir + "/users/Shared/Rallypoint/Agent/Agent.app";
    ASSERT_EQ(std::system(("mkdir -p '" + shared + "'").c_str()), 0);
    // The bundle inside the launcher is still there, so finding the shared one proves which is
    // searched first.
    AsyncStatusCheck check("", m_dir + "/L.app", "enUS");
    ASSERT_TRUE(check.FindAgentDir(found, sizeof found));
    EXPECT_EQ(std::string(found), shared);
}

TEST_F(AsyncStatusCheckAgent, ASuccessfulCheckKeepsItsPortAndReadsThePid) {
    // The pid keeps its sign, and a reply without a type counts as "retail".
    SetRoute("GET /agent", 200, "{\n\t\"pid\" : -42,\n\t\"version\" : \"9\",\n\t\"authorization\" : \"t\"\n}");
    AsyncStatusCheck check("", m_dir + "/L.app", "enUS");
    ASSERT_TRUE(check.CheckOrStart());
    EXPECT_EQ(check.Pid(), -42);
    EXPECT_EQ(check.AgentType(), "retail");
    std::ofstream(m_dir + "/agent/Agent.dat") << 1;  // not read again after a success
    ASSERT_TRUE(check.CheckOrStart());
    EXPECT_EQ(check.Port(), m_server->Port());
}

TEST_F(AsyncStatusCheckAgent, AnAgentTheChannelRefusesIsReplacedByStartingOne) {
    // Refused as beta; the start then fails, since dir/agent/Agent.app is no bundle.
    AsyncStatusCheck check(0, m_dir + "/L.app", "enUS", AsyncStatusCheck::ChannelBeta);
    // A short timeout list keeps the failing start brief; the test allows it less than 5 s in all.
    check.SetTimeouts({500});
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(check.CheckOrStart());
    EXPECT_EQ(check.LastError(), 911);
    EXPECT_FALSE(check.Found());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

// Each body spoils one member: a pid that is text, a missing version, a missing authorization. Any
// one of them is enough to reject the reply.
TEST_F(AsyncStatusCheckAgent, AReplyWithoutItsMembersFailsTheCheck) {
    for (const char* body :
         {"{\n\t\"pid\" : \"x\",\n\t\"version\" : \"9\",\n\t\"authorization\" : \"t\"\n}",
          "{\n\t\"pid\" : 1,\n\t\"authorization\" : \"t\"\n}", "{\n\t\"pid\" : 1,\n\t\"version\" : \"9\"\n}"}) {
        SetRoute("GET /agent", 200, body);
        AsyncStatusCheck check("", m_dir + "/L.app", "enUS");
        check.SetTimeouts({500});
        EXPECT_FALSE(check.CheckOrStart()) << body;
        EXPECT_EQ(check.LastError(), 911) << body;  // it tried to start one
    }
}

TEST_F(AsyncStatusCheckAgent, ChecksFromSeveralThreadsShareOneLocator) {
    AsyncStatusCheck check("", m_dir + "/L.app", "enUS");
    std::atomic<int> found{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&] {
            // Adds one only when the check succeeds and the port is right, so 4 threads with 5
            // rounds must give exactly 20.
            for (int round = 0; round < 5; ++round) found += check.CheckOrStart() && check.Port() == m_server->Port();
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(found.load(), 20);
    EXPECT_EQ(check.Version(), "1.0.0.0");
}
