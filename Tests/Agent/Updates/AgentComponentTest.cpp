#include <gtest/gtest.h>

#include <glob.h>

#include "Agent/Updates/ToolRemoteVersioner.h"
#include "Shared/Shared/Version/BundleVersion.h"
#include "Shared/Shared/Version/ComponentBlueprint.h"

namespace {

// The built Agent reports its own version from its executable's component
// section, the way an executable locator reads it; its bundle carries the
// same version, whose last part (what the update check compares) is the
// build number of its version folder "Agent.<N>".
TEST(AgentComponentTest, BuiltAgentCarriesItsComponentSection) {
    glob_t found{};
    const std::string pattern = std::string(TARNWELL_BINARY_DIR) + "/bundles/Agent.*/Agent.app";
    ASSERT_EQ(::glob(pattern.c_str(), 0, nullptr, &found), 0) << pattern;
    const std::string bundle = found.gl_pathv[0];
    ::globfree(&found);

    Version::ComponentBlueprint blueprint(
        Version::ProductCode("Agnt"), Version::ProductCode(Agent::GetPlatformName()),
        std::make_unique<Version::AbsolutePathLocator>(bundle + "/Contents/MacOS/Agent", 9, 0));
    std::unique_ptr<Version::ComponentRecord> record;
    ASSERT_TRUE(blueprint.FindRecord(record));
    const Quad version = Quad::FromString(record->versionText.c_str());
    ASSERT_TRUE(version.IsValid()) << record->versionText;
    Quad bundleVersion;
    ASSERT_TRUE(Version::GetBundleVersion(bundle.c_str(), bundleVersion));
    EXPECT_EQ(bundleVersion.ToString(), version.ToString());
    const std::string folder = bundle.substr(0, bundle.rfind('/'));
    EXPECT_EQ(folder.substr(folder.rfind('/') + 1), "Agent." + std::to_string(bundleVersion.Part(3)));
}

}  // namespace
