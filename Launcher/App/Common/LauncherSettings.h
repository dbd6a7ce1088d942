// The launcher's settings, read once from the environment on first use
// (defaults, or TARNWELL_LINK_HOST, TARNWELL_VERSION_HOST,
// TARNWELL_CN_TEST_PATCH_HOST, TARNWELL_SOUND_OUTPUT, TARNWELL_SNAPSHOT_DIR).
#pragma once

#include <string>

namespace Aurelis {

struct LauncherSettings {
    std::string linkHost;            // the redirect service, "http://host"
    std::string versionHost;         // the version service, "https://host"
    std::string chinaTestPatchHost;  // host name only; ":1119/patch" follows
    std::string soundOutput;         // "null", "wav:<file>", "alsa:<device>"; empty: the default device
    std::string snapshotDir;         // where the windows' snapshots go; empty: none taken
};

const LauncherSettings& GetLauncherSettings();

}  // namespace Aurelis
