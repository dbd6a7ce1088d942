#include "Agent/Service/Admin/RootFileSafety.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "Agent/Service/Admin/RemoteCommands.h"
#include "Agent/Service/TestResources.h"

using namespace Agent::Admin;

namespace {

constexpr uid_t kNobody = 65534;

mode_t ModeOf(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

UserRights Nobody() {
    UserRights rights;
    rights.uid = kNobody;
    rights.gid = kNobody;
    return rights;
}

class RootFileSafetyTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::mkdir(In("tree").c_str(), 0700);
        ::mkdir(In("tree/sub").c_str(), 0600);
        std::ofstream(In("tree/sub/file")) << "x";
        ::chmod(In("tree/sub/file").c_str(), 0600);
        // Outside the tree, reached only through links planted in it.
        ::mkdir(Out("secret").c_str(), 0700);
        std::ofstream(Out("secret/keep")) << "precious";
        ::chmod(Out("secret/keep").c_str(), 0600);
        ::symlink(Out("secret").c_str(), In("tree/sub/to-folder").c_str());
        ::symlink(Out("secret/keep").c_str(), In("tree/to-file").c_str());
    }
    std::string In(const std::string& name) const { return m_root / name; }
    std::string Out(const std::string& name) const { return m_outside / name; }

    TestSupport::TempDir m_root;
    TestSupport::TempDir m_outside;
};

TEST_F(RootFileSafetyTest, GrantOpensTheTreeButNoLinkTarget) {
    ::chmod(In("tree").c_str(), 0600);  // lacks x: needs the grant
    EXPECT_TRUE(GrantAllPermissionsSafely(In("tree")));
    EXPECT_EQ(0777u, ModeOf(In("tree")));
    EXPECT_EQ(0777u, ModeOf(In("tree/sub")));
    EXPECT_EQ(0777u, ModeOf(In("tree/sub/file")));
    EXPECT_EQ(0700u, ModeOf(Out("secret")));
    EXPECT_EQ(0600u, ModeOf(Out("secret/keep")));
}

TEST_F(RootFileSafetyTest, GrantRefusesAStartPathThatIsALink) {
    ::chmod(Out("secret").c_str(), 0600);
    EXPECT_FALSE(GrantAllPermissionsSafely(In("tree/sub/to-folder")));
    EXPECT_EQ(0600u, ModeOf(Out("secret")));
}

TEST_F(RootFileSafetyTest, DeleteRemovesLinksNotTheirTargets) {
    EXPECT_TRUE(DeleteTreeSafely(In("tree")));
    EXPECT_NE(0, ::access(In("tree").c_str(), F_OK));
    EXPECT_EQ(0, ::access(Out("secret/keep").c_str(), F_OK));
    EXPECT_FALSE(DeleteTreeSafely(In("tree")));
}

TEST_F(RootFileSafetyTest, DeleteOfALinkedFolderFails) {
    EXPECT_FALSE(DeleteTreeSafely(In("tree/sub/to-folder")));
    EXPECT_EQ(0, ::access(Out("secret/keep").c_str(), F_OK));
}

TEST_F(RootFileSafetyTest, ConfinementByRealPath) {
    std::vector<std::string> roots = {m_root.Path() + "/tree"};
    struct Case { std::string path; bool confined; };
    const Case cases[] = {
        {In("tree"), true},
        {In("tree/sub/file"), true},
        {In("tree/sub/not-yet-made"), true},
        {In("tree/sub/../sub/file"), true},
        {In("tree/../"), false},
        {In("tree-other"), false},
        {In("tree/sub/to-folder"), false},
        {In("tree/sub/to-folder/keep"), false},
        {In("tree/to-file"), false},
        {In("missing/deeper"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(c.confined, IsPathConfined(c.path, roots));
    }
    EXPECT_FALSE(IsPathConfined(In("tree"), {}));
}

TEST_F(RootFileSafetyTest, AsRootCommandsStayInsideTheirRoots) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    CommandPolicy policy;
    policy.roots.push_back(In("tree"));
    DeleteFolderCommand escape(In("tree/sub/to-folder"));
    escape.SetPolicy(policy);
    EXPECT_FALSE(escape.Execute());
    FixFolderPermissionsCommand outside(Out("secret"));
    outside.SetPolicy(policy);
    ::chmod(Out("secret").c_str(), 0600);
    EXPECT_FALSE(outside.Execute());
    EXPECT_EQ(0600u, ModeOf(Out("secret")));
}

// A repair is judged with the parent user's rights: root could always get in.
TEST_F(RootFileSafetyTest, RepairVerifiedWithTheUsersRights) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    ::chmod(m_root.Path().c_str(), 0755);
    // A TMPDIR below a private folder (say /root) is closed to nobody anyway.
    if (!CheckAccessAs(m_root.Path(), Nobody(), 5)) GTEST_SKIP() << "the temporary folder is closed to nobody";
    CommandPolicy policy;
    policy.roots.push_back(m_root.Path());
    policy.user = Nobody();

    ::mkdir(In("closed").c_str(), 0755);  // has r, w and x bits: left as it is
    FixFolderPermissionsCommand unchanged(In("closed"));
    unchanged.SetPolicy(policy);
    EXPECT_FALSE(unchanged.Execute());

    ::mkdir(In("opened").c_str(), 0600);  // lacks x: gets all permissions
    FixFolderPermissionsCommand opened(In("opened"));
    opened.SetPolicy(policy);
    EXPECT_TRUE(opened.Execute());
    EXPECT_TRUE(CheckAccessAs(In("opened"), Nobody(), 7));
    EXPECT_FALSE(CheckAccessAs(In("closed"), Nobody(), 2));
    EXPECT_TRUE(CheckAccessAs(In("closed"), UserRights(), 7));  // root's own view
}

TEST(ProcessRightsTest, ReadsOwnIds) {
    UserRights rights;
    ASSERT_TRUE(ReadProcessRights(::getpid(), rights));
    EXPECT_EQ(::getuid(), rights.uid);
    EXPECT_EQ(::getgid(), rights.gid);
    EXPECT_FALSE(ReadProcessRights(-5, rights));
}

TEST(ListeningTest, KnowsWhichProcessServesAPort) {
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address));
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    int port = ntohs(address.sin_port);
    EXPECT_FALSE(IsListeningOn(::getpid(), port));  // bound, not yet listening
    ASSERT_EQ(0, ::listen(listener, 4));
    EXPECT_TRUE(IsListeningOn(::getpid(), port));
    EXPECT_FALSE(IsListeningOn(::getppid(), port));
    EXPECT_FALSE(IsListeningOn(::getpid(), 0));
    ::close(listener);
    EXPECT_FALSE(IsListeningOn(::getpid(), port));
}

}  // namespace
