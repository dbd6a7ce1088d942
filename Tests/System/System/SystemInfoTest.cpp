/*
 * Compares the system queries with what the running Linux system reports through shell tools,
 * /proc and /etc/os-release, so expected values come from the host rather than from constants.
 * Shell fetches that reference text, and HasCpuFlag builds on it. Tests that change resource
 * limits run in a forked child, which keeps the test process's own limits intact and reports back
 * through its exit code. The version parsers are also tested on fixed input, independent of the
 * host.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Support/TestSupport.h"
#include "Tarnwell/Sys/Platform/Gestalt.h"
#include "Tarnwell/Sys/Platform/Sysctl.h"
#include "Tarnwell/Sys/System/SystemInfo.h"

using namespace Tarnwell::System;

namespace {

// Output of a shell command without its trailing line feed.
std::string Shell(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    // A failed start looks like a command with no output; the exit status is dropped as well, so
    // callers judge by the text alone.
    if (!pipe) return out;
    char buffer[512];
    while (std::fgets(buffer, sizeof(buffer), pipe)) out += buffer;
    pclose(pipe);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

bool HasCpuFlag(const std::string& flag) {
    // The flags of the first processor are split into one word per line, and -x demands a
    // whole-line match, so "sse" is not satisfied by "sse2".
    return Shell("grep -m1 '^flags' /proc/cpuinfo | tr ' ' '\\n' | grep -cx '" + flag + "'") == "1";
}

// Runs `body` in a child process (limits changed there stay there) and
// answers whether it exited with 0.
template <typename Body>
bool InChild(Body body) {
    pid_t child = fork();
    // _exit skips exit handlers and stdio flushing, so output buffered before the fork is not
    // printed twice. Test assertions in the child would not reach the parent, which is why bodies
    // return a code; 2, 3 and 4 mark different failing steps.
    if (child == 0) _exit(body());
    int status = 0;
    waitpid(child, &status, 0);
    // A child ended by a signal counts as a failure too.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

TEST(SystemInfo, CountsAndMemoryMatchTheSystemTools) {
    // nproc also obeys these, the system's count does not.
    EXPECT_EQ(std::stoi(Shell("env -u OMP_NUM_THREADS -u OMP_THREAD_LIMIT nproc")), GetLogicalCpuCount());
    EXPECT_GE(GetCpuCount(), 1);
    EXPECT_LE(GetCpuCount(), GetLogicalCpuCount());

    uint64_t memTotalKb = std::stoull(Shell("awk '/^MemTotal:/ {print $2}' /proc/meminfo"));
    // /proc/meminfo counts in units of 1024 bytes, and the match must be exact.
    EXPECT_EQ(memTotalKb * 1024, GetPhysicalMemory());
}

#if defined(__x86_64__) || defined(__i386__)
TEST(SystemInfo, CpuFeaturesMatchProcCpuinfo) {
    // The kernel lists SSE3 under the name "pni".
    const struct {
        const char* flag;
        int32_t bit;
    } features[] = {{"mmx", kCpuFeatureMMX},
                    {"sse", kCpuFeatureSSE},
                    {"sse2", kCpuFeatureSSE2},
                    {"pni", kCpuFeatureSSE3},
                    {"sse4_1", kCpuFeatureSSE4}};
    int32_t bits = GetCpuFeatures();
    // Comparing both sides as booleans catches a bit that is set without the flag as well as one
    // that is missing.
    for (const auto& f : features) EXPECT_EQ(HasCpuFlag(f.flag), (bits & f.bit) != 0) << f.flag;
    EXPECT_EQ(0, bits & (0x1 | 0x8 | 0x40 | kCpuFeatureAltiVec));
}
#endif

TEST(SystemInfo, UnknownNamesAreRefused) {
    size_t size = 4;
    int32_t value = 0;
    EXPECT_EQ(-1, Tarnwell::Platform::SysctlByName("hw.nosuchname", &value, &size));
    EXPECT_EQ(ENOENT, errno);
}

TEST(SystemInfo, RaiseFileLimitUpToTheHardLimitOrTenThousand) {
    EXPECT_TRUE(InChild([] {
        // Without privileges the hard limit can only go down.
        rlimit limit;
        getrlimit(RLIMIT_NOFILE, &limit);
        // The hard limit is kept at 4096 or less, below the cap of 10240, so the hard limit
        // decides the result. With 4096 the soft limit starts at 256 and must rise to 4096.
        const rlim_t hard = limit.rlim_max < 4096 ? limit.rlim_max : 4096;
        limit = {hard / 16, hard};
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return 2;
        if (!RaiseFileLimit()) return 3;
        getrlimit(RLIMIT_NOFILE, &limit);
        return limit.rlim_cur == hard && limit.rlim_max == hard ? 0 : 4;
    }));

    // This trial runs in a child of its own and just learns whether an unlimited hard limit is
    // permitted; the next check is skipped where it is not.
    bool canRaiseHard = InChild([] {
        rlimit limit = {256, RLIM_INFINITY};
        return setrlimit(RLIMIT_NOFILE, &limit) == 0 ? 0 : 1;
    });
    if (canRaiseHard) {
        EXPECT_TRUE(InChild([] {
            rlimit limit = {256, RLIM_INFINITY};
            setrlimit(RLIMIT_NOFILE, &limit);
            if (!RaiseFileLimit()) return 3;
            getrlimit(RLIMIT_NOFILE, &limit);
            // With no hard limit in the way, the soft limit stops at the cap.
            return limit.rlim_cur == 10240 ? 0 : 4;
        }));
    }

    // A soft limit already above the cap is not lowered.
    EXPECT_TRUE(InChild([] {
        rlimit limit;
        getrlimit(RLIMIT_NOFILE, &limit);
        // A hard limit of 20000 or less leaves too little room for this case, so the child reports
        // success without testing.
        if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max <= 20000) return 0;
        limit.rlim_cur = 20000;
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return 2;
        // Having nothing to raise must still count as success.
        if (!RaiseFileLimit()) return 3;
        getrlimit(RLIMIT_NOFILE, &limit);
        return limit.rlim_cur == 20000 ? 0 : 4;
    }));
}

TEST(SystemInfo, OSVersionFromOsRelease) {
    OSVersion version;
    GetOSVersion(&version);
    // A null pointer must be accepted without a crash.
    GetOSVersion(nullptr);
    // The shell sources the file itself, so it resolves the quoting independently of the code
    // under test.
    EXPECT_EQ(Shell(". /etc/os-release; echo \"$NAME\""), version.productName);
    std::string versionId = Shell(". /etc/os-release; echo \"$VERSION_ID\"");
    // Some distributions set no VERSION_ID, and std::stoi would throw on empty text. For "22.04"
    // it stops at the dot and gives 22.
    if (!versionId.empty()) {
        EXPECT_EQ(std::stoi(versionId), version.major);
    }
}

TEST(PlatformGestalt, ReadsOsReleaseFilesAndVersionIds) {
    TestSupport::TempDir dir;
    std::string path = dir / "os-release";
    // The temporary stream closes at the end of this statement, so the file is complete before it
    // is read. Its content mixes double quotes, single quotes, bare and empty values, and
    // PRETTY_NAME must not overwrite NAME.
    std::ofstream(path) << "# comment\nNAME=\"Fedora Linux\"\nVERSION_ID=39\nBUILD_ID='b-1'\n"
                           "VERSION_CODENAME=\nPRETTY_NAME=\"ignored\"\n";
    Tarnwell::Platform::OsRelease release;
    ASSERT_TRUE(Tarnwell::Platform::ReadOsRelease(path.c_str(), release));
    EXPECT_EQ("Fedora Linux", release.name);
    EXPECT_EQ("39", release.versionId);
    EXPECT_EQ("b-1", release.buildId);
    EXPECT_EQ("", release.codename);
    EXPECT_FALSE(Tarnwell::Platform::ReadOsRelease((dir / "missing").c_str(), release));

    const struct {
        const char* text;
        bool ok;
        int32_t major, minor, bugfix;
    } cases[] = {{"12", true, 12, 0, 0},       {"22.04", true, 22, 4, 0}, {"3.18.4", true, 3, 18, 4},
                 {"10.6.8.1", true, 10, 6, 8}, {"", false, 0, 0, 0},      {"rolling", false, 0, 0, 0}};
    // Absent parts become 0, a fourth part is ignored, and "04" is read as decimal 4.
    for (const auto& c : cases) {
        // Starting at -1 proves that the zeros for absent parts are really written.
        int32_t major = -1, minor = -1, bugfix = -1;
        EXPECT_EQ(c.ok, Tarnwell::Platform::ParseVersionId(c.text, major, minor, bugfix)) << c.text;
        if (c.ok) {
            EXPECT_EQ(c.major, major) << c.text;
            EXPECT_EQ(c.minor, minor) << c.text;
            EXPECT_EQ(c.bugfix, bugfix) << c.text;
        }
    }
}
