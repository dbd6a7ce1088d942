#include <gtest/gtest.h>

#include <glob.h>

#include "Agent/Updates/ToolRemoteVersioner.h"
#include "Shared/Shared/Version/BundleVersion.h"
#include "Shared/Shared/Version/ComponentBlueprint.h"

namespace {

// The built Agent reports its own version from its executable's component
// section, the way an executable locator reads it, and that version's build
// is the one of its bundle.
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
    EXPECT_EQ(version.Part(3), bundleVersion.Part(0));  // the bundle's version is the build number
}

}  // namespace
