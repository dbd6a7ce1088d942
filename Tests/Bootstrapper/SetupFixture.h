// A setup run in a temporary home: the process-wide setup paths start over
// from a bundle path inside the folder, and the log is off.
#pragma once

#include <dirent.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "Bootstrapper/Core/SetupLog.h"
#include "Bootstrapper/Core/SetupPaths.h"
#include "Support/TestSupport.h"

namespace SetupTest {

inline void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// The log a run opened in `folder`: its name is its start time, so it is
// the last "Setup-*.log" by name, after any older run's ("" for none).
inline std::string NewestSetupLog(const std::string& folder) {
    std::string newest;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.compare(0, 6, "Setup-") == 0 && name.size() > 10 &&
                name.compare(name.size() - 4, 4, ".log") == 0 && name > newest)
                newest = name;
        }
        ::closedir(dir);
    }
    return newest.empty() ? newest : folder + "/" + newest;
}

class SetupFixture : public ::testing::Test {
protected:
    void SetUp() override { UseBundle(m_dir / "media/Ashen Vale Setup.app"); }
    void TearDown() override {
        Bootstrapper::SetupLog::Get().Close("Closing logs.");
        Bootstrapper::SetupPaths::Get() = Bootstrapper::SetupPaths();
    }

    // The setup paths as a fresh run of the bundle at path would have them.
    Bootstrapper::SetupPaths& UseBundle(const std::string& path) {
        Bootstrapper::SetupPaths& paths = Bootstrapper::SetupPaths::Get();
        paths = Bootstrapper::SetupPaths();
        paths.SetBundlePath(path);
        return paths;
    }

    TestSupport::IsolatedHome m_home;
    TestSupport::TempDir m_dir;
};

}  // namespace SetupTest
