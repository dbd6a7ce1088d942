// Shared by the installer tests: a clean slate of the installer's objects
// and a private home for each test, and small file helpers.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "Agent/Installer/Pipeline/InstallerObjects.h"
#include "Support/TestSupport.h"

namespace InstallerTest {

class CleanInstaller : public ::testing::Test {
protected:
    void SetUp() override { Agent::Installer::ResetInstallerObjects(); }
    void TearDown() override { Agent::Installer::ResetInstallerObjects(); }

    TestSupport::IsolatedHome home_;
};

inline void WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

inline std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace InstallerTest
