#include <gtest/gtest.h>

#include "Launcher/App/Common/LauncherPaths.h"
#include "Launcher/App/Product/ProductRegistry.h"

using namespace Aurelis;

TEST(LauncherPaths, ReplaceAllNeverReplacesWhatItInserted) {
    std::string text = "a\"b\"\"c";
    ReplaceAll(text, '"', "\\\"");
    EXPECT_EQ(text, "a\\\"b\\\"\\\"c");
    std::string none = "plain";
    ReplaceAll(none, '"', "x");
    EXPECT_EQ(none, "plain");
}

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
