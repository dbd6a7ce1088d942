// The main-bundle rule: X.app when the executable lies in
// X.app/Contents/MacOS, else the executable's folder.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "Support/TestSupport.h"
#include "Tarnwell/Sys/Platform/Bundle.h"
#include "Tarnwell/Sys/Platform/InfoPlist.h"
#include "Tarnwell/Sys/Platform/ProcessList.h"
#include "Tarnwell/Sys/String/Path.h"

namespace P = Tarnwell::Platform;

namespace {

// Returns what the program prints, or an empty string when no shell could be started; the exit
// status is not looked at. The single quotes let the path hold spaces, but not a single quote.
std::string RunProgram(const std::string& program) {
    std::string out;
    if (FILE* p = popen(("'" + program + "'").c_str(), "r")) {
        char buf[4096];
        while (fgets(buf, sizeof buf, p)) out += buf;
        pclose(p);
    }
    return out;
}

// Uses the error_code overload, so a failed copy becomes false and the test's assertion reports it
// instead of an exception. Since `to` does not exist yet, it becomes the copy itself rather than
// its parent.
bool CopyTree(const std::string& from, const std::string& to) {
    std::error_code error;
    std::filesystem::copy(from, to, std::filesystem::copy_options::recursive, error);
    return !error;
}

// Replaces a file the copied fixture may already have at that place, and sets mode 0755 so the
// shell can run the result.
bool CopyExecutable(const std::string& from, const std::string& to) {
    namespace fs = std::filesystem;
    std::error_code error;
    if (!fs::copy_file(from, to, fs::copy_options::overwrite_existing, error)) return false;
    fs::permissions(to, fs::perms(0755), error);
    return !error;
}

}  // namespace

// Both functions agree inside a bundle and differ outside one: for /usr/bin/tool the first gives
// the folder /usr/bin, the second the executable itself. The Agent.7 row has a dotted folder above
// the real bundle that must not be taken for it, and /tool must give "/" rather than an empty
// folder.
TEST(BundleRule, Table) {
    struct Case {
        const char* executable;
        const char* bundle;
        const char* ofExecutable;  // another process's bundle: the executable itself outside one
    };
    const Case cases[] = {
        {"/games/Hello.app/Contents/MacOS/Hello", "/games/Hello.app", "/games/Hello.app"},
        {"/a/Agent.7/Agent.app/Contents/MacOS/agent", "/a/Agent.7/Agent.app", "/a/Agent.7/Agent.app"},
        {"Hello.app/Contents/MacOS/Hello", "Hello.app", "Hello.app"},
        {"/usr/bin/tool", "/usr/bin", "/usr/bin/tool"},
        // No .app folder, and a name of only ".app".
        {"/x/Contents/MacOS/tool", "/x/Contents/MacOS", "/x/Contents/MacOS/tool"},
        {"/x/.app/Contents/MacOS/tool", "/x/.app/Contents/MacOS", "/x/.app/Contents/MacOS/tool"},
        {"/x/Hello.app/MacOS/tool", "/x/Hello.app/MacOS", "/x/Hello.app/MacOS/tool"},
        {"/x/Hello.app/tool", "/x/Hello.app", "/x/Hello.app/tool"},
        {"/tool", "/", "/tool"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(P::BundlePathFor(c.executable), c.bundle) << c.executable;
        EXPECT_EQ(P::BundlePathOfExecutable(c.executable), c.ofExecutable) << c.executable;
    }
}

TEST(BundleRule, ProgramInsideAFixtureBundle) {
    TestSupport::TempDir dir;
    ASSERT_TRUE(CopyTree(std::string(TARNWELL_FIXTURES) + "/Bundle/Hello.app", dir / "Hello.app"));
    const std::string exe = dir / "Hello.app/Contents/MacOS/Hello";
    ASSERT_TRUE(CopyExecutable(TARNWELL_BUNDLE_PROBE, exe));
    const std::string bundle = dir / "Hello.app";
    // The probe prints one line each for MainBundlePath, GetBundlePath and GetBundleDirectory. The
    // last is the folder that holds the bundle, with its slash: for /t/Hello.app it is /t/.
    EXPECT_EQ(RunProgram(exe), bundle + "\n" + bundle + "\n" + dir.Path() + "/\n");
    EXPECT_EQ(P::BundleExecutable(bundle), exe);

    // Outside a bundle the executable's folder stands for it.
    const std::string plain = dir / "Hello.app/probe";
    ASSERT_TRUE(CopyExecutable(TARNWELL_BUNDLE_PROBE, plain));
    // The output is the same as before, but by the other rule: the probe now lies directly in
    // Hello.app, so that is simply its folder.
    EXPECT_EQ(RunProgram(plain), bundle + "\n" + bundle + "\n" + dir.Path() + "/\n");
}

TEST(BundleRule, CoreLibraryCopiesAreBounded) {
    // The test program itself is not inside a bundle, so the expected bundle path is its own
    // folder.
    const std::string exe = P::ExecutablePath();
    ASSERT_FALSE(exe.empty());
    const std::string folder = exe.substr(0, exe.rfind('/'));
    char buf[4096];
    ASSERT_TRUE(Tarnwell::Process::GetBundlePath(buf, sizeof buf));
    EXPECT_EQ(std::string(buf), folder);
    ASSERT_TRUE(Tarnwell::Process::GetBundleDirectory(buf, sizeof buf));
    // Keeps the slash by cutting one past it: a folder /b/tests gives /b/.
    EXPECT_EQ(std::string(buf), folder.substr(0, folder.rfind('/') + 1));
    // Too small for the whole path: refused rather than cut.
    char small[8] = "keep";
    // Eight bytes hold seven characters and the terminator, less than the build folder's path
    // needs.
    EXPECT_FALSE(Tarnwell::Process::GetBundlePath(small, sizeof small));
    EXPECT_FALSE(Tarnwell::Process::GetBundleDirectory(small, sizeof small));
    EXPECT_FALSE(Tarnwell::Process::GetBundlePath(nullptr, 100));
    EXPECT_FALSE(Tarnwell::Process::GetBundlePath(buf, 0));
    // A folder path beyond the stack scratch size takes the heap path.
    std::string large(2000, '\0');
    ASSERT_TRUE(Tarnwell::Process::GetBundleDirectory(&large[0], int(large.size())));
    // The string keeps its 2000 characters, so c_str() is used to compare only up to the
    // terminator.
    EXPECT_EQ(std::string(large.c_str()), folder.substr(0, folder.rfind('/') + 1));
}
