// Who a root process's helper programs run as: the session's login user.
#include <pwd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "Support/TestSupport.h"
#include "Tarnwell/Sys/Platform/Spawn.h"

namespace {

using Tarnwell::Platform::FindLoginUser;
using Tarnwell::Platform::LoginUser;

// Compares whole NAME=value entries, so a negative check rules out just that one value, not the
// variable.
bool HasEntry(const LoginUser& user, const std::string& entry) {
    return std::find(user.environment.begin(), user.environment.end(), entry) != user.environment.end();
}

// The kernel gives 4294967295, which is -1 as an unsigned 32-bit number, when no login user was
// recorded. That, 0 for root and an unreadable file all count as not set.
bool AuditLoginUidSet() {
    std::string text = TestSupport::ReadText("/proc/self/loginuid");
    return !text.empty() && text != "4294967295" && text != "0";
}

// Skipped when the session has a recorded login user, since the variables set here would then not
// decide the result. Each block restores its variables at its end, so the cases do not mix.
TEST(LoginUser, TakenFromSudoOrPkexecNeverRoot) {
    if (AuditLoginUidSet()) GTEST_SKIP() << "the session names its own login user";
    struct passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    std::string uid = std::to_string(nobody->pw_uid);
    {
        TestSupport::ScopedEnv sudo("SUDO_UID", uid.c_str());
        TestSupport::ScopedEnv home("HOME", "/root");
        TestSupport::ScopedEnv runtime("XDG_RUNTIME_DIR", "/run/user/0");
        TestSupport::ScopedEnv kept("TARNWELL_TEST_KEPT", "yes");
        // Root's private temporary folder: the user could use it neither to write nor through its check.
        TestSupport::ScopedEnv temporary("TARNWELL_TMP_DIR", "/root");
        LoginUser user = FindLoginUser();
        ASSERT_TRUE(user.found);
        EXPECT_EQ(user.uid, nobody->pw_uid);
        EXPECT_EQ(user.gid, nobody->pw_gid);
        // The primary group has to be in the supplementary list as well.
        EXPECT_NE(std::find(user.groups.begin(), user.groups.end(), nobody->pw_gid), user.groups.end());
        EXPECT_TRUE(HasEntry(user, std::string("HOME=") + nobody->pw_dir));
        EXPECT_TRUE(HasEntry(user, "USER=nobody"));
        // Unrelated variables pass through; those that point into root's own folders must not.
        EXPECT_TRUE(HasEntry(user, "TARNWELL_TEST_KEPT=yes"));
        EXPECT_FALSE(HasEntry(user, "HOME=/root"));
        EXPECT_FALSE(HasEntry(user, "XDG_RUNTIME_DIR=/run/user/0"));
        EXPECT_FALSE(HasEntry(user, "TARNWELL_TMP_DIR=/root"));
    }
    // Giving the folder to another user takes root.
    if (geteuid() == 0) {
        // A temporary folder the user owns stays theirs.
        TestSupport::TempDir dir;
        ASSERT_EQ(chown(dir.Path().c_str(), nobody->pw_uid, nobody->pw_gid), 0);
        TestSupport::ScopedEnv sudo("SUDO_UID", uid.c_str());
        TestSupport::ScopedEnv temporary("TARNWELL_TMP_DIR", dir.Path().c_str());
        EXPECT_TRUE(HasEntry(FindLoginUser(), "TARNWELL_TMP_DIR=" + dir.Path()));
    }
    {
        // With SUDO_UID removed, PKEXEC_UID alone has to lead to the user.
        TestSupport::ScopedEnv sudo("SUDO_UID", nullptr);
        TestSupport::ScopedEnv pkexec("PKEXEC_UID", uid.c_str());
        EXPECT_EQ(FindLoginUser().uid, nobody->pw_uid);
    }
    // Root, an empty value, a number with trailing letters and the -1 user are all refused: 12abc
    // must not be read as 12. PKEXEC_UID is removed so that it cannot supply an answer instead.
    for (const char* value : {"0", "", "12abc", "4294967295"}) {
        TestSupport::ScopedEnv sudo("SUDO_UID", value);
        TestSupport::ScopedEnv pkexec("PKEXEC_UID", nullptr);
        EXPECT_FALSE(FindLoginUser().found) << value;
    }
}

TEST(LoginUser, SpawnAsUserRunsTheProgramWithThatUsersIds) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    TestSupport::TempDir dir;
    // The folder belongs to root, but the shell runs as 65534 and has to create its files there.
    chmod(dir.Path().c_str(), 01777);
    std::string out = dir / "ids.txt";
    // Writes to a .part file and renames it at the end, so the polling below never sees the first
    // ID without the second.
    std::string script = "id -u > " + out + ".part; id -g >> " + out + ".part; mv " + out + ".part " + out;
    char* argv[] = {const_cast<char*>("/bin/sh"), const_cast<char*>("-c"), script.data(), nullptr};
    // The child gets just this environment, and the script needs PATH to find id and mv.
    char* envp[] = {const_cast<char*>("PATH=/usr/bin:/bin"), nullptr};
    gid_t groups[] = {65534};
    ASSERT_EQ(Tarnwell::Platform::SpawnAsUser("/bin/sh", argv, envp, 65534, 65534, groups, 1), 0);
    ASSERT_TRUE(TestSupport::Eventually([&] { return !TestSupport::ReadText(out).empty(); }));
    EXPECT_EQ(TestSupport::ReadText(out), "65534\n65534\n");
    // A program that cannot be started is reported to the caller by a non-zero result.
    EXPECT_NE(Tarnwell::Platform::SpawnAsUser("/nonexistent/program", argv, envp, 65534, 65534, groups, 1), 0);
}

}  // namespace
