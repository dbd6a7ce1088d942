/*
 * Checks the platform helpers against the real system: the release channel read from a bundle
 * path, the Agent's own folders, path checks, special folders, child processes, window activation
 * and the local address. Most cases are tables of inputs with their expected answers. The special
 * folder and process tests go further: they look at the file system, and fork a child that is
 * found, killed and collected in that order.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "Agent/Service/App/AgentPlatform.h"
#include "Agent/Service/TestResources.h"

namespace {

class AgentPlatformTest : public ::testing::Test, public TestResources::LoggedTest {
protected:
    std::string Temp(const std::string& name) const { return TempDir() + "/" + name; }
    std::string TempDir() const { return m_dir.Path(); }
    TestSupport::TempDir m_dir;
};

TEST_F(AgentPlatformTest, ReleaseChannelOfTheVersionFolder) {
    // The folder that holds the bundle decides. "Agent.beta.17" has a middle part, which is the
    // channel, returned in the case it was written in; "Agent.1234" and "Agent." have none and
    // count as retail. A name without that pattern, such as "Agent.beta" with no number after it,
    // gives debug. A slash at the end of the path changes nothing.
    struct Case {
        const char* bundle;
        const char* channel;
    } cases[] = {
        {"/root/Agent.beta.17/Agent.app", "beta"}, {"/root/Agent.ptr.5/Agent.app", "ptr"},
        {"/root/agent.Beta.3/Agent.app", "Beta"},  {"/root/Agent.1234/Agent.app", "retail"},
        {"/root/Agent./Agent.app", "retail"},      {"/root/Agent/Agent.app", "debug"},
        {"/root/Agent.beta/Agent.app", "debug"},   {"/root/Other.17/Agent.app", "debug"},
        {"/root/Agent.17/Agent.app/", "retail"},   {"Agent.app", "debug"},
    };
    for (const Case& c : cases) EXPECT_EQ(Agent::ReleaseChannelForBundlePath(c.bundle), c.channel) << c.bundle;
    // The test program is no bundle in a version folder.
    EXPECT_EQ(Agent::GetReleaseChannel(), "debug");
}

TEST_F(AgentPlatformTest, OwnFoldersAndVersion) {
    std::string directory = Agent::GetAgentDirectory();
    // Calling back() on an empty string is undefined, so the test has to stop here if there is no
    // directory.
    ASSERT_FALSE(directory.empty());
    EXPECT_EQ(directory.back(), '/');
    std::string root = Agent::GetAgentRootDirectory();
    EXPECT_EQ(root.back(), '/');
    // The root is a true prefix of the directory, and since both end in a slash the match falls on
    // a folder boundary.
    EXPECT_EQ(directory.compare(0, root.size(), root), 0);
    EXPECT_LT(root.size(), directory.size());
    EXPECT_FALSE(Agent::GetAgentBundleName().empty());
    // The test program has no Info.plist: the version stays unset.
    EXPECT_EQ(Agent::GetAgentVersionString(), "-1.-1.-1.-1");
}

TEST_F(AgentPlatformTest, PathChecks) {
    for (const char* bad : {"a;b", "a<b", "a>b", "a|b", "a?b", "a*b", "a\"b", "100%"})
        EXPECT_FALSE(Agent::IsValidPathName(bad)) << bad;
    // An empty or null name counts as valid, so callers that need a name have to test for that
    // themselves.
    for (const char* good : {"a:b", "a/b", "plain name", "", static_cast<const char*>(nullptr)})
        EXPECT_TRUE(Agent::IsValidPathName(good)) << (good ? good : "null");

    // This is a plain prefix test that ignores case and takes either slash, so "/Systematic"
    // counts as a system path as well.
    for (const char* system : {"/System", "/system/Library", "/Systematic", "\\System\\x"})
        EXPECT_TRUE(Agent::IsSystemPath(system)) << system;
    for (const char* other : {"/Sys", "/usr/System", "System", static_cast<const char*>(nullptr)})
        EXPECT_FALSE(Agent::IsSystemPath(other)) << (other ? other : "null");

    EXPECT_FALSE(Agent::IsOnEjectableMedia(TempDir().c_str()));
    // A path that does not exist is answered with false, the same as one on a fixed disk.
    EXPECT_FALSE(Agent::IsOnEjectableMedia("/no/such/path"));
}

TEST_F(AgentPlatformTest, SpecialFolders) {
    const char* home = std::getenv("HOME");
    ASSERT_NE(home, nullptr);
    EXPECT_EQ(Agent::GetSpecialFolderPath(1), std::string(home) + "/Applications/");
    // Kind 1 ends in a slash and the others do not, which matters when a file name is appended.
    EXPECT_EQ(Agent::GetSpecialFolderPath(2), std::string(home) + "/Desktop");
    struct stat info;
    // Asking for the desktop only names the folder, in contrast to kinds 3 to 6, which are created
    // by the call.
    EXPECT_NE(::stat((std::string(home) + "/Desktop").c_str(), &info), 0);  // not made
    for (int kind = 3; kind <= 6; ++kind) {
        std::string path = Agent::GetSpecialFolderPath(kind);
        ASSERT_FALSE(path.empty()) << kind;
        EXPECT_NE(path.back(), '/') << kind;
        EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;  // made when missing
        EXPECT_TRUE(S_ISDIR(info.st_mode)) << path;
        EXPECT_EQ(path.compare(0, std::strlen(home), home), 0) << path;  // all in the isolated home
    }
    // Kinds outside 1 to 6 give an empty text.
    EXPECT_EQ(Agent::GetSpecialFolderPath(0), "");
    EXPECT_EQ(Agent::GetSpecialFolderPath(7), "");
}

TEST_F(AgentPlatformTest, ChildProcessesAndKill) {
    // These values could not come from a successful search, so they show whether the call wrote to
    // its outputs.
    pid_t child = -7;
    std::string bundle = "unchanged";
    // The child only waits for a signal, so it stays alive and has no children of its own until
    // the test kills it.
    pid_t lonely = ::fork();
    if (lonely == 0) {
        ::pause();
        ::_exit(0);
    }
    ASSERT_GT(lonely, 0);
    // A process without children leaves the outputs alone.
    EXPECT_EQ(Agent::FindChildProcess(lonely, child, bundle), 0);
    EXPECT_EQ(child, -7);
    EXPECT_EQ(bundle, "unchanged");

    EXPECT_EQ(Agent::FindChildProcess(::getpid(), child, bundle), 1);
    EXPECT_EQ(child, lonely);
    // readlink adds no terminator; the zeroed buffer and the byte held back supply it. The child
    // was forked without starting another program, so its executable is the test's own.
    char self[4096] = {};
    ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
    EXPECT_EQ(bundle, self);

    EXPECT_TRUE(Agent::KillProcess(lonely));
    int status = 0;
    // KillProcess leaves the child uncollected, otherwise this waitpid would fail. The status then
    // proves that SIGKILL ended it.
    ASSERT_EQ(::waitpid(lonely, &status, 0), lonely);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
}

TEST_F(AgentPlatformTest, BringToFrontWithoutDisplayAnswersAtOnce) {
    TestSupport::ScopedEnv noDisplay("DISPLAY", nullptr);
    // One clock covers both calls. A single search would already take 25 * 250 ms = 6.25 s, more
    // than the 5 s allowed.
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(Agent::BringProcessToFront(::getpid()));
    EXPECT_FALSE(Agent::BringProcessToFront(-1));
    // Looking for a window would take 25 pauses of 250 ms per call.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_NE(LogText("Logs/Agent.log").find("no X display"), std::string::npos);
}

TEST_F(AgentPlatformTest, LocalAddressIsDotted) {
    std::string address;
    Agent::GetLocalAddressText(address);
    in_addr parsed;
    // inet_pton returns 1 only for a complete dotted IPv4 address, so an empty text fails here
    // too.
    EXPECT_EQ(::inet_pton(AF_INET, address.c_str(), &parsed), 1) << address;
}

}  // namespace
