/*
 * Builds the service addresses once, at the first Get(), by laying environment variables over the
 * built-in defaults; later changes to the environment are not seen.
 */
#include "Bootstrapper/Core/SetupSettings.h"

#include <cstdlib>

namespace Bootstrapper {
namespace {

void Override(const char* name, std::string* value) {
    const char* text = std::getenv(name);
    // An unset or empty variable keeps the default.
    if (text && *text) *value = text;
}

SetupSettings Load() {
    SetupSettings settings;
    Override("TARNWELL_SETUP_PATCH_DOMAIN", &settings.patchDomain);
    Override("TARNWELL_SETUP_TEST_PATCH_HOST", &settings.testPatchHost);
    Override("TARNWELL_SETUP_CN_TEST_PATCH_HOST", &settings.chinaTestPatchHost);
    Override("TARNWELL_SETUP_HELP_HOST", &settings.helpHost);
    return settings;
}

}  // namespace

const SetupSettings& SetupSettings::Get() {
    static const SetupSettings settings = Load();
    return settings;
}

}  // namespace Bootstrapper
