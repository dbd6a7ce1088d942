// Each test process keeps the launcher's settings in a folder of its own:
// tests run in parallel processes and never touch the real home.
#pragma once

#include <cstdlib>

#include "Support/TestSupport.h"

namespace DriverTests {

inline void UsePrivateSettingsFolder() {
    static TestSupport::TempDir folder;
    setenv("XDG_CONFIG_HOME", folder.Path().c_str(), 1);
}

}  // namespace DriverTests
