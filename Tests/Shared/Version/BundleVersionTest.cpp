#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>

#include "Shared/Shared/Version/BundleVersion.h"
#include "Support/TestSupport.h"

namespace {

// A bundle folder whose Info.plist holds the given key/string pairs.
std::string MakeBundle(const TestSupport::TempDir& dir, const std::string& name,
                       const std::vector<std::pair<std::string, std::string>>& entries) {
    std::string bundle = dir / name;
    ::mkdir(bundle.c_str(), 0700);
    ::mkdir((bundle + "/Contents").c_str(), 0700);
    std::ofstream plist(bundle + "/Contents/Info.plist");
    plist << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n";
    // Keys and values go in unescaped, so entries must not contain characters special to XML, such
    // as an ampersand.
    for (const auto& entry : entries)
        plist << "\t<key>" << entry.first << "</key>\n\t<string>" << entry.second << "</string>\n";
    plist << "</dict>\n</plist>\n";
    // The stream is closed as the function returns, so the plist is complete when the caller reads
    // it.
    return bundle;
}

TEST(BundleVersionTest, FileVersionFirstThenBundleVersion) {
    TestSupport::TempDir dir;
    struct Case {
        std::vector<std::pair<std::string, std::string>> entries;
        bool read;
        const char* version;
    } cases[] = {
        {{{"TarnwellFileVersion", "1.2.3.4567"}, {"CFBundleVersion", "9"}}, true, "1.2.3.4567"},
        // An incomplete file version: the bundle version overwrites what it reaches.
        {{{"TarnwellFileVersion", "3.1"}, {"CFBundleVersion", "42"}}, true, "42.1.0.0"},
        {{{"CFBundleVersion", "1.5"}}, true, "1.5.0.0"},
        {{{"CFBundleIdentifier", "com.tarnwell.x"}}, false, "7.7.7.7"},
        {{{"CFBundleVersion", "abc"}}, false, "7.7.7.7"},
    };
    int index = 0;
    // A successful read leaves no 7 behind: version 1.5 gives 1.5.0.0. In the incomplete case 42
    // replaces the 3 of 3.1 and the 1 stays, giving 42.1.0.0.
    for (const Case& c : cases) {
        std::string bundle = MakeBundle(dir, "B" + std::to_string(index++) + ".app", c.entries);
        Quad version(7, 7, 7, 7);
        EXPECT_EQ(Version::GetBundleVersion(bundle.c_str(), version), c.read) << bundle;
        EXPECT_EQ(version.ToString(), c.version) << bundle;
    }
    Quad untouched(7, 7, 7, 7);
    EXPECT_FALSE(Version::GetBundleVersion((dir / "Missing.app").c_str(), untouched));
    EXPECT_EQ(untouched.ToString(), "7.7.7.7");
    EXPECT_FALSE(Version::GetBundleVersion(static_cast<const char*>(nullptr), untouched));

    // Backslashes are read as separators.
    std::string bundle = MakeBundle(dir, "Slash.app", {{"TarnwellFileVersion", "5.6.7.8"}});
    std::string backslashed = bundle;
    // The leading separator is turned as well, so the path has no slash left at all.
    for (char& ch : backslashed) {
        if (ch == '/') ch = '\\';
    }
    Quad read;
    EXPECT_TRUE(Version::GetBundleVersion(backslashed, read));
    EXPECT_EQ(read.ToString(), "5.6.7.8");
}

}  // namespace
