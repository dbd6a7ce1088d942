// The Info.plist reader: top-level keys only, entities decoded, broken or
// oversized files refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "Support/TestSupport.h"
#include "Tarnwell/Sys/Platform/InfoPlist.h"

namespace P = Tarnwell::Platform;

namespace {

// The temporary stream is destroyed at the end of the statement, which flushes and closes the file
// before a reader opens it.
void Write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// Leaves the plist element open; a case that wants a well-formed file has to close it itself.
const char* const kHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">";

}  // namespace

// ReadBundleInfo takes the bundle folder, ReadPlistValues the plist file itself. Values come back
// as text, so flags and numbers are compared as strings.
TEST(InfoPlist, ReadsTheBundleKeysOfTheFixture) {
    const std::string bundle = std::string(TARNWELL_FIXTURES) + "/Bundle/Hello.app";
    P::BundleInfo info;
    ASSERT_TRUE(P::ReadBundleInfo(bundle, &info));
    EXPECT_EQ(info.executable, "Hello");
    EXPECT_EQ(info.identifier, "com.tarnwell.hello");
    EXPECT_EQ(info.version, "1.2.3.4567");  // not the nested dictionary's value
    EXPECT_EQ(info.fileVersion, "1.2.3 & more");
    std::map<std::string, std::string> values;
    ASSERT_TRUE(P::ReadPlistValues(bundle + "/Contents/Info.plist", &values));
    EXPECT_EQ(values["LSUIElement"], "true");
    EXPECT_EQ(values["Build"], "4567");
    // Uses count, as operator[] would insert the missing key.
    EXPECT_EQ(values.count("LSNested"), 0u);
}

TEST(InfoPlist, RefusesBrokenAndForeignFiles) {
    TestSupport::TempDir dir;
    struct Case {
        const char* name;
        std::string text;
    };
    // Each text fails for its own reason. "truncated" breaks off after a complete key, when a
    // reader may already hold data; "huge" is well formed, with a value of 2 << 20 = 2097152
    // characters, so its size is what gets it refused.
    const Case cases[] = {
        {"truncated", std::string(kHead) + "<dict><key>CFBundleExecutable</key><string>x"},
        {"not-plist", "<?xml version=\"1.0\"?><html><dict></dict></html>"},
        {"no-dict", std::string(kHead) + "<array/></plist>"},
        {"empty", ""},
        {"huge",
         std::string(kHead) + "<dict><key>k</key><string>" + std::string(2 << 20, 'x') + "</string></dict></plist>"},
    };
    for (const Case& c : cases) {
        Write(dir / c.name, c.text);
        // Starts with one entry, so both a cleared map and an added key would change the size from
        // 1.
        std::map<std::string, std::string> values{{"kept", "yes"}};
        EXPECT_FALSE(P::ReadPlistValues(dir / c.name, &values)) << c.name;
        EXPECT_EQ(values.size(), 1u) << c.name;  // nothing half-read is handed back
    }
    std::map<std::string, std::string> values;
    EXPECT_FALSE(P::ReadPlistValues(dir / "missing", &values));
    P::BundleInfo info;
    EXPECT_FALSE(P::ReadBundleInfo(dir / "Nothing.app", &info));
}

TEST(InfoPlist, ExecutableNameStaysInsideTheBundle) {
    TestSupport::TempDir dir;
    // The rule is a plain file name: sub/dir is refused although it points no higher, and ".." has
    // no slash and must be caught on its own. Each round overwrites the same Info.plist.
    for (const char* name : {"../../evil", "sub/dir", "..", ""}) {
        const std::string bundle = dir / "Bad.app";
        std::filesystem::create_directories(bundle + "/Contents");
        Write(bundle + "/Contents/Info.plist",
              std::string(kHead) + "<dict><key>CFBundleExecutable</key><string>" + name + "</string></dict></plist>");
        // Refusal shows as an empty path, which callers have to check before using it.
        EXPECT_EQ(P::BundleExecutable(bundle), "") << name;
    }
}
