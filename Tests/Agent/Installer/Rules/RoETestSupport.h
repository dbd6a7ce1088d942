// Fixture copies of the third game: a bundle whose Info.plist gives the
// version, and empty files where the rules only look for a name.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <initializer_list>
#include <string>

#include "Agent/Installer/InstallerTestSupport.h"

namespace RoETest {

inline void Touch(const std::string& path) {
    ASSERT_EQ(std::system(("mkdir -p \"$(dirname '" + path + "')\" && : > '" + path + "'").c_str()), 0) << path;
}

inline void MakeGame(const std::string& folder, const std::string& version,
                     std::initializer_list<const char*> files = {}) {
    std::string contents = folder + "/Realm of Embers.app/Contents";
    ASSERT_EQ(std::system(("mkdir -p '" + contents + "'").c_str()), 0);
    InstallerTest::WriteText(contents + "/Info.plist",
                             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
                             "  <key>CFBundleVersion</key>\n  <string>" +
                                 version + "</string>\n</dict>\n</plist>\n");
    for (const char* f : files) Touch(folder + "/" + f);
}

}  // namespace RoETest
