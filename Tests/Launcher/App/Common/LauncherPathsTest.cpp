#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "Launcher/App/Common/LauncherPaths.h"
#include "Launcher/App/Product/ProductRegistry.h"
#include "Shared/Shared/Version/VersionedBundleFinder.h"
#include "Support/TestSupport.h"

using namespace Aurelis;

TEST(LauncherPaths, PathsAreBuiltOnceFromTheirSources) {
    ::setenv("TARNWELL_USERS_DIR", "/tmp/launcher-paths-users", 1);
    GetClientInfoRecord().launchPath.clear();
    EXPECT_STREQ(GetServiceFolder(), "/tmp/launcher-paths-users/Shared/Rallypoint");
    EXPECT_STREQ(GetClientAppPath(), "/tmp/launcher-paths-users/Shared/Rallypoint/Client/Tarnwell Launcher.app");
    GetClientInfoRecord().launchPath = "/elsewhere/L.app";  // too late: the fallback holds
    EXPECT_STREQ(GetClientAppPath(), "/tmp/launcher-paths-users/Shared/Rallypoint/Client/Tarnwell Launcher.app");
    const std::string log = GetLogFilePath();
    EXPECT_EQ(log.substr(log.size() - 4), ".log");
    EXPECT_NE(log.find("/Logs/"), std::string::npos);

    ProductRegistry::SetCurrentCode("roe");
    ProductRegistry::GetCurrent().gamePath = "/games/RoE";
    EXPECT_STREQ(GetProductLauncherPath(), "/games/RoE/Realm of Embers Launcher.app");
    EXPECT_EQ(GetProductTitleForCodeText("ashvale_beta"), "Ashen Vale Beta");
    ProductRegistry::Teardown();
    std::system("rm -rf /tmp/launcher-paths-users");
}

namespace {

void WriteLauncherBundle(const std::string& bundle, int build) {
    ::mkdir(bundle.c_str(), 0755);
    ::mkdir((bundle + "/Contents").c_str(), 0755);
    std::ofstream(bundle + "/Contents/Info.plist")
        << "<plist><dict><key>CFBundleVersion</key><string>1.0.0." << build << "</string></dict></plist>\n";
}

}  // namespace

// The launcher's own update puts a new build into a version folder beside
// the shared bundle; a restart starts that one only while it is newer.
TEST(LauncherPaths, TheNewestLauncherBuildIsStarted) {
    struct Case {
        const char* folder;  // version folder beside the bundle, or none
        int top, inFolder;
        bool takesFolder;
    } cases[] = {
        {nullptr, 1, 0, false},
        {"Tarnwell Launcher.2", 1, 2, true},
        {"Tarnwell Launcher.2", 3, 2, false},       // the shared bundle itself was replaced by a newer one
        {"Tarnwell Launcher.beta.2", 1, 2, false},  // another channel
        {"Tarnwell Launcher.x", 1, 2, false},       // not a version folder
    };
    for (const Case& c : cases) {
        TestSupport::TempDir dir;
        const std::string top = dir / "Tarnwell Launcher.app";
        WriteLauncherBundle(top, c.top);
        std::string inside;
        if (c.folder) {
            ::mkdir((dir / c.folder).c_str(), 0755);
            inside = dir / (std::string(c.folder) + "/Tarnwell Launcher.app");
            WriteLauncherBundle(inside, c.inFolder);
        }
        EXPECT_EQ(Aurelis::NewestLauncherBundle(top, Version::kChannelRetail), c.takesFolder ? inside : top)
            << (c.folder ? c.folder : "none") << " " << c.top;
    }
}
