// Install trees made at test time: bundles with an Info.plist and a
// component file, ELF files carrying a component section, preferences
// entries naming install folders.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "Shared/Shared/KRegCompat/KRegCompat.h"
#include "Support/TestSupport.h"

namespace VersionFixtures {

struct Component {
    std::string product, name, version;
};

inline void MakeDirs(const std::string& path) {
    ASSERT_EQ(std::system(("mkdir -p '" + path + "'").c_str()), 0) << path;
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string ComponentXml(const std::vector<Component>& components) {
    std::string xml = "<?xml version=\"1.0\"?>\n<components>\n";
    for (const Component& c : components)
        xml += "  <component><product>" + c.product + "</product><name>" + c.name + "</name><version>" + c.version +
               "</version></component>\n";
    return xml + "</components>\n";
}

// A bundle folder with the given Info.plist entries and, when components
// are given, Contents/Resources/TarnwellComponent.xml.
inline void MakeBundle(const std::string& bundle, const std::vector<Component>& components,
                       const std::vector<std::pair<std::string, std::string>>& plist = {}) {
    MakeDirs(bundle + "/Contents/Resources");
    std::string text = "<?xml version=\"1.0\"?>\n<plist version=\"1.0\">\n<dict>\n";
    for (const auto& entry : plist) text += "<key>" + entry.first + "</key><string>" + entry.second + "</string>\n";
    WriteFile(bundle + "/Contents/Info.plist", text + "</dict>\n</plist>\n");
    if (!components.empty()) WriteFile(bundle + "/Contents/Resources/TarnwellComponent.xml", ComponentXml(components));
}

// An ELF file whose "TARNWELLCOMPONENT" section holds the component XML.
inline void MakeElfWithComponent(const std::string& path, const std::vector<Component>& components) {
    WriteFile(path + ".payload", "x");
    WriteFile(path + ".xml", ComponentXml(components) + std::string(1, '\0'));
    const std::string plain = path + ".plain";
    ASSERT_EQ(std::system(("objcopy -I binary -O elf64-x86-64 '" + path + ".payload' '" + plain + "'").c_str()), 0);
    ASSERT_EQ(
        std::system(
            ("objcopy --add-section TARNWELLCOMPONENT='" + path + ".xml' '" + plain + "' '" + path + "'").c_str()),
        0);
}

// A KVR archive written by the reference archive tool, holding each
// (name inside the archive, content) pair.
inline void MakeArchive(const std::string& path, const std::vector<std::pair<std::string, std::string>>& files) {
    std::string command = "python3 '" + std::string(TARNWELL_SOURCE_DIR) + "/Tests/Tools/kvrref' create '" + path + "'";
    int index = 0;
    for (const auto& file : files) {
        const std::string local = path + ".in" + std::to_string(index++);
        WriteFile(local, file.second);
        command += " '" + local + "=" + file.first + "'";
    }
    ASSERT_EQ(std::system((command + " >/dev/null").c_str()), 0) << command;
}

// A home of its own for each test; the preferences written are flushed
// into it before it goes, so no cached value reaches the next test.
class IsolatedPreferences : public testing::Test {
protected:
    void TearDown() override { KRegCompat::Flush(); }
    std::string Path(const std::string& relative) const { return m_home.Dir() / relative; }

    TestSupport::IsolatedHome m_home;
};

}  // namespace VersionFixtures
