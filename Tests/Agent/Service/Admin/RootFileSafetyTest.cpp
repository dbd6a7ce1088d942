/*
 * Checks the file work that may run with root's rights: granting a user access to a tree, deleting
 * a tree and keeping commands within their allowed roots, along with reading a process's ids and
 * finding who listens on a port. The fixture makes two temporary folders and plants links in the
 * first that lead into the second. Tests act on the first and then look for changes in the second.
 * Some need root and skip themselves without it; others pick the expected owner from the effective
 * uid.
 */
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

// Uses lstat, so a link reports its own mode and not its target's. The mask drops the file type
// and keeps the permission, set-id and sticky bits. A path that cannot be read gives 0, the same
// as a mode of 0000.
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

    // Roots are taken from m_root only, so whatever lies in m_outside counts as out of bounds.
    TestSupport::TempDir m_root;
    TestSupport::TempDir m_outside;
};

// Root repairs for another user (nobody); a user repairs for itself.
UserRights RepairUser() { return ::geteuid() == 0 ? Nobody() : UserRights(); }
// The owner expected after a repair for RepairUser. Without root a process cannot give files away,
// so the owner then stays the test's own uid.
uid_t RepairUid() { return ::geteuid() == 0 ? kNobody : ::geteuid(); }

// A missing path gives -1 and not 0, so it cannot be mistaken for a file that root owns.
uid_t OwnerOf(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
}

TEST_F(RootFileSafetyTest, GrantGivesTheUserTheTreeButNoLinkTarget) {
    ::chmod(In("tree").c_str(), 0600);  // lacks x: needs the grant
    EXPECT_TRUE(GrantUserAccessSafely(In("tree"), RepairUser()));
    // The owner gains what it needs; group and others gain nothing.
    EXPECT_EQ(0700u, ModeOf(In("tree")));
    // A folder needs x to be entered, so 0600 becomes 0700. The file needs no x and keeps 0600.
    EXPECT_EQ(0700u, ModeOf(In("tree/sub")));
    EXPECT_EQ(0600u, ModeOf(In("tree/sub/file")));
    for (const char* name : {"tree", "tree/sub", "tree/sub/file"}) EXPECT_EQ(RepairUid(), OwnerOf(In(name))) << name;
    // Had the walk followed to-folder or to-file, the owner or mode out here could have changed.
    // When run as root, the owner check would show a target handed to nobody.
    EXPECT_EQ(0700u, ModeOf(Out("secret")));
    EXPECT_EQ(0600u, ModeOf(Out("secret/keep")));
    EXPECT_EQ(::geteuid(), OwnerOf(Out("secret")));
}

// A bundle that holds the elevation helper: nobody may come to own what
// runs as root, and nothing there becomes writable by others. Plain files
// are never asked to be executable.
TEST_F(RootFileSafetyTest, ATreeWithTheHelperKeepsItsOwnersAndModes) {
    ::mkdir(In("Sel.app").c_str(), 0755);
    ::mkdir(In("Sel.app/Contents").c_str(), 0500);
    ::mkdir(In("Sel.app/Contents/MacOS").c_str(), 0555);
    std::ofstream(In("Sel.app/Contents/MacOS/tarnwell-elevate")) << "x";
    ::chmod(In("Sel.app/Contents/MacOS/tarnwell-elevate").c_str(), 0555);
    std::ofstream(In("Sel.app/Contents/Info.plist")) << "x";
    ::chmod(In("Sel.app/Contents/Info.plist").c_str(), 0444);
    EXPECT_EQ(1u, NeededAccess(In("Sel.app/Contents/Info.plist"), S_IFREG | 0444));
    // Inside the bundle a folder is asked for 5, read 4 plus search 1, without write. The folder
    // "data" lies outside the bundle and is asked for 7. It is not created here: the mode is
    // passed in by the caller.
    EXPECT_EQ(5u, NeededAccess(In("Sel.app/Contents/MacOS"), S_IFDIR | 0555));
    EXPECT_EQ(7u, NeededAccess(In("data"), S_IFDIR | 0555));

    // The start path is a folder within the bundle, not the bundle itself, and the same restraint
    // must hold. The call succeeds although it changes nothing.
    EXPECT_TRUE(GrantUserAccessSafely(In("Sel.app/Contents"), RepairUser()));
    const struct {
        const char* name;
        mode_t mode;
    } expected[] = {{"Sel.app/Contents", 0500},
                    {"Sel.app/Contents/MacOS", 0555},
                    {"Sel.app/Contents/MacOS/tarnwell-elevate", 0555},
                    {"Sel.app/Contents/Info.plist", 0444}};
    for (const auto& item : expected) {
        EXPECT_EQ(item.mode, ModeOf(In(item.name))) << item.name;
        // When run as root the repair is for nobody, so an owner that is still the effective uid
        // shows that no file was handed over.
        EXPECT_EQ(::geteuid(), OwnerOf(In(item.name))) << item.name;
    }
}

