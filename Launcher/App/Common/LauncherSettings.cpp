/*
 * Builds one settings object from environment variables on first request and hands out that same
 * constant object from then on, so later changes to the environment go unnoticed.
 */
#include "Launcher/App/Common/LauncherSettings.h"

#include <cstdlib>

namespace Aurelis {

namespace {
std::string Setting(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    // An empty variable counts as unset and gives the fallback.
    return value && *value ? value : fallback;
}
}  // namespace

const LauncherSettings& GetLauncherSettings() {
    static const LauncherSettings settings{
        Setting("TARNWELL_LINK_HOST", "http://links.tarnwell.com"),
        Setting("TARNWELL_VERSION_HOST", "https://version.tarnwell.com"),
        Setting("TARNWELL_CN_TEST_PATCH_HOST", "test.patch.tarnwell.cn"),
        Setting("TARNWELL_SOUND_OUTPUT", ""),
        Setting("TARNWELL_SNAPSHOT_DIR", ""),
    };
    return settings;
}

}  // namespace Aurelis
