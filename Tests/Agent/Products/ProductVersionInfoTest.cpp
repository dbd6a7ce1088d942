/*
 * Writes small application bundles and checks when their version is read from disk and when a
 * remembered one is returned. The tests change the bundle between calls on one object, so the
 * order of writes and reads is what they test.
 */
#include "Agent/Products/ProductVersionInfo.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "Support/TestSupport.h"

namespace {

// May be called twice for one bundle: the folders then already exist, and opening the stream
// replaces the old property list.
void WriteBundle(const std::string& bundle, const char* version) {
    mkdir(bundle.c_str(), 0755);
    mkdir((bundle + "/Contents").c_str(), 0755);
    std::ofstream(bundle + "/Contents/Info.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
           "\t<key>CFBundleExecutable</key>\n\t<string>Game</string>\n"
           "\t<key>TarnwellFileVersion</key>\n\t<string>"
        << version << "</string>\n</dict>\n</plist>\n";
}

TEST(ProductVersionInfoTest, AMissingBinaryStaysUnsetAndIsReadAgainAtEveryCall) {
    TestSupport::TempDir dir;
    std::string bundle = dir / "Game.app";
    Agent::ProductVersionInfo info(bundle);
    // Passing false still looks at the disk as long as no valid version is known.
    EXPECT_EQ("-1.-1.-1.-1", info.GetVersion(false).ToString());
    WriteBundle(bundle, "1.2.3.4");
    EXPECT_EQ("1.2.3.4", info.GetVersion(false).ToString());
}

TEST(ProductVersionInfoTest, AValidVersionIsKeptUntilARereadIsAsked) {
    TestSupport::TempDir dir;
    std::string bundle = dir / "Game.app";
    WriteBundle(bundle, "1.2.3.4");
    Agent::ProductVersionInfo info(bundle);
    EXPECT_EQ("1.2.3.4", info.GetVersion(false).ToString());
    WriteBundle(bundle, "2.0.0.7");
    // The new file is already on disk, so the old number proves that the kept version was
    // returned.
    EXPECT_EQ("1.2.3.4", info.GetVersion(false).ToString());
    EXPECT_EQ("2.0.0.7", info.GetVersion(true).ToString());
    // A failed read keeps what was known.
    std::remove((bundle + "/Contents/Info.plist").c_str());
    EXPECT_EQ("2.0.0.7", info.GetVersion(true).ToString());
}

}  // namespace