// A version folder holds a program root may start: whoever owned it could
// swap that program, so only the owner's bits change.
TEST_F(RootFileSafetyTest, AFolderHoldingABundleKeepsItsOwner) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to own what another user needs";
    ::mkdir(In("Agent.5").c_str(), 0500);
    ::mkdir(In("Agent.5/Agent.app").c_str(), 0755);
    // The owner's bits go from 0500 to 0700 and the owner stays root. True therefore does not mean
    // here that nobody can enter the folder.
    EXPECT_TRUE(GrantUserAccessSafely(In("Agent.5"), Nobody()));
    EXPECT_EQ(0u, OwnerOf(In("Agent.5")));
    EXPECT_EQ(0700u, ModeOf(In("Agent.5")));
    EXPECT_EQ(0u, OwnerOf(In("Agent.5/Agent.app")));
}

TEST_F(RootFileSafetyTest, GrantRefusesAStartPathThatIsALink) {
    ::chmod(Out("secret").c_str(), 0600);
    // The mode was set to 0600 beforehand because a repair through the link would raise it to
    // 0700; finding 0600 afterwards shows the target was left alone.
    EXPECT_FALSE(GrantUserAccessSafely(In("tree/sub/to-folder"), RepairUser()));
    EXPECT_EQ(0600u, ModeOf(Out("secret")));
}

TEST_F(RootFileSafetyTest, DeleteRemovesLinksNotTheirTargets) {
    EXPECT_TRUE(DeleteTreeSafely(In("tree")));
    EXPECT_NE(0, ::access(In("tree").c_str(), F_OK));
    EXPECT_EQ(0, ::access(Out("secret/keep").c_str(), F_OK));
    // The tree is already gone, and deleting a missing tree counts as a failure.
    EXPECT_FALSE(DeleteTreeSafely(In("tree")));
}

TEST_F(RootFileSafetyTest, DeleteOfALinkedFolderFails) {
    // A link as the start path is refused outright, unlike links met inside a tree, which are
    // removed themselves.
    EXPECT_FALSE(DeleteTreeSafely(In("tree/sub/to-folder")));
    EXPECT_EQ(0, ::access(Out("secret/keep").c_str(), F_OK));
}

TEST_F(RootFileSafetyTest, ConfinementByRealPath) {
    std::vector<std::string> roots = {m_root.Path() + "/tree"};
    struct Case {
        std::string path;
        bool confined;
    };
    // The resolved path decides, not its text: sub/../sub/file stays inside, while a link in the
    // tree that leads out does not. The last part may be missing, as in not-yet-made. The name
    // "tree-other" begins with the root's text, so a plain prefix comparison would wrongly accept
    // it.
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
    // An empty list of roots allows nothing; it does not mean that there is no limit.
    EXPECT_FALSE(IsPathConfined(In("tree"), {}));
}

TEST_F(RootFileSafetyTest, AsRootCommandsStayInsideTheirRoots) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    CommandPolicy policy;
    policy.roots.push_back(In("tree"));
    // The path's text lies under the root, but the link resolves to the folder outside it, so Run
    // has to fail.
    DeleteFolderCommand escape(In("tree/sub/to-folder"));
    escape.SetPolicy(policy);
    EXPECT_FALSE(escape.Run());
    FixFolderPermissionsCommand outside(Out("secret"));
    outside.SetPolicy(policy);
    ::chmod(Out("secret").c_str(), 0600);
    EXPECT_FALSE(outside.Run());
    EXPECT_EQ(0600u, ModeOf(Out("secret")));
}

