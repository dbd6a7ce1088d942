// A product's record of its installed version: where its binary is and the
// version last read from it, which is kept because reading it is costly.
#pragma once

#include <string>
#include <vector>

#include "Shared/Shared/Version/Quad.h"

namespace Agent {

class ProductVersionInfo {
public:
    ProductVersionInfo() = default;
    explicit ProductVersionInfo(const std::string& binaryPath) : m_binaryPath(binaryPath) {}

    // Reads the bundle's version when asked or when the kept one is unset;
    // with a selector (release channels of the version-folder finder, 0 for
    // none), the newest versioned bundle of those channels beside the binary
    // is read instead. A failed read keeps the old value.
    Quad GetVersion(bool reread, int bundleSelector = 0);
    void AssignList(const std::vector<std::string>& list) { m_list = list; }

    const std::string& BinaryPath() const { return m_binaryPath; }
    void SetBinaryPath(const std::string& path) { m_binaryPath = path; }
    const std::vector<std::string>& List() const { return m_list; }

    std::string text;
    bool firstFlag = false;
    bool secondFlag = false;

private:
    std::string m_binaryPath;
    Quad m_installedVersion;
    std::vector<std::string> m_list;
};

}  // namespace Agent