// Every command, whichever path it names outside its roots, does nothing.
TEST_F(RootFileSafetyTest, AsRootEveryCommandIsConfinedBeforeItRuns) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    CommandPolicy policy;
    policy.roots.push_back(In("tree"));
    // If started, the script would create "ran", so the absence of that file shows that it did not
    // run.
    std::ofstream(Out("prog")) << "#!/bin/sh\ntouch " << Out("ran") << "\n";
    ::chmod(Out("prog").c_str(), 0755);
    // Each command names at least one path outside "tree". The two moves cover both directions, a
    // destination outside and a source outside, so checking only one of a command's paths would
    // not be enough.
    RemoteCommandPtr commands[] = {
        new MovePathCommand(In("tree/sub/file"), Out("moved")),
        new MovePathCommand(Out("secret/keep"), In("tree/stolen")),
        new ExecuteBinaryCommand(Out("prog"), {}, true),
        new PreallocateFileCommand(Out("big"), 4096),
        new CreateFolderCommand(Out("made")),
        new CreateLinkCommand(In("tree/sub/file"), Out("link"), "", "", ""),
        new DeleteFolderCommand(Out("secret")),
    };
    for (RemoteCommandPtr& command : commands) {
        command->SetPolicy(policy);
        EXPECT_FALSE(command->Run()) << command->TypeName();
    }
    for (const char* name : {"moved", "ran", "big", "made", "link"})
        EXPECT_NE(0, ::access(Out(name).c_str(), F_OK)) << name;
    // A refused move must leave its source where it was, and the refused delete must leave the
    // content of "secret" intact.
    EXPECT_EQ(0, ::access(In("tree/sub/file").c_str(), F_OK));
    EXPECT_EQ("precious", TestSupport::ReadText(Out("secret/keep")));
    // Inside its roots the same command runs.
    RemoteCommandPtr inside(new MovePathCommand(In("tree/sub/file"), In("tree/moved")));
    inside->SetPolicy(policy);
    EXPECT_TRUE(inside->Run());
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

    ::mkdir(In("usable").c_str(), 0750);  // already the user's: left as it is
    ::chown(In("usable").c_str(), kNobody, kNobody);
    FixFolderPermissionsCommand unchanged(In("usable"));
    unchanged.SetPolicy(policy);
    // The owner already has all three rights through 0750, so the repair succeeds without touching
    // the mode.
    EXPECT_TRUE(unchanged.Run());
    EXPECT_EQ(0750u, ModeOf(In("usable")));

    ::mkdir(In("closed").c_str(), 0755);                        // root's, and nobody may not write
    // The last argument adds read 4, write 2 and search 1. Root passes with 7 on a 0755 folder it
    // owns, while nobody counts among the others with 5 and so lacks the 2.
    EXPECT_TRUE(CheckAccessAs(In("closed"), UserRights(), 7));  // root's own view
    EXPECT_FALSE(CheckAccessAs(In("closed"), Nobody(), 2));
    ::mkdir(In("opened").c_str(), 0600);
    for (const char* name : {"closed", "opened"}) {
        FixFolderPermissionsCommand fix(In(name));
        fix.SetPolicy(policy);
        EXPECT_TRUE(fix.Run()) << name;
        EXPECT_TRUE(CheckAccessAs(In(name), Nobody(), 7)) << name;
        // The mask 022 covers write for group and others. Nobody must gain full access without the
        // folder becoming writable by everyone.
        EXPECT_EQ(0u, ModeOf(In(name)) & 022) << name;
    }
}

TEST(ProcessRightsTest, ReadsOwnIds) {
    UserRights rights;
    ASSERT_TRUE(ReadProcessRights(::getpid(), rights));
    EXPECT_EQ(::getuid(), rights.uid);
    EXPECT_EQ(::getgid(), rights.gid);
    // A pid that names no process must be reported as a failure.
    EXPECT_FALSE(ReadProcessRights(-5, rights));
}

TEST(ListeningTest, KnowsWhichProcessServesAPort) {
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address));
    // The port was left 0 in the address, so the system picked a free one at bind; it has to be
    // read back before it can be asked about.
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    int port = ntohs(address.sin_port);
    EXPECT_FALSE(IsListeningOn(::getpid(), port));  // bound, not yet listening
    ASSERT_EQ(0, ::listen(listener, 4));
    EXPECT_TRUE(IsListeningOn(::getpid(), port));
    // The port does have a listener now, but another process holds it, so the answer depends on
    // the pid as well. Port 0 below matches nothing and is no wildcard.
    EXPECT_FALSE(IsListeningOn(::getppid(), port));
    EXPECT_FALSE(IsListeningOn(::getpid(), 0));
    ::close(listener);
    EXPECT_FALSE(IsListeningOn(::getpid(), port));
}

}  // namespace
